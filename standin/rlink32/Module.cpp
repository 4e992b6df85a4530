// Stand-in for rlink32.dll: the resource linker, loaded on demand by the modules that use it. Its
// resource-table allocation and the caller that derives the entry limit are byte-exact assembler
// (ResourceTable.S); what they call is here.
//
// The limit is a 16-bit variable of entries (size / 18 bytes). The linker reads it unsigned
// everywhere (65534 entries stay 65534, never -2); asking for more resources than it holds is the
// linker's own error 7567 ("too many resources"), as running out of memory is 7566.
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>

STANDIN_COUNTER(ProcessAttached)

namespace {

constexpr int kEntrySize = 18;
constexpr int32_t kErrorTooManyResources = 7567;

int32_t LastError = 0;
uint32_t LastTableSize = 0;  // bytes of the last table allocated
uint32_t AllocCeiling = 0xFFFFFFFFu;  // sizes above it fail (a test lowers it to see the step-down)

}  // namespace

extern "C" {

volatile uint16_t ResourceEntryLimit = 0;

void* __cdecl RlinkAlloc(uint32_t Size)
{
    if (Size > AllocCeiling) return nullptr;
    void* P = HeapAlloc(GetProcessHeap(), 0, Size);
    if (P) LastTableSize = Size;
    return P;
}

void __attribute__((regparm(3))) RlinkError(int32_t Code) { LastError = Code; }

// Links Count resources into the table: one 18-byte entry each (its number, a type, a name and a
// data offset), bounded by the entry limit. Answers Count, or -1 after the linker's error.
int32_t __attribute__((regparm(3))) RlinkFill(uint8_t* Table, int32_t Count)
{
    if (!Table) return -1;  // the allocation reported its error
    const uint32_t Limit = ResourceEntryLimit;  // unsigned, as everywhere in the linker
    int32_t Result = Count;
    if (Count < 0 || static_cast<uint32_t>(Count) > Limit) {
        RlinkError(kErrorTooManyResources);
        Result = -1;
    } else {
        for (int32_t I = 0; I < Count; ++I) {
            uint8_t* E = Table + I * kEntrySize;
            const uint32_t Id = static_cast<uint32_t>(I + 1), Offset = static_cast<uint32_t>(I) * 64;
            std::memcpy(E, &Id, 4);
            std::memset(E + 4, 0, 10);
            E[4] = 10;  // RT_RCDATA
            std::memcpy(E + 14, &Offset, 4);
        }
    }
    HeapFree(GetProcessHeap(), 0, Table);
    return Result;
}

__declspec(dllexport) int32_t StandInLinkerError() { return LastError; }
__declspec(dllexport) void StandInResetLinkerError() { LastError = 0; }
__declspec(dllexport) uint32_t StandInResourceEntryLimit() { return ResourceEntryLimit; }
__declspec(dllexport) uint32_t StandInLastTableSize() { return LastTableSize; }
__declspec(dllexport) void StandInSetAllocCeiling(uint32_t Bytes) { AllocCeiling = Bytes; }

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
