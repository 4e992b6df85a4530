// "RTL.XmlWriter" on the stand-in coreide140.bpl: a project tree written to a file stream (one write
// instead of one per piece, the same bytes), to a memory stream (directly), to a stream that takes
// half a write (EWriteError), and with a node writer that raises (the writer's stream restored).
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/RtlPatches.h"
#include "delphi/ClassTable.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/ProjectWriter.h"
#include "delphi/RtlImports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t* const kCore = projectwriter::kModule;

// Shared by both overrides below. WriteToFile clears it after the writer is built, so it ends up
// holding just the calls made while the tree was written.
long Writes = 0;
int CountingWrite(void* Self, const void* Buffer, int Count)
{
    ++Writes;
    return Rtl_THandleStream_Write(Self, Buffer, Count);
}
// Passes on half of the bytes and returns the short count, which the caller has to notice. A
// single byte goes through whole, because 1 / 2 would write nothing.
int HalfWrite(void* Self, const void* Buffer, int Count)
{
    ++Writes;
    return Rtl_THandleStream_Write(Self, Buffer, Count > 1 ? Count / 2 : Count);
}
// The pointer only selects a branch: RegisterEntry takes its target as a template argument, so a
// run-time value cannot be handed to it. A third write function needs its own branch, or it would
// get HalfWrite.
const void* StreamClass(int (*Write)(void*, const void*, int), const char* Name)
{
    auto* C = new TDerivedClass(RtlClass::THandleStream(), Name); // kept for the process
    if (Write == &CountingWrite)
        C->OverrideVirtual(tstream_slot::Write, RegisterEntry<&CountingWrite>());
    else
        C->OverrideVirtual(tstream_slot::Write, RegisterEntry<&HalfWrite>());
    return C->Ref();
}

// One project with 20 groups of 5 files, Unit0.pas to Unit99.pas. These counts feed the expected
// number of writes in the test, so change both together.
struct TTree {
    void* Root;
    TTree(bool Raising = false)
    {
        auto New = StandIn<void* (*)(const wchar_t*, const wchar_t*, void*)>(kCore, "StandInNewProjectNode");
        Root = New(L"Project", L"", nullptr);
        for (int I = 0; I < 20; ++I) {
            void* Group = New(L"ItemGroup", L"", Root);
            for (int J = 0; J < 5; ++J) New(L"Compile", (L"Unit" + std::to_wstring(I * 5 + J) + L".pas").c_str(), Group);
        }
        // Added after the groups, so ordinary nodes stand ahead of the one that raises.
        if (Raising) New(L"!raise", L"", Root);
    }
    ~TTree() { StandIn<void (*)(void*)>(kCore, "StandInFreeProjectNode")(Root); }
};

void* NewWriter(void* Stream) { return StandIn<void* (*)(void*)>(kCore, "StandInNewXmlWriter")(Stream); }
void FreeWriter(void* W) { StandIn<void (*)(void*)>(kCore, "StandInFreeXmlWriter")(W); }
void* WriterStream(void* W) { return StandIn<void* (*)(void*)>(kCore, "StandInXmlWriterStream")(W); }
void Write(void* Writer, void* Node) { HostCall<void(void*, void*)>(rtlcalls::Export(projectwriter::kWrite, kCore), Writer, Node); }

// Writes is the plain count after a normal return and -count - 1 after an exception. The extra 1
// keeps a failure before the first write apart from success: 0 becomes -1, 1 becomes -2.
struct TFileRun {
    long Writes;
    std::string Bytes;
};

// The tree written through a THandleStream subclass on a fresh temporary file.
TFileRun WriteToFile(const void* Class, const TTree& Tree, THostException* Raised = nullptr)
{
    wchar_t Dir[MAX_PATH], Name[MAX_PATH];
    GetTempPathW(MAX_PATH, Dir);
    GetTempFileNameW(Dir, L"prj", 0, Name);
    HANDLE H = CreateFileW(Name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    void* Stream = Rtl_THandleStream_Create(Class, 1, H);
    void* Writer = NewWriter(Stream);
    Writes = 0;
    bool Completed = HostTryExcept([&] { Write(Writer, Tree.Root); }, Raised);
    EXPECT_EQ(WriterStream(Writer), Stream) << "the writer keeps its own stream";
    TFileRun R{Writes, {}};
    if (!Completed) R.Writes = -R.Writes - 1;
    // The handle still stands at the end of what was written; without the rewind the loop would
    // read nothing.
    SetFilePointer(H, 0, nullptr, FILE_BEGIN);
    char Buf[65536];
    DWORD Got = 0;
    while (ReadFile(H, Buf, sizeof Buf, &Got, nullptr) && Got) R.Bytes.append(Buf, Got);
    FreeWriter(Writer);
    // A THandleStream does not close the handle it was given, so the test closes it, and does so
    // before the delete because the file was opened without sharing.
    Rtl_TObject_Free(Stream);
    CloseHandle(H);
    DeleteFileW(Name);
    return R;
}

std::string WriteToMemory(const TTree& Tree, void** SeenStream = nullptr)
{
    void* Stream = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    void* Writer = NewWriter(Stream);
    Write(Writer, Tree.Root);
    // Reports the stream only when the last node writer was given this very one; a buffer in
    // between yields nullptr.
    if (SeenStream) *SeenStream = StandIn<void* (*)()>(kCore, "StandInLastNodeWriterStream")() == Stream ? Stream : nullptr;
    auto* M = static_cast<TMemoryStreamRec*>(Stream);
    // Copied out now, since the block belongs to the stream freed below.
    std::string Bytes(static_cast<const char*>(M->Memory), size_t(M->Size));
    FreeWriter(Writer);
    Rtl_TObject_Free(Stream);
    return Bytes;
}

} // namespace

TEST(ProjectWriter, OneWriteOfTheWholeDocument)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    if (rtlcalls::Redirected(projectwriter::kWrite, kCore))
        GTEST_SKIP() << "the writer was patched in this process already (the suite's own run checks)";
    const void* Counting = StreamClass(&CountingWrite, "TCountingStream");
    const void* Half = StreamClass(&HalfWrite, "THalfStream");
    TTree Tree, Raising(true);

    const TFileRun Host = WriteToFile(Counting, Tree);
    // 100 files at 3 pieces, 20 groups at 2 and the project at 2 make 342 writes.
    EXPECT_EQ(Host.Writes, 100 * 3 + 20 * 2 + 2); // one per non-empty piece
    const std::string HostMemory = WriteToMemory(Tree);
    EXPECT_EQ(HostMemory, Host.Bytes);

    ResetRegistry();
    XMLIniFilePerformance::Install();
    ASSERT_EQ(PatchState(L"RTL.XmlWriter"), "applied");

    const TFileRun Patched = WriteToFile(Counting, Tree);
    EXPECT_EQ(Patched.Writes, 1);
    EXPECT_EQ(Patched.Bytes, Host.Bytes);

    void* Seen = nullptr;
    EXPECT_EQ(WriteToMemory(Tree, &Seen), HostMemory);
    EXPECT_NE(Seen, nullptr) << "a memory stream is written directly, without a second buffer";

    // A stream that takes half a write: EWriteError, not a silently short file.
    THostException E;
    const TFileRun Short = WriteToFile(Half, Tree, &E);
    EXPECT_LT(Short.Writes, 0);
    EXPECT_TRUE(E.InheritsFrom(RtlClass::EWriteError())) << E.ClassName();
    E.Release();

    // A node writer that raises: the exception reaches the caller, the stream is put back, the
    // buffer is freed.
    const long Live = StandInLiveBlocks();
    THostException Failed;
    const TFileRun Broken = WriteToFile(Counting, Raising, &Failed);
    EXPECT_LT(Broken.Writes, 0);
    // Nothing gathered before the failing node may reach the file.
    EXPECT_EQ(Broken.Bytes, "");
    // Released before the recount, so the exception object held here is not taken for a lost
    // buffer.
    Failed.Release();
    EXPECT_EQ(StandInLiveBlocks(), Live);
}
