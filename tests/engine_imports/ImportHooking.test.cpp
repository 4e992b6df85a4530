// ReplaceDllImport on a real DLL's import table, and Windows-API hooks on real code.
#include "engine/Hooking.h"
#include "engine/ImportHooking.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// Exercises two ways of redirecting calls: swapping function addresses in a loaded DLL's import
// table, and patching the first bytes of a routine. The import tests call through
// engine_testclient.dll, whose CallA, CallA2, CallA3 and CallB reach engine_testimp.dll, and
// compare the results before and after a replacement. The entry tests install hooks that continue
// through First or Second, then check both the returned numbers and the raw bytes around the
// entry. Imports and code bytes are shared by the whole process, so a test that changes them puts
// them back before it ends.
extern "C" __declspec(dllimport) int CallA();
extern "C" __declspec(dllimport) int CallA2();
extern "C" __declspec(dllimport) int CallB();
extern "C" __declspec(dllimport) int CallA3();
extern "C" int HotPatchTarget(int);
extern "C" int PlainTarget(int);
extern "C" int UnpaddedTarget(int);

namespace {

int NewA() { return 42; }
void* P(const void* F) { return const_cast<void*>(F); }
// A code address as plain bytes, hidden from the optimizer's view of what it points at.
uint8_t* Bytes(const void* F)
{
    // The empty asm emits no instruction but tells the compiler that V may have changed, so it
    // cannot assume which object is read, even for bytes before the entry.
    void* V = const_cast<void*>(F);
    asm("" : "+r"(V));
    return static_cast<uint8_t*>(V);
}

// The client's import descriptors naming the test DLL, read independently of the engine.
std::vector<std::string> TestImpDescriptors(HMODULE Module)
{
    // In a loaded module the handle is the base address, and the offsets in its headers are added
    // to it.
    auto* Base = reinterpret_cast<uint8_t*>(Module);
    auto* Nt = reinterpret_cast<IMAGE_NT_HEADERS*>(Base + reinterpret_cast<IMAGE_DOS_HEADER*>(Base)->e_lfanew);
    auto* D = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
        Base + Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    std::vector<std::string> Names;
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (; D->Name != 0; ++D) {
        const char* Name = reinterpret_cast<const char*>(Base + D->Name);
        // Matching ignores case but the name is kept as spelled, so the caller can tell the two
        // descriptors apart.
        if (_stricmp(Name, "engine_testimp.dll") == 0) Names.push_back(Name);
    }
    return Names;
}

} // namespace

TEST(ReplaceDllImport, ReplacesCellsInEveryMatchingDescriptor)
{
    HMODULE Client = GetModuleHandleW(L"engine_testclient.dll");
    void* TargetA = P(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"engine_testimp.dll"), "TargetA")));
    ASSERT_NE(Client, nullptr);
    ASSERT_NE(TargetA, nullptr);
    // The fixture must hold two descriptors that differ just in case; with a single one the test
    // would not show that the search goes on after its first match.
    ASSERT_EQ(TestImpDescriptors(Client), (std::vector<std::string>{"engine_testimp.dll", "ENGINE_TESTIMP.DLL"}));
    ASSERT_EQ(CallA() + CallA2() + CallB() + CallA3(), 1 + 1 + 2 + 1);

    // Named in yet another case: both descriptors match, and both cells of TargetA in the first;
    // TargetB's cell is left alone.
    EXPECT_TRUE(ReplaceDllImport(Client, L"Engine_TestImp.DLL", TargetA, P(reinterpret_cast<void*>(&NewA))));
    EXPECT_EQ(CallA(), 42);
    EXPECT_EQ(CallA2(), 42);
    EXPECT_EQ(CallA3(), 42) << "every matching cell of a descriptor, not just the first";
    EXPECT_EQ(CallB(), 2);

    // Cells are matched by the address they hold now, so undoing a replacement means passing NewA
    // as the old procedure and TargetA as the new one.
    EXPECT_TRUE(ReplaceDllImport(Client, L"engine_testimp.dll", P(reinterpret_cast<void*>(&NewA)), TargetA));
    EXPECT_EQ(CallA() + CallA2() + CallA3(), 3);

    // The class operation does the same on the NT family.
    EXPECT_TRUE(TJclPeMapImgHooks::ReplaceImport(Client, L"ENGINE_TESTIMP.DLL", TargetA, P(reinterpret_cast<void*>(&NewA))));
    EXPECT_EQ(CallA2(), 42);
    EXPECT_TRUE(TJclPeMapImgHooks::ReplaceImport(Client, L"engine_testimp.dll", P(reinterpret_cast<void*>(&NewA)), TargetA));
    EXPECT_EQ(CallA(), 1);
}

TEST(ReplaceDllImport, RefusalsWriteNothing)
{
    HMODULE Client = GetModuleHandleW(L"engine_testclient.dll");
    void* TargetA = P(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"engine_testimp.dll"), "TargetA")));
    // Also serves as the old procedure in the first case: no import cell holds NewA, so the search
    // finds nothing.
    void* New = P(reinterpret_cast<void*>(&NewA));
    std::vector<uint8_t> NotAnImage(4096, 0);
    std::memcpy(NotAnImage.data(), "MZ", 2); // MZ but no new header

    struct { const char* Name; const void* Base; const wchar_t* Dll; void* Old; } Cases[] = {
        {"function not imported", Client, L"engine_testimp.dll", New},
        {"DLL not imported", Client, L"kernel33.dll", TargetA},
        {"name only a prefix", Client, L"engine_testimp", TargetA},
        {"nil OldProc", Client, L"engine_testimp.dll", nullptr},
        {"not an image", NotAnImage.data(), L"engine_testimp.dll", TargetA},
        {"nil base", nullptr, L"engine_testimp.dll", TargetA},
    };
    for (const auto& C : Cases) {
        EXPECT_TRUE(FindDllImportCells(C.Base, C.Dll, C.Old).empty()) << C.Name;
        EXPECT_FALSE(ReplaceDllImport(C.Base, C.Dll, C.Old, New)) << C.Name;
        // Still 1 + 1: a refusal that had written NewA into either cell would raise the sum.
        EXPECT_EQ(CallA() + CallA2(), 2) << C.Name;
    }
}

TEST(FindDllImportCells, ListsTheCellsReplaceWouldChangeAndWritesNothing)
{
    HMODULE Client = GetModuleHandleW(L"engine_testclient.dll");
    void* TargetA = P(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"engine_testimp.dll"), "TargetA")));
    ASSERT_TRUE(Client && TargetA);
    // TargetA is imported through both descriptors, twice through the first: three cells, each holding it.
    std::vector<void**> Cells = FindDllImportCells(Client, L"ENGINE_testimp.dll", TargetA);
    // The result holds the addresses of the cells, not copies of their contents, so the same list
    // can be read again after the replacement to see the new values.
    ASSERT_EQ(Cells.size(), 3u);
    for (void** Cell : Cells) EXPECT_EQ(*Cell, TargetA);
    EXPECT_EQ(CallA() + CallA2() + CallA3(), 3);
    // Exactly those change.
    ASSERT_TRUE(ReplaceDllImport(Client, L"engine_testimp.dll", TargetA, P(reinterpret_cast<void*>(&NewA))));
    for (void** Cell : Cells) EXPECT_EQ(*Cell, P(reinterpret_cast<void*>(&NewA)));
    EXPECT_TRUE(FindDllImportCells(Client, L"engine_testimp.dll", TargetA).empty());
    // Without this the later sum of 3, and other tests that call through these imports, would see
    // NewA's 42.
    ASSERT_TRUE(ReplaceDllImport(Client, L"engine_testimp.dll", P(reinterpret_cast<void*>(&NewA)), TargetA));
    EXPECT_EQ(CallA() + CallA2() + CallA3(), 3);
}

namespace {
using TIntFn = int (*)(int);
// Where each hook continues to the code it displaced. A hook calls through its pointer without
// checking it, so the pointer has to be set before the hooked routine is next called.
TIntFn First = nullptr, Second = nullptr;
int FirstHook(int X) { return First(X) * 10; }
int SecondHook(int X) { return Second(X) + 1000; }
int PlainHook(int X) { return First(X) * 3; }
} // namespace

TEST(HookWinApiProc, HotPatchThenChainThenUnhookInReverse)
{
    uint8_t* Entry = Bytes(reinterpret_cast<void*>(&HotPatchTarget));
    ASSERT_EQ(Entry[0], 0x8B);
    ASSERT_EQ(Entry[1], 0xFF);
    uint8_t Original[32];
    // The copy begins 8 bytes before the entry, so Original[8] is Entry[0], Original[3] is
    // Entry[-5] and Original[10] is Entry[2]. The comparisons below rely on these offsets.
    std::memcpy(Original, Entry - 8, sizeof Original);
    ASSERT_EQ(HotPatchTarget(5), 6);

    TWinApiHookInfo Info1;
    First = reinterpret_cast<TIntFn>(HookWinApiProc(Entry, P(reinterpret_cast<void*>(&FirstHook)), Info1));
    EXPECT_EQ(Info1.Mode, TWinApiHookInfo::ModeHotPatch);
    EXPECT_EQ(Info1.WinApiProc, Entry);
    // The original is continued past its two-byte first instruction, which does nothing, so no
    // trampoline is needed.
    EXPECT_EQ(Bytes(reinterpret_cast<void*>(First)), Entry + 2);
    // Exactly 7 bytes from Entry - 5: E9 to the hook, then EB F9 (jmp short Entry - 5).
    EXPECT_EQ(Entry[-5], 0xE9);
    int32_t Rel;
    std::memcpy(&Rel, Entry - 4, 4);
    // A jump's displacement counts from the end of the instruction: Entry - 5 plus 5 bytes is
    // Entry, so Entry + Rel is the target.
    EXPECT_EQ(Entry + Rel, Bytes(reinterpret_cast<void*>(&FirstHook)));
    EXPECT_EQ(Entry[0], 0xEB);
    // F9 is -7, counted from Entry + 2 where the short jump ends, which gives Entry - 5.
    EXPECT_EQ(Entry[1], 0xF9);
    EXPECT_EQ(std::memcmp(Original, Entry - 8, 3), 0);
    EXPECT_EQ(std::memcmp(Original + 10, Entry + 2, sizeof Original - 10), 0);
    EXPECT_EQ(std::memcmp(Info1.Saved, Original + 3, 7), 0);
    EXPECT_EQ(HotPatchTarget(5), 60);

    // A second hook finds the hot-patch jump and takes it over; it continues to the first hook.
    TWinApiHookInfo Info2;
    Second = reinterpret_cast<TIntFn>(HookWinApiProc(Entry, P(reinterpret_cast<void*>(&SecondHook)), Info2));
    EXPECT_EQ(Info2.Mode, TWinApiHookInfo::ModeChained);
    EXPECT_EQ(reinterpret_cast<void*>(Second), reinterpret_cast<void*>(&FirstHook));
    // Traced from the outside in: SecondHook calls FirstHook, which calls the original. 5 gives 6,
    // then 60, then 1060.
    EXPECT_EQ(HotPatchTarget(5), 1060);

    // The newest hook goes first: undoing it brings back the jump to FirstHook, hence 60, and
    // undoing Info1 then brings back the original bytes.
    EXPECT_TRUE(UnhookWinApiProc(Info2));
    EXPECT_EQ(HotPatchTarget(5), 60);
    EXPECT_TRUE(UnhookWinApiProc(Info1));
    EXPECT_EQ(HotPatchTarget(5), 6);
    EXPECT_EQ(std::memcmp(Original, Entry - 8, sizeof Original), 0);
}

TEST(HookWinApiProc, TrampolineForAnEntryWithoutTheHotPatchPrefix)
{
    uint8_t* Entry = Bytes(reinterpret_cast<void*>(&PlainTarget));
    uint8_t Original[16];
    std::memcpy(Original, Entry, sizeof Original);
    TWinApiHookInfo Info;
    First = reinterpret_cast<TIntFn>(HookWinApiProc(Entry, P(reinterpret_cast<void*>(&PlainHook)), Info));
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(Info.Mode, TWinApiHookInfo::ModeTrampoline);
    EXPECT_EQ(Info.OrgCall, reinterpret_cast<void*>(First));
    EXPECT_EQ(First(5), 7);        // the trampoline runs the original
    // PlainHook gets 7 from the original through First and triples it.
    EXPECT_EQ(PlainTarget(5), 21); // callers reach the hook
    EXPECT_TRUE(UnhookWinApiProc(Info));
    EXPECT_EQ(std::memcmp(Original, Entry, sizeof Original), 0);
    EXPECT_EQ(PlainTarget(5), 7);
}

TEST(HookWinApiProc, AnEntryWithoutPaddingBeforeItTakesATrampoline)
{
    uint8_t* Entry = Bytes(reinterpret_cast<void*>(&UnpaddedTarget));
    // The entry does start with the two bytes 8B FF, so the choice of a trampoline comes from what
    // lies before it, where the long jump of a hot patch would have to go.
    ASSERT_EQ(Entry[0], 0x8B);
    ASSERT_EQ(Entry[1], 0xFF);
    uint8_t Original[24];
    std::memcpy(Original, Entry - 8, sizeof Original);
    TWinApiHookInfo Info;
    First = reinterpret_cast<TIntFn>(HookWinApiProc(Entry, P(reinterpret_cast<void*>(&PlainHook)), Info));
    EXPECT_EQ(Info.Mode, TWinApiHookInfo::ModeTrampoline);
    EXPECT_EQ(std::memcmp(Original, Entry - 8, 8), 0) << "the bytes before the entry are not padding: untouched";
    EXPECT_EQ(First(5), 8);
    EXPECT_EQ(UnpaddedTarget(5), 24);
    EXPECT_TRUE(UnhookWinApiProc(Info));
    // Covers the 8 bytes before the entry and 16 from it on, so the patched entry must be restored
    // too.
    EXPECT_EQ(std::memcmp(Original, Entry - 8, sizeof Original), 0);
}

namespace {

// Set by the test and read by the looping thread; volatile makes the loop read it again on each
// pass.
volatile LONG Stop = 0;
volatile LONG Calls = 0;

// Calls the hot-patchable routine in a loop; every answer is either the original's or the hook's.
DWORD WINAPI CallInLoop(void*)
{
    LONG Wrong = 0;
    while (!Stop) {
        const int R = HotPatchTarget(5);
        if (R != 6 && R != 60) ++Wrong;
        InterlockedIncrement(&Calls);
    }
    // The count of wrong answers leaves the thread as its exit code, which the test reads after
    // the thread has ended.
    return static_cast<DWORD>(Wrong);
}

} // namespace

TEST(HookWinApiProc, AThreadRunningTheEntryNeverSeesHalfAnInstruction)
{
    Stop = 0;
    Calls = 0;
    // What every hook answers through: the entry past its two-byte no-operation.
    First = reinterpret_cast<TIntFn>(Bytes(reinterpret_cast<void*>(&HotPatchTarget)) + 2);
    HANDLE Thread = CreateThread(nullptr, 0, &CallInLoop, nullptr, 0, nullptr);
    ASSERT_NE(Thread, nullptr);
    while (Calls < 100) Sleep(0);
    for (int Round = 0; Round < 2000; ++Round) {
        TWinApiHookInfo Info;
        void* Through = HookWinApiProc(P(reinterpret_cast<void*>(&HotPatchTarget)), P(reinterpret_cast<void*>(&FirstHook)), Info);
        ASSERT_EQ(Info.Mode, TWinApiHookInfo::ModeHotPatch);
        // The hook must hand back the address First already holds. First is therefore never
        // written while the other thread may be calling through it.
        ASSERT_EQ(Through, reinterpret_cast<void*>(First));
        // Two more calls are needed: the first to be counted may have entered before the hook was
        // in place, but the one after it began later and so ran the hooked entry.
        const LONG Seen = Calls;
        while (Calls < Seen + 2) Sleep(0); // let the thread run through the hooked entry
        ASSERT_TRUE(UnhookWinApiProc(Info));
    }
    Stop = 1;
    ASSERT_EQ(WaitForSingleObject(Thread, 10000), WAIT_OBJECT_0);
    // Starts as a failure, so an exit code that could not be read does not pass for zero wrong
    // answers.
    DWORD Wrong = 1;
    GetExitCodeThread(Thread, &Wrong);
    CloseHandle(Thread);
    EXPECT_EQ(Wrong, 0u);
    EXPECT_EQ(HotPatchTarget(5), 6);
}

TEST(HookWinApiProc, NilArgumentsHookNothing)
{
    TWinApiHookInfo Info;
    // Filled with junk so that the null and ModeNone checks pass just when the refused call itself
    // has reset the record.
    std::memset(&Info, 0x5A, sizeof Info);
    EXPECT_EQ(HookWinApiProc(nullptr, P(reinterpret_cast<void*>(&NewA)), Info), nullptr);
    EXPECT_EQ(Info.WinApiProc, nullptr);
    EXPECT_EQ(Info.Mode, TWinApiHookInfo::ModeNone);
    EXPECT_EQ(HookWinApiProc(P(reinterpret_cast<void*>(&HotPatchTarget)), nullptr, Info), nullptr);
    // A record from a refused hook has nothing to undo, so unhooking reports false and
    // HotPatchTarget still answers 1 + 1.
    EXPECT_FALSE(UnhookWinApiProc(Info));
    EXPECT_EQ(HotPatchTarget(1), 2);
}
