// "IDE.Editor.CopyTrimTrailingBlanks": the kernel's block size and block write both run with
// trailing blanks dropped (0x20 set, 0x40 clear), and a memory stream the block was written into is
// cut to what was written, so a stream sized beforehand keeps no garbage behind the text.
#include "patches/ide/EditorKernelHost.h"
#include "patches/ide/EditorPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

namespace {

using namespace editorkernel;

const wchar_t kPatchId[] = L"IDE.Editor.CopyTrimTrailingBlanks";
void* OrgWriteBlockToStream = nullptr;
void* OrgTextBlockSize = nullptr;
const void* CustomMemoryStream = nullptr; // TCustomMemoryStream: memory streams of every kind

void DropTrailingBlanks(void* View, uint32_t Saved)
{
    WriteFlags(View, (Saved | kNoTrailingBlanks) & ~kKeepTrailingBlanks);
}

// Stream.Size := Stream.Position, for memory streams only.
void CutToPosition(void* Stream)
{
    if (!Stream || !ClassView::Of(Stream).InheritsFrom(CustomMemoryStream)) return;
    const int64_t Position = Rtl_TStream_GetPosition(Stream);
    HostCall<void(void*, int64_t)>(ClassView::Of(Stream).VirtualMethod(tstream_slot::SetSize64), Stream, Position);
}

void TrimmedWriteBlockToStream(void* View, void* Stream, bool Flag)
{
    const uint32_t Saved = ReadFlags(View);
    DropTrailingBlanks(View, Saved);
    HostTryFinally(
        [&] {
            HostCall<void(void*, void*, bool)>(OrgWriteBlockToStream, View, Stream, Flag);
            CutToPosition(Stream);
        },
        [&] { RestoreBlankBits(View, Saved); });
}

int TrimmedTextBlockSize(void* View, bool Flag)
{
    const uint32_t Saved = ReadFlags(View);
    DropTrailingBlanks(View, Saved);
    int Result = 0;
    HostTryFinally([&] { Result = HostCall<int(void*, bool)>(OrgTextBlockSize, View, Flag); },
                   [&] { RestoreBlankBits(View, Saved); });
    return Result;
}

struct TBlockTargets {
    void* Write;
    void* Size;
};

bool FindTargets(TFindContext& Ctx, TBlockTargets& T)
{
    T.Write = Ctx.Need(Ctx.Export(kCoreIde, kWriteBlockToStream), L"Edkrnl.WriteBlockToStream");
    T.Size = Ctx.Need(Ctx.Export(kCoreIde, kTextBlockSize), L"Edkrnl.TextBlockSize");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TBlockTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace EditorWriteBlockToStreamSizeFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Editor copy garbage is trailing banks are to be copied")) return;
    TProcessModules Ctx;
    TBlockTargets T{};
    if (!FindTargets(Ctx, T)) return;
    CustomMemoryStream = RtlClass::TCustomMemoryStream();
    TPatchWrites W;
    // Both entries are taken over or neither.
    OrgWriteBlockToStream = W.Trampoline(T.Write, RegisterEntry<&TrimmedWriteBlockToStream>());
    OrgTextBlockSize = W.Trampoline(T.Size, RegisterEntry<&TrimmedTextBlockSize>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace EditorWriteBlockToStreamSizeFix
