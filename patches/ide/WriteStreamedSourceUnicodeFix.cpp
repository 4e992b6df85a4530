// "IDE.WriteStreamedSource": TPascalCodeMgrModHandler.WriteStreamedSource writes the module's whole
// source, whatever characters it holds: the source interface is copied into the stream through one
// fixed 256 KiB buffer, chunk by chunk. The host routine is never called.
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <cstdint>


namespace {

const wchar_t kPatchId[] = L"IDE.WriteStreamedSource";
const char kWriteStreamedSource[] = "@Delphimodule@TPascalCodeMgrModHandler@WriteStreamedSource$qqrp15Classes@TStream";
constexpr int kChunk = 0x40000;
constexpr size_t kSourceOffset = 0x20; // the handler's source interface

// The source interface's method at position Index of its method table (QueryInterface = 0).
void* Method(void* Intf, int Index) { return (*static_cast<void***>(Intf))[Index]; }

void ChunkedWriteStreamedSource(void* Self, void* Stream)
{
    void* Source = *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + kSourceOffset);
    if (!Source) return;
    HostStdcall<void(void*)>(Method(Source, 6), Source);
    int Remaining = HostStdcall<int(void*)>(Method(Source, 4), Source);
    alignas(16) uint8_t Buffer[kChunk];
    // The read fills the buffer with the next N bytes; what it returns says nothing about how many,
    // so all N go into the stream.
    while (Remaining > 0) {
        const int N = Remaining < kChunk ? Remaining : kChunk;
        HostStdcall<int(void*, void*, int)>(Method(Source, 5), Source, Buffer, N);
        Rtl_TStream_WriteBuffer(Stream, Buffer, N);
        Remaining -= N;
    }
}

void* FindHost(TFindContext& Ctx)
{
    return Ctx.Need(Ctx.Export(L"delphicoreide140.bpl", kWriteStreamedSource), L"TPascalCodeMgrModHandler.WriteStreamedSource");
}

void Find(TFindContext& Ctx) { FindHost(Ctx); }

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace WriteStreamedSourceUnicodeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"WriteStreamedSource truncates code with Unicode chars")) return;
    TProcessModules Ctx;
    void* Host = FindHost(Ctx);
    if (!Host) return;
    TPatchWrites W;
    W.EntryJump(Host, RegisterEntry<&ChunkedWriteStreamedSource>()); // the record is not kept
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace WriteStreamedSourceUnicodeFix
