// File-path scanning shared by the file-name replacements. Backslash and colon delimit; the slash
// does not. Indexes are 0-based over (S, Len); no allocation, no Windows calls.
#pragma once

namespace filepaths {

inline bool IsPathDelim(wchar_t C) { return C == L'\\' || C == L':'; }

// 1-based index of the last backslash or colon, 0 if none.
inline int LastPathDelim(const wchar_t* S, int Len)
{
    for (int I = Len; I > 0; --I)
        if (IsPathDelim(S[I - 1])) return I;
    return 0;
}

// 0 below two characters; 2 after a drive letter's colon; for "\\server\share..." the length up
// to, not including, the backslash after the share name (all of S when there is none); else 0.
inline int DrivePrefixLength(const wchar_t* S, int Len)
{
    if (Len < 2) return 0;
    if (S[1] == L':') return 2;
    if (S[0] != L'\\' || S[1] != L'\\') return 0;
    int Slashes = 0;
    for (int I = 2; I < Len; ++I)
        if (S[I] == L'\\' && ++Slashes == 2) return I;
    return Len;
}

// The directory part: after the drive prefix up to and including the last delimiter.
struct TSpan {
    int Start, Length;
};
inline TSpan DirectoryPart(const wchar_t* S, int Len)
{
    int Drive = DrivePrefixLength(S, Len), Last = LastPathDelim(S, Len);
    return Last > Drive ? TSpan{Drive, Last - Drive} : TSpan{Drive, 0};
}

} // namespace filepaths
