// The string check the host's compiler puts at the start of routines with string parameters: a
// payload whose element size is 1 (an AnsiString passed where a UnicodeString is declared) is
// converted into a UTF-16 temporary, which the routine uses and releases at its end.
#pragma once

#include "Rtl.h"

#include <windows.h>

namespace rtl {

// S itself, or the converted copy held in *Temp (release with UStrRelease).
inline const wchar_t* CheckedStr(const wchar_t* S, wchar_t** Temp)
{
    if (!S || StrRec(S)->ElemSize == 2) return S;
    const char* A = reinterpret_cast<const char*>(S);
    int Len = StrRec(S)->Length;
    int N = MultiByteToWideChar(StrRec(S)->CodePage, 0, A, Len, nullptr, 0);
    wchar_t* W = nullptr;
    SysUStrSetLength(&W, N);
    if (N) MultiByteToWideChar(StrRec(S)->CodePage, 0, A, Len, W, N);
    UStrRelease(*Temp);
    *Temp = W;
    return W;
}

// A result string built from Len characters at P (nil for none); the old value released after.
inline void SetResult(wchar_t** Result, const wchar_t* P, int Len) { UStrFromChars(Result, P, Len); }

} // namespace rtl
