// Trampolines (a copy of a routine's first whole instructions plus a jump back) and the entry
// redirects built on them.
#include "engine/Hooking.h"
#include "engine/RelativeCode.h"

#include <cstring>

namespace {

constexpr size_t BlockSize = 4096;
constexpr size_t ReservationSize = 0x10000; // the system's allocation granularity

// The pool: trampolines are placed one after another in the current block; a trampoline that
// does not fit takes a fresh block and the rest of the old one is abandoned. Blocks are committed
// one page at a time from 64 KiB reservations (the system hands out address space in that grain,
// so a request for a single page next to the last one could never be granted). Never freed.
uint8_t* Reservation = nullptr;
size_t Committed = 0; // bytes of the reservation committed so far
uint8_t* CurrentBlock = nullptr;
size_t BlockUsed = 0;

uint8_t* AllocateBlock()
{
    if (!Reservation || Committed == ReservationSize) {
        void* r = VirtualAlloc(nullptr, ReservationSize, MEM_RESERVE, PAGE_NOACCESS);
        if (!r)
            RaiseOutOfMemory();
        Reservation = static_cast<uint8_t*>(r);
        Committed = 0;
    }
    void* block = VirtualAlloc(Reservation + Committed, BlockSize, MEM_COMMIT, PAGE_EXECUTE_READ);
    if (!block)
        RaiseOutOfMemory();
    Committed += BlockSize;
    return static_cast<uint8_t*>(block);
}

// A block's pages are read-execute except while a trampoline is written into them; other threads
// may be running trampolines of the same page then, so it stays executable throughout.
void Unprotect(uint8_t* Block)
{
    DWORD previous;
    if (!VirtualProtect(Block, BlockSize, PAGE_EXECUTE_READWRITE, &previous))
        RaiseLastOSError();
}

void Protect(uint8_t* Block)
{
    DWORD previous;
    VirtualProtect(Block, BlockSize, PAGE_EXECUTE_READ, &previous);
}

// E9 rel32 to Target at P, then nop filler up to N bytes (N whole instructions were measured).
void WriteEntryJump(uint8_t* P, int N, const void* Target)
{
    uint8_t code[16];
    code[0] = 0xE9; // jmp rel32
    WriteInt32(code + 1, RelativeDisplacement(P, Target));
    std::memset(code + 5, 0x90, static_cast<size_t>(N - 5));
    if (!WriteProtectedMemory(P, code, static_cast<size_t>(N)))
        RaiseLastOSError();
}

} // namespace

void* CreateOrgCallMethodPtr(const void* Proc)
{
    if (!Proc)
        throw EHookError("CreateOrgCallMethodPtr called with nil");
    TOffsetTable table;
    const int n = GetStartCodeSize(Proc, 5, &table);
    if (n == 0)
        throw EHookError("Cannot create OrgCallMethod for the specified function");
    const size_t size = static_cast<size_t>(n + 5 + 4) & ~size_t(3);

    if (!CurrentBlock || BlockUsed + size > BlockSize) {
        CurrentBlock = AllocateBlock();
        BlockUsed = 0;
    }
    uint8_t* t = CurrentBlock + BlockUsed;
    Unprotect(CurrentBlock);
    BlockUsed += size;

    const uint8_t* proc = static_cast<const uint8_t*>(Proc);
    std::memcpy(t, proc, static_cast<size_t>(n));
    // A copied call or jump must still reach its own target from the new place.
    if (!table.Offsets.empty()) {
        uint8_t* operand = t + (reinterpret_cast<const uint8_t*>(table.Offsets[0]) - proc);
        WriteInt32(operand, ReadInt32(operand) + static_cast<int32_t>(proc - t));
    }
    t[n] = 0xE9; // jmp back to the rest of the routine
    WriteInt32(t + n + 1, RelativeDisplacement(t + n, proc + n));
    std::memset(t + n + 5, 0xCC, size - static_cast<size_t>(n + 5));
    Protect(CurrentBlock);
    FlushInstructionCache(GetCurrentProcess(), t, size);
    return t;
}

void* RedirectOrgCall(const void* Proc, const void* NewProc)
{
    uint8_t* p = static_cast<uint8_t*>(GetActualAddr(Proc));
    void* q = GetActualAddr(NewProc);
    void* t = CreateOrgCallMethodPtr(p);
    const int n = GetStartCodeSize(p, 5, nullptr);
    WriteEntryJump(p, n, q);
    return t;
}

bool RestoreOrgCall(const void* Proc, const void* OrgCall)
{
    if (!OrgCall)
        return false;
    uint8_t* p = static_cast<uint8_t*>(GetActualAddr(Proc));
    if (!p)
        return false;
    const uint8_t* org = static_cast<const uint8_t*>(OrgCall);
    TOffsetTable table;
    const int n = GetStartCodeSize(org, 5, &table);
    if (!table.Offsets.empty()) {
        uint8_t code[16];
        std::memcpy(code, org, static_cast<size_t>(n));
        uint8_t* operand = code + (reinterpret_cast<const uint8_t*>(table.Offsets[0]) - org);
        WriteInt32(operand, ReadInt32(operand) - static_cast<int32_t>(p - org));
        return WriteProtectedMemory(p, code, static_cast<size_t>(n));
    }
    return WriteProtectedMemory(p, org, static_cast<size_t>(n));
}

void RedirectOrg(const void* Proc, const void* NewProc)
{
    uint8_t* p = static_cast<uint8_t*>(GetActualAddr(Proc));
    if (!p)
        return;
    void* q = GetActualAddr(NewProc);
    WriteEntryJump(p, GetStartCodeSize(p, 5, nullptr), q);
}
