// The compiler's output files through larger buffers:
//   "Compiler.MapFileBuffer"   the map file written in pieces of about 96 KiB instead of 511 bytes
//   "Compiler.DrcFileBuffer"   the resource description file's stream given a 64 KiB buffer
// Both rewrite a few bytes inside the compiler for good (nothing is restored).
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DccFind.h"

#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int16_t __ = SigAny;

// ---- Map file -------------------------------------------------------------------------------------

// The map writer's loop from its first statement: +12 jmp to the loop test (+139), +94 the call of the
// write routine (fd, buffer, length; C convention), +158 the exit that returns EBX.
const int16_t SigMapWriteLoop[] = {
    0x8B, 0xF7, 0x33, 0xC0, 0x89, 0x45, 0xFC, 0x33, 0xD2, 0x89, 0x55, 0xF8, 0xEB, 0x7D, 0x8D, 0x9D,
    0xF0, 0xFD, 0xFF, 0xFF, 0x89, 0x75, 0xF8, 0x8B, 0x4D, 0x10, 0x03, 0xCF, 0x3B, 0xF1, 0x73, 0x1F,
    0x8A, 0x06, 0x46, 0x3C, 0x0A, 0x75, 0x04, 0xC6, 0x03, 0x0D, 0x43, 0x88, 0x03, 0x43, 0x8D, 0x8D,
    0xF0, 0xFD, 0xFF, 0xFF, 0x8B, 0xC3, 0x2B, 0xC1, 0x3D, 0xFF, 0x01, 0x00, 0x00, 0x7C, 0xD8, 0x8D,
    0x8D, 0xF0, 0xFD, 0xFF, 0xFF, 0x2B, 0xD9, 0x85, 0xDB, 0x74, 0x4D, 0x89, 0x5D, 0xF4, 0x89, 0x75,
    0xF0, 0x53, 0x51, 0xFF, 0x75, 0x08, 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00, 0x90, 0xE8, __,
    __,   __,   __,   0x83, 0xC4, 0x0C, 0x3B, 0x45, 0xF4, 0x74, 0x18, 0x85, 0xC0, 0x7E};
static_assert(sizeof SigMapWriteLoop / sizeof(int16_t) == 110);

using TMapWriteProc = int(__cdecl*)(int Fd, const void* Buffer, int Length);
TMapWriteProc MapWrite = nullptr;

constexpr int kMapFill = 98214;           // bytes filled per write; an LF at the end adds one
uint8_t MapBuffer[98216];                 // the compiler writes its map file from one thread

// The source bytes from Start whose translation (LF as CR LF) lies wholly in the first Written bytes.
int SourceWritten(const char* Start, int Written)
{
    int used = 0, n = 0;
    for (;; ++n) {
        const int cost = Start[n] == '\n' ? 2 : 1;
        if (used + cost > Written) return n;
        used += cost;
    }
}

// The map text written with LF as CR LF: the source length, the source bytes whose translation was
// written completely when a write came short, -1 when a write wrote nothing (0 or -1).
HOST_REGISTER int WriteMapText(const char* Text, int Length, int Fd)
{
    int done = 0;
    while (done < Length) {
        int fill = 0, pos = done;
        while (pos < Length && fill < kMapFill) {
            const char c = Text[pos++];
            if (c == '\n') MapBuffer[fill++] = '\r';
            MapBuffer[fill++] = static_cast<uint8_t>(c);
        }
        const int written = MapWrite(Fd, MapBuffer, fill);
        ++FileCheckCounters().MapWrites;
        if (written <= 0) return -1;
        if (written < fill) return done + SourceWritten(Text + done, written);
        done = pos;
    }
    return done;
}

bool FindMapFileBuffer(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigMapWriteLoop, 0x10000, L"map file writer");
}

// ---- Resource description file --------------------------------------------------------------------

// setvbuf(stream, buffer, mode, size), C convention: checks the stream's byte at +$17, mode <= 2 and
// size < 2 GiB.
const int16_t SigSetvbuf[] = {
    0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57, 0x8B, 0x7D, 0x14, 0x8B, 0x75, 0x10, 0x8B, 0x5D, 0x08, 0x3A, 0x5B,
    0x17, 0x75, 0x0D, 0x83, 0xFE, 0x02, 0x7F, 0x08, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x76, 0x05};
static_assert(sizeof SigSetvbuf / sizeof(int16_t) == 33);

// Where the resource description file is opened: the file name and mode into EAX/EDX, the open
// call, then +35 mov [esp],eax; cmp dword [esp],0 and the jump to the open error on those flags.
const int16_t SigDrcOpen[] = {
    0x83, 0x38, 0x02, 0x74, 0x0F, 0x68, __,   __,   __,   __,   0x6A, 0x70, 0xE8, __,   __,   __,   __,   0x83,
    0xC4, 0x08, 0xBA, __,   __,   __,   __,   0xB8, __,   __,   __,   __,   0xE8, __,   __,   __,   __,   0x89,
    0x04, 0x24, 0x83, 0x3C, 0x24, 0x00};
static_assert(sizeof SigDrcOpen / sizeof(int16_t) == 42);

struct TDrcTargets {
    void* Setvbuf;
    uint8_t* Open;
};

bool FindDrcFileBuffer(TFindContext& Ctx, TDrcTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Setvbuf = Ctx.Need(FindMethodPtr(dcc, SigSetvbuf, 0x10000), L"setvbuf");
    T.Open = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigDrcOpen, 0x10000)), L"resource file open");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {L"Compiler.MapFileBuffer", &ReportFind<TDccSite, &FindMapFileBuffer>},
    {L"Compiler.DrcFileBuffer", &ReportFind<TDrcTargets, &FindDrcFileBuffer>},
};

}  // namespace

extern "C" {
void* CompilerOutputBuffers_Setvbuf = nullptr;  // the compiler's setvbuf
void CompilerOutputBuffers_CountStream() { ++FileCheckCounters().StreamsBuffered; }
// Called instead of "mov [esp],eax; cmp dword [esp],0" right after the open: a stream that was
// opened gets a fully buffered 64 KiB buffer; then the store and the test are done as they were
// (the caller's [esp] is [esp+4] here), every register kept, the test's flags returned.
void CompilerOutputBuffers_DrcOpened();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_CompilerOutputBuffers_DrcOpened:
    test eax, eax
    jz 1f                               # a failed open: nothing to buffer (the compiler reports it)
    push eax
    push ecx
    push edx
    push 0x10000                        # size
    push 0                              # mode 0: full buffering
    push 0                              # no buffer of its own: the library allocates it
    push eax                            # the stream
    call dword ptr [_CompilerOutputBuffers_Setvbuf]
    add esp, 16
    call _CompilerOutputBuffers_CountStream
    pop edx
    pop ecx
    pop eax
1:  mov dword ptr [esp+4], eax
    cmp dword ptr [esp+4], 0
    ret
    .att_syntax prefix
)");

namespace CompilerOutputBuffers {

void InstallMapFileBuffer(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.MapFileBuffer";
    if (!RegisterPatch(id, L"Compiler optimizations - MAP file buffer")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!Dcc || !FindMapFileBuffer(Ctx, T)) return;
    uint8_t* loop = T.Site;
    MapWrite = reinterpret_cast<TMapWriteProc>(GetCallTargetAddress(loop + 94));
    // mov eax,edi; mov edx,[ebp+10]; mov ecx,[ebp+8]; call WriteMapText; mov ebx,eax; jmp +158; nop; nop
    uint8_t code[22] = {0x89, 0xF8, 0x8B, 0x55, 0x10, 0x8B, 0x4D, 0x08, 0xE8, 0, 0, 0, 0,
                        0x89, 0xC3, 0xE9, 0x8A, 0x00, 0x00, 0x00, 0x90, 0x90};
    const auto disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(&WriteMapText) -
                                           reinterpret_cast<intptr_t>(loop + 13));
    std::memcpy(code + 9, &disp, 4);
    TPatchWrites W;
    W.Bytes(loop, code, sizeof code);
    CommitPatch(id, W);
}

void InstallDrcFileBuffer(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.DrcFileBuffer";
    if (!RegisterPatch(id, L"Compiler optimizations - DCR file buffer")) return;
    TDccModules Ctx(Dcc);
    TDrcTargets T{};
    if (!Dcc || !FindDrcFileBuffer(Ctx, T)) return;
    CompilerOutputBuffers_Setvbuf = T.Setvbuf;
    TPatchWrites W;
    W.RelCall(T.Open + 35, ProcPtr(&CompilerOutputBuffers_DrcOpened));
    static const uint8_t kNops[2] = {0x90, 0x90};
    W.Bytes(T.Open + 40, kNops, sizeof kNops);
    CommitPatch(id, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

}  // namespace CompilerOutputBuffers
