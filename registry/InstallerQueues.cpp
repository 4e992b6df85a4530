// The installer queues filled by unit initialization and run once at wizard initialization.
// Not locked: they are used only from the loader's and the wizard entry's single-threaded moments.
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using TInstallerQueue = std::vector<TInstallerProc>;

// Each queue exists from its first Add until it has been run.
std::unique_ptr<TInstallerQueue> g_deferred;
std::unique_ptr<TInstallerQueue> g_cpp;
bool g_wizardInitialized = false;

void Append(std::unique_ptr<TInstallerQueue>& queue, TInstallerProc installer)
{
    if (!queue) queue = std::make_unique<TInstallerQueue>();
    queue->push_back(installer);
}

// Runs the installers present when called, in order; the queue is released afterwards, so
// installers added meanwhile are dropped. An escaping exception leaves at once.
void RunQueue(std::unique_ptr<TInstallerQueue>& queue)
{
    const std::size_t count = queue->size();
    for (std::size_t i = 0; i < count; ++i) (*queue)[i]();
    queue.reset();
}

// "comp32x.dll" when already loaded; otherwise loaded by full path from the folder that holds the
// C++ personality's "bccide.dll" (never through the DLL search path, where the current project
// folder could plant a module). The reference is kept.
bool Comp32xAvailable(HMODULE bccide)
{
    if (GetModuleHandleW(L"comp32x.dll")) return true;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(bccide, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return false;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    path += L"comp32x.dll";
    return LoadLibraryW(path.c_str()) != nullptr;
}

}  // namespace

void AddDeferredInstaller(TInstallerProc installer) { Append(g_deferred, installer); }

void AddCppInstaller(TInstallerProc installer) { Append(g_cpp, installer); }

bool IsWizardInitialized() { return g_wizardInitialized; }

void RunDeferredInstallers()
{
    g_wizardInitialized = true;
    if (g_deferred) RunQueue(g_deferred);
    if (!g_cpp) return;
    HMODULE bccide = GetModuleHandleW(L"bccide.dll");  // the C++ personality; never loaded by us
    if (bccide && Comp32xAvailable(bccide)) RunCppInstallers();
}

void RunCppInstallers()
{
    RemoveReinstallablePatches();
    if (g_cpp) RunQueue(g_cpp);
}

void ReleaseInstallerQueues()
{
    g_deferred.reset();
    g_cpp.reset();
    g_wizardInitialized = false;
}
