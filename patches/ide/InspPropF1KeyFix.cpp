// "IDE.ObjectInspectorHelp": F1 in the object inspector asks the personality for its inspector
// help trait {E5C7F259-...}, which the Delphi personality does not register, although its own
// help trait {914E82DB-...} implements it. For each personality that lacks the trait, that one is
// registered as it. Nothing is written into host code.
#include "patches/ide/DesignerPatches.h"

#include "delphi/HostSeh.h"
#include "delphi/PersonalityServices.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace {

using namespace personality;

const wchar_t kPatchId[] = L"IDE.ObjectInspectorHelp";

void* GetTrait(void* Services, const wchar_t* Name, const TGUID& Iid)
{
    void* Trait = nullptr;
    IntfCall<void(void*, const wchar_t*, const TGUID*, void**)>(Services, kGetTrait, Services, Name, &Iid, &Trait);
    return Trait;
}

// One personality: its help trait registered when it has none and its Delphi help trait is one.
void FixPersonality(void* Services, const wchar_t* Text)
{
    wchar_t* Name = nullptr;
    void *Help = nullptr, *Own = nullptr, *AsHelp = nullptr;
    HostTryFinally(
        [&] {
            Rtl_UStrFromPWCharLen(&Name, Text, int(wcslen(Text)));
            if (!IntfCall<bool(void*, const wchar_t*)>(Services, kPersonalityExists, Services, Name)) return;
            if ((Help = GetTrait(Services, Name, IID_HelpTrait))) return;
            Own = GetTrait(Services, Name, IID_DelphiHelpTrait);
            if (Own && IntfQuery(Own, IID_HelpTrait, &AsHelp))
                IntfCall<void(void*, const wchar_t*, const TGUID*, void*)>(Services, kAddTrait, Services, Name, &IID_HelpTrait,
                                                                          Own);
        },
        [&] {
            for (void* I : {Help, Own, AsHelp})
                if (I) IntfRelease(I);
            Rtl_UStrClr(&Name);
        });
}

// Needs the running IDE's services: nothing to find in a module image.
const TPatchFinder kFinders[] = {{kPatchId, nullptr}};

} // namespace

namespace InspPropF1KeyFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Object Inspector F1 key fix")) return;
    void* Services = nullptr;
    if (!BorlandIDEServices || !IntfQuery(BorlandIDEServices, IID_IOTAPersonalityServices, &Services)) return;
    HostTryFinally(
        [&] {
            FixPersonality(Services, kDelphi);
            FixPersonality(Services, kCBuilder);
        },
        [&] { IntfRelease(Services); });
    SetPatchApplied(kPatchId);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace InspPropF1KeyFix
