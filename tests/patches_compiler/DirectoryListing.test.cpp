// The directory cache on the real file system: one enumeration per directory, files only, local DOS
// times, names in UTF-8, and listings cut when the parser thread must yield.
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DirectoryListing.h"

#include "delphi/Utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// CompareFileName answers a sign, while the cache takes an equality callback, so zero becomes
// true. The tests below rely on it matching names across letter case, also beyond ASCII.
bool SameFileName(const char* A, const char* B) { return CompareFileName(A, B) == 0; }

int AbortCalls = 0;
int AbortAt = 0;  // the call that answers true; 0: never
// The counter goes up before the comparison, so the first call is number 1 and AbortAt = 0 matches
// none. Only the call whose number equals AbortAt answers true; the one after it answers false
// again.
bool CountedAbort() { return ++AbortCalls == AbortAt; }

class DirectoryListing : public ::testing::Test {
protected:
    // Makes F0.pas to F119.pas and one name with a non-ASCII letter, 121 files in all, beside a
    // directory named like a source file. The process id keeps runs in parallel apart.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        Root = std::wstring(temp) + L"dircache-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(Root.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW((Root + L"\\Sub.pas").c_str(), nullptr));
        for (int i = 0; i < 120; ++i) Touch(L"F" + std::to_wstring(i) + L".pas");
        Touch(L"\u00DCnit.pas");
        // The counters are globals shared by the tests, so each test must start from zero.
        AbortCalls = AbortAt = 0;
    }
    // RemoveDirectoryW takes only empty directories, so the files go first, then Sub.pas, then the
    // root.
    void TearDown() override
    {
        for (const std::wstring& f : Made) DeleteFileW(f.c_str());
        RemoveDirectoryW((Root + L"\\Sub.pas").c_str());
        RemoveDirectoryW(Root.c_str());
    }
    // A path is recorded only once its file exists, so TearDown deletes just what was made.
    void Touch(const std::wstring& Name)
    {
        const std::wstring path = Root + L"\\" + Name;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        Made.push_back(path);
    }
    // Works out the expected time apart from the cache: last write time, to local time, to DOS
    // format with the date in the high word. 2024-01-02 03:04:06 gives date $5822 and time $1883,
    // so $58221883. A failure gives 0, which is why the test also requires a nonzero time.
    static uint32_t DiskTime(const std::wstring& Path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        FILETIME local;
        WORD date, time;
        if (!GetFileAttributesExW(Path.c_str(), GetFileExInfoStandard, &data) ||
            !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
            return 0;
        return (static_cast<uint32_t>(date) << 16) | time;
    }

    std::wstring Root;
    std::vector<std::wstring> Made;
};

TEST_F(DirectoryListing, ListsTheFilesOnceWithTheirLocalTimes)
{
    TFileSystemDirectoryHost host(CountedAbort);
    TDirectoryCache cache(host, SameFileName);
    const std::string root = Utf8FromWide(Root);
    cache.AddSearchDir(1, root.c_str());
    // The same directory under another list and with a trailing backslash must share the first
    // listing; a second enumeration would show below.
    cache.AddSearchDir(5, (root + "\\").c_str());
    ASSERT_TRUE(cache.MergeFound(1));
    ASSERT_TRUE(cache.MergeFound(5));
    EXPECT_EQ(host.Enumerations(), 1);
    EXPECT_EQ(cache.FindDir(root)->FileCount(), 121u);
    EXPECT_EQ(cache.FindByName(1, "Sub.pas"), nullptr);  // a directory is no file
    const TNamedFile* f = cache.FindByName(5, "f7.PAS");
    ASSERT_NE(f, nullptr);
    // The path has a single backslash although this entry was added with one, and the letter case
    // is the disk's, not the caller's.
    EXPECT_EQ(f->FullPath, root + "\\F7.pas");
    EXPECT_EQ(f->File->Time, DiskTime(Root + L"\\F7.pas"));
    EXPECT_NE(f->File->Time, 0u);
    const TNamedFile* u = cache.FindByName(1, "\xC3\xBCNIT.pas");  // "ünit" matches "Ünit"
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->File->Name, "\xC3\x9Cnit.pas");
    // Asked before the listing and before the 50th and 100th file.
    EXPECT_EQ(AbortCalls, 3);
}

TEST_F(DirectoryListing, AnAbortCutsTheListingAndTheNextRequestListsAgain)
{
    TFileSystemDirectoryHost host(CountedAbort);
    TDirectoryCache cache(host, SameFileName);
    const std::string root = Utf8FromWide(Root);
    cache.AddSearchDir(1, root.c_str());
    AbortAt = 2;  // at the 50th file
    EXPECT_FALSE(cache.MergeFound(1));
    // Nothing of the cut listing may be visible, not even a file that came before the cut.
    EXPECT_EQ(cache.FindByName(1, "F0.pas"), nullptr);
    AbortCalls = 0;
    AbortAt = 1;  // before the listing: no enumeration at all
    EXPECT_FALSE(cache.MergeFound(1));
    // The cut listing counted as an enumeration, the one refused beforehand did not.
    EXPECT_EQ(host.Enumerations(), 1);
    AbortAt = 0;
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(host.Enumerations(), 2);
    EXPECT_EQ(cache.FindDir(root)->FileCount(), 121u);
}

TEST_F(DirectoryListing, ExpandsAgainstTheCurrentDirectoryWithinTheBuffer)
{
    TFileSystemDirectoryHost host(CountedAbort);
    wchar_t saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Root.c_str()));
    const std::string root = Utf8FromWide(Root);
    std::string full;
    EXPECT_TRUE(host.Expand("", full));
    EXPECT_EQ(full, root);
    EXPECT_TRUE(host.Expand("lib\\", full));
    EXPECT_EQ(full, root + "\\lib");
    // Goes up one level and back down through the root's own last component, so the dots must be
    // resolved and not just appended.
    EXPECT_TRUE(host.Expand("..\\" + Utf8FromWide(Root.substr(Root.rfind(L'\\') + 1)) + "\\x", full));
    EXPECT_EQ(full, root + "\\x");
    // 303 characters do not fit in MAX_PATH (260), so the answer is false and not a shortened
    // path.
    EXPECT_FALSE(host.Expand("C:\\" + std::string(300, 'd'), full));
    // A directory that cannot be listed holds no files.
    TDirectoryCache cache(host, SameFileName);
    cache.AddSearchDir(1, "missing");
    // A missing directory counts as a finished, empty listing; false is kept for an abort.
    EXPECT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.FindDir("missing")->FileCount(), 0u);
    // The current directory belongs to the whole process, and Windows does not remove a directory
    // that is in use as one, so this must come before TearDown.
    SetCurrentDirectoryW(saved);
}

} // namespace
