/*
 * Looks up IDE options by name as live host components and turns their values into Booleans
 * through host routines. FindEnvOptionTargets resolves the addresses and Use copies them into one
 * shared set that the later calls go through. Until Use has run, FindEnvOption yields nil and
 * PropFieldBool has no routine to call.
 */
#include "patches/ide/IDEEnvOptions.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/ViewCommandHost.h"
#include "patches/ide/BackgroundParserUtils.h"

#include <cwchar>
#include <string>

namespace IDEEnvOptions {

namespace {
TEnvOptionTargets Targets{};
}

bool FindEnvOptionTargets(TFindContext& Ctx, TEnvOptionTargets& T)
{
    using namespace viewcmdhost;
    T.OptionsVar = Ctx.Need(static_cast<void**>(BackgroundParserUtils::DataExport(Ctx, kCoreIde, kEnvironmentOptionsVar)),
                            L"Envoptions.EnvironmentOptions");
    // A failed lookup does not return early, so one pass can note every missing anchor.
    T.FindComponent = Ctx.Need(Ctx.Export(kRtl, kFindComponent), L"TComponent.FindComponent");
    T.GetValue = Ctx.Need(Ctx.Export(kVclIde, kPropFieldGetValue), L"TPropField.GetValue");
    T.VarToBool = Ctx.Need(Ctx.Export(kRtl, kVarToBool), L"Variants.VarToBool");
    T.VarClear = Ctx.Need(Ctx.Export(kRtl, kVarClear), L"Variants.VarClear");
    return Ctx.Complete();
}

void Use(const TEnvOptionTargets& T) { Targets = T; }

void* FindEnvOption(const wchar_t* Name)
{
    void* Options = nullptr;
    if (!Targets.OptionsVar || !SafeRead(&Options, Targets.OptionsVar, sizeof Options) || !Options) return nullptr;
    wchar_t* HostName = nullptr;
    void* Found = nullptr;
    Rtl_UStrFromPWCharLen(&HostName, Name, static_cast<int>(wcslen(Name)));
    // The temporary host string is released even when FindComponent raises.
    HostTryFinally([&] { Found = HostCall<void*(void*, const wchar_t*)>(Targets.FindComponent, Options, HostName); },
                   [&] { Rtl_UStrClr(&HostName); });
    return Found;
}

void* GetEnvOption(const wchar_t* Name)
{
    if (void* Found = FindEnvOption(Name)) return Found;
    RaiseHostException(RtlClass::Exception(),
                       L"Brevanto: IDE EnvironmentOption \"" + std::wstring(Name) + L"\" not found");
}

bool IsPropField(const void* Component)
{
    if (!Component) return false;
    // Starts at the component's own class and climbs, so a descendant matches at a later step;
    // running past the root gives false.
    for (ClassView C = ClassView::Of(Component); C; C = C.Parent())
        if (C.Name() == viewcmdhost::kPropFieldClassName) return true;
    return false;
}

bool PropFieldBool(void* Field)
{
    // Zeroed, thus an empty variant: VarClear gets a valid value even if GetValue raises before
    // filling it.
    viewcmdhost::TVarData V{};
    bool Result = false;
    HostTryFinally(
        [&] {
            HostCall<void(void*, viewcmdhost::TVarData*)>(Targets.GetValue, Field, &V);
            Result = HostCall<bool(const viewcmdhost::TVarData*)>(Targets.VarToBool, &V);
        },
        [&] { HostCall<void(viewcmdhost::TVarData*)>(Targets.VarClear, &V); });
    return Result;
}

bool GetEnvOptionBool(const wchar_t* Name)
{
    void* Field = GetEnvOption(Name);
    // Nil never gets here, since GetEnvOption raises first; this stops other component classes,
    // because PropFieldBool calls GetValue without checking Field.
    if (!IsPropField(Field))
        RaiseHostException(RtlClass::Exception(),
                           L"Brevanto: IDE EnvironmentOption \"" + std::wstring(Name) + L"\" not found");
    return PropFieldBool(Field);
}

} // namespace IDEEnvOptions
