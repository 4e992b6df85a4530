// "IDE.SearchUmlautInFiles": coreide140's search in files over real files, unpatched and patched
// on the same folder. A search text outside ASCII ("Größe" in the process's ANSI code page,
// characters that code page lacks left out) is found in a UTF-8 file only patched; ASCII text is
// found by both; nothing leaks. A broken byte of the site writes nothing.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/Utf8.h"
#include "patches/ide/IdeCommandPatches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace testsupport;

namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kPatchId[] = L"IDE.SearchUmlautInFiles";

// Text in the ANSI code page, leaving out what it cannot hold; Kept gets the text it stands for.
std::string ToAnsi(const std::wstring& Text, std::wstring& Kept)
{
    std::string Out;
    Kept.clear();
    const bool Utf8Acp = GetACP() == CP_UTF8; // no "default used" report there; nothing is lacking
    for (wchar_t C : Text) {
        char Buf[8];
        BOOL Lacks = FALSE;
        const int N = WideCharToMultiByte(CP_ACP, Utf8Acp ? 0 : WC_NO_BEST_FIT_CHARS, &C, 1, Buf, sizeof Buf, nullptr,
                                          Utf8Acp ? nullptr : &Lacks);
        if (N <= 0 || Lacks) continue;
        Out.append(Buf, size_t(N));
        Kept += C;
    }
    return Out;
}

void WriteFile(const std::wstring& Path, const std::string& Bytes)
{
    std::ofstream(Path.c_str(), std::ios::binary) << Bytes;
}

int Search(const std::string& Ansi, const std::wstring& Folder)
{
    return StandIn<int (*)(const char*, const wchar_t*)>(kCore, "StandInSearchInFiles")(Ansi.c_str(), Folder.c_str());
}
long LiveBlocks() { return StandIn<long (*)()>(L"rtl140.bpl", "StandInLiveBlocks")(); }

TEST(SearchUmlaut, TextOutsideAsciiIsFoundInUtf8FilesOnlyPatched)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    auto* Site = static_cast<uint8_t*>(ModuleExport(kCore, "StandInSearchTextSite"));
    ASSERT_NE(Site, nullptr);
    const std::wstring Folder = TempFolder(L"umlaut search");
    std::wstring Umlaut;
    const std::string AnsiUmlaut = ToAnsi(L"Gr\u00F6\u00DFe", Umlaut);
    WriteFile(Folder + L"\\unit1.pas", "// Die " + Utf8FromWide(Umlaut) + " z\xC3\xA4hlt\r\n");
    WriteFile(Folder + L"\\unit2.pas", "// Size matters\r\n");

    const bool SameBytes = AnsiUmlaut == Utf8FromWide(Umlaut); // an ANSI code page of UTF-8 or ASCII only
    const struct {
        std::string Text;
        int Unpatched, Patched;
    } kCases[] = {
        {AnsiUmlaut, SameBytes ? 1 : 0, 1},
        {"Size", 1, 1},
        {"Gr", 1, 1},
        {"Sizes", 0, 0}, // the whole text counts, its last character too
        {"", 0, 0},
        {"absent", 0, 0},
    };
    for (const auto& C : kCases) EXPECT_EQ(Search(C.Text, Folder), C.Unpatched) << C.Text;

    {
        TBrokenByte Broken(Site + 7); // the code page's low byte
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kCore));
        ResetRegistry();
        SearchUmlautInFilesFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }

    const uint8_t* HostTarget = RelTarget(Site + 11);
    ResetRegistry();
    SearchUmlautInFilesFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_NE(RelTarget(Site + 11), HostTarget);
    EXPECT_FALSE(InImage(RelTarget(Site + 11), LoadStandIn(kCore)));
    const long Live = LiveBlocks();
    for (const auto& C : kCases) EXPECT_EQ(Search(C.Text, Folder), C.Patched) << C.Text;
    EXPECT_EQ(LiveBlocks(), Live);
}

} // namespace
