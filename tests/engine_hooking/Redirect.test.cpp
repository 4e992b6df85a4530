// Entry redirects with a restore record and call-site rewriting, on routines that really run.
#include "engine/Hooking.h"

#include "CodePage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Same register convention as the byte routines, so the jump needs no adapter. Results for (4, 2)
// are 2 here, 6 from Sum and 42 from Mul10Add.
__attribute__((regparm(3), noinline)) int Diff(int a, int b) { return a - b; }
__attribute__((regparm(3), noinline)) int Sum(int a, int b) { return a + b; }

// Declared __cdecl like EngineHookingExport, which it replaces: the argument is read from the
// stack where the caller of the export put it.
int __cdecl NegatedExport(int x) { return -x; }
int MarkedTarget() { return 0x10018; }

} // namespace

// Imported from engine_testimp.dll (tests/engine_imports), through an import thunk.
extern "C" int TargetA();

// An export of this test program, for HookFunction to find by name.
extern "C" __declspec(dllexport) __attribute__((noinline)) int __cdecl EngineHookingExport(int x)
{
    // For 3 this gives 22, against -3 from the replacement.
    return x * 7 + 1;
}

TEST(CodeRedirect, RunsTheReplacementAndRestorePutsEveryByteBack)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    auto f = reinterpret_cast<RegFn2>(r);
    const std::vector<uint8_t> before = BytesAt(r, 16);
    ASSERT_EQ(f(4, 2), 42);

    // The zeroed record matters: a Count above zero would mark it as in use, and CodeRedirect
    // would then write nothing.
    TRedirectCode rec{};
    CodeRedirect(r, ProcPtr(&Diff), rec);
    EXPECT_EQ(rec.RealProc, r);
    EXPECT_EQ(rec.Count, 1);
    EXPECT_EQ(BytesAt(&rec.Code2, 8), BytesAt(before.data(), 8));
    EXPECT_EQ(r[0], 0xE9);
    EXPECT_EQ(GetCallTargetAddress(r), ProcPtr(&Diff));
    // The sixth byte is the tail of mov ebx, eax, cut in two by the five-byte jump. It may stay
    // because the jump leaves before reaching it, and no trampoline resumes behind it.
    EXPECT_EQ(BytesAt(r + 5, 11), BytesAt(before.data() + 5, 11)); // only the jump is written
    EXPECT_EQ(f(4, 2), 2);
    EXPECT_EQ(page.ProtectionAt(r), DWORD(PAGE_EXECUTE_READ)) << "the previous protection is put back";

    CodeRestore(rec);
    EXPECT_EQ(rec.Count, 0);
    EXPECT_EQ(BytesAt(r, 16), before);
    EXPECT_EQ(f(4, 2), 42);
}

TEST(CodeRedirect, NestsByCountAndRehooksAfterUnhook)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    auto f = reinterpret_cast<RegFn2>(r);
    const std::vector<uint8_t> before = BytesAt(r, 16);

    TRedirectCode rec{};
    CodeRedirect(r, ProcPtr(&Diff), rec);
    // A second redirect through the same record only raises the count. Sum is ignored and Diff
    // stays in force, so two restores are needed before the original bytes return.
    CodeRedirect(r, ProcPtr(&Sum), rec); // through a record already in use: nothing written
    EXPECT_EQ(rec.Count, 2);
    EXPECT_EQ(f(4, 2), 2);
    CodeRestore(rec);
    EXPECT_EQ(rec.Count, 1);
    EXPECT_EQ(f(4, 2), 2) << "the first restore only lowers the count";
    CodeRestore(rec);
    EXPECT_EQ(rec.Count, 0);
    EXPECT_EQ(BytesAt(r, 16), before);

    // This overload returns a new record instead of filling the caller's.
    TRedirectCode hook = CodeRedirect(r, ProcPtr(&Diff));
    EXPECT_EQ(hook.Count, 1);
    EXPECT_EQ(f(4, 2), 2);
    UnhookFunction(hook);
    EXPECT_EQ(f(4, 2), 42);
    // No entry address is passed, so it has to come from the record; RealProc must survive
    // UnhookFunction for this to work.
    RehookFunction(ProcPtr(&Sum), hook);
    EXPECT_EQ(hook.Count, 1);
    EXPECT_EQ(f(4, 2), 6);
    UnhookFunction(hook);
    EXPECT_EQ(BytesAt(r, 16), before);
}

TEST(CodeRedirect, FreshRecordsAndNilTargetsWriteNothing)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    const std::vector<uint8_t> before = BytesAt(r, 16);

    TRedirectCode fresh{};
    CodeRestore(fresh);
    // A restore without a matching redirect still lowers the count, here from 0 to -1, but no
    // bytes are written.
    EXPECT_EQ(fresh.Count, -1);
    EXPECT_EQ(BytesAt(r, 16), before);

    TRedirectCode used{};
    used.RealProc = r;
    used.Count = 3;
    CodeRedirect(nullptr, ProcPtr(&Diff), used);
    // A nil target clears RealProc but leaves the count alone, so a record in this state no longer
    // names a routine even though Count is 3.
    EXPECT_EQ(used.RealProc, nullptr);
    EXPECT_EQ(used.Count, 3);

    TRedirectCode none = CodeRedirect(nullptr, ProcPtr(&Diff));
    EXPECT_EQ(none.RealProc, nullptr);
    EXPECT_EQ(none.Count, 0);
}

TEST(CodeRedirect, FollowsAnImportThunkToTheCode)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    void* target = r;
    // Builds an import thunk by hand: the cell holds the routine's 4-byte address, and FF 25 is
    // followed by the absolute address of the cell, not by a relative distance.
    uint8_t* cell = page.Put(0x100, std::vector<uint8_t>(BytesAt(&target, 4)));
    std::vector<uint8_t> thunkBytes = {0xFF, 0x25}; // jmp [cell]
    const std::vector<uint8_t> cellAddr = BytesAt(&cell, 4);
    thunkBytes.insert(thunkBytes.end(), cellAddr.begin(), cellAddr.end());
    uint8_t* thunk = page.Put(0x200, thunkBytes);

    EXPECT_EQ(GetActualAddr(thunk), r);
    EXPECT_EQ(GetActualAddr(r), r);
    // The cell starts with the low byte of a page-aligned address, which is 0, so it cannot be
    // taken for an FF 25 thunk.
    EXPECT_EQ(GetActualAddr(cell), cell) << "other bytes: the address itself";
    EXPECT_EQ(GetActualAddr(nullptr), nullptr);

    TRedirectCode rec{};
    CodeRedirect(thunk, ProcPtr(&Diff), rec);
    EXPECT_EQ(rec.RealProc, r);
    // The jump goes into the routine behind the thunk. Callers that reach the routine directly are
    // redirected too, and the thunk's own six bytes stay as they were.
    EXPECT_EQ(BytesAt(thunk, 6), thunkBytes);
    EXPECT_EQ(reinterpret_cast<RegFn2>(thunk)(4, 2), 2);
    CodeRestore(rec);
    EXPECT_EQ(reinterpret_cast<RegFn2>(thunk)(4, 2), 42);
}

TEST(HookFunction, RedirectsAnExportFoundByName)
{
    using Fn = int(__cdecl*)(int);
    HMODULE self = GetModuleHandleW(nullptr);
    // The volatile pointer is read again for each call, so the compiler has to make real calls
    // through the exported entry and cannot tie them to the function body it knows.
    Fn volatile exported = reinterpret_cast<Fn>(GetProcAddress(self, "EngineHookingExport"));
    ASSERT_NE(exported, nullptr);
    ASSERT_EQ(exported(3), 22);

    TRedirectCode byHandle{};
    HookFunction(self, L"EngineHookingExport", ProcPtr(&NegatedExport), byHandle);
    EXPECT_EQ(byHandle.RealProc, reinterpret_cast<void*>(exported));
    EXPECT_EQ(exported(3), -3) << "code in the program's read-only text section is redirected";
    UnhookFunction(byHandle);
    EXPECT_EQ(exported(3), 22);

    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Keeps only the part after the last backslash, as the module is looked up by its file name; a
    // path without a backslash is used whole.
    const wchar_t* name = wcsrchr(path, L'\\') ? wcsrchr(path, L'\\') + 1 : path;
    TRedirectCode byName{};
    HookFunction(name, L"EngineHookingExport", ProcPtr(&NegatedExport), byName);
    EXPECT_EQ(exported(3), -3);
    UnhookFunction(byName);
    EXPECT_EQ(exported(3), 22);
}

// As the patches meet host code: another module's export by name, reached by our code through its
// import thunk.
TEST(HookFunction, RedirectsAnotherModulesExportCalledThroughItsImportThunk)
{
    // The DLL is already in the process because this program imports TargetA from it, so a handle
    // lookup is enough and nothing has to be loaded.
    HMODULE module = GetModuleHandleW(L"engine_testimp.dll");
    ASSERT_NE(module, nullptr);
    void* entry = reinterpret_cast<void*>(GetProcAddress(module, "TargetA"));
    ASSERT_NE(entry, nullptr);
    // The address of TargetA as this program sees it is the thunk, while GetProcAddress gives the
    // code in the DLL. If the two were the same, the test would not show that the thunk is
    // followed.
    ASSERT_EQ(*reinterpret_cast<const uint8_t*>(&TargetA), 0xFF) << "our call goes through an FF 25 thunk";
    EXPECT_EQ(GetActualAddr(ProcPtr(&TargetA)), entry) << "the FF 25 thunk is followed to the export";

    TRedirectCode rec{};
    HookFunction(L"engine_testimp.dll", L"TargetA", ProcPtr(&MarkedTarget), rec);
    EXPECT_EQ(rec.RealProc, entry);
    // The call still goes through the untouched thunk and meets the jump at the export's entry.
    // MarkedTarget's 0x10018 cannot be confused with the 1 that TargetA returns.
    EXPECT_EQ(TargetA(), 0x10018);
    UnhookFunction(rec);
    EXPECT_EQ(TargetA(), 1);
}

TEST(HookFunction, UnknownNamesAndModulesGiveNil)
{
    TRedirectCode rec{};
    // A non-null value is planted first, so that the nil seen afterwards proves the lookup wrote
    // it.
    rec.RealProc = reinterpret_cast<void*>(1);
    HookFunction(GetModuleHandleW(nullptr), L"NoSuchExport", ProcPtr(&NegatedExport), rec);
    EXPECT_EQ(rec.RealProc, nullptr);
    EXPECT_EQ(rec.Count, 0);

    rec.RealProc = reinterpret_cast<void*>(1);
    HookFunction(L"nosuchmodule140.bpl", L"EngineHookingExport", ProcPtr(&NegatedExport), rec);
    EXPECT_EQ(rec.RealProc, nullptr) << "a module that is not loaded is not searched, and not the program either";
    // The failed lookup must not have loaded the module as a side effect.
    EXPECT_EQ(GetModuleHandleW(L"nosuchmodule140.bpl"), nullptr);

    // The cast selects the overload that takes a handle rather than a name. GetModuleHandleW would
    // read null as the program itself, where this export exists; here null has to find nothing.
    HookFunction(static_cast<HMODULE>(nullptr), L"EngineHookingExport", ProcPtr(&NegatedExport), rec);
    EXPECT_EQ(rec.RealProc, nullptr);
    EXPECT_EQ(rec.Count, 0);
}

TEST(CallSite, RelativeCallsArePointedElsewhere)
{
    CodePage page;
    uint8_t* triple = page.Put(0x800, Triple);
    uint8_t* quintuple = page.Put(0x900, Quintuple);
    std::vector<uint8_t> outer = {0x55, 0x8B, 0xEC};                       // push ebp; mov ebp, esp
    // The call sits at offset 3, behind push ebp and mov ebp, esp, and its operand depends on that
    // address, so the routine works only when placed at page.Base.
    const std::vector<uint8_t> call = CodePage::Rel(0xE8, page.Base + 3, triple); // call Triple
    outer.insert(outer.end(), call.begin(), call.end());
    outer.insert(outer.end(), {0x01, 0xD0, 0x5D, 0xC3});                   // add eax, edx; pop ebp; ret
    uint8_t* r = page.Put(0, outer);
    auto f = reinterpret_cast<RegFn2>(r);
    // Triple leaves EDX alone, so b survives the call: 3 * 2 + 1 = 7. With Quintuple as the target
    // it becomes 5 * 2 + 1 = 11.
    ASSERT_EQ(f(2, 1), 7);

    EXPECT_EQ(GetCallTargetAddress(r + 3), triple);
    EXPECT_EQ(GetCallTargetAddress(r), nullptr);
    EXPECT_EQ(GetCallTargetAddress(nullptr), nullptr);

    EXPECT_EQ(ReplaceRelCallOffset(r + 3, quintuple), triple);
    EXPECT_EQ(f(2, 1), 11);
    // The return value is the target before the call. Pointing the site at the target it already
    // has is a success, unlike the nil for a place that holds no relative call.
    EXPECT_EQ(ReplaceRelCallOffset(r + 3, quintuple), quintuple) << "already there: the target itself";
    const std::vector<uint8_t> now = BytesAt(r, outer.size());
    EXPECT_EQ(ReplaceRelCallOffset(r, triple), nullptr);
    EXPECT_EQ(ReplaceRelCallOffset(nullptr, triple), nullptr);
    EXPECT_EQ(BytesAt(r, outer.size()), now);

    // Unlike ReplaceRelCallOffset, this writes the opcode as well as the operand and does not need
    // a call to be there already.
    EXPECT_TRUE(ReplaceOpCodeByRelCall(r + 3, triple));
    EXPECT_EQ(f(2, 1), 7);
    // The five bytes cover the prologue and the first two bytes of the call. The rest of the
    // routine is no longer reachable from its entry, so the cut instruction never runs.
    EXPECT_TRUE(ReplaceOpCodeByRelJump(r, ProcPtr(&Diff)));
    EXPECT_EQ(r[0], 0xE9);
    EXPECT_EQ(f(4, 2), 2);
    EXPECT_FALSE(ReplaceOpCodeByRelCall(nullptr, triple));
    EXPECT_FALSE(ReplaceOpCodeByRelJump(nullptr, triple));
}

TEST(CallSite, InstructionsAreReplacedByACallWithFiller)
{
    CodePage page;
    // Plus99(a) = a + 99: push ebx; mov ebx, eax; mov eax, 99; add eax, ebx; pop ebx; ret
    uint8_t* r = page.Put(0, {0x53, 0x8B, 0xD8, 0xB8, 0x63, 0x00, 0x00, 0x00, 0x01, 0xD8, 0x5B, 0xC3});
    // mov ebx, eax; mov eax, 7; ret
    uint8_t* seven = page.Put(0x800, {0x8B, 0xD8, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3});
    auto f = reinterpret_cast<RegFn2>(r);
    ASSERT_EQ(f(5, 0), 104);

    // Starts after push ebx. The five-byte call does not fit the two-byte mov ebx, eax alone, so
    // mov eax, 99 goes too: 2 + 5 = 7 bytes, a call and two nops. Without the nops the call would
    // return into the middle of the old instruction.
    EXPECT_TRUE(ReplaceInstructionByRelCall(r + 1, seven));
    std::vector<uint8_t> expected = CodePage::Rel(0xE8, r + 1, seven);
    expected.insert(expected.end(), {0x90, 0x90});
    EXPECT_EQ(BytesAt(r + 1, 7), expected);
    // The called code does the work of both replaced instructions, leaving 5 in EBX and 7 in EAX;
    // the untouched add then gives 12 instead of 104.
    EXPECT_EQ(f(5, 0), 12);
    EXPECT_FALSE(ReplaceInstructionByRelCall(nullptr, seven));
}

TEST(CallSite, InjectCodeWritesThroughTheThunk)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    void* target = r;
    uint8_t* cell = page.Put(0x100, BytesAt(&target, 4));
    std::vector<uint8_t> thunkBytes = {0xFF, 0x25};
    const std::vector<uint8_t> cellAddr = BytesAt(&cell, 4);
    thunkBytes.insert(thunkBytes.end(), cellAddr.begin(), cellAddr.end());
    uint8_t* thunk = page.Put(0x200, thunkBytes);

    const uint8_t seventySeven[] = {0xB8, 0x4D, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 77; ret
    // The address given is the thunk, but the bytes land in the routine it leads to. The six bytes
    // end in ret, so what remains of Mul10Add behind them is not run.
    EXPECT_TRUE(InjectCode(thunk, seventySeven, sizeof seventySeven));
    EXPECT_EQ(BytesAt(r, 6), BytesAt(seventySeven, 6));
    EXPECT_EQ(reinterpret_cast<RegFn2>(r)(1, 1), 77);
    EXPECT_FALSE(InjectCode(nullptr, seventySeven, sizeof seventySeven));
    // A null source is refused even with a valid destination and a size other than zero.
    EXPECT_FALSE(InjectCode(r, nullptr, 6));
}

namespace {

// Code in a read-only view of a file: readable, but neither the process-memory write nor a
// protection change can make it writable, so every write of the engine fails there.
class ReadOnlyCode {
public:
    // The order of steps is fixed: the file gets its bytes before it is mapped, because a mapping
    // of size 0 takes the file's current length and fails for an empty file. Only the last step
    // yields View, which the test checks for null.
    explicit ReadOnlyCode(const std::vector<uint8_t>& Bytes)
    {
        wchar_t dir[MAX_PATH], path[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        GetTempFileNameW(dir, L"brv", 0, path);
        // GetTempFileNameW has already created the file, so it is opened again with CREATE_ALWAYS.
        // Delete-on-close removes it when the handle goes.
        File = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        // Fills a whole 4096-byte page; whatever lies behind the given code is int3.
        std::vector<uint8_t> page(4096, 0xCC);
        std::copy(Bytes.begin(), Bytes.end(), page.begin());
        DWORD written = 0;
        WriteFile(File, page.data(), DWORD(page.size()), &written, nullptr);
        Mapping = CreateFileMappingW(File, nullptr, PAGE_READONLY, 0, 0, nullptr);
        View = static_cast<uint8_t*>(MapViewOfFile(Mapping, FILE_MAP_READ, 0, 0, 0));
    }
    // Released in reverse order of creation: the view, then the mapping, then the file, whose
    // closing also deletes it.
    ~ReadOnlyCode()
    {
        UnmapViewOfFile(View);
        CloseHandle(Mapping);
        CloseHandle(File);
    }
    // Both handles stay open as long as the view is in use.
    HANDLE File, Mapping;
    uint8_t* View;
};

// Runs one engine call and returns the system error code it raised, or 0 when nothing was thrown,
// so callers compare with 0 to demand a failure. Run is a plain function pointer; lambdas passed
// here cannot capture, and the address travels through P.
uint32_t OSErrorOf(void (*Run)(void*), void* P)
{
    try {
        Run(P);
    } catch (const EHookError& e) {
        EXPECT_EQ(e.ErrorKind, EHookError::Kind::OSError);
        const std::string message = e.what();
        const std::string head = "System Error.  Code: " + std::to_string(e.ErrorCode) + ".\r\n";
        // rfind from position 0 can match only at the start, so this checks that the message
        // begins with head.
        EXPECT_EQ(message.rfind(head, 0), 0u) << message;
        EXPECT_GT(message.size(), head.size()) << "the system's text for the error follows";
        return e.ErrorCode;
    }
    return 0;
}

} // namespace

TEST(FailedWrites, RaiseOrReportFailureAndChangeNothing)
{
    std::vector<uint8_t> code = Mul10Add;
    // Mul10Add is exactly 16 bytes long, so the resize adds nothing; it pins the call site to
    // +0x10 should the routine become shorter.
    code.resize(0x10, 0x90);
    code.insert(code.end(), {0xE8, 0x00, 0x00, 0x00, 0x00, 0xC3}); // a call site at +0x10
    ReadOnlyCode ro(code);
    ASSERT_NE(ro.View, nullptr);
    uint8_t* r = ro.View;

    // These three report a failed write by throwing, while the calls further down report it
    // through their return value.
    EXPECT_NE(OSErrorOf([](void* p) { RedirectOrgCall(p, ProcPtr(&Diff)); }, r), 0u);
    EXPECT_NE(OSErrorOf([](void* p) { RedirectOrg(p, ProcPtr(&Diff)); }, r), 0u);
    EXPECT_NE(OSErrorOf([](void* p) { ReplaceInstructionByRelCall(p, ProcPtr(&Diff)); }, r), 0u);

    TRedirectCode rec{};
    EXPECT_FALSE(CodeRedirect(r, ProcPtr(&Diff), rec)) << "a refused protection change is a failure";
    EXPECT_EQ(rec.RealProc, nullptr) << "no protection change, no record of a patch";
    EXPECT_EQ(rec.Count, 0) << "and nothing counted";

    // There is a real E8 at this offset, so the nil comes from the failed write and not from a
    // missing call.
    EXPECT_EQ(ReplaceRelCallOffset(r + 0x10, ProcPtr(&Diff)), nullptr);
    EXPECT_FALSE(ReplaceOpCodeByRelCall(r, ProcPtr(&Diff)));
    EXPECT_FALSE(ReplaceOpCodeByRelJump(r, ProcPtr(&Diff)));
    EXPECT_FALSE(InjectCode(r, Mul10Add.data(), 4));
    EXPECT_FALSE(WriteProtectedMemory(r, Mul10Add.data(), 4));

    // Compared after all the attempts together, so a partial write by any of them would show up
    // here.
    EXPECT_EQ(BytesAt(r, code.size()), code);
}
