// The editor-kernel start-up fix: found only within 1024 bytes of InitEditorKernel, five bytes
// written, nothing written without the anchor, and the routine then behaves as if its check had
// returned false.
#include "startup/BrevantoStartup_Main.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Set while a test needs our own heap to be exhausted: every operator new of this program fails.
volatile bool FailAllocations = false;
} // namespace

void* operator new(size_t Size)
{
    if (!FailAllocations)
        if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, size_t) noexcept { std::free(P); }

namespace {

const unsigned char kPatternBytes[20] = {0xEB, 0xF0, 0x8B, 0x45, 0xFC, 0xE8, 0x11, 0x22, 0x33, 0x44,
                                         0x84, 0xC0, 0x74, 0x2C, 0x6A, 0x00, 0x8B, 0x45, 0xFC, 0xE8};

// Executable memory holding nops with the pattern at a given offset from the start.
struct TSyntheticRoutine {
    unsigned char* Code;
    explicit TSyntheticRoutine(size_t patternAt)
    {
        Code = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        std::memset(Code, 0x90, 8192);
        std::memcpy(Code + patternAt, kPatternBytes, sizeof kPatternBytes);
    }
    ~TSyntheticRoutine() { VirtualFree(Code, 0, MEM_RELEASE); }
};

} // namespace

TEST(StartupFix, SearchStopsAt1024BytesFromTheRoutine)
{
    struct Case { size_t At; bool Found; } cases[] = {{0, true}, {700, true}, {1023, true}, {1024, false}, {3000, false}};
    for (const Case& c : cases) {
        TSyntheticRoutine r(c.At);
        void* written = BrevantoStartup_Main::PatchInitEditorKernel(r.Code);
        EXPECT_EQ(written != nullptr, c.Found) << "pattern at " << c.At;
        if (!c.Found) {
            EXPECT_EQ(std::memcmp(r.Code + c.At, kPatternBytes, sizeof kPatternBytes), 0);
            continue;
        }
        EXPECT_EQ(written, r.Code + c.At + 5);
        const unsigned char expected[20] = {0xEB, 0xF0, 0x8B, 0x45, 0xFC, 0x90, 0x90, 0x90, 0x33, 0xC0,
                                            0x84, 0xC0, 0x74, 0x2C, 0x6A, 0x00, 0x8B, 0x45, 0xFC, 0xE8};
        EXPECT_EQ(std::memcmp(r.Code + c.At, expected, sizeof expected), 0) << "pattern at " << c.At;
    }
}

TEST(StartupFix, OnTheStandInEditorKernel)
{
    HMODULE coreide = LoadLibraryW(testsupport::IdeModule(L"coreide140.bpl").c_str());
    ASSERT_NE(coreide, nullptr);
    auto* init = reinterpret_cast<unsigned char*>(GetProcAddress(coreide, "@Edprocs@InitEditorKernel$qqrv"));
    auto setDir = reinterpret_cast<void (*)(const wchar_t*)>(GetProcAddress(coreide, "StandInSetLineEndFontDir"));
    auto registrations = reinterpret_cast<LONG (*)()>(GetProcAddress(coreide, "StandInFontRegistrations"));
    ASSERT_TRUE(init && setDir && registrations);

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    setDir(temp);
    auto runKernelStartup = reinterpret_cast<void (*)()>(init);

    // Unpatched: the font file exists after start-up, so the kernel registers it.
    LONG before = registrations();
    runKernelStartup();
    EXPECT_EQ(registrations(), before + 1);

    // Without its anchor the fix writes nothing.
    int at = -1;
    for (int i = 0; i < 1024 && at < 0; ++i)
        if (testsupport::PatternMismatch(init + i, "EB F0 8B 45 FC E8 ?? ?? ?? ?? 84 C0 74 2C 6A 00 8B 45 FC E8") < 0) at = i;
    ASSERT_GE(at, 0) << "the stand-in carries the pattern within 1024 bytes";
    {
        testsupport::TBrokenByte broken(init + at + 12); // the jz after the check
        testsupport::TCodeSnapshot snapshot(init, 1100);
        EXPECT_EQ(BrevantoStartup_Main::PatchInitEditorKernel(init), nullptr);
        EXPECT_TRUE(snapshot.Unchanged());
    }

    // With it: exactly the five bytes of the call, and the check counts as false.
    testsupport::TCodeSnapshot snapshot(init, 1100);
    EXPECT_EQ(BrevantoStartup_Main::PatchInitEditorKernel(init), init + at + 5);
    std::vector<size_t> changed = snapshot.ChangedOffsets();
    EXPECT_FALSE(changed.empty());
    EXPECT_EQ(testsupport::PatternMismatch(init + at, "EB F0 8B 45 FC 90 90 90 33 C0 84 C0 74 2C"), -1);
    for (size_t off : changed) EXPECT_TRUE(off >= size_t(at + 5) && off < size_t(at + 10)) << off;

    before = registrations();
    runKernelStartup();
    EXPECT_EQ(registrations(), before) << "the line-end font is no longer registered";
}

// The package's initialization runs inside the IDE's package loading: whatever fails, it returns
// quietly and no C++ exception reaches the IDE.
TEST(StartupPackage, InitializationFailsSilentlyWhenOurHeapIsExhausted)
{
    bool escaped = false;
    FailAllocations = true;
    try {
        BrevantoStartup_Main::Initialize();
    } catch (...) {
        escaped = true;
    }
    FailAllocations = false;
    EXPECT_FALSE(escaped);
}
