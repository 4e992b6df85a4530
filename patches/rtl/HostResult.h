// Building string results of replacements the host calls: allocated by the host's run-time
// library, stored into the hidden result variable, the old value released afterwards (the result
// variable may be one of the arguments). No C++ objects: these run in frames host exceptions cross.
#pragma once

#include "delphi/HostString.h"
#include "delphi/RtlImports.h"

namespace hostresult {

inline int Len(const wchar_t* S) { return S ? StrRec(S)->Length : 0; }
inline const wchar_t* Chars(const wchar_t* S) { return S ? S : L""; }

// A new string of N characters (nil for 0) for the caller to fill, then Store.
inline wchar_t* New(int N) { return N > 0 ? Rtl_NewUnicodeString(N) : nullptr; }

// *Result := New (already counted once), the previous value released after.
inline void Store(wchar_t** Result, wchar_t* New)
{
    wchar_t* Old = *Result;
    *Result = New;
    Rtl_UStrClr(&Old);
}

// *Result := S (counted).
inline void Assign(wchar_t** Result, const wchar_t* S) { Rtl_UStrAsg(Result, S); }

// *Result := copy of N characters at P.
inline void Copy(wchar_t** Result, const wchar_t* P, int N) { Rtl_UStrFromPWCharLen(Result, N > 0 ? P : nullptr, N); }

} // namespace hostresult
