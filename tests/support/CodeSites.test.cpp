// The code-site helpers on real executable memory and on a loaded stand-in module.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"

namespace {

DWORD ProtectionOf(const void* p)
{
    // Zeroed first, so a failed query yields 0, which is no page protection constant.
    MEMORY_BASIC_INFORMATION mbi = {};
    VirtualQuery(p, &mbi, sizeof mbi);
    return mbi.Protect;
}

}  // namespace

TEST(CodeSites, BrokenByteChangesOneByteOfExecutableCodeAndRestoresIt)
{
    // mov eax, 42; ret, in memory that is executable but not writable.
    const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    auto* mem = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(mem, nullptr);
    std::memcpy(mem, code, sizeof code);
    DWORD old = 0;
    // From here a plain write to the page would fault, so TBrokenByte has to lift the protection
    // itself and have PAGE_EXECUTE_READ back while the byte is still broken, as checked below.
    ASSERT_TRUE(VirtualProtect(mem, 4096, PAGE_EXECUTE_READ, &old));
    auto fn = reinterpret_cast<int (*)()>(mem);

    testsupport::TCodeSnapshot snap(mem, sizeof code);
    {
        // Flipping every bit of 0x2A gives 0xD5, and the other three immediate bytes stay 0, so
        // the routine returns 0xD5 (213).
        testsupport::TBrokenByte broken(mem + 1);  // the immediate's low byte
        EXPECT_EQ(broken.Original(), 0x2A);
        EXPECT_EQ(snap.ChangedOffsets(), std::vector<size_t>{1});
        EXPECT_EQ(fn(), 0xD5);
        EXPECT_EQ(ProtectionOf(mem), static_cast<DWORD>(PAGE_EXECUTE_READ));
        broken.Restore();
        EXPECT_TRUE(snap.Unchanged());
        EXPECT_EQ(fn(), 42);
    }
    {
        testsupport::TBrokenByte broken(mem + 1, 0x07);
        EXPECT_EQ(fn(), 7);
    }  // restored on destruction
    EXPECT_TRUE(snap.Unchanged());
    EXPECT_EQ(fn(), 42);
    // The byte holds 0x2A again, so this value would change nothing and the constructor must
    // refuse it.
    EXPECT_THROW(testsupport::TBrokenByte(mem + 1, 0x2A), std::invalid_argument);
    VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(CodeSites, BreaksAByteOfALoadedStandInModule)
{
    HMODULE m = LoadLibraryW(testsupport::IdeModule(L"vclx140.bpl").c_str());
    ASSERT_NE(m, nullptr);
    // ModuleExport looks in modules already loaded, so it needs the LoadLibraryW above.
    auto* entry = static_cast<unsigned char*>(testsupport::ModuleExport(L"vclx140.bpl", "Initialize"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(testsupport::ModuleExport(L"vclx140.bpl", "NoSuchExport"), nullptr);
    EXPECT_EQ(testsupport::ModuleExport(L"notloaded.bpl", "Initialize"), nullptr);
    DWORD protect = ProtectionOf(entry);
    unsigned char before = entry[0];
    {
        testsupport::TBrokenByte broken(entry);
        EXPECT_EQ(entry[0], static_cast<unsigned char>(~before));
        EXPECT_EQ(ProtectionOf(entry), protect);
    }
    EXPECT_EQ(entry[0], before);
    // The module still works after the restore.
    using TCounter = LONG (*)();
    auto initialized = reinterpret_cast<TCounter>(GetProcAddress(m, "StandInPackageInitialized"));
    ASSERT_NE(initialized, nullptr);
    LONG n = initialized();
    // Runs Initialize from its restored first byte; the counter going up by exactly one shows that
    // the code still executes.
    reinterpret_cast<void (*)()>(entry)();
    EXPECT_EQ(initialized(), n + 1);
    FreeLibrary(m);
}

TEST(CodeSites, PatternsMatchAsTheHostBytesAreWritten)
{
    const unsigned char bytes[] = {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0, 0xE8};
    // The mismatch is an offset into bytes: 55 8B ED fails at 2, where the byte is EC, and the
    // last pattern passes five wildcards before F1 meets F0 at 5. A pattern may be shorter than
    // the array.
    struct {
        const char* pattern;
        int mismatch;
    } cases[] = {
        {"55 8B EC", -1},
        {"55 ?? EC ?? C4 F0 E8", -1},
        {"55 8b ec 83", -1},           // either letter case
        {"55 8B ED", 2},
        {"56", 0},
        {"?? ?? ?? ?? ?? F1", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testsupport::PatternMismatch(bytes, c.pattern), c.mismatch) << c.pattern;
    EXPECT_EQ(testsupport::ParsePattern("E8 ?? FF"), (std::vector<int>{0xE8, -1, 0xFF}));
    // Two bytes without a blank, a lone digit, a letter that is not hexadecimal, a single question
    // mark, and half a byte at the end.
    for (const char* bad : {"558B", "5", "G0", "55 ?", "55 8B E"})
        EXPECT_THROW(testsupport::ParsePattern(bad), std::invalid_argument) << bad;
}
