// "Debugger.FileNameMemLeak": the kernel's module file name routine leaks a block on every call.
// Its entry jumps to GetModuleFileNameUtf8, which asks PSAPI for the name into a buffer of its
// own, takes the long form of it, and stores it as UTF-8 in the caller's buffer.
#include "patches/debugger/DebuggerPatches.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

const wchar_t kPatchId[] = L"Debugger.FileNameMemLeak";
const wchar_t kKernel[] = L"bordbk140N.dll";

// push ebp; mov ebp,esp; add esp,-218; push ebx/esi/edi; mov ebx,[ebp+18]; mov edi,[ebp+14];
// mov esi,[ebp+8]; mov byte [ebp-110],0; cmp byte [trace],0; je +20
const int16_t FileNameRoutine[] = {0x55, 0x8B, 0xEC, 0x81, 0xC4, 0xE8, 0xFD, 0xFF, 0xFF, 0x53, 0x56, 0x57, 0x8B,
                                   0x5D, 0x18, 0x8B, 0x7D, 0x14, 0x8B, 0x75, 0x08, 0xC6, 0x85, 0xF0, 0xFE, 0xFF,
                                   0xFF, 0x00, 0x80, 0x3D, SigAny, SigAny, SigAny, SigAny, 0x00, 0x74, 0x20};
static_assert(sizeof FileNameRoutine / sizeof FileNameRoutine[0] == 37);

HMODULE Kernel = nullptr; // loaded by this unit, freed in its finalization

using TGetModuleFileNameExW = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);
TGetModuleFileNameExW volatile PsapiFileName = nullptr;
LONG volatile PsapiTried = 0;

// PSAPI from the system folder, loaded on first use and never freed; nullptr when it is not there.
TGetModuleFileNameExW Psapi()
{
    if (PsapiFileName || InterlockedCompareExchange(&PsapiTried, 1, 0) != 0) return PsapiFileName;
    wchar_t Dir[MAX_PATH];
    UINT N = GetSystemDirectoryW(Dir, MAX_PATH);
    if (N == 0 || N >= MAX_PATH - 12) return nullptr;
    lstrcatW(Dir, L"\\psapi.dll");
    if (HMODULE M = LoadLibraryW(Dir))
        PsapiFileName = reinterpret_cast<TGetModuleFileNameExW>(GetProcAddress(M, "GetModuleFileNameExW"));
    return PsapiFileName;
}

// UTF-16 to UTF-8 into Out, at most Size - 1 bytes and a zero, never cutting a character (an
// unpaired surrogate becomes U+FFFD). Answers the bytes stored.
int StoreUtf8(const wchar_t* S, DWORD N, char* Out, int Size)
{
    int Len = 0;
    for (DWORD I = 0; I < N; ++I) {
        uint32_t C = S[I];
        if (C >= 0xD800 && C < 0xDC00 && I + 1 < N && S[I + 1] >= 0xDC00 && S[I + 1] < 0xE000)
            C = 0x10000 + ((C - 0xD800) << 10) + (S[++I] - 0xDC00);
        else if (C >= 0xD800 && C < 0xE000)
            C = 0xFFFD;
        char B[4];
        int K;
        if (C < 0x80) { B[0] = char(C); K = 1; }
        else if (C < 0x800) { B[0] = char(0xC0 | C >> 6); B[1] = char(0x80 | (C & 0x3F)); K = 2; }
        else if (C < 0x10000) { B[0] = char(0xE0 | C >> 12); B[1] = char(0x80 | (C >> 6 & 0x3F)); B[2] = char(0x80 | (C & 0x3F)); K = 3; }
        else { B[0] = char(0xF0 | C >> 18); B[1] = char(0x80 | (C >> 12 & 0x3F)); B[2] = char(0x80 | (C >> 6 & 0x3F)); B[3] = char(0x80 | (C & 0x3F)); K = 4; }
        if (Len + K > Size - 1) break;
        for (int J = 0; J < K; ++J) Out[Len++] = B[J];
    }
    Out[Len] = 0;
    return Len;
}

bool FindTargets(TFindContext& Ctx, uint8_t*& Routine)
{
    HMODULE M = Ctx.Need(Ctx.Module(kKernel), kKernel);
    if (M) Routine = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(M, FileNameRoutine, 0x10000)), L"module file name routine");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    uint8_t* P = nullptr;
    FindTargets(Ctx, P);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

// The kernel's routine, entered by a jump from its entry (cdecl; Context unused). Answers the
// UTF-8 bytes stored in Buffer (at most Size - 1, zero-terminated), 0 when there is no name.
extern "C" int __cdecl GetModuleFileNameUtf8(void* Context, HANDLE Process, HMODULE Module, char* Buffer, int Size)
{
    if (!Buffer || Size <= 0) return 0;
    wchar_t Local[1024];
    wchar_t* Wide = Local;
    DWORD Capacity = 1024;
    if (Size > 1024) {
        Wide = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, Size * sizeof(wchar_t)));
        if (!Wide) { Buffer[0] = 0; return 0; }
        Capacity = static_cast<DWORD>(Size);
    }
    TGetModuleFileNameExW FileName = Psapi();
    DWORD N = FileName ? FileName(Process, Module, Wide, Capacity) : 0;
    int Stored = 0;
    if (N > 0 && N < Capacity) {
        // The long form in place when it fits; else the name as given.
        DWORD Long = GetLongPathNameW(Wide, Wide, Capacity);
        if (Long > 0 && Long < Capacity) N = Long;
        Stored = StoreUtf8(Wide, N, Buffer, Size);
    } else {
        Buffer[0] = 0;
    }
    if (Wide != Local) HeapFree(GetProcessHeap(), 0, Wide);
    return Stored;
}

namespace DbkGetModuleFileNameExMemLeakFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Debugger GetModuleFileNameEx memory leak")) return;
    if (!Kernel) Kernel = LoadIdeModule(kKernel);
    TProcessModules Ctx;
    uint8_t* X = nullptr;
    if (!FindTargets(Ctx, X)) return;
    static const uint8_t kNops[4] = {0x90, 0x90, 0x90, 0x90}; // the rest of add esp,-218
    TPatchWrites W;
    W.RelJump(X, ProcPtr(&GetModuleFileNameUtf8));
    W.Bytes(X + 5, kNops, sizeof kNops);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    if (Kernel) FreeLibrary(Kernel);
    Kernel = nullptr;
}

} // namespace DbkGetModuleFileNameExMemLeakFix
