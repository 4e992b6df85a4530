// "RTL.XmlWriter": the project writer builds the whole document in a memory stream and hands it to
// its real output stream with one WriteBuffer, instead of many small writes (permanent). A short
// write raises EWriteError as WriteBuffer does; the writer gets its own stream back in every case.
#include "patches/rtl/RtlPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/ProjectWriter.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstdint>

namespace {

const wchar_t kWriterId[] = L"RTL.XmlWriter";

const void* CustomMemoryStreamClass = nullptr;
const void* MemoryStreamClass = nullptr;

void*& WriterStream(void* Writer) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(Writer) + projectwriter::kStreamOffset); }

void WriteWithNodeWriter(void* Writer, void* Node)
{
    const void* NodeWriter = ClassView::Of(Writer).VirtualMethod(projectwriter::kNodeWriterSlot);
    HostCall<void(void*, void*)>(NodeWriter, Writer, Node);
}

HOST_REGISTER void BufferedProjectWrite(void* Writer, void* Node)
{
    void* Output = WriterStream(Writer);
    if (!Output || ClassView::Of(Output).InheritsFrom(CustomMemoryStreamClass)) return WriteWithNodeWriter(Writer, Node);
    void* Buffer = Rtl_TObject_Create(MemoryStreamClass, 1);
    WriterStream(Writer) = Buffer;
    HostTryFinally(
        [&] {
            WriteWithNodeWriter(Writer, Node);
            auto* M = static_cast<TMemoryStreamRec*>(Buffer);
            if (M->Size > 0) Rtl_TStream_WriteBuffer(Output, M->Memory, M->Size);
        },
        [&] {
            WriterStream(Writer) = Output;
            Rtl_TObject_Free(Buffer);
        });
}

struct TWriterTargets {
    void* Write;
    const void* CustomMemoryStream;
    const void* MemoryStream;
};

bool FindWriterTargets(TFindContext& Ctx, TWriterTargets& T)
{
    T.Write = Ctx.Need(Ctx.Export(projectwriter::kModule, projectwriter::kWrite), L"TXmlWriter.Write");
    HMODULE Rtl = Ctx.Need(Ctx.Module(rtlname::kRtl), rtlname::kRtl);
    if (Rtl) {
        T.CustomMemoryStream = Ctx.Need(reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TCustomMemoryStream@")),
                                        L"TCustomMemoryStream class");
        T.MemoryStream = Ctx.Need(reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TMemoryStream@")),
                                  L"TMemoryStream class");
    }
    return Ctx.Complete();
}

void FindWriter(TFindContext& Ctx)
{
    TWriterTargets T{};
    FindWriterTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kWriterId, &FindWriter}};

void InstallWriter()
{
    if (!RegisterPatch(kWriterId, L"TXmlWriter I/O optimization")) return;
    TProcessModules Ctx;
    TWriterTargets T{};
    if (!FindWriterTargets(Ctx, T)) return;
    CustomMemoryStreamClass = T.CustomMemoryStream;
    MemoryStreamClass = T.MemoryStream;
    TPatchWrites W;
    W.EntryJump(T.Write, ProcPtr(&BufferedProjectWrite));
    CommitPatch(kWriterId, W);
}

} // namespace

namespace XMLIniFilePerformance {

void Install() { InstallWriter(); }

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace XMLIniFilePerformance
