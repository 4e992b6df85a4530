// Variants of the stand-in run-time library, as far as the IDE's options need them: the Boolean
// conversion (VarToBool's internal converter) and VarClear; and ESafecallException, which a failed
// safecall raises.
#include "Rtl.h"

#include "delphi/ViewCommandHost.h"

#include <windows.h>

using namespace rtl;
using namespace viewcmdhost;

RTL_CLASS(ESafecallExceptionVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "ESafecallException");
RTL_EXPORT_CLASS(RtlVmt_ESafecallException, ESafecallExceptionVmt);

extern "C" {

HOST_REGISTER bool SysVarToBoolConverter(const TVarData* V)
{
    switch (V->VType) {
    case varEmpty: return false;
    case varBoolean: return V->VBoolean != 0;
    case varInteger: return V->VInteger != 0;
    case varUString:
        if (V->VUString && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, V->VUString, -1, L"True", -1) == CSTR_EQUAL)
            return true;
        if (V->VUString && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, V->VUString, -1, L"False", -1) == CSTR_EQUAL)
            return false;
        break;
    }
    Raise(EConvertErrorClass(), L"Could not convert variant to type (Boolean)");
}

HOST_REGISTER void SysVarClear(TVarData* V)
{
    if (V->VType == varUString) UStrRelease(V->VUString);
    *V = TVarData{};
}

} // extern "C"

extern "C" TVmtImage<0> ExceptionVmt;

void rtl::InitVariantClasses()
{
    Inherit(ESafecallExceptionVmt, ExceptionVmt);
}
