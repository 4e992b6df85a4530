// "Compiler.ReleaseUnusedMemory" and "Compiler.ReleaseUnusedMemory.IDE" on the stand-in compiler's
// memory manager: the same chunks and free memory before installation (ClearCompState gives nothing
// back) and after (chunks covered whole by one free block released, partly covered ones kept, the
// free blocks around a released chunk kept); the allocator starting again at the list's head; the
// release list run by the IDE's compilation and the debugger's process-object deletion under the
// compiler lock, released when a procedure raises. A broken anchor runs in a process of its own
// (BREVANTO_RELEASE_CASE).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/DccStructs.h"
#include "delphi/DebugKernel.h"
#include "delphi/NativeCompiler.h"
#include "delphi/SehFrames.h"
#include "patches/compiler/CompilerDbkReleaseUnusedMemory.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const char* Case() { return std::getenv("BREVANTO_RELEASE_CASE"); }
bool IsCase(const char* C) { return Case() && std::strcmp(Case(), C) == 0; }
constexpr wchar_t kDcc[] = L"dcc140.dll";
constexpr wchar_t kDelphiCoreIde[] = L"delphicoreide140.bpl";
constexpr wchar_t kDebugIde[] = L"dbkdebugide140.bpl";
constexpr wchar_t kId[] = L"Compiler.ReleaseUnusedMemory";
constexpr wchar_t kIdeId[] = L"Compiler.ReleaseUnusedMemory.IDE";
constexpr uint32_t kChunk = 0x40000, kPart = 0x10000;

template <typename F>
F Dcc(const char* Name)
{
    return testsupport::StandIn<F>(kDcc, Name);
}

TDccBlock** Variable(int Index) { return reinterpret_cast<TDccBlock**>(Dcc<void** (*)(int)>("StandInMemoryVariable")(Index)); }
TDccBlock** Chunks() { return Variable(1); }
TDccBlock** FreeBlocks() { return Variable(2); }
TDccBlock** Cursor() { return *Dcc<TDccBlock*** (*)()>("StandInFreeCursor")(); }

uint8_t* Alloc(uint32_t Size)
{
    uint32_t taken = 0;
    auto* p = static_cast<uint8_t*>(Dcc<void* (*)(uint32_t, uint32_t*)>("StandInAllocMemory")(Size, &taken));
    EXPECT_EQ(taken, Size);
    return p;
}
void Free(uint8_t* Start, uint32_t Size) { Dcc<void (*)(uint8_t*, uint32_t)>("StandInReleaseMemory")(Start, Size); }
long ChunksReserved() { return testsupport::Counter(kDcc, "ChunksReserved"); }

size_t ChunkCount()
{
    size_t n = 0;
    for (const TDccBlock* c = *Chunks(); c; c = c->Next) ++n;
    return n;
}

bool IsChunk(const uint8_t* P)
{
    for (const TDccBlock* c = *Chunks(); c; c = c->Next)
        if (c->Start == P) return true;
    return false;
}

DWORD RegionState(const void* P)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(P, &info, sizeof info);
    return info.State;
}

using TRanges = std::vector<std::pair<uintptr_t, uintptr_t>>;

// Free blocks (start, end) from Low up to High, in address order.
TRanges FreeWithin(const uint8_t* Low, const uint8_t* High)
{
    TRanges out;
    for (const TDccBlock* f = *FreeBlocks(); f; f = f->Next)
        if (f->Start >= Low && f->Start < High) out.push_back({uintptr_t(f->Start), uintptr_t(f->Start + f->Size)});
    std::sort(out.begin(), out.end());
    return out;
}

// Whole chunks side by side (sorted by address), new ones: the free memory the manager had is taken
// first. Then the free ranges below, as chunk index, offset and size (the rest stays in use):
//   c0 partly covered; c1 inside a free block from c0 into c2; c2 partly covered; c3 at the start of
//   a free block that goes on into c4; c4 partly covered (twice); c5 at the end of a free block that
//   starts in c4; c6 in use; c7 covered exactly; c8 in use.
constexpr int kChunks = 9;
struct TFreeRange {
    int Chunk;
    uint32_t Offset, Size;
};
const TFreeRange kFreed[] = {{0, kPart, kChunk - kPart}, {1, 0, kChunk}, {2, 0, kPart}, {3, 0, kChunk}, {4, 0, kPart},
                             {4, 2 * kPart, kChunk - 2 * kPart}, {5, 0, kChunk}, {7, 0, kChunk}};

struct TScenario {
    uint8_t* C[kChunks];
    uintptr_t At(int I, uint32_t Offset) const { return reinterpret_cast<uintptr_t>(C[I]) + Offset; }
    uint8_t* End() const { return C[kChunks - 1] + kChunk; }
};

TScenario MakeScenario()
{
    std::vector<std::pair<uint8_t*, uint32_t>> left;
    for (TDccBlock* f = *FreeBlocks(); f; f = f->Next) left.push_back({f->Start, f->Size});
    for (const auto& [start, size] : left) Alloc(size);
    EXPECT_EQ(*FreeBlocks(), nullptr);
    TScenario s{};
    const long before = ChunksReserved();
    for (auto& c : s.C) c = Alloc(kChunk);
    EXPECT_EQ(ChunksReserved() - before, kChunks);
    std::sort(std::begin(s.C), std::end(s.C));
    for (int i = 0; i + 1 < kChunks; ++i) EXPECT_EQ(s.C[i] + kChunk, s.C[i + 1]) << "chunks not side by side";
    for (const TFreeRange& r : kFreed) Free(s.C[r.Chunk] + r.Offset, r.Size);
    return s;
}

uintptr_t U(const uint8_t* P) { return reinterpret_cast<uintptr_t>(P); }

class ReleaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_NE(testsupport::LoadStandIn(kDcc), nullptr);
        ASSERT_NE(testsupport::LoadStandIn(kDebugIde), nullptr);
        if (!IsCase("NoDelphiIde")) ASSERT_NE(testsupport::LoadStandIn(kDelphiCoreIde), nullptr);
    }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ReleaseEnvironment);

void Install()
{
    CompilerDbkReleaseUnusedMemory::Initialize();
    RunDeferredInstallers();
}

// ---- The release list as the IDE hooks run it ----

// The thread holding the compiler lock (0: none).
DWORD LockHolder() { return testsupport::StandIn<DWORD (*)()>(kDelphiCoreIde, "StandInCompilerLockHolder")(); }

std::vector<DWORD> g_locksSeen;
bool g_raise = false;
void Probe()
{
    g_locksSeen.push_back(LockHolder());
    if (g_raise) RaiseException(0xE0C0FFEE, 0, 0, nullptr);
}

uint8_t Compile(const wchar_t* CmdLine)
{
    auto compile = reinterpret_cast<TNativeCompileCmdLine>(testsupport::ModuleExport(kDelphiCoreIde, kNativeCompileCmdLine));
    return compile(nullptr, CmdLine, L"Project1.dpr", 1);
}

void DeleteProcObject()
{
    auto deleted = reinterpret_cast<TDebugKernelProcObjectDeleted>(testsupport::ModuleExport(kDebugIde, kDebugKernelProcObjectDeleted));
    deleted(nullptr, &g_raise);
}

TEST(ReleaseUnusedMemory, CoveredChunksGoAfterInstallationAndTheAllocatorStartsAtTheHead)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    // Unpatched: ClearCompState joins the free memory and keeps every chunk.
    const TScenario host = MakeScenario();
    const size_t hostChunks = ChunkCount();
    Dcc<void (*)()>("ClearCompState")();
    EXPECT_EQ(ChunkCount(), hostChunks);
    for (const uint8_t* c : host.C) {
        EXPECT_TRUE(IsChunk(c));
        EXPECT_EQ(RegionState(c), DWORD(MEM_COMMIT));
    }
    EXPECT_EQ(FreeWithin(host.C[0], host.End()), (TRanges{{host.At(0, kPart), host.At(2, kPart)},
                                                         {host.At(3, 0), host.At(4, kPart)},
                                                         {host.At(4, 2 * kPart), host.At(6, 0)},
                                                         {host.At(7, 0), host.At(8, 0)}}));

    Install();
    ASSERT_EQ(testsupport::PatchState(kId), "applied");
    ASSERT_EQ(testsupport::PatchState(kIdeId), "applied");

    // The same chunks again: those inside, at the start or the end of a larger free block or covered
    // exactly go; the free memory around them stays.
    const TScenario s = MakeScenario();
    const long reserved = ChunksReserved();
    const size_t chunks = ChunkCount();
    for (const uint8_t* c : s.C) EXPECT_EQ(RegionState(c), DWORD(MEM_COMMIT));
    Dcc<void (*)()>("ClearCompState")();
    EXPECT_EQ(ChunkCount(), chunks - 4);
    for (int i = 0; i < kChunks; ++i) {
        const bool gone = i == 1 || i == 3 || i == 5 || i == 7;
        EXPECT_EQ(IsChunk(s.C[i]), !gone) << i;
        EXPECT_EQ(RegionState(s.C[i]), gone ? DWORD(MEM_FREE) : DWORD(MEM_COMMIT)) << i;
    }
    const TRanges left = {{s.At(0, kPart), s.At(1, 0)}, {s.At(2, 0), s.At(2, kPart)}, {s.At(4, 0), s.At(4, kPart)},
                          {s.At(4, 2 * kPart), s.At(5, 0)}};
    EXPECT_EQ(FreeWithin(s.C[0], s.End()), left);

    // The cursor is the plug-in's empty head: the next allocations search from the list's head and
    // take free memory, not a chunk each.
    EXPECT_EQ(Cursor(), CompilerDbkReleaseUnusedMemory::EmptyListHead());
    EXPECT_EQ(*Cursor(), nullptr);
    for (int k = 0; k < 3; ++k) {
        uint8_t* p = Alloc(0x4000);
        EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const auto& r) { return U(p) >= r.first && U(p) + 0x4000 <= r.second; }))
            << k;
    }
    EXPECT_EQ(ChunksReserved(), reserved);
    EXPECT_NE(Cursor(), CompilerDbkReleaseUnusedMemory::EmptyListHead());
}

TEST(ReleaseUnusedMemory, IdeHooksRunTheReleaseListUnderTheLockAndAnswerTheIdeResult)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    ASSERT_EQ(testsupport::PatchState(kIdeId), "applied");
    CompilerDbkReleaseUnusedMemory::AddReleaseProc(&Probe);
    const std::vector<DWORD> held = {GetCurrentThreadId()};

    // A chunk covered whole goes after a compilation in the IDE, whatever the compilation answers.
    struct {
        const wchar_t* CmdLine;
        uint8_t Result;
    } const compiles[] = {{L"-B Project1.dpr", 1}, {nullptr, 0}};
    for (const auto& c : compiles) {
        uint8_t* chunk = Alloc(kChunk);
        Free(chunk, kChunk);
        g_locksSeen.clear();
        const long compilesBefore = testsupport::Counter(kDelphiCoreIde, "NativeCompiles");
        EXPECT_EQ(Compile(c.CmdLine), c.Result);
        EXPECT_EQ(testsupport::Counter(kDelphiCoreIde, "NativeCompiles"), compilesBefore + 1);
        EXPECT_EQ(g_locksSeen, held);
        EXPECT_EQ(LockHolder(), 0u);
        EXPECT_FALSE(IsChunk(chunk));
        EXPECT_EQ(RegionState(chunk), DWORD(MEM_FREE));
    }

    // The same after the debugger deletes a process object.
    uint8_t* chunk = Alloc(kChunk);
    Free(chunk, kChunk);
    g_locksSeen.clear();
    const long deletedBefore = testsupport::Counter(kDebugIde, "ProcObjectsDeleted");
    DeleteProcObject();
    EXPECT_EQ(testsupport::Counter(kDebugIde, "ProcObjectsDeleted"), deletedBefore + 1);
    EXPECT_EQ(g_locksSeen, held);
    EXPECT_FALSE(IsChunk(chunk));

    // A procedure that raises: the lock is released and the exception reaches the caller.
    for (void (*call)() : {+[] { Compile(L"-B"); }, +[] { DeleteProcObject(); }}) {
        g_raise = true;
        g_locksSeen.clear();
        TSehException caught;
        const int raised = hostseh::BrevantoSehTryExcept([](void* F) { reinterpret_cast<void (*)()>(F)(); },
                                                         reinterpret_cast<void*>(call), uint32_t(hostseh::Catch::Any), &caught);
        g_raise = false;
        EXPECT_EQ(raised, 1);
        EXPECT_EQ(caught.Code, 0xE0C0FFEEu);
        EXPECT_EQ(g_locksSeen, held);
        EXPECT_EQ(LockHolder(), 0u);
    }
}

// Lists of the test's own, so the chunk records can say what the stand-in's never do.
TDccBlock g_records[4];
int g_recordsTaken = 0;
std::vector<TDccBlock*> g_recordsReleased;
__attribute__((regparm(3))) TDccBlock* TakeRecord() { return g_recordsTaken < 4 ? &g_records[g_recordsTaken++] : nullptr; }
__attribute__((regparm(3))) void ReleaseRecord(TDccBlock* R) { g_recordsReleased.push_back(R); }

TEST(ReleaseUnusedMemory, AChunkThatIsNotAReservationOfItsOwnStays)
{
    if (Case()) GTEST_SKIP() << "a broken-anchor process";
    // One reservation of two chunks' size: the record of its second half is no reservation's start;
    // a reservation of its own next to it is covered by the same free block.
    auto* pair = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    auto* own = static_cast<uint8_t*>(VirtualAlloc(nullptr, kChunk, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(own, nullptr);
    TDccBlock inner{nullptr, kChunk, pair + kChunk};
    TDccBlock ownChunk{&inner, kChunk, own};
    TDccBlock freeInner{nullptr, kChunk, pair + kChunk};
    TDccBlock freeOwn{&freeInner, kChunk, own};
    TDccBlock* chunks = &ownChunk;
    TDccBlock* freeBlocks = &freeOwn;
    TDccBlock** cursor = &freeBlocks;
    g_recordsReleased.clear();
    const CompilerDbkReleaseUnusedMemory::TMemoryLists lists{&chunks, &freeBlocks, &cursor, &TakeRecord, &ReleaseRecord};

    EXPECT_EQ(CompilerDbkReleaseUnusedMemory::ReleaseUnusedMemory(lists), 1);
    EXPECT_EQ(RegionState(own), DWORD(MEM_FREE));
    EXPECT_EQ(chunks, &inner);
    EXPECT_EQ(inner.Next, nullptr);
    EXPECT_EQ(freeBlocks, &freeInner);
    EXPECT_EQ(freeInner.Start, pair + kChunk);
    EXPECT_EQ(freeInner.Size, kChunk);
    EXPECT_EQ(g_recordsReleased, (std::vector<TDccBlock*>{&freeOwn, &ownChunk}));
    EXPECT_EQ(RegionState(pair + kChunk), DWORD(MEM_COMMIT));
    VirtualFree(pair, 0, MEM_RELEASE);
}

TEST(BrokenAnchor, LeavesThePatchFailedAndTheCompilerAlone)
{
    if (!Case()) GTEST_SKIP() << "runs with BREVANTO_RELEASE_CASE set";
    auto memoryRoutine = Dcc<uint8_t* (*)(const char*)>("StandInMemoryRoutine");
    struct {
        const char* Case;
        uint8_t* Byte;
    } const cases[] = {
        {"RecordAlloc", memoryRoutine("BlockRecordAlloc") + 7},
        {"RecordRelease", memoryRoutine("RecordRelease") + 6},
        {"Init", memoryRoutine("MemoryInit") + 38},
        {"Alloc", memoryRoutine("AllocMemory") + 14},
        {"NoDelphiIde", nullptr},
    };
    const auto* c = std::find_if(std::begin(cases), std::end(cases), [](const auto& e) { return IsCase(e.Case); });
    ASSERT_NE(c, std::end(cases)) << Case();
    const testsupport::TCodeSnapshot dcc(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
    const testsupport::TCodeSnapshot debugIde(testsupport::ModuleCode(GetModuleHandleW(kDebugIde)));
    if (c->Byte) {
        testsupport::TBrokenByte broken(c->Byte);
        const testsupport::TCodeSnapshot code(testsupport::ModuleCode(GetModuleHandleW(kDcc)));
        Install();
        EXPECT_EQ(testsupport::PatchState(kId), "failed ");
        EXPECT_EQ(testsupport::PatchState(kIdeId), "");
        EXPECT_TRUE(code.Unchanged());
        broken.Restore();
        EXPECT_TRUE(debugIde.Unchanged());
        return;
    }
    // Without the Delphi personality the IDE hooks fail and write nothing; ClearCompState's still works.
    Install();
    EXPECT_EQ(testsupport::PatchState(kId), "applied");
    EXPECT_EQ(testsupport::PatchState(kIdeId), "failed ");
    EXPECT_TRUE(debugIde.Unchanged());
    EXPECT_FALSE(dcc.Unchanged());
    uint8_t* chunk = Alloc(kChunk);
    Free(chunk, kChunk);
    Dcc<void (*)()>("ClearCompState")();
    EXPECT_EQ(RegionState(chunk), DWORD(MEM_FREE));
}

}  // namespace
