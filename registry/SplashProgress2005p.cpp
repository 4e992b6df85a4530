// The splash-screen progress: hooks the two package loaders of the IDE, and after each load that
// follows the wizard entry advances a label on the IDE's splash screen by the share of expected
// packages loaded. Installs without registering (not listed, not disabled) and removes itself
// once: when its label goes with the splash screen, when updating fails, or at finalization.
#include "registry/SplashProgress2005p.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/OtaServices.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/SplashLabel.h"
#include "registry/SplashPackages.h"

#include <shellapi.h>

namespace {

constexpr const wchar_t* kCoreIde = L"coreide140.bpl";
constexpr const wchar_t* kDelphiCoreIde = L"delphicoreide140.bpl";
constexpr const wchar_t* kPackageCtor = L"@Pakmgr@TDesignPackage@$bctr$qqrx20System@UnicodeStringp22Pakmgr@TDesignPackages";
constexpr const wchar_t* kLoadDesignPackage = L"@Pascpppakmgr@LoadDesignPackage$qqrx20System@UnicodeString";

TRedirectCode gCreateRec{};
TRedirectCode gLoadRec{};
splash::TExpectedPackages* gList = nullptr;
void* gForm = nullptr;  // the "SplashScreen" form, once found
void* gLabel = nullptr; // its "BrevantoLabel"
bool gInstalled = false;
bool gRemoved = false;

std::vector<std::wstring> IdeParams()
{
    std::vector<std::wstring> R;
    int N = 0;
    if (wchar_t** Argv = CommandLineToArgvW(GetCommandLineW(), &N)) {
        for (int I = 1; I < N; ++I) R.emplace_back(Argv[I]);
        LocalFree(Argv);
    }
    return R;
}

void Remove()
{
    if (!gInstalled || gRemoved) return;
    gRemoved = true;
    gForm = gLabel = nullptr;
    CodeRestore(gCreateRec);
    CodeRestore(gLoadRec);
    delete gList;
    gList = nullptr;
}

void UpdateProgressBody(const wchar_t* FileName)
{
    if (!gList->Built() && IsWizardInitialized())
        gList->Build(IdeParams(), ota::ServicesString(ota::Services_GetBaseRegistryKey),
                     ota::ServicesString(ota::Services_GetTemplateDirectory));
    if (!gForm) {
        gForm = splashlabel::FindSplashForm();
        if (gForm && !gLabel) gLabel = splashlabel::FindOrCreateLabel(gForm, &Remove);
    }
    if (gList->Total() > 0) {
        const std::wstring N = splash::FileNameOf(FileName ? FileName : L"");
        if (int I = gList->IndexOf(N); I >= 0 && gLabel) gList->Delete(I);
        gList->RemoveLoaded();
        // Only a label that exists takes the position (an IDE may start without a splash screen).
        if (gLabel) splashlabel::SetPosition(gLabel, (gList->Total() - gList->Count()) * 100 / gList->Total());
    }
}

// After the host call: a failure of any kind (host exception, fault, C++ exception) ends the
// label as removal does; the package load itself is not affected.
void UpdateProgress(const wchar_t* FileName)
{
    if (gRemoved || !gList) return;
    bool Ok = false;
    try {
        Ok = HostTryExcept([&] { UpdateProgressBody(FileName); });
    } catch (...) {
        Ok = false;
    }
    if (!Ok) Remove();
}

void* PackageCreateHook(void* Class, int8_t Flag, const wchar_t* FileName, void* Packages);
int32_t LoadDesignPackageHook(const wchar_t* FileName);

// Unhook, call the host routine, rehook even when it raises (unless removed meanwhile).
template <typename Call>
void CallUnhooked(TRedirectCode& Rec, void* Entry, Call&& Body)
{
    UnhookFunction(Rec);
    HostTryFinally(Body, [&] {
        if (!gRemoved) RehookFunction(Entry, Rec);
    });
}

void* PackageCreateHook(void* Class, int8_t Flag, const wchar_t* FileName, void* Packages)
{
    void* Result = nullptr;
    CallUnhooked(gCreateRec, RegisterEntry<&PackageCreateHook>(), [&] {
        Result = HostCall<void*(void*, int8_t, const wchar_t*, void*)>(gCreateRec.RealProc, Class, Flag, FileName,
                                                                       Packages);
    });
    if (FileName && *FileName) UpdateProgress(FileName);
    return Result;
}

int32_t LoadDesignPackageHook(const wchar_t* FileName)
{
    int32_t Result = 0;
    CallUnhooked(gLoadRec, RegisterEntry<&LoadDesignPackageHook>(),
                 [&] { Result = HostCall<int32_t(const wchar_t*)>(gLoadRec.RealProc, FileName); });
    if (FileName && *FileName) UpdateProgress(FileName);
    return Result;
}

} // namespace

namespace SplashProgress2005p {

void Initialize()
{
    gRemoved = false;
    gList = new splash::TExpectedPackages;
    gInstalled = true;
    HookFunction(GetModuleHandleW(kCoreIde), kPackageCtor, RegisterEntry<&PackageCreateHook>(), gCreateRec);
    HookFunction(GetModuleHandleW(kDelphiCoreIde), kLoadDesignPackage, RegisterEntry<&LoadDesignPackageHook>(),
                 gLoadRec);
    UpdateProgress(nullptr);
}

void Finalize()
{
    Remove();
    gInstalled = false;
}

const splash::TExpectedPackages* ExpectedPackages() { return gList; }
const TRedirectCode& CreateRecord() { return gCreateRec; }
const TRedirectCode& LoadRecord() { return gLoadRec; }
void* SplashLabel() { return gLabel; }

} // namespace SplashProgress2005p
