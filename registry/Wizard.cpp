/*
 * Brings the plug-in up inside the IDE and takes its about-box entry down again. Initialization
 * pins the module, publishes the service pointer and runs the deferred installers, and only then
 * builds the about text, so that the report is taken after those installers have run. The
 * about-box reference is shared by the code that adds the entry and by both release paths. Each
 * release path clears the pointer before calling out, so whichever runs second does nothing.
 */
#include "registry/Wizard.h"

#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

const wchar_t kProductTitle[] = L"Brevanto 2010 5.71";

namespace {

const wchar_t kNotice[] = L"Runtime fixes and speed-ups for the IDE, applied in memory; no IDE file is changed.";

void* g_aboutBox = nullptr;  // counted reference to the IDE's about-box service, or nil
// What AddPluginInfo returned; WizardTerminate hands it back to remove the same entry.
int g_aboutIndex = 0;

// An extra load of the module holding this code, so it stays mapped even when the IDE frees it:
// host code keeps jumping into our replacements.
void PinOwnModule()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&PinOwnModule), &self))
        return;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return;
        // A truncated name returns the full buffer size, so only a smaller result is whole;
        // otherwise the buffer grows from 260 to 520, 1040 and so on.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    LoadLibraryW(path.c_str());  // never freed
}

void AddAboutBoxEntry(void* services)
{
    // Lets go of a reference kept from an earlier call, which the assignment below would otherwise
    // leak.
    ReleaseAboutBoxService();
    void* aboutBox = nullptr;
    if (!IntfQuery(services, IID_IOTAAboutBoxServices, &aboutBox)) return;
    g_aboutBox = aboutBox;
    UnicodeString title(kProductTitle);
    UnicodeString text(BuildAboutText());
    HostTryFinally([&] { g_aboutIndex = ota::AddPluginInfo(aboutBox, title.Raw(), text.Raw(), nullptr, false, nullptr, nullptr); },
                   [&] {
                       title.Clear();
                       text.Clear();
                   });
}

}  // namespace

std::wstring BuildAboutText()
{
    return std::wstring(kProductTitle) + L"\r\n\r\n" + kNotice + L"\r\nUse at your own risk.\r\n\r\n" +
           GetPatchReport(false);
}

std::wstring BuildFailedPatchesWarning()
{
    return L"Not all Brevanto patches were applied. Failed patches: \n\n" + GetPatchReport(true);
}

bool InitWizard(void* services, TWizardTerminateProc* terminate, TWizardTerminateProc terminateProc)
{
    PinOwnModule();
    BorlandIDEServices = services;
    RunDeferredInstallers();
    if (terminate) *terminate = terminateProc;
    AddAboutBoxEntry(services);
    if (HasFailedPatches())
        MessageBoxW(GetActiveWindow(), BuildFailedPatchesWarning().c_str(), kProductTitle, MB_ICONWARNING | MB_OK);
    return true;
}

void WizardTerminate()
{
    if (!g_aboutBox) return;
    void* aboutBox = g_aboutBox;
    g_aboutBox = nullptr;
    HostTryFinally([&] { ota::RemovePluginInfo(aboutBox, g_aboutIndex); }, [&] { IntfRelease(aboutBox); });
}

void ReleaseAboutBoxService()
{
    if (!g_aboutBox) return;
    void* aboutBox = g_aboutBox;
    g_aboutBox = nullptr;
    IntfRelease(aboutBox);
}
