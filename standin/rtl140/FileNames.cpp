// SysUtils' file-name routines of the stand-in run-time library, the host's algorithms: the
// delimiter scans (LastDelimiter), Copy-based results, the locale comparison of lower-cased names,
// and ExtractRelativePath cutting both directories into segments in place.
#include "Rtl.h"
#include "StringCheck.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rtl;

// Takes file names apart and builds new ones by 1-based position: a backward scan finds the last
// delimiter and Copy cuts the string there. The exported routines that cut or compare names pass
// their input through CheckedStr first and release its temporary once the result is made.
// ExtractRelativePath builds on the same pieces: it compares the drives, splits both directories
// into segments and joins what differs. String variables start as nil because the helpers release
// or replace the old value.
extern "C" HOST_REGISTER void SysUStrCat(wchar_t** Dest, const wchar_t* Source);
extern "C" HOST_REGISTER void SysUStrCat3(wchar_t** Dest, const wchar_t* A, const wchar_t* B);

namespace {

// Last index (1-based) of a character of Delims in S, 0 if none.
int LastDelimiter(const wchar_t* Delims, const wchar_t* S)
{
    // wcschr also finds the terminating NUL of Delims, so the second test keeps a NUL inside S
    // from counting as a delimiter.
    for (int I = UStrLen(S); I > 0; --I)
        if (wcschr(Delims, S[I - 1]) && S[I - 1]) return I;
    return 0;
}

// Copy(S, Index, Count) with 1-based Index.
void Copy(const wchar_t* S, int Index, int Count, wchar_t** Result)
{
    int Len = UStrLen(S);
    if (Index < 1) Index = 1;
    if (Index > Len || Count <= 0) return SetResult(Result, nullptr, 0);
    // Index is within 1..Len by now, so this cannot overflow even for a Count of 0x7FFFFFFF, which
    // callers use for "to the end": Len 10 and Index 8 give 3.
    if (Count > Len - Index + 1) Count = Len - Index + 1;
    if (Index == 1 && Count == Len) return UStrSet(Result, S);
    SetResult(Result, S + Index - 1, Count);
}

void ExtractFileDrive(const wchar_t* S, wchar_t** Result)
{
    int Len = UStrLen(S);
    if (Len >= 2 && S[1] == L':') return Copy(S, 1, 2, Result);
    if (Len >= 2 && S[0] == L'\\' && S[1] == L'\\') {
        int J = 0, I = 3;
        // In \\srv\share\dir the scan starts at I = 3, counts the backslash at 6 and stops on the
        // one at 12; the step back below leaves 11 characters, \\srv\share.
        while (I < Len && J < 2) {
            if (S[I - 1] == L'\\') ++J;
            if (J < 2) ++I;
        }
        if (S[I - 1] == L'\\') --I;
        return Copy(S, 1, I, Result);
    }
    SetResult(Result, nullptr, 0);
}

int CompareFileNames(const wchar_t* A, const wchar_t* B)
{
    wchar_t *La = nullptr, *Lb = nullptr;
    // CharLowerBuffW writes in place, so the lower-casing works on copies and leaves the caller's
    // strings alone.
    UStrFromChars(&La, A, UStrLen(A));
    UStrFromChars(&Lb, B, UStrLen(B));
    if (La) CharLowerBuffW(La, DWORD(UStrLen(La)));
    if (Lb) CharLowerBuffW(Lb, DWORD(UStrLen(Lb)));
    // CompareStringW returns 1, 2 or 3, so subtracting 2 gives -1, 0 or 1. Its failure value 0
    // becomes -2 and does not read as equal.
    int R = CompareStringW(LOCALE_USER_DEFAULT, 0, La ? La : L"", UStrLen(La), Lb ? Lb : L"", UStrLen(Lb)) - 2;
    UStrRelease(La);
    UStrRelease(Lb);
    return R;
}

} // namespace

extern "C" {

HOST_REGISTER int SysAnsiCompareFileName(const wchar_t* A, const wchar_t* B)
{
    wchar_t *Ta = nullptr, *Tb = nullptr;
    int R = CompareFileNames(CheckedStr(A, &Ta), CheckedStr(B, &Tb));
    UStrRelease(Ta);
    UStrRelease(Tb);
    return R;
}

HOST_REGISTER bool SysSameFileName(const wchar_t* A, const wchar_t* B) { return SysAnsiCompareFileName(A, B) == 0; }

} // extern "C"

namespace {

// Drives mapped to network shares ("Z:" -> "\\srv\share"). Wine maps none itself, so tests and
// workloads declare theirs with StandInMapNetworkDrive.
struct TMappedDrive {
    wchar_t Letter;
    std::wstring Share;
};
std::vector<TMappedDrive> MappedDrives;

wchar_t UpperLetter(wchar_t C) { return C >= L'a' && C <= L'z' ? wchar_t(C - 32) : C; }

} // namespace

extern "C" {

__declspec(dllexport) void StandInMapNetworkDrive(const wchar_t* Drive, const wchar_t* Share)
{
    if (!Drive || !Drive[0]) return;
    const wchar_t Letter = UpperLetter(Drive[0]);
    for (TMappedDrive& M : MappedDrives)
        if (M.Letter == Letter) {
            M.Share = Share ? Share : L"";
            return;
        }
    MappedDrives.push_back({Letter, Share ? Share : L""});
}

// ExpandUNCFileName: the full path name; on a mapped drive, the drive replaced by its share.
HOST_REGISTER void SysExpandUNCFileName(const wchar_t* S, wchar_t** Result)
{
    const int Len = UStrLen(S);
    if (!Len) return SetResult(Result, nullptr, 0);
    std::wstring In(S, Len), Full(MAX_PATH + Len, L'\0');
    DWORD N = GetFullPathNameW(In.c_str(), DWORD(Full.size()), Full.data(), nullptr);
    Full.resize(N && N < Full.size() ? N : 0);
    if (Full.empty()) Full = In;
    if (Full.size() >= 2 && Full[1] == L':') {
        const wchar_t Letter = UpperLetter(Full[0]);
        for (const TMappedDrive& M : MappedDrives)
            if (M.Letter == Letter && !M.Share.empty()) {
                Full = M.Share + Full.substr(2);
                break;
            }
    }
    SetResult(Result, Full.c_str(), int(Full.size()));
}

HOST_REGISTER void SysExtractFilePath(const wchar_t* S, wchar_t** Result)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    // The delimiter stays in the result: C:\a\b.txt has its last one at 5 and gives C:\a\. Without
    // a delimiter the count is 0 and the result empty.
    Copy(S, 1, LastDelimiter(L"\\:", S), Result);
    UStrRelease(T);
}

HOST_REGISTER void SysExtractFileDir(const wchar_t* S, wchar_t** Result)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    int I = LastDelimiter(L"\\:", S);
    if (I > 1 && S[I - 1] == L'\\' && S[I - 2] != L'\\' && S[I - 2] != L':') --I;
    Copy(S, 1, I, Result);
    UStrRelease(T);
}

HOST_REGISTER void SysExtractFileName(const wchar_t* S, wchar_t** Result)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    Copy(S, LastDelimiter(L"\\:", S) + 1, 0x7FFFFFFF, Result);
    UStrRelease(T);
}

HOST_REGISTER void SysExtractFileExt(const wchar_t* S, wchar_t** Result)
{
    wchar_t* T = nullptr;
    S = CheckedStr(S, &T);
    // Backslash and colon are in the set so that a dot in a directory name ends no search:
    // C:\a.b\c stops at the backslash and has no extension.
    int I = LastDelimiter(L".\\:", S);
    if (I > 0 && S[I - 1] == L'.')
        Copy(S, I, 0x7FFFFFFF, Result);
    else
        SetResult(Result, nullptr, 0);
    UStrRelease(T);
}

// Copy(FileName, 1, I - 1) + Extension, through a temporary.
HOST_REGISTER void SysChangeFileExt(const wchar_t* S, const wchar_t* Ext, wchar_t** Result)
{
    wchar_t *Ts = nullptr, *Te = nullptr, *Head = nullptr;
    S = CheckedStr(S, &Ts);
    Ext = CheckedStr(Ext, &Te);
    int I = LastDelimiter(L".\\:", S);
    // Without an extension the whole name is kept, as Copy cuts the huge count down to the length.
    if (I == 0 || S[I - 1] != L'.') I = 0x7FFFFFFF;
    Copy(S, 1, I - 1, &Head);
    SysUStrCat3(Result, Head, Ext);
    UStrRelease(Head);
    UStrRelease(Ts);
    UStrRelease(Te);
}

} // extern "C"

namespace {

// ExtractFilePath(S) without ExtractFileDrive(S) at its start, as a new string of its own (the
// segment walk writes into it).
void PathNoDrive(const wchar_t* S, wchar_t** Result)
{
    wchar_t *Path = nullptr, *Drive = nullptr;
    SysExtractFilePath(S, &Path);
    ExtractFileDrive(S, &Drive);
    int D = UStrLen(Drive), L = UStrLen(Path);
    UStrRelease(*Result);
    *Result = nullptr;
    if (L > D) UStrFromChars(Result, Path + D, L - D);
    UStrRelease(Path);
    UStrRelease(Drive);
}

// The segment at *Lead, cut off at the next backslash (written as NUL); Lead moves past it, or
// becomes nil after the last segment.
wchar_t* Next(wchar_t** Lead)
{
    wchar_t* R = *Lead;
    if (!R) return nullptr;
    wchar_t* P = wcschr(R, L'\\');
    if (P) {
        *P = 0;
        *Lead = P + 1;
    } else {
        *Lead = nullptr;
    }
    return R;
}

bool SameZ(const wchar_t* A, const wchar_t* B)
{
    wchar_t *Ua = nullptr, *Ub = nullptr;
    UStrFromChars(&Ua, A, int(wcslen(A)));
    UStrFromChars(&Ub, B, int(wcslen(B)));
    bool R = CompareFileNames(Ua, Ub) == 0;
    UStrRelease(Ua);
    UStrRelease(Ub);
    return R;
}

void Append(wchar_t** R, const wchar_t* P)
{
    wchar_t* Part = nullptr;
    UStrFromChars(&Part, P, int(wcslen(P)));
    SysUStrCat(R, Part);
    UStrRelease(Part);
}

} // namespace

extern "C" HOST_REGISTER void SysExtractRelativePath(const wchar_t* Base, const wchar_t* Dest, wchar_t** Result)
{
    wchar_t *Tb = nullptr, *Td = nullptr, *Db = nullptr, *Dd = nullptr;
    Base = CheckedStr(Base, &Tb);
    Dest = CheckedStr(Dest, &Td);
    ExtractFileDrive(Base, &Db);
    ExtractFileDrive(Dest, &Dd);
    wchar_t* R = nullptr;
    if (CompareFileNames(Db, Dd) == 0) {
        wchar_t *BasePath = nullptr, *DestPath = nullptr, *Name = nullptr;
        PathNoDrive(Base, &BasePath); // fresh strings: unique, writable
        PathNoDrive(Dest, &DestPath);
        wchar_t* BaseLead = BasePath;
        wchar_t* BasePtr = Next(&BaseLead);
        wchar_t* DestLead = DestPath;
        wchar_t* DestPtr = Next(&DestLead);
        while (BasePtr && DestPtr && SameZ(BasePtr, DestPtr)) {
            BasePtr = Next(&BaseLead);
            DestPtr = Next(&DestLead);
        }
        // A path ends in a backslash, so Lead stays non-nil once for each base directory left, the
        // current one included. Here that is b alone, and the result becomes ..\c\d.txt.
        while (BaseLead) {
            Append(&R, L"..\\");
            Next(&BaseLead);
        }
        // The segment is empty when the destination directory is an ancestor of the base; a
        // backslash added then would be wrong.
        if (DestPtr && *DestPtr) {
            Append(&R, DestPtr);
            Append(&R, L"\\");
        }
        if (DestLead) Append(&R, DestLead);
        SysExtractFileName(Dest, &Name);
            SysUStrCat(&R, Name);
        UStrRelease(Name);
        UStrRelease(BasePath);
        UStrRelease(DestPath);
    } else {
        UStrSet(&R, Dest);
    }
    // The old result goes last, since Result may be the variable that Base or Dest came from. R's
    // reference passes to the caller.
    UStrRelease(*Result);
    *Result = R;
    UStrRelease(Db);
    UStrRelease(Dd);
    UStrRelease(Tb);
    UStrRelease(Td);
}

extern "C" HOST_REGISTER wchar_t SysTStringsGetNameValueSeparator(void* Self)
{
    wchar_t Sep = static_cast<TStringsRec*>(Self)->NameValueSeparator;
    // A stored NUL stands for "not set" and reads as the equals sign.
    return Sep ? Sep : L'=';
}
