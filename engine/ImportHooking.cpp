// Import address tables of loaded PE images, and hot-patch hooks of Windows functions.
#include "engine/ImportHooking.h"

#include "delphi/Utf8.h"
#include "engine/Hooking.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool CanRead(const void* P, size_t Size)
{
    auto Addr = reinterpret_cast<uintptr_t>(P);
    const uintptr_t End = Addr + Size;
    if (P == nullptr || End < Addr) return false;
    while (Addr < End) {
        MEMORY_BASIC_INFORMATION Info;
        if (VirtualQuery(reinterpret_cast<const void*>(Addr), &Info, sizeof Info) == 0) return false;
        if (Info.State != MEM_COMMIT || Info.Protect == 0 || (Info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0)
            return false;
        Addr = reinterpret_cast<uintptr_t>(Info.BaseAddress) + Info.RegionSize;
    }
    return true;
}

bool SameAsciiText(const char* A, const std::string& B)
{
    size_t I = 0;
    for (; A[I] != 0 && I < B.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'a' && X <= 'z') X -= 32;
        if (Y >= 'a' && Y <= 'z') Y -= 32;
        if (X != Y) return false;
    }
    return A[I] == 0 && I == B.size();
}

// 68 addr E9 ...: the shared-memory stub through which Windows outside the NT family exports;
// its 32-bit address, or nullptr.
const void* SharedStubTarget(const void* P)
{
    const auto* B = static_cast<const uint8_t*>(P);
    if (!CanRead(B, 6) || B[0] != 0x68 || B[5] != 0xE9) return nullptr;
    const void* Target;
    std::memcpy(&Target, B + 1, sizeof Target);
    return Target;
}

// Calls Visit(cell) for every address-table cell that Matches, in every import descriptor whose DLL
// name equals ModuleName. False when the image or its import directory is not there.
template <typename TMatch, typename TVisit>
bool ForEachImportCell(const void* Base, std::wstring_view ModuleName, TMatch Matches, TVisit Visit)
{
    const auto* Image = static_cast<const uint8_t*>(Base);
    if (!CanRead(Image, 64) || Image[0] != 'M' || Image[1] != 'Z') return false;
    uint32_t NtOffset;
    std::memcpy(&NtOffset, Image + 0x3C, 4);
    if (NtOffset == 0) return false;
    const uint8_t* Nt = Image + NtOffset;
    uint32_t Signature;
    if (!CanRead(Nt, 248)) return false;
    std::memcpy(&Signature, Nt, 4);
    if (Signature != 0x00004550) return false;
    uint32_t ImportRva;
    std::memcpy(&ImportRva, Nt + 0x80, 4);
    if (ImportRva == 0) return false;

    const std::string Name = Utf8FromWide(ModuleName);
    for (const uint8_t* D = Image + ImportRva;; D += 20) {
        uint32_t NameRva, FirstThunk;
        std::memcpy(&NameRva, D + 12, 4);
        if (NameRva == 0) break;
        std::memcpy(&FirstThunk, D + 16, 4);
        if (FirstThunk == 0 || !SameAsciiText(reinterpret_cast<const char*>(Image + NameRva), Name)) continue;
        for (auto* Cell = reinterpret_cast<void**>(const_cast<uint8_t*>(Image) + FirstThunk); *Cell != nullptr; ++Cell)
            if (Matches(*Cell)) Visit(Cell);
    }
    return true;
}

template <typename TMatch>
bool ReplaceCells(const void* Base, std::wstring_view ModuleName, TMatch Matches, const void* NewProc)
{
    bool Changed = false;
    ForEachImportCell(Base, ModuleName, Matches, [&](void** Cell) {
        DWORD Old;
        if (!VirtualProtectEx(GetCurrentProcess(), Cell, sizeof *Cell, PAGE_READWRITE, &Old)) return;
        *Cell = const_cast<void*>(NewProc);
        VirtualProtectEx(GetCurrentProcess(), Cell, sizeof *Cell, Old, &Old);
        Changed = true;
    });
    return Changed;
}

bool IsNtPlatform()
{
    OSVERSIONINFOW Version{};
    Version.dwOSVersionInfoSize = sizeof Version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&Version)) return true;
#pragma GCC diagnostic pop
    return Version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace

bool ReplaceDllImport(const void* Base, std::wstring_view ModuleName, const void* OldProc, const void* NewProc)
{
    if (OldProc == nullptr) return false;
    return ReplaceCells(Base, ModuleName, [OldProc](const void* Cell) { return Cell == OldProc; }, NewProc);
}

std::vector<void**> FindDllImportCells(const void* Base, std::wstring_view ModuleName, const void* OldProc)
{
    std::vector<void**> Cells;
    if (OldProc == nullptr) return Cells;
    ForEachImportCell(Base, ModuleName, [OldProc](const void* Cell) { return Cell == OldProc; },
                      [&Cells](void** Cell) { Cells.push_back(Cell); });
    return Cells;
}

bool TJclPeMapImgHooks::ReplaceImport(const void* Base, std::wstring_view ModuleName, const void* OldProc,
                                      const void* NewProc)
{
    if (OldProc == nullptr) return false;
    const void* OldStub = IsNtPlatform() ? nullptr : SharedStubTarget(OldProc);
    if (OldStub == nullptr) return ReplaceDllImport(Base, ModuleName, OldProc, NewProc);
    return ReplaceCells(
        Base, ModuleName,
        [OldProc, OldStub](const void* Cell) { return Cell == OldProc || SharedStubTarget(Cell) == OldStub; }, NewProc);
}

// ---- Hot-patch hooks ----------------------------------------------------------------------------

namespace {

// The five bytes before the entry are int3 or nop padding, as a hot-patchable function has them;
// anything else there belongs to other code and must not be overwritten.
bool PaddingBefore(const uint8_t* P)
{
    uint8_t Before[5];
    SIZE_T Read = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), P - 5, Before, sizeof Before, &Read) || Read != sizeof Before) return false;
    for (uint8_t B : Before)
        if (B != 0xCC && B != 0x90) return false;
    return true;
}

// Replaces the two bytes at P (Old) by New in one locked store, so a thread entering the function
// sees either instruction whole, never half of each.
bool SwapEntryWord(uint8_t* P, uint16_t Old, uint16_t New)
{
    DWORD Previous;
    if (!VirtualProtect(P, 2, PAGE_EXECUTE_READWRITE, &Previous)) return false;
    uint16_t Expected = Old;
    const bool Swapped = __atomic_compare_exchange_n(reinterpret_cast<uint16_t*>(P), &Expected, New, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    VirtualProtect(P, 2, Previous, &Previous);
    FlushInstructionCache(GetCurrentProcess(), P, 2);
    return Swapped;
}

constexpr uint16_t kMovEdiEdi = 0xFF8B; // 8B FF
constexpr uint16_t kJmpBack5 = 0xF9EB;  // EB F9: jmp short P - 5

} // namespace

void* HookWinApiProc(const void* Proc, const void* NewProc, TWinApiHookInfo& Info)
{
    std::memset(&Info, 0, sizeof Info);
    if (Proc == nullptr || NewProc == nullptr) return nullptr;
    auto* P = static_cast<uint8_t*>(GetActualAddr(Proc));
    Info.WinApiProc = P;

    if (P[0] == 0x8B && P[1] == 0xFF && PaddingBefore(P)) { // mov edi, edi after padding: hot-patchable
        Info.Mode = TWinApiHookInfo::ModeHotPatch;
        std::memcpy(Info.Saved, P - 5, 7);
        uint8_t Jump[5];
        Jump[0] = 0xE9; // jmp NewProc, in the padding before the entry
        const int32_t Offset = static_cast<int32_t>(reinterpret_cast<uintptr_t>(NewProc) - reinterpret_cast<uintptr_t>(P));
        std::memcpy(Jump + 1, &Offset, 4);
        // The padding first (no thread runs it), then the entry in one store.
        if (!WriteProtectedMemory(P - 5, Jump, sizeof Jump)) RaiseLastOSError();
        FlushInstructionCache(GetCurrentProcess(), P - 5, sizeof Jump);
        if (!SwapEntryWord(P, kMovEdiEdi, kJmpBack5)) {
            const DWORD Error = GetLastError();
            WriteProtectedMemory(P - 5, Info.Saved, 5);
            std::memset(&Info, 0, sizeof Info);
            RaiseOSError(Error);
        }
        return P + 2; // the function without its two-byte no-operation
    }
    if (P[0] == 0xEB && P[1] == 0xF9 && P[-5] == 0xE9) { // somebody hot-patched it already: chain
        Info.Mode = TWinApiHookInfo::ModeChained;
        std::memcpy(Info.Saved, P - 5, 5);
        return ReplaceRelCallOffset(P - 5, NewProc);
    }
    Info.Mode = TWinApiHookInfo::ModeTrampoline;
    Info.OrgCall = RedirectOrgCall(P, NewProc);
    return Info.OrgCall;
}

bool UnhookWinApiProc(const TWinApiHookInfo& Info)
{
    auto* P = static_cast<uint8_t*>(Info.WinApiProc);
    if (P == nullptr) return false;
    switch (Info.Mode) {
    case TWinApiHookInfo::ModeHotPatch: {
        // The entry back first, in one store; then the padding nobody enters any more.
        uint16_t Entry;
        std::memcpy(&Entry, Info.Saved + 5, 2);
        if (!SwapEntryWord(P, kJmpBack5, Entry)) return false;
        const bool Ok = WriteProtectedMemory(P - 5, Info.Saved, 5);
        FlushInstructionCache(GetCurrentProcess(), P - 5, 7);
        return Ok;
    }
    case TWinApiHookInfo::ModeChained: return WriteProtectedMemory(P - 5, Info.Saved, 5);
    case TWinApiHookInfo::ModeTrampoline: return RestoreOrgCall(P, Info.OrgCall);
    default: return false;
    }
}
