// The directory cache's find phases on the stand-in compiler: every target found and hookable, and
// a broken byte or a refused prologue noting exactly its anchor (finding only reads, so one process
// serves every case).
#include "patches/compiler/DccFind.h"
#include "patches/compiler/FileSearchTargets.h"

#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr wchar_t kDcc[] = L"dcc140.dll";

uint8_t* Routine(const char* Name)
{
    return static_cast<uint8_t*>(StandIn<void* (*)(const char*)>(kDcc, "StandInRoutine")(Name));
}
uint8_t* Export(const char* Name) { return reinterpret_cast<uint8_t*>(GetProcAddress(LoadStandIn(kDcc), Name)); }

// The anchors each find phase notes missing, in one string.
std::wstring Missing()
{
    TDccModules modules(LoadStandIn(kDcc));
    std::wstring missing;
    TFileSearchTargets search{};
    TKibitzTargets kibitz{};
    TDirectorySearchTargets dirs{};
    FindFileSearchTargets(modules, search);
    FindKibitzTargets(modules, kibitz);
    FindDirectorySearchTargets(modules, dirs);
    for (const std::wstring& m : modules.Missing()) missing += m + L";";
    return missing;
}

TEST(FileSearchTargets, FindsEveryTargetOnTheStandIn)
{
    TDccModules modules(LoadStandIn(kDcc));
    TFileSearchTargets search{};
    TKibitzTargets kibitz{};
    TDirectorySearchTargets dirs{};
    ASSERT_TRUE(FindFileSearchTargets(modules, search));
    ASSERT_TRUE(FindKibitzTargets(modules, kibitz));
    ASSERT_TRUE(FindDirectorySearchTargets(modules, dirs));
    EXPECT_EQ(search.FileSearch, Routine("FileSearch"));
    EXPECT_EQ(kibitz.KibitzGetValidSymbols, Export("KibitzGetValidSymbols"));
    EXPECT_EQ(dirs.SetCompState, Export("SetCompState"));
    EXPECT_EQ(dirs.AddSearchPath, Routine("AddSearchPath"));
    EXPECT_EQ(dirs.ClearSearchPaths, Routine("ClearSearchPaths"));
    EXPECT_EQ(dirs.CreateFile1, Routine("CreateOutputFile"));
    EXPECT_EQ(dirs.CreateFile2, Routine("CreateOutputFile2"));
    // The list-head table is the compiler's: a path added shows at its kind.
    ASSERT_NE(dirs.ListHeads, nullptr);
    StandIn<void (*)(int, const char*)>(kDcc, "StandInAddSearchPath")(3, "C:\\inc");
    TSearchPathEntry* e = dirs.ListHeads[3];
    while (e && e->Next) e = e->Next;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->Path, "C:\\inc");
    reinterpret_cast<void (*)()>(Routine("ClearSearchPaths"))();
    EXPECT_EQ(dirs.ListHeads[3], nullptr);
}

TEST(FileSearchTargets, ABrokenAnchorIsNotedAlone)
{
    ASSERT_EQ(Missing(), L"");
    const struct { uint8_t* Site; const wchar_t* Anchors; } cases[] = {
        {Routine("FileSearch") + 16, L"file search;"},
        {Routine("AddSearchPath") + 8, L"add-search-path;"},
        {Routine("ClearSearchPaths") + 13, L"clear-search-paths;"},
        {Routine("CreateOutputFile") + 17, L"first file-creation routine;second file-creation routine;"},
        {Routine("CreateOutputFile2") + 22, L"second file-creation routine;"}};
    for (const auto& c : cases) {
        TBrokenByte broken(c.Site);
        EXPECT_EQ(Missing(), c.Anchors);
    }
    // An entry the decoder refuses (a breakpoint) cannot be hooked.
    for (const char* name : {"SetCompState", "KibitzGetValidSymbols"}) {
        TBrokenByte breakpoint(Export(name), 0xCC);
        EXPECT_EQ(Missing(), std::wstring(name, name + strlen(name)) + L";");
    }
    {
        TBrokenByte breakpoint(Routine("FileSearch"), 0xCC);  // the signature's first byte too
        EXPECT_EQ(Missing(), L"file search;");
    }
    EXPECT_EQ(Missing(), L"");
}

TEST(FileSearchTargets, WithoutTheCompilerOnlyItIsNoted)
{
    TDccModules none(nullptr);
    TFileSearchTargets search{};
    TDirectorySearchTargets dirs{};
    EXPECT_FALSE(FindFileSearchTargets(none, search));
    EXPECT_FALSE(FindDirectorySearchTargets(none, dirs));
    ASSERT_EQ(none.Missing().size(), 1u);
    EXPECT_EQ(none.Missing()[0], kDcc);
}

} // namespace
