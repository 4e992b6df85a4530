// Locale-aware text comparison of the stand-in run-time library (SysUtils.AnsiSameText).
#include "Rtl.h"

#include <windows.h>

// AnsiSameText(S1, S2): equal without regard to case, in the user's locale (any letters, not only
// ASCII). nil is the empty string.
extern "C" HOST_REGISTER bool SysAnsiSameText(const wchar_t* S1, const wchar_t* S2)
{
    const int L1 = S1 ? static_cast<const int32_t*>(static_cast<const void*>(S1))[-1] : 0;
    const int L2 = S2 ? static_cast<const int32_t*>(static_cast<const void*>(S2))[-1] : 0;
    if (L1 == 0 || L2 == 0) return L1 == L2;
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, S1, L1, S2, L2) == CSTR_EQUAL;
}
