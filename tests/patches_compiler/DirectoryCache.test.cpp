// The directory cache over a tree held in memory: spellings of one directory, search order, the
// bare-name index, cut listings and files the compiler creates.
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DirectoryCache.h"
#include "patches/compiler/SearchPathNames.h"

#include "engine/Utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

    // A new out\Foo.dcu comes earlier than lib's.
    cache.NoteFile("C:\\T\\out\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->FullPath, "C:\\T\\out\\Foo.dcu");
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
    EXPECT_EQ(cache.FindByName(1, "New.dcu")->FullPath, "lib\\New.dcu");
    EXPECT_EQ(cache.FindByName(5, "New.dcu"), nullptr);
    ASSERT_TRUE(cache.MergeFound(5));
    EXPECT_EQ(cache.FindByName(5, "Foo.dcu")->FullPath, "out\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(5, "New.dcu")->FullPath, "C:\\T\\lib\\New.dcu");
    EXPECT_EQ(cache.Stats().Listings, 2);
    // Outside every cached directory nothing happens.
    cache.NoteFile("C:\\elsewhere\\Foo.dcu");
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu")->FullPath, "C:\\T\\out\\Foo.dcu");

    cache.ClearCache();
    EXPECT_EQ(cache.DirCount(), 0u);
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu"), nullptr);
    cache.AddSearchDir(1, "out");
    ASSERT_TRUE(cache.MergeFound(1));
    EXPECT_EQ(cache.Stats().Listings, 3);
    EXPECT_EQ(cache.FindByName(1, "Foo.dcu"), nullptr);  // the cache holds what the disk showed
}

} // namespace
