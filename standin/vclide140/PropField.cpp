// vclide140.bpl: TPropField (unit Idepropset), an option component whose value is a variant;
// GetValue hands a copy of it (delphi/ViewCommandHost.h).
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/ViewCommandHost.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(GetValueCalls)

using namespace viewcmdhost;

extern "C" {
HOST_REGISTER void* Rtl_TComponent_Create(const void* ClassRef, uint32_t Alloc, void* AOwner);
HOST_REGISTER void Rtl_TComponent_SetName(void* Self, const wchar_t* Name);
}

namespace {

const void* ComponentClass()
{
    static const void* C = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(kRtl), "@Classes@TComponent@"));
    return C;
}

TDerivedClass& PropFieldClass()
{
    static TDerivedClass C(ComponentClass(), kPropFieldClassName, sizeof(TVarData));
    return C;
}

TVarData& Value(void* Field) { return *reinterpret_cast<TVarData*>(static_cast<uint8_t*>(Field) + PropFieldClass().ExtraOffset()); }

void* NewComponent(const void* Class, void* Owner, const wchar_t* Name)
{
    void* C = Rtl_TComponent_Create(Class, 1, Owner);
    wchar_t* N = nullptr;
    Rtl_UStrFromPWCharLen(&N, Name, int(wcslen(Name)));
    Rtl_TComponent_SetName(C, N);
    Rtl_UStrClr(&N);
    return C;
}

} // namespace

extern "C" {

// function TPropField.GetValue: Variant; the result through the hidden var parameter (EDX).
HOST_REGISTER void IdepropsetTPropFieldGetValue(void* Self, TVarData* Result)
{
    StandInCount(GetValueCalls);
    if (Result->VType == varUString) Rtl_UStrClr(&Result->VUString);
    const TVarData& V = Value(Self);
    *Result = V;
    if (V.VType == varUString) {
        Result->VUString = nullptr;
        Rtl_UStrAsg(&Result->VUString, V.VUString); // a counted copy: the caller clears it
    }
}

// A TPropField owned by Owner, named Name, holding the Boolean Value.
__declspec(dllexport) void* StandInNewPropField(void* Owner, const wchar_t* Name, int Boolean)
{
    void* F = NewComponent(PropFieldClass().Ref(), Owner, Name);
    Value(F).VType = varBoolean;
    Value(F).VBoolean = Boolean ? 0xFFFF : 0;
    return F;
}
__declspec(dllexport) void StandInSetPropFieldBool(void* Field, int Boolean) { Value(Field).VBoolean = Boolean ? 0xFFFF : 0; }
// A plain TComponent owned by Owner (an option of another kind).
__declspec(dllexport) void* StandInNewComponent(void* Owner, const wchar_t* Name)
{
    return NewComponent(ComponentClass(), Owner, Name);
}

} // extern "C"
