// Trampolines: the unpatched routine stays callable after its entry is redirected.
#include "engine/Hooking.h"

#include "CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RegFn2 Original = nullptr;
__attribute__((regparm(3), noinline)) int CallsOriginalPlus1000(int a, int b) { return Original(a, b) + 1000; }
__attribute__((regparm(3), noinline)) int Diff(int a, int b) { return a - b; }

uintptr_t BlockOf(const void* P) { return uintptr_t(P) & ~uintptr_t(4095); }
size_t OffsetInBlock(const void* P) { return uintptr_t(P) & 4095; }

} // namespace

// Mul10Add in the program's own read-only, image-backed text section.
asm(".text\n"
    ".globl _ImageMul10Add\n"
    "_ImageMul10Add:\n"
    ".byte 0x55, 0x8B, 0xEC, 0x53, 0x8B, 0xD8, 0x6B, 0xDB, 0x0A, 0x01, 0xD3, 0x8B, 0xC3, 0x5B, 0x5D, 0xC3\n");
extern "C" __attribute__((regparm(3))) int ImageMul10Add(int a, int b);

TEST(Trampoline, RedirectOrgCallKeepsTheOriginalCallable)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    auto f = reinterpret_cast<RegFn2>(r);
    const std::vector<uint8_t> before = BytesAt(r, 16);

    void* t = RedirectOrgCall(r, ProcPtr(&CallsOriginalPlus1000));
    ASSERT_NE(t, nullptr);
    Original = reinterpret_cast<RegFn2>(t);

    // Entry: jmp to the replacement, one nop over the rest of "mov ebx, eax".
    std::vector<uint8_t> entry = CodePage::Rel(0xE9, r, ProcPtr(&CallsOriginalPlus1000));
    entry.push_back(0x90);
    EXPECT_EQ(BytesAt(r, 6), entry);
    EXPECT_EQ(BytesAt(r + 6, 10), BytesAt(before.data() + 6, 10));
    // Trampoline: the 6 bytes, jmp back to r + 6, 0xCC up to its 12-byte slot.
    std::vector<uint8_t> slot = BytesAt(before.data(), 6);
    const std::vector<uint8_t> back = CodePage::Rel(0xE9, static_cast<uint8_t*>(t) + 6, r + 6);
    slot.insert(slot.end(), back.begin(), back.end());
    slot.push_back(0xCC);
    EXPECT_EQ(BytesAt(t, 12), slot);

    EXPECT_EQ(f(4, 2), 1042) << "the routine runs its replacement";
    EXPECT_EQ(Original(7, 3), 73) << "the trampoline runs the original with its arguments";
    EXPECT_EQ(f(-5, 9), -41 + 1000);

    RestoreOrgCall(r, t);
    EXPECT_EQ(BytesAt(r, 16), before);
    EXPECT_EQ(f(4, 2), 42);
    EXPECT_EQ(Original(4, 2), 42) << "the trampoline stays usable";
}

TEST(Trampoline, RedirectsCodeInAnImageSection)
{
    RegFn2 f = &ImageMul10Add;
    const std::vector<uint8_t> before = BytesAt(ProcPtr(f), 16);
    ASSERT_EQ(before, Mul10Add);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(ProcPtr(f), &info, sizeof info);
    ASSERT_EQ(info.Type, DWORD(MEM_IMAGE));

    Original = reinterpret_cast<RegFn2>(RedirectOrgCall(ProcPtr(f), ProcPtr(&CallsOriginalPlus1000)));
    EXPECT_EQ(f(4, 2), 1042);
    EXPECT_EQ(Original(4, 2), 42);
    RestoreOrgCall(ProcPtr(f), ProcPtr(Original));
    EXPECT_EQ(BytesAt(ProcPtr(f), 16), before);
    EXPECT_EQ(f(4, 2), 42);
}

TEST(Trampoline, RelocatesARoutinesLeadingCall)
{
    CodePage page;
    uint8_t* triple = page.Put(0x800, Triple);
    // CallFirst(a, b) = 3a + b: call Triple; add eax, edx; ret
    std::vector<uint8_t> code = CodePage::Rel(0xE8, page.Base, triple);
    code.insert(code.end(), {0x01, 0xD0, 0xC3});
    uint8_t* r = page.Put(0, code);
    auto f = reinterpret_cast<RegFn2>(r);
    ASSERT_EQ(f(2, 1), 7);

    void* t = RedirectOrgCall(r, ProcPtr(&CallsOriginalPlus1000));
    Original = reinterpret_cast<RegFn2>(t);
    EXPECT_EQ(GetCallTargetAddress(t), triple) << "the copied call still reaches its target";
    EXPECT_EQ(Original(2, 1), 7);
    EXPECT_EQ(f(2, 1), 1007);

    RestoreOrgCall(r, t);
    EXPECT_EQ(BytesAt(r, code.size()), code) << "the routine's own displacement is back";
    EXPECT_EQ(f(2, 1), 7);
}

TEST(Trampoline, RedirectOrgWritesTheJumpOverWholeInstructions)
{
    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    RedirectOrg(r, ProcPtr(&Diff));
    std::vector<uint8_t> entry = CodePage::Rel(0xE9, r, ProcPtr(&Diff));
    entry.push_back(0x90);
    EXPECT_EQ(BytesAt(r, 6), entry);
    EXPECT_EQ(reinterpret_cast<RegFn2>(r)(4, 2), 2);
    RedirectOrg(nullptr, ProcPtr(&Diff)); // nothing to do, no fault
}

// A routine whose first bytes the decoder refuses is left exactly as it was, by every routine that
// measures before writing, and the message says why.
TEST(Trampoline, RefusedProloguesAreLeftUnchanged)
{
    struct Case {
        std::vector<uint8_t> Code;
        const char* Error;
    } cases[] = {
        {{0x55, 0x83, 0xEC, 0x10, 0x53, 0x8B, 0xD8, 0xC3}, "Cannot handle opcode 83 ec 10 53"},
        {{0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xC3}, "Cannot handle opcode 8d 4c 24 4"},
        {{0xCC, 0x55, 0x8B, 0xEC, 0x53, 0x8B, 0xD8, 0xC3}, "Breakpoint found. Remove the breakpoint before hooking the function"},
        {{0x31, 0xC0, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90}, "Function is too small"},
    };
    struct Operation {
        const char* Name;
        void (*Run)(void* P);
    } operations[] = {
        {"RedirectOrgCall", [](void* p) { RedirectOrgCall(p, ProcPtr(&Diff)); }},
        {"RedirectOrg", [](void* p) { RedirectOrg(p, ProcPtr(&Diff)); }},
        {"ReplaceInstructionByRelCall", [](void* p) { ReplaceInstructionByRelCall(p, ProcPtr(&Diff)); }},
        {"CreateOrgCallMethodPtr", [](void* p) { CreateOrgCallMethodPtr(p); }},
    };
    CodePage page;
    for (const Case& c : cases)
        for (const Operation& op : operations) {
            uint8_t* r = page.Put(0, c.Code);
            std::string message = "(no refusal)";
            try {
                op.Run(r);
            } catch (const EHookError& e) {
                message = e.what();
                EXPECT_EQ(e.ErrorKind, EHookError::Kind::General);
            }
            EXPECT_EQ(message, c.Error) << op.Name;
            EXPECT_EQ(BytesAt(r, c.Code.size()), c.Code) << op.Name << ": " << c.Error;
        }
}

TEST(Trampoline, NilIsRefusedOrIgnored)
{
    std::string message;
    try {
        CreateOrgCallMethodPtr(nullptr);
    } catch (const EHookError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "CreateOrgCallMethodPtr called with nil");

    CodePage page;
    uint8_t* r = page.Put(0, Mul10Add);
    RestoreOrgCall(r, nullptr);
    EXPECT_EQ(BytesAt(r, Mul10Add.size()), Mul10Add);
}

// Trampolines are laid one after another; one that does not fit takes a new block at its start, so
// a block is filled before the next and no trampoline straddles two.
TEST(Trampoline, PoolFillsEachBlockBeforeTakingAnother)
{
    CodePage page;
    uint8_t* six = page.Put(0, Mul10Add);                                // N = 6: 12-byte slots
    uint8_t* seven = page.Put(0x100, {0x80, 0x3D, 0, 0, 0, 0, 0, 0xC3}); // N = 7: 16-byte slots
    auto make = [&](uint8_t* proc) { return static_cast<uint8_t*>(CreateOrgCallMethodPtr(proc)); };

    // Earlier trampolines left the current block partly used: go on until a fresh one is taken.
    uint8_t* t = make(six);
    for (int i = 0; i < 400 && OffsetInBlock(t) != 0; ++i)
        t = make(six);
    ASSERT_EQ(OffsetInBlock(t), 0u);

    // 340 slots of 12 and one of 16 fill the block to exactly 4096 bytes.
    uint8_t* const first = t;
    for (int i = 1; i < 340; ++i) {
        t = make(six);
        ASSERT_EQ(t, first + 12 * i);
    }
    uint8_t* last = make(seven);
    EXPECT_EQ(last, first + 4080) << "a slot that ends exactly at the block end still fits";

    // The next one opens a new block; 341 slots of 12 use 4092 bytes of it, and the 342nd, which
    // would cross its end, opens a third.
    uint8_t* second = make(six);
    EXPECT_EQ(OffsetInBlock(second), 0u);
    EXPECT_NE(BlockOf(second), BlockOf(first));
    for (int i = 1; i < 341; ++i) {
        t = make(six);
        ASSERT_EQ(t, second + 12 * i);
    }
    uint8_t* third = make(six);
    EXPECT_EQ(OffsetInBlock(third), 0u) << "a trampoline never straddles two blocks";
    EXPECT_NE(BlockOf(third), BlockOf(second));

    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(third, &info, sizeof info);
    EXPECT_EQ(info.Protect, DWORD(PAGE_EXECUTE_READ)) << "written trampolines are read-execute";
    // Blocks come from 64 KiB reservations, committed a page at a time.
    MEMORY_BASIC_INFORMATION firstInfo{};
    VirtualQuery(first, &firstInfo, sizeof firstInfo);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.AllocationBase) % 0x10000, 0u);
    if (firstInfo.AllocationBase == info.AllocationBase)
        EXPECT_EQ(BlockOf(third) - BlockOf(first), 2 * 4096u) << "the next page of the same reservation";
    EXPECT_EQ(reinterpret_cast<RegFn2>(first)(4, 2), 42);
    EXPECT_EQ(reinterpret_cast<RegFn2>(t)(4, 2), 42);
    EXPECT_EQ(reinterpret_cast<RegFn2>(third)(4, 2), 42);
}
