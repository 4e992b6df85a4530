// The patch registry: every patch announces itself here before it touches the host, learns whether
// the user disabled it ("Brevanto.DisabledPatches"), and records its outcome. The plug-in's wizard
// entry reads it for the about-box entry and the failed-patches warning.
//
// The pattern every patch follows:
//     if (!RegisterPatch(L"IDE.Editor.UndoSpeed", L"Editor undo speed")) return;   // disabled
//     ...find every target (engine/PatchFind.h); return on a missing one (the patch stays failed)...
//     TPatchWrites W; ...queue every change...
//     CommitPatch(L"IDE.Editor.UndoSpeed", W);   // writes all or nothing, then SetPatchApplied
//
// Identifiers compare without regard to letter case (user-locale comparison), so
// "ide.editor.undospeed" and "IDE.Editor.UndoSpeed" are the same patch.
//
// Errors are C++ exceptions (EPatchRegistryError) inside our code; they never cross into host code:
// the plug-in's host entry points convert whatever escapes.
//
// Also declared here, because patch units use them from their initialization: the installer queues
// (AddDeferredInstaller, AddCppInstaller) and the wizard-initialized flag. They live in the
// registry library (registry/InstallerQueues.cpp), so a test that links a patch unit links them too.
#pragma once

#include "engine/PatchWrites.h"

#include <cstdint>
#include <exception>
#include <string>

// A patch's outcome. Values are the host byte layout of the state (0 is the initial state).
enum : std::uint8_t {
    psFailed = 0,   // registered, not (yet) installed: a target was missing
    psApplied = 1,  // every change in place
    psIgnored = 2,  // registered, left uninstalled because the host needs no change; never reported
};

// One registered patch, owned by the registry.
class TPatchStatus {
public:
    std::wstring Description;
    std::uint8_t State = psFailed;
    bool Reinstallable = false;  // removed whenever the C++ installers run, so they can register again
};

// The registry's error: "Patch \"<id>\" not registered" or the duplicate error of RegisterPatch.
class EPatchRegistryError : public std::exception {
public:
    explicit EPatchRegistryError(std::wstring message);
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    std::wstring message_;
    std::string utf8_;
};

// Status words indexed by State; "failed " keeps its trailing blank so the report's columns line up.
const wchar_t* PatchStateWord(std::uint8_t state);

// Announces a patch. true: the caller installs it now. false: disabled by the user; the caller
// must not install, apply or mark it (it is not in the registry at all).
// The first call reads "Brevanto.DisabledPatches" once (";" separated, blanks and control
// characters also separate, double quotes group; exactly "*" disables everything).
// Throws EPatchRegistryError when the identifier is already registered (nothing is changed).
bool RegisterPatch(const std::wstring& id, const std::wstring& description, bool reinstallable = false);

// Marks a registered patch applied / ignored. Throws EPatchRegistryError
// ("Patch \"<id>\" not registered") when id is not registered.
void SetPatchApplied(const std::wstring& id);
void SetPatchIgnored(const std::wstring& id);

// The last step of every patch: commits its writes (all or nothing) and marks it applied when they
// are all in place. False leaves it failed with nothing written.
bool CommitPatch(const std::wstring& id, TPatchWrites& writes);

// Whether id is registered (false before the first RegisterPatch).
bool IsPatchRegistered(const std::wstring& id);

// Whether any registered patch is still failed.
bool HasFailedPatches();

// The status text: one "<state word>: <description> [<id>]" line per registered, not ignored patch
// (only failed ones when failedOnly), sorted by identifier without regard to case, separated by
// CR LF, no line break at either end. "(no patches installed)" before the first RegisterPatch.
std::wstring GetPatchReport(bool failedOnly);

// Removes every Reinstallable entry (last to first), under the registry lock. Used by the C++
// installer run.
void RemoveReinstallablePatches();

// The unit's load-time pair (run from the unit table): Initialize creates the registry lock (a
// critical section with a spin count of 4000); Finalize releases the patch list and the installer
// queues (not when the process is ending: another thread may hold the lock) and deletes the lock.
// The registry also creates the lock on first use, so a test that registers patches without
// running the unit table works as well.
namespace PatchRegistry {
void Initialize();
void Finalize();
}

// Forgets every registered patch and the disabled list, under the registry lock; the next
// RegisterPatch reads the variable again. Run by Finalize (and by tests that need a fresh registry).
void ReleasePatchList();

// ---- Installer queues (registry/InstallerQueues.cpp) ----------------------------------------------

using TInstallerProc = void (*)();

// Queues an installer that runs at wizard initialization, in queue order. Call from a unit's
// Initialize only.
void AddDeferredInstaller(TInstallerProc installer);

// Queues a C++ compiler installer. These run at wizard initialization only when "bccide.dll" is
// loaded and "comp32x.dll" is loaded or loadable; otherwise never (their patches stay unregistered).
void AddCppInstaller(TInstallerProc installer);

// Sets the wizard-initialized flag, runs the deferred queue (length taken once: installers queued
// while it runs do not run), frees it, then the C++ queue when the C++ personality is present.
// Called once, by the wizard entry. An exception escaping an installer leaves at that point.
void RunDeferredInstallers();

// Removes the Reinstallable registry entries, then runs the C++ queue in order and frees it.
void RunCppInstallers();

// False at load; true from the start of RunDeferredInstallers on.
bool IsWizardInitialized();

// Drops both installer queues unrun and clears the wizard-initialized flag. Run by the registry's
// Finalize (and by tests that need fresh queues).
void ReleaseInstallerQueues();
