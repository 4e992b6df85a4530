// "IDE.CodeTemplates" on the stand-in codetemplates140.bpl: three byte edits in the loader's loop
// (one write); the same templates load with fewer file calls; nothing written without its anchor
// or when the write fails.
#include "tests/support/PatchFixture.h"

#include "patches/ide/IdeCollectionPatches.h"
#include "tests/patches_collections/FailingWrite.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kModule[] = L"codetemplates140.bpl";
const wchar_t kId[] = L"IDE.CodeTemplates";

// The outcome of one load: what was found, and how many file calls of each kind it took.
struct TLoad {
    int Count;
    std::wstring Names;
    long Opens, Reads, Finds, Attributes;
    long FileCalls() const { return Opens + Reads + Finds + Attributes; }
};

// The order matters, because Load reads the counters by index into the matching fields.
const char* const kCounters[] = {"TemplateFileOpens", "TemplateFileReads", "TemplateFileFinds",
                                 "TemplateFileAttributes"};

TLoad Load(const std::wstring& Folder)
{
    // Set to zero first, so the numbers cover this load alone and two loads can be compared.
    for (const char* C : kCounters) ResetCounter(kModule, C);
    TLoad R{};
    R.Count = StandIn<int (*)(const wchar_t*)>(kModule, "StandInLoadTemplates")(Folder.c_str());
    // Asked for after the load it describes, and copied into a string at once, so the result does
    // not depend on the module's own buffer.
    R.Names = StandIn<const wchar_t* (*)()>(kModule, "StandInTemplateNames")();
    R.Opens = Counter(kModule, kCounters[0]);
    R.Reads = Counter(kModule, kCounters[1]);
    R.Finds = Counter(kModule, kCounters[2]);
    R.Attributes = Counter(kModule, kCounters[3]);
    return R;
}

// A folder of Name -> content files under the temporary folder.
std::wstring MakeFolder(const wchar_t* Name, const std::vector<std::pair<std::wstring, std::string>>& Files)
{
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    // The process id keeps test programs running at the same time out of each other's folders.
    std::wstring Folder = std::wstring(Temp) + Name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Folder.c_str(), nullptr);
    for (const auto& [File, Text] : Files) {
        HANDLE H = CreateFileW((Folder + L"\\" + File).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD Put = 0;
        WriteFile(H, Text.data(), static_cast<DWORD>(Text.size()), &Put, nullptr);
        CloseHandle(H);
    }
    return Folder;
}

// Removes a flat folder only. The "." and ".." entries are listed as well, but DeleteFileW just
// fails on them; a subfolder would remain and make RemoveDirectoryW fail.
void RemoveFolder(const std::wstring& Folder)
{
    WIN32_FIND_DATAW D;
    HANDLE H = FindFirstFileW((Folder + L"\\*").c_str(), &D);
    if (H != INVALID_HANDLE_VALUE) {
        do DeleteFileW((Folder + L"\\" + D.cFileName).c_str());
        while (FindNextFileW(H, &D));
        FindClose(H);
    }
    RemoveDirectoryW(Folder.c_str());
}

// Templates, files that fail the head check, files the load rejects although the head check
// passes, and a file the folder scan does not list.
std::vector<std::pair<std::wstring, std::string>> MixedFiles()
{
    // Sixteen files, of which fifteen are *.xml: twelve good templates, two that fail the head
    // check, and unnamed.xml, which passes it but yields no template. The call counts expected
    // below rest on these numbers.
    std::vector<std::pair<std::wstring, std::string>> F;
    for (int I = 0; I < 12; ++I)
        F.push_back({L"t" + std::to_wstring(I) + L".xml",
                     "<codetemplate name=\"tpl" + std::to_string(I) + "\"><code>begin end;</code></codetemplate>"});
    F.push_back({L"notes.xml", "plain text"});
    F.push_back({L"empty.xml", ""});
    F.push_back({L"unnamed.xml", "<codetemplate><code/></codetemplate>"});
    F.push_back({L"readme.txt", "<codetemplate name=\"never\"/>"});
    return F;
}

// The offsets used in the tests count from this address, which the module exports.
uint8_t* Site() { return static_cast<uint8_t*>(ModuleExport(kModule, "StandInTemplateLoadSite")); }

} // namespace

TEST(CodeTemplates, BrokenAnchorOrFailedWriteWritesNothing)
{
    HMODULE M = LoadStandIn(kModule);
    ASSERT_NE(M, nullptr);
    uint8_t* S = Site();
    ASSERT_NE(S, nullptr);
    // The edited bytes (+1, +54, +55..+57) and what the search needs around them.
    for (int Offset : {0, 1, 15, 24, 26, 53, 54, 55, 57, 61}) {
        ResetRegistry();
        TCodeSnapshot Before = ModuleCode(M);
        {
            // The byte is broken only within this block. The snapshot was taken before it, so the
            // comparison has to wait until the block has ended and the byte is back.
            TBrokenByte Break(S + Offset);
            CodeTemplateOptimization::Install();
        }
        EXPECT_TRUE(Before.Unchanged()) << Offset;
        EXPECT_EQ(PatchState(kId), "failed ") << Offset;
    }

    ResetRegistry();
    TCodeSnapshot Before = ModuleCode(M);
    // A result of 1 means that Install tried a single write and no further one after it failed.
    // The failing write still lands its first byte, so the unchanged code also shows that nothing
    // of it was left behind.
    EXPECT_EQ(collectionstest::TFailingWrites::Run(1, &CodeTemplateOptimization::Install), 1);
    EXPECT_EQ(PatchState(kId), "failed ");
    EXPECT_TRUE(Before.Unchanged());
}

TEST(CodeTemplates, SameTemplatesWithFewerFileCalls)
{
    HMODULE M = LoadStandIn(kModule);
    ASSERT_NE(M, nullptr);
    uint8_t* S = Site();
    const std::wstring Mixed = MakeFolder(L"brevanto templates ", MixedFiles());
    const std::wstring Empty = MakeFolder(L"brevanto no templates ", {});
    // A path below the empty folder that is never created, so the load meets a folder that does
    // not exist.
    const std::wstring Missing = Empty + L"\\not there";

    // These loads must run before Install, since the patch changes the loader in place and the
    // unpatched behaviour could not be measured afterwards.
    const TLoad HostMixed = Load(Mixed), HostEmpty = Load(Empty), HostMissing = Load(Missing);
    EXPECT_EQ(HostMixed.Count, 12);
    EXPECT_NE(HostMixed.Names.find(L"tpl11|"), std::wstring::npos);
    EXPECT_EQ(HostMixed.Names.find(L"never"), std::wstring::npos);
    EXPECT_EQ(HostEmpty.Count, 0);
    EXPECT_EQ(HostMissing.Count, 0);

    const std::vector<uint8_t> Original(S, S + 64);
    ResetRegistry();
    CodeTemplateOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    // Built from the bytes read before installation, so the comparison fails both when one of the
    // five bytes is wrong and when any other in the 64-byte window was touched.
    std::vector<uint8_t> Expected = Original;
    Expected[1] = 0x5C;
    Expected[54] = 0x27;
    Expected[55] = 0xEB;
    Expected[56] = 0xE1;
    Expected[57] = 0x90;
    EXPECT_EQ(std::vector<uint8_t>(S, S + 64), Expected);

    const struct {
        const char* Name;
        const std::wstring& Folder;
        const TLoad& Host;
    } Cases[] = {{"mixed", Mixed, HostMixed}, {"empty", Empty, HostEmpty}, {"missing", Missing, HostMissing}};
    for (const auto& C : Cases) {
        TLoad P = Load(C.Folder);
        EXPECT_EQ(P.Count, C.Host.Count) << C.Name;
        EXPECT_EQ(P.Names, C.Host.Names) << C.Name;
        // Not strictly fewer here, because an empty or missing folder may leave nothing to save;
        // the mixed folder has the strict check below.
        EXPECT_LE(P.FileCalls(), C.Host.FileCalls()) << C.Name;
    }
    // 15 *.xml files: no head checks, one open and read for each, no age or folder queries, no re-scan.
    TLoad P = Load(Mixed);
    EXPECT_EQ(HostMixed.Opens, 28); // 15 head checks, 13 loads (plain and empty files fail the check)
    EXPECT_EQ(P.Opens, 15);
    EXPECT_EQ(P.Attributes, 0);
    // With fifteen files the sixteenth call is the one that reports the end of the list.
    EXPECT_EQ(P.Finds, 16);            // FindFirst and 15 FindNext
    // Two scans of sixteen calls each, where the patched loader makes one.
    EXPECT_EQ(HostMixed.Finds, 32);
    EXPECT_LT(P.FileCalls(), HostMixed.FileCalls());

    RemoveFolder(Mixed);
    RemoveFolder(Empty);
}
