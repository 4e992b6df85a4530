// The C++ debug-hook symbol filter (installed without registering: never listed, never disabled):
// the kernel's symbol look-up takes a block it never frees each time it is asked for the C++ debug
// hook, which it asks for over and over. SymbolFilter answers that name with 0 itself and hands
// every other look-up to the kernel's routine through a trampoline.
#include "patches/debugger/DebuggerPatches.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kKernel[] = L"bordbk140N.dll";

constexpr int16_t A = SigAny;
// push ebp; mov ebp,esp; add esp,-12; push ebx/esi/edi; mov esi,[ebp+8]; xor ebx,ebx;
// cmp byte [esi+??],0; je +364; cmp dword [ebp+??],0; jne +128; push 0; mov eax,[ebp+??]; push eax;
// lea edx,[esi+????]; push edx; call look-up
const int16_t SymbolLookupRoutine[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF4, 0x53, 0x56, 0x57, 0x8B, 0x75, 0x08,
                                       0x33, 0xDB, 0x80, 0x7E, A,    0x00, 0x0F, 0x84, 0x54, 0x01, 0x00, 0x00,
                                       0x83, 0x7D, A,    0x00, 0x75, 0x62, 0x6A, 0x00, 0x8B, 0x45, A,    0x50,
                                       0x8D, 0x96, A,    A,    0x00, 0x00, 0x52, 0xE8, A,    A,    A,    A};
static_assert(sizeof SymbolLookupRoutine / sizeof SymbolLookupRoutine[0] == 48);

using TSymbolLookup = int(__cdecl*)(void*, const char*, int, int);
TSymbolLookup OrgSymbolLookup = nullptr;

} // namespace

extern "C" int __cdecl SymbolFilter(void* Context, const char* Name, int A, int B)
{
    if (Name && std::strcmp(Name, "___CPPdebugHook") == 0) return 0;
    return OrgSymbolLookup(Context, Name, A, B);
}

namespace DbkCppDebugHookMemFix {

void Install()
{
    LoadIdeModule(kKernel); // the reference stays: the kernel's code is redirected for good
    HMODULE Kernel = GetModuleHandleW(kKernel);
    if (!Kernel) return;
    void* Routine = FindMethodPtr(Kernel, SymbolLookupRoutine, 0x10000);
    if (!Routine) return;
    TPatchWrites W;
    void* Org = W.Trampoline(Routine, ProcPtr(&SymbolFilter));
    if (!Org) return;
    OrgSymbolLookup = reinterpret_cast<TSymbolLookup>(Org);
    if (!W.Commit()) OrgSymbolLookup = nullptr;
}

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace DbkCppDebugHookMemFix
