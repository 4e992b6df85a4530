// The directory cache over a tree held in memory: spellings of one directory, search order, the
// bare-name index, cut listings and files the compiler creates.
#include "patches/compiler/CachedFileAnswers.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DirectoryCache.h"
#include "patches/compiler/SearchPathNames.h"

#include "engine/Utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

bool SameFileName(const char* A, const char* B) { return CompareFileName(A, B) == 0; }

std::string Folded(std::string S)
{
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return S;
}

// Directories by full path (any case); a listing may be cut after CutAfter files, once.
class TTreeHost : public TDirectoryHost {
public:
    std::map<std::string, std::vector<std::pair<std::string, uint32_t>>> Tree;
    std::string Current = "C:\\T";
    int CutAfter = -1;
    std::string CutIn;  // folded; empty: any directory

    bool Expand(const std::string& Path, std::string& Full) override
    {
        Full = Path.empty() ? Current : IsAbsoluteFileName(Path.c_str()) ? Path : Current + "\\" + Path;
        while (EndsWithDelimiter(Full)) Full.pop_back();
        return Full.size() < kDccNameBuffer;
    }
    bool List(const std::string& Full, TDirEntry& Dir) override
    {
        auto it = Tree.find(Folded(Full));
        if (it == Tree.end()) return true;
        int n = 0;
        for (const auto& f : it->second) {
            if (n++ == CutAfter && (CutIn.empty() || CutIn == Folded(Full))) {
                CutAfter = -1;
                return false;
            }
            Dir.AddListed(f.first.c_str(), f.second, Hash(f.first.c_str()));
        }
        return true;
    }
    uint32_t Hash(const char* Name) override { return IdentifierHash(Name); }

    void Files(const std::string& Dir, std::initializer_list<std::pair<const char*, uint32_t>> Names)
    {
        for (const auto& n : Names) Tree[Folded(Dir)].emplace_back(n.first, n.second);
    }
};

TEST(DirectoryCache, ListsOneDirectoryOnceWhateverItsSpelling)
{
    TTreeHost host;
    host.Files("C:\\T\\lib", {{"Foo.pas", 11}});
    TDirectoryCache cache(host, SameFileName);
    for (const char* spelling : {"C:\\T\\lib", "C:\\T\\lib\\", "lib", "LIB\\"}) {
        cache.AddSearchDir(1, spelling);
        cache.AddSearchDir(5, spelling);
    }
    ASSERT_TRUE(cache.MergeFound(1));
    ASSERT_TRUE(cache.MergeFound(5));
    EXPECT_EQ(cache.Stats().Listings, 1);
    TDirEntry* dir = cache.FindDir("C:\\T\\lib\\");
    ASSERT_NE(dir, nullptr);
    for (const char* spelling : {"C:\\T\\lib", "c:\\t\\LIB", "lib\\", "LIB"}) EXPECT_EQ(cache.FindDir(spelling), dir) << spelling;
    EXPECT_EQ(dir->Path, "C:\\T\\lib");
    // The path as the first search directory of the kind gave it, with the delimiter put in.
    ASSERT_NE(cache.FindByName(1, "FOO.PAS"), nullptr);
    EXPECT_EQ(cache.FindByName(1, "FOO.PAS")->FullPath, "C:\\T\\lib\\Foo.pas");
    EXPECT_EQ(cache.FindByName(1, "FOO.PAS")->File->Time, 11u);
    EXPECT_EQ(cache.FindByName(5, "Foo.pas")->FullPath, "C:\\T\\lib\\Foo.pas");
    EXPECT_EQ(cache.FindByName(3, "Foo.pas"), nullptr);
}

TEST(DirectoryCache, EarlierDirectoryWinsAndAbsentPathsAreSkipped)
{
    TTreeHost host;
    host.Files("C:\\a", {{"Foo.pas", 1}});
    host.Files("C:\\b", {{"Foo.pas", 2}, {"Bar.pas", 3}});
    host.Files("C:\\T", {{"Foo.pas", 4}});
    TDirectoryCache cache(host, SameFileName);
    cache.AddSearchDir(1, nullptr);  // an absent second path is no current directory
    cache.AddSearchDir(1, "C:\\a");
    cache.AddSearchDir(1, nullptr);
    cache.AddSearchDir(1, "C:\\b");
    cache.AddSearchDir(1, "C:\\a\\");  // once in the order
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.FindDir(""), nullptr);
    EXPECT_EQ(cache.FindByName(1, "Foo.pas")->FullPath, "C:\\a\\Foo.pas");
    EXPECT_EQ(cache.FindByName(1, "Bar.pas")->FullPath, "C:\\b\\Bar.pas");
    EXPECT_EQ(cache.Stats().Listings, 2);
    // Kinds 0 and 4 cache a directory without indexing it; kind 7 is not cached.
    cache.AddSearchDir(0, "");
    ASSERT_NE(cache.FindDir(""), nullptr);
    EXPECT_FALSE(cache.FindDir("")->Indexed);
    EXPECT_EQ(cache.FindOrAddDir(7, "C:\\a"), nullptr);
}

TEST(DirectoryCache, ListingCutByAnAbortIsDroppedAndTheQueueKept)
{
    TTreeHost host;
    host.Files("C:\\a", {{"A0.pas", 1}, {"A1.pas", 1}, {"A2.pas", 1}, {"Foo.pas", 1}});
    host.Files("C:\\b", {{"Foo.pas", 2}, {"B0.pas", 2}});
    TDirectoryCache cache(host, SameFileName);
    cache.AddSearchDir(1, "C:\\a");
    cache.AddSearchDir(1, "C:\\b");
    host.CutAfter = 2;
    EXPECT_FALSE(cache.MergeFound(1));
    EXPECT_EQ(cache.FindByName(1, "A0.pas"), nullptr);
    EXPECT_EQ(cache.Stats().ListingsCut, 1);
    EXPECT_FALSE(cache.FindDir("C:\\a")->Listed());
    // The next request lists the directory again, whole, and still in order.
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.Stats().Listings, 3);
    EXPECT_EQ(cache.FindDir("C:\\a")->FileCount(), 4u);
    for (const char* name : {"A0.pas", "A1.pas", "A2.pas", "Foo.pas"})
        ASSERT_NE(cache.FindByName(1, name), nullptr) << name;
    EXPECT_EQ(cache.FindByName(1, "Foo.pas")->FullPath, "C:\\a\\Foo.pas");
    EXPECT_EQ(cache.FindByName(1, "B0.pas")->FullPath, "C:\\b\\B0.pas");

    // A cut in the second directory keeps the first merged and only the second queued.
    cache.ClearCache();
    cache.AddSearchDir(1, "C:\\a");
    cache.AddSearchDir(1, "C:\\b");
    host.CutAfter = 1;
    host.CutIn = "c:\\b";
    const long long listings = cache.Stats().Listings;
    EXPECT_FALSE(cache.MergeFound(1));
    EXPECT_EQ(cache.Stats().ListingsCut, 2);
    ASSERT_NE(cache.FindByName(1, "A0.pas"), nullptr);
    EXPECT_EQ(cache.FindByName(1, "B0.pas"), nullptr);
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.Stats().Listings, listings + 3);  // a, b cut, b
    EXPECT_EQ(cache.FindByName(1, "Foo.pas")->FullPath, "C:\\a\\Foo.pas");
    EXPECT_EQ(cache.FindByName(1, "B0.pas")->FullPath, "C:\\b\\B0.pas");
}

TEST(DirectoryCache, FilesTheCompilerCreatesComeInAtTheirPlaceInTheOrder)
{
    TTreeHost host;
    host.Files("C:\\T\\out", {{"Bar.dcu", 5}});
    host.Files("C:\\T\\lib", {{"Foo.dcu", 6}, {"Bar.dcu", 7}});
    TDirectoryCache cache(host, SameFileName);
    for (int kind : {1, 5}) {
        cache.AddSearchDir(kind, "out");
        cache.AddSearchDir(kind, "C:\\T\\lib");
    }
    ASSERT_TRUE(cache.MergeFound(1));  // kind 5 stays queued
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->FullPath, "C:\\T\\lib\\Foo.dcu");

    // A new out\Foo.dcu comes earlier than lib's, answered in the spelling of the search path.
    cache.NoteFile("C:\\T\\out\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->FullPath, "out\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->File->Time, kUnknownTime);
    // A new file in a later directory does not shadow an earlier one; an existing one is aged again.
    cache.NoteFile("C:\\T\\lib\\Bar.dcu");
    EXPECT_EQ(cache.FindByName(1, "Bar.dcu")->FullPath, "out\\Bar.dcu");
    EXPECT_EQ(cache.FindByName(1, "Bar.dcu")->File->Time, 5u);
    EXPECT_EQ(cache.FindDir("C:\\T\\lib")->File(IdentifierHash("Bar.dcu"), "Bar.dcu")->Time, kUnknownTime);
    // A new name goes in, its directory found through the expanded form; the kind not merged yet
    // takes it from the listing, in order.
    cache.NoteFile("lib\\New.dcu");
    ASSERT_NE(cache.FindByName(1, "New.dcu"), nullptr);
    EXPECT_EQ(cache.FindByName(1, "New.dcu")->FullPath, "C:\\T\\lib\\New.dcu");
    EXPECT_EQ(cache.FindByName(5, "New.dcu"), nullptr);
    ASSERT_TRUE(cache.MergeFound(5));
    EXPECT_EQ(cache.FindByName(5, "Foo.dcu")->FullPath, "out\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(5, "New.dcu")->FullPath, "C:\\T\\lib\\New.dcu");
    EXPECT_EQ(cache.Stats().Listings, 2);
    // Outside every cached directory nothing happens.
    cache.NoteFile("C:\\elsewhere\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->FullPath, "out\\Foo.dcu");

    cache.ClearCache();
    EXPECT_EQ(cache.DirCount(), 0u);
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu"), nullptr);
    cache.AddSearchDir(1, "out");
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.Stats().Listings, 3);
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu"), nullptr);  // the cache holds what the disk showed
}

// ---- The file test from the cache ---------------------------------------------------------------

std::vector<std::string> PreviousAsked;
uint32_t Previous(const char* Name)
{
    PreviousAsked.push_back(Name);
    return 99;
}
bool Writable(void*, std::size_t) { return true; }
bool ReadOnly(void*, std::size_t) { return false; }

TEST(CachedExists, AnswersFromTheListingAndHandsBackWhatItCannotAnswer)
{
    TTreeHost host;
    host.Files("C:\\T\\lib", {{"Foo.pas", 11}, {"\xC3\x9Cnit.pas", 12}});
    TDirectoryCache cache(host, SameFileName);
    cache.AddSearchDir(0, "C:\\T\\lib");
    PreviousAsked.clear();
    const TExistsServices services{Previous, Writable};

    // Found: its time, the spelling on disk written over the file part.
    char name[] = "C:\\T\\lib\\FOO.pas";
    TExistsAnswer a = CachedExists(cache, name, false, services);
    EXPECT_TRUE(a.Answered);
    EXPECT_EQ(a.Time, 11u);
    EXPECT_STREQ(name, "C:\\T\\lib\\Foo.pas");
    // Not written where the memory may not be, or where the case variant has another length.
    char readOnly[] = "c:\\t\\LIB\\foo.PAS";
    EXPECT_EQ(CachedExists(cache, readOnly, false, {Previous, ReadOnly}).Time, 11u);
    EXPECT_STREQ(readOnly, "c:\\t\\LIB\\foo.PAS");
    char umlaut[] = "C:\\T\\lib\\\xC3\xBCnit.pas";  // same length: written
    EXPECT_EQ(CachedExists(cache, umlaut, false, services).Time, 12u);
    EXPECT_STREQ(umlaut, "C:\\T\\lib\\\xC3\x9Cnit.pas");
    EXPECT_TRUE(PreviousAsked.empty());
    EXPECT_EQ(cache.Stats().Listings, 1);

    // Missing in a listed directory: 0, unless an abort is pending.
    char missing[] = "C:\\T\\lib\\Bar.pas";
    a = CachedExists(cache, missing, false, services);
    EXPECT_TRUE(a.Answered);
    EXPECT_EQ(a.Time, 0u);
    EXPECT_FALSE(CachedExists(cache, missing, true, services).Answered);
    // A file the compiler created is asked of the previous test once.
    cache.NoteFile("C:\\T\\lib\\New.dcu");
    char created[] = "C:\\T\\lib\\New.dcu";
    EXPECT_EQ(CachedExists(cache, created, false, services).Time, 99u);
    EXPECT_EQ(CachedExists(cache, created, false, services).Time, 99u);
    ASSERT_EQ(PreviousAsked.size(), 1u);
    EXPECT_EQ(PreviousAsked[0], "C:\\T\\lib\\New.dcu");

    // Handed back: a directory not cached, a bare name without a cached current directory, a name
    // the compiler's buffer cannot hold.
    char other[] = "C:\\T\\src\\Foo.pas";
    EXPECT_FALSE(CachedExists(cache, other, false, services).Answered);
    char bare[] = "Foo.pas";
    EXPECT_FALSE(CachedExists(cache, bare, false, services).Answered);
    for (std::size_t length : {259u, 260u, 261u}) {
        std::string longName = "C:\\T\\lib\\" + std::string(length - 9, 'x');
        ASSERT_EQ(longName.size(), length);
        EXPECT_EQ(CachedExists(cache, longName.data(), false, services).Answered, length < 260) << length;
    }
}

TEST(CachedExists, ACutListingHandsBackAndTheNextAskListsWhole)
{
    TTreeHost host;
    host.Files("C:\\a", {{"A0.pas", 1}, {"A1.pas", 2}, {"A2.pas", 3}});
    TDirectoryCache cache(host, SameFileName);
    cache.AddSearchDir(4, "C:\\a\\");
    host.CutAfter = 1;
    char name[] = "C:\\a\\A2.pas";
    EXPECT_FALSE(CachedExists(cache, name, false, {Previous, Writable}).Answered);
    const TExistsAnswer a = CachedExists(cache, name, false, {Previous, Writable});
    EXPECT_TRUE(a.Answered);
    EXPECT_EQ(a.Time, 3u);
    EXPECT_EQ(cache.Stats().Listings, 2);
}

// Case variants of another UTF-8 length (here the ohm sign, 3 bytes, and omega, 2 bytes, made one
// letter by the comparison given): the caller's name keeps its own bytes.
std::string OmegaFolded(const char* S)
{
    std::string out(S);
    for (std::size_t at; (at = out.find("\xE2\x84\xA6")) != std::string::npos;) out.replace(at, 3, "\xCF\x89");
    return out;
}
bool SameWithOmega(const char* A, const char* B) { return Folded(OmegaFolded(A)) == Folded(OmegaFolded(B)); }
class TOmegaHost : public TTreeHost {
public:
    uint32_t Hash(const char*) override { return 1; }
};

TEST(CachedExists, ACaseVariantOfOtherLengthIsNotWritten)
{
    TOmegaHost host;
    host.Files("C:\\a", {{"\xE2\x84\xA6.pas", 13}});
    TDirectoryCache cache(host, SameWithOmega);
    cache.AddSearchDir(0, "C:\\a");
    char omega[] = "C:\\a\\\xCF\x89.pas\0\0\0";  // room, yet not the same length
    const TExistsAnswer a = CachedExists(cache, omega, false, {Previous, Writable});
    EXPECT_TRUE(a.Answered);
    EXPECT_EQ(a.Time, 13u);
    EXPECT_STREQ(omega, "C:\\a\\\xCF\x89.pas");
}

} // namespace
