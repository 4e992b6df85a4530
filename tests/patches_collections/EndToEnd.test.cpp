// The structure-view, code-template, string-hash and MSBuild-tree patches end to end: bds.exe with the real Brevanto.dll
// reports them applied, the code-template patch also when codetemplates140.bpl is not among the
// IDE's packages (then it loads the one of the IDE's folder, not a copy planted in the current
// folder: that copy's loader site is broken, so taking it would leave the patch failed).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const Lines kApplied = {
    "applied: StructureView speed improvement [IDE.StructureViewPerformance]",
    "applied: Code Templates loading I/O optimzation [IDE.CodeTemplates]",
    "applied: Better string hash function [IDE.Collections.StrHash]",
    "applied: Removes calls to empty CheckAndWarn function [IDE.CheckAndWarn]",
    "applied: IDE MSBuild Objects performance [IDE.MSBObjects]",
};

Lines About(const std::vector<std::wstring>& Packages, const std::wstring& CurrentDir, std::string& Transcript)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = Packages;
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    Options.CurrentDir = CurrentDir;
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    Transcript = R.Transcript;
    auto Blocks = R.Blocks("about: Brevanto 2010 5.71");
    return Blocks.size() == 1 ? Blocks[0] : Lines{};
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

// A copy of the stand-in codetemplates140.bpl in Folder with the first byte of its loader site changed.
void PlantBrokenCopy(const std::wstring& Folder)
{
    std::ifstream In(std::filesystem::path(testsupport::IdeModule(L"codetemplates140.bpl")), std::ios::binary);
    std::vector<char> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const char Head[] = {'\x7D', '\x50', '\x8D', '\x4D', '\xC8', '\x8B', '\xD3', '\x8B', '\x45', '\xF4', '\xE8'};
    auto At = std::search(Data.begin(), Data.end(), std::begin(Head), std::end(Head));
    ASSERT_NE(At, Data.end());
    *At = '\x7E';
    std::ofstream Out(std::filesystem::path(Folder + L"\\codetemplates140.bpl"), std::ios::binary);
    Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

} // namespace

TEST(CollectionsEndToEnd, AppliedWithAndWithoutTheTemplatesPackage)
{
    std::string Transcript;
    const std::vector<std::wstring> All = testsupport::DefaultKnownPackages();
    Lines With = About(All, L"", Transcript);
    ASSERT_FALSE(With.empty()) << Transcript;
    for (const std::string& Line : kApplied) EXPECT_TRUE(Has(With, Line)) << Line << "\n" << Transcript;

    std::vector<std::wstring> Without;
    for (const std::wstring& P : All)
        if (P.find(L"codetemplates140") == std::wstring::npos) Without.push_back(P);
    ASSERT_EQ(Without.size() + 1, All.size());
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const std::wstring Planted = std::wstring(Temp) + L"brevanto planted " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Planted.c_str(), nullptr);
    PlantBrokenCopy(Planted);
    Lines Loaded = About(Without, Planted, Transcript);
    ASSERT_FALSE(Loaded.empty()) << Transcript;
    for (const std::string& Line : kApplied) EXPECT_TRUE(Has(Loaded, Line)) << Line << "\n" << Transcript;
    DeleteFileW((Planted + L"\\codetemplates140.bpl").c_str());
    RemoveDirectoryW(Planted.c_str());
}
