// The text forms of ini-file values shared by the host's ini-file classes and the replacement:
// integers as decimal text (any other text is a conversion error), booleans as "True"/"False"
// (any letter case reads as true), and the XML ini file's section tag (blanks and backslashes
// become underscores).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <climits>
#include <cwchar>

namespace inivalue {

// S (zero-terminated, nullptr for empty) as a 32-bit decimal integer; false on any error.
inline bool ParseInt(const wchar_t* S, int& Value)
{
    if (!S || !*S) return false;
    wchar_t* End = nullptr;
    long long V = wcstoll(S, &End, 10);
    if (*End || End == S || V < INT_MIN || V > INT_MAX) return false;
    Value = int(V);
    return true;
}

struct TIntText {
    wchar_t Text[16];
    int Length;
};
inline TIntText IntText(int Value)
{
    TIntText T;
    T.Length = swprintf(T.Text, 16, L"%d", Value);
    return T;
}

inline bool IsTrue(const wchar_t* S, int Length)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, S ? S : L"", Length, L"True", 4) == CSTR_EQUAL;
}
inline const wchar_t* BoolText(bool Value) { return Value ? L"True" : L"False"; }
inline int BoolTextLength(bool Value) { return Value ? 4 : 5; }

// The XML ini file's tag for Section (Length characters): a new BSTR.
inline BSTR SectionTag(const wchar_t* Section, int Length)
{
    BSTR T = SysAllocStringLen(Section ? Section : L"", UINT(Length));
    for (int I = 0; I < Length; ++I)
        if (T[I] == L' ' || T[I] == L'\\') T[I] = L'_';
    return T;
}

} // namespace inivalue
