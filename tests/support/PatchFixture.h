// Shared by the patch tests: the stand-in modules loaded by full path, a patch's state as the
// registry reports it, a fresh registry, and typed access to StandIn exports and counters.
#pragma once
#include <windows.h>

#include <string>

namespace testsupport {

// Loads a stand-in module from the stand-in IDE's bin folder (once per process); nullptr on failure.
HMODULE LoadStandIn(const wchar_t* FileName);

// A StandIn export of a loaded stand-in module, as a function pointer of type F.
template <typename F>
F StandIn(const wchar_t* Module, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(LoadStandIn(Module), Name));
}

// "applied", "failed " or "ignored" from the registry's report; "" when Id is not registered.
std::string PatchState(const wchar_t* Id);

// Starts a fresh registry (so a test can install the same patch again after a failed attempt).
void ResetRegistry();

// A counter read and reset through StandIn<Name> / StandInReset<Name>.
long Counter(const wchar_t* Module, const char* Name);
void ResetCounter(const wchar_t* Module, const char* Name);

// Runs Install with the FailAt-th write of a patch transaction refused (the engine's write is put
// back afterwards); the number of writes the transaction attempted.
int InstallWithFailingWrite(void (*Install)(), int FailAt);

// The folder Name under the temporary folder, made when missing.
std::wstring TempFolder(const wchar_t* Name);

} // namespace testsupport
