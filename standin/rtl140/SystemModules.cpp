// The run-time library's module look-ups as the host has them: LoadResString (a string-table
// load per call), FindResourceHInstance, FindHInstance (a VirtualQuery per call), ClassNameIs (a
// Unicode copy of the class name compared in the UTF-8 comparison locale), the module-unload
// procedures and SysUtils.UnloadPackage, which calls them before freeing a package.
#include "Rtl.h"

#include "delphi/HostText.h"
#include "delphi/RtlSystem.h"
#include "delphi/Utf8.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

using rtlsystem::TModuleUnloadProc;

extern "C" {
LCID SysUTF8CompareLocale = LOCALE_INVARIANT;
volatile LONG StandInFindHInstanceQueries = 0;
volatile LONG StandInLoadResStringLoads = 0;
}

namespace {
std::mutex UnloadLock; // guards UnloadProcs and ResourceModules: packages may unload on any thread
std::vector<TModuleUnloadProc> UnloadProcs;
std::vector<std::pair<HINSTANCE, HINSTANCE>> ResourceModules; // module, its resource module
} // namespace

extern "C" {

HOST_REGISTER HINSTANCE SysFindResourceHInstance(HINSTANCE Instance)
{
    std::lock_guard<std::mutex> G(UnloadLock);
    for (const auto& M : ResourceModules)
        if (M.first == Instance) return M.second;
    return Instance;
}

// LoadResString(ResStringRec): nil leaves the result alone; an identifier of 65536 or more is the
// address of the text; else the entry of the module's resource module, through a 4096-character
// buffer.
HOST_REGISTER void SysLoadResString(const TResStringRec* Rec, wchar_t** Result)
{
    if (!Rec) return;
    if (uint32_t(Rec->Identifier) >= 65536) {
        const auto* P = reinterpret_cast<const wchar_t*>(uintptr_t(uint32_t(Rec->Identifier)));
        rtl::UStrFromChars(Result, P, int(wcslen(P)));
        return;
    }
    InterlockedIncrement(&StandInLoadResStringLoads);
    wchar_t Buffer[4096];
    HINSTANCE Res = SysFindResourceHInstance(static_cast<HINSTANCE>(*Rec->Module));
    const int N = LoadStringW(Res, UINT(Rec->Identifier), Buffer, 4096);
    rtl::UStrFromChars(Result, Buffer, N > 0 ? N : 0);
}

// FindHInstance(Address): the allocation base of a committed page, else 0.
HOST_REGISTER HINSTANCE SysFindHInstance(const void* Address)
{
    InterlockedIncrement(&StandInFindHInstanceQueries);
    MEMORY_BASIC_INFORMATION M;
    if (VirtualQuery(Address, &M, sizeof M) && M.State == MEM_COMMIT) return static_cast<HINSTANCE>(M.AllocationBase);
    return nullptr;
}

// class function TObject.ClassNameIs(const Name: string): Boolean (EAX class, EDX Name).
HOST_REGISTER bool SysTObjectClassNameIs(const void* Class, const wchar_t* Name)
{
    const std::wstring Own = WideFromUtf8(ClassView(Class).Name());
    const int Len = Name ? StrRec(Name)->Length : 0;
    return CompareStringW(SysUTF8CompareLocale, NORM_IGNORECASE, Own.c_str(), int(Own.size()), Name ? Name : L"", Len) ==
           CSTR_EQUAL;
}

HOST_REGISTER void SysAddModuleUnloadProc(TModuleUnloadProc Proc)
{
    std::lock_guard<std::mutex> G(UnloadLock);
    UnloadProcs.push_back(Proc);
}

HOST_REGISTER void SysRemoveModuleUnloadProc(TModuleUnloadProc Proc)
{
    std::lock_guard<std::mutex> G(UnloadLock);
    auto It = std::find(UnloadProcs.begin(), UnloadProcs.end(), Proc);
    if (It != UnloadProcs.end()) UnloadProcs.erase(It);
}

// UnloadPackage(Module): every unload procedure (latest first, outside the lock so that one may
// remove itself), then the module is freed.
HOST_REGISTER void SysUnloadPackage(HMODULE Module)
{
    std::vector<TModuleUnloadProc> Procs;
    {
        std::lock_guard<std::mutex> G(UnloadLock);
        Procs.assign(UnloadProcs.rbegin(), UnloadProcs.rend());
        ResourceModules.erase(std::remove_if(ResourceModules.begin(), ResourceModules.end(),
                                             [&](const auto& M) { return M.first == Module; }),
                              ResourceModules.end());
    }
    for (TModuleUnloadProc P : Procs) HostCall<void(uintptr_t)>(reinterpret_cast<void*>(P), uintptr_t(Module));
    FreeLibrary(Module);
}

// ---- Observation and driving (tests and benchmarks) ---------------------------------------------

// Strings of Module load from Res from now on (nullptr: from Module again).
__declspec(dllexport) void StandInSetResourceModule(HINSTANCE Module, HINSTANCE Res)
{
    std::lock_guard<std::mutex> G(UnloadLock);
    ResourceModules.erase(std::remove_if(ResourceModules.begin(), ResourceModules.end(),
                                         [&](const auto& M) { return M.first == Module; }),
                          ResourceModules.end());
    if (Res) ResourceModules.emplace_back(Module, Res);
}
__declspec(dllexport) LONG StandInFindHInstanceCalls() { return StandInFindHInstanceQueries; }
__declspec(dllexport) void StandInResetFindHInstanceCalls() { StandInFindHInstanceQueries = 0; }
__declspec(dllexport) LONG StandInLoadResStringCalls() { return StandInLoadResStringLoads; }
__declspec(dllexport) void StandInResetLoadResStringCalls() { StandInLoadResStringLoads = 0; }
__declspec(dllexport) int StandInModuleUnloadProcCount()
{
    std::lock_guard<std::mutex> G(UnloadLock);
    return int(UnloadProcs.size());
}
}
