// What the linker's output buffer routines (LinkerBuffer.S) call, and a link workload: the data
// written through the buffer (flushed into the file whenever it is full), then the end of the
// link. Unpatched the buffer stays allocated between links and is reused; the file is the same
// whatever happens to the buffer, since both the end of a link and the release flush it.
#include "standin/dcc140/Compiler.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {

struct TLinkerBufferHeader {
    std::string* File;
    uint32_t Capacity;
    uint32_t Mode;
    uint32_t Used;
    uint32_t Pad;
};
static_assert(sizeof(TLinkerBufferHeader) == 20);

uint32_t LinkerBufferSize = 0;
uint8_t* LinkerBufferVar = nullptr;  // the buffer's data (its header 20 bytes before)
uint32_t LinkerBuffersMade = 0;
uint32_t LinkerFinishes = 0;
long LinkerLiveBuffers = 0;

DCC_REGISTER void* LinkerGetMem(uint32_t Size)
{
    ++LinkerLiveBuffers;
    return HeapAlloc(GetProcessHeap(), 0, Size);
}
void __cdecl LinkerFreeMem(void* Header)
{
    if (!Header) return;
    --LinkerLiveBuffers;
    HeapFree(GetProcessHeap(), 0, Header);
}
DCC_REGISTER void LinkerFlush(TLinkerBufferHeader* H)
{
    H->File->append(reinterpret_cast<const char*>(H + 1), H->Used);
    H->Used = 0;
}
DCC_REGISTER void LinkerFlushKeep(TLinkerBufferHeader* H) { LinkerFlush(H); }
DCC_REGISTER void LinkerZero(void* P, int32_t N) { std::memset(P, 0, static_cast<size_t>(N)); }
DCC_REGISTER void LinkerSummary(void*) {}

DCC_REGISTER uint8_t* StandInCreateLinkerBuffer(std::string* File, uint32_t Mode);
void StandInFinishLink();

// One link of Len bytes into a fresh file: the file's text.
__declspec(dllexport) const char* StandInLinkOutput(const char* Data, int32_t Len)
{
    static std::string file;
    file.clear();
    if (!LinkerBufferVar) StandInCreateLinkerBuffer(&file, 1);
    auto* H = reinterpret_cast<TLinkerBufferHeader*>(LinkerBufferVar) - 1;
    H->File = &file;
    for (int32_t I = 0; I < Len; ++I) {
        if (H->Used == H->Capacity) LinkerFlush(H);
        LinkerBufferVar[H->Used++] = static_cast<uint8_t>(Data[I]);
    }
    StandInFinishLink();
    return file.c_str();
}
__declspec(dllexport) long StandInLiveLinkerBuffers() { return LinkerLiveBuffers; }
__declspec(dllexport) void* StandInLinkerBuffer() { return LinkerBufferVar; }
__declspec(dllexport) uint32_t StandInLinkerBuffersMade() { return LinkerBuffersMade; }

}  // extern "C"
