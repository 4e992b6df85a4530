// "IDE.WriteStreamedSource": TPascalCodeMgrModHandler.WriteStreamedSource writes the module's whole
// source, whatever characters it holds: the source interface is copied into the stream through one
// fixed 256 KiB buffer, chunk by chunk. The host routine is never called.
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <cstdint>

extern "C" void Delphimodule_TPascalCodeMgrModHandler_WriteStreamedSource(); // imported from delphicoreide140.bpl

namespace {

const wchar_t kPatchId[] = L"IDE.WriteStreamedSource";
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
    while (Remaining > 0) {
        const int N = Remaining < kChunk ? Remaining : kChunk;
        // Only what the read returned goes into the stream; a read that returns nothing ends the copy.
        const int Got = HostStdcall<int(void*, void*, int)>(Method(Source, 5), Source, Buffer, N);
        if (Got <= 0) break;
        const int Written = Got < N ? Got : N;
        Rtl_TStream_WriteBuffer(Stream, Buffer, Written);
        Remaining -= Written;
    }
}

} // namespace

namespace WriteStreamedSourceUnicodeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"WriteStreamedSource truncates code with Unicode chars")) return;
    const void* Host = ProcPtr(&Delphimodule_TPascalCodeMgrModHandler_WriteStreamedSource);
    if (!CodeRedirect(Host, RegisterEntry<&ChunkedWriteStreamedSource>()).RealProc) return; // protection refused: nothing written
    SetPatchApplied(kPatchId);
}

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace WriteStreamedSourceUnicodeFix
