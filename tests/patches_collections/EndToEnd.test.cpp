// The structure-view, code-template, string-hash, uses-list and MSBuild-tree patches end to end:
// bds.exe with the real Brevanto.dll reports them applied, the code-template patch also when codetemplates140.bpl is not among the
// IDE's packages (then it loads the one of the IDE's folder, not a copy planted in the current
// folder: that copy's loader site is broken, so taking it would leave the patch failed).
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const Lines kApplied = {
    "applied: StructureView speed improvement [IDE.StructureViewPerformance]",
    "applied: Code Templates loading I/O optimzation [IDE.CodeTemplates]",
    "applied: Better string hash function [IDE.Collections.StrHash]",
    "applied: Faster TUsesList.Clear [IDE.UsesList.Clear]",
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

TEST(CollectionsEndToEnd, WorkloadsAnswerTheSameWithAndWithoutThePatches)
{
    auto Run = [](const wchar_t* Disabled) {
        testsupport::TIdeKey Key;
        Key.KnownPackages = testsupport::DefaultKnownPackages();
        Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
        testsupport::TBdsOptions Options;
        Options.Env = {{L"Brevanto.DisabledPatches", Disabled}};
        Options.Script = L"collections 600\nabout\n";
        testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
        EXPECT_FALSE(R.TimedOut);
        Lines Out;
        std::istringstream In(R.Transcript);
        for (std::string Line; std::getline(In, Line);) {
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            if (Line.rfind("collections", 0) == 0 || Line.rfind("applied: ", 0) == 0) Out.push_back(Line);
        }
        return std::make_pair(Out, R.Transcript);
    };
    const auto [Patched, PatchedTranscript] = Run(L"");
    const auto [Host, HostTranscript] = Run(L"*");
    auto Workload = [](const Lines& L) {
        Lines W;
        for (const std::string& Line : L)
            if (Line.rfind("collections", 0) == 0) W.push_back(Line);
        return W;
    };
    ASSERT_EQ(Workload(Patched).size(), 2u) << PatchedTranscript;
    EXPECT_EQ(Workload(Patched), Workload(Host)) << PatchedTranscript << "\n" << HostTranscript;
    EXPECT_EQ(Workload(Host)[1], "collections msb 600: children 1800, found 1200, freed 1800, left 0, index left 0");
    for (const char* Id : {"[IDE.UsesList.Clear]", "[IDE.CheckAndWarn]", "[IDE.MSBObjects]"}) {
        auto Has = [&](const Lines& L) {
            return std::any_of(L.begin(), L.end(), [&](const std::string& S) { return S.find(Id) != std::string::npos; });
        };
        EXPECT_TRUE(Has(Patched)) << Id << "\n" << PatchedTranscript;
        EXPECT_FALSE(Has(Host)) << Id;
    }
}
