// The directory cache's own data: the chained dictionary, name splitting within the compiler's
// buffers, the search-path mirror and the search result cache. Names hash with IdentifierHash and
// compare with the compiler patches' CompareFileName, as in the cache.
#include "patches/compiler/CompilerDirInfos.h"
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/EntryDictionary.h"
#include "patches/compiler/SearchPathNames.h"
#include "patches/compiler/SearchResultCache.h"

#include "engine/Utils.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the plain containers and string helpers beneath the directory cache, each on its own and
// without touching a disk. The dictionaries take the caller's hash together with a name
// comparison, so the tests pass both and vary one part of the key at a time to show that every
// part counts. The name and path-list tests run tables of cases, with lengths on both sides of the
// buffer limit. Several tests go on using an object after it was reset, cleared or assigned, so
// the order of the steps within a test matters.
bool SameFileName(const char* A, const char* B) { return CompareFileName(A, B) == 0; }
uint32_t Hash(const char* Name) { return IdentifierHash(Name); }

struct TObj {
    int Value;
};

// ---- TEntryDictionary ------------------------------------------------------------------------------

TEST(EntryDictionary, InitTakesAtLeastSixteenItemsAndAnOddBucketCount)
{
    TEntryDictionary<TObj> d(SameFileName);
    // The length is the capacity asked for, but at least 16, and the bucket count is that length
    // made odd: 200 gives 201, while 10001 is odd already and stays.
    const struct { std::size_t Capacity, Length, Buckets; } cases[] = {{0, 16, 17}, {16, 16, 17}, {128, 128, 129},
                                                                      {200, 200, 201}, {10001, 10001, 10001}};
    // One dictionary serves all rows, so Init also has to replace the arrays of an earlier Init.
    for (const auto& c : cases) {
        d.Init(c.Capacity);
        EXPECT_EQ(d.Length(), c.Length) << c.Capacity;
        EXPECT_EQ(d.BucketCount(), c.Buckets) << c.Capacity;
        EXPECT_EQ(d.Count(), 0u);
    }
}

TEST(EntryDictionary, GrowsKeepingEveryItemAndMatchesHashTagAndName)
{
    TEntryDictionary<TObj> d(SameFileName);
    d.Init(16);
    // Find must hand back these very addresses, so the objects sit in a fixed array that outlives
    // the lookups.
    TObj objs[40];
    std::string names[40];
    for (int i = 0; i < 40; ++i) {
        objs[i].Value = i;
        // Add returns the item's index, which follows the order of insertion even when the arrays
        // have grown in between. Items 0, 4, 8 and so on share hash 7.
        names[i] = "Unit" + std::to_string(i) + ".dcu";
        // Every fourth item on one hash, so chains hold several names across the growths.
        EXPECT_EQ(d.Add(i % 4 ? Hash(names[i].c_str()) : 7u, i % 3, names[i].c_str(), &objs[i]), i);
    }
    // 40 items do not fit 16 or 32, so the length ends at 64, with 65 buckets.
    EXPECT_EQ(d.Length(), 64u);
    EXPECT_EQ(d.BucketCount(), 65u);
    for (int i = 0; i < 40; ++i) {
        // Must repeat the choice of hash made when adding, or the lookup would go to another
        // chain.
        const uint32_t h = i % 4 ? Hash(names[i].c_str()) : 7u;
        EXPECT_EQ(d.Find(h, i % 3, names[i].c_str()), &objs[i]) << i;
        // Since (i + 1) % 3 always differs from i % 3, hash and name match here and the tag alone
        // must refuse the item.
        EXPECT_EQ(d.Find(h, (i + 1) % 3, names[i].c_str()), nullptr) << "other tag " << i;
        EXPECT_EQ(d.Find(h + 1, i % 3, names[i].c_str()), nullptr) << "other hash " << i;
    }
    // Names compare as file names: without ASCII case.
    EXPECT_EQ(d.Find(Hash("UNIT1.DCU"), 1, "UNIT1.DCU"), &objs[1]);
}

TEST(EntryDictionary, AddsDuplicatesLatestFirstAndResetKeepsTheArrays)
{
    TEntryDictionary<TObj> d(SameFileName);
    d.Init(16);
    TObj first{1}, second{2};
    const int32_t a = d.Add(Hash("Foo.pas"), 0, "Foo.pas", &first);
    // Add does not look for an equal key: the second item gets its own index and hides the first
    // from IndexOf. NextIndexOf then leads from the later one back to the earlier, and to -1 at
    // the end.
    const int32_t b = d.Add(Hash("Foo.pas"), 0, "foo.PAS", &second);
    EXPECT_EQ(d.Count(), 2u);
    EXPECT_EQ(d.IndexOf(Hash("Foo.pas"), 0, "Foo.pas"), b);
    EXPECT_EQ(d.NextIndexOf(b, Hash("Foo.pas"), 0, "Foo.pas"), a);
    EXPECT_EQ(d.NextIndexOf(a, Hash("Foo.pas"), 0, "Foo.pas"), -1);
    int seen = 0;
    d.Add(Hash("Foo.pas"), 5, "Foo.pas", &first);
    // Takes no tag, so it visits both items with tag 0 and the one with tag 5.
    d.ForEachNamed(Hash("Foo.pas"), "FOO.PAS", [&](auto&) { ++seen; });
    EXPECT_EQ(seen, 3);

    // Reset forgets the items but keeps the length of 16, and indexes start from 0 again.
    d.Reset();
    EXPECT_EQ(d.Count(), 0u);
    EXPECT_EQ(d.Length(), 16u);
    EXPECT_EQ(d.Find(Hash("Foo.pas"), 0, "Foo.pas"), nullptr);
    EXPECT_EQ(d.Add(Hash("Bar.pas"), 0, "Bar.pas", &first), 0);
    EXPECT_EQ(d.Find(Hash("Bar.pas"), 0, "Bar.pas"), &first);

    // Clear also gives up the length. Find must cope with a dictionary of length 0, and the next
    // Add brings it back to 16 without a call to Init.
    d.Clear();
    EXPECT_EQ(d.Length(), 0u);
    EXPECT_EQ(d.Find(Hash("Bar.pas"), 0, "Bar.pas"), nullptr);
    EXPECT_EQ(d.Add(Hash("Bar.pas"), 0, "Bar.pas", &second), 0);
    EXPECT_EQ(d.Length(), 16u);
    EXPECT_EQ(d.Find(Hash("Bar.pas"), 0, "Bar.pas"), &second);
}

// ---- Names ---------------------------------------------------------------------------------------

TEST(SearchPathNames, TellsAbsoluteBareAndEnvironmentNames)
{
    // The three answers are independent. "c:Foo.pas" is absolute through its drive colon and yet
    // bare, as it has no slash or backslash. An environment reference needs two percent signs, so
    // "100%\x" has none, while "%%" and a pair with a delimiter between them count.
    const struct { const char* Name; bool Absolute, Bare, Environment; } cases[] = {
        {"C:\\T\\Foo.pas", true, false, false}, {"c:Foo.pas", true, true, false},
        {"\\T\\Foo.pas", true, false, false},   {"\\\\srv\\share\\Foo.pas", true, false, false},
        {"Foo.pas", false, true, false},        {"sub\\Foo.pas", false, false, false},
        {"sub/Foo.pas", false, false, false},   {"", false, true, false},
        {"C", false, true, false},              {"%A%\\x", false, false, true},
        {"100%\\x", false, false, false},       {"%%", false, true, true},
        {"a%b\\c%d", false, false, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsAbsoluteFileName(c.Name), c.Absolute) << c.Name;
        EXPECT_EQ(IsBareFileName(c.Name), c.Bare) << c.Name;
        EXPECT_EQ(HasEnvironmentReference(c.Name), c.Environment) << c.Name;
    }
}

TEST(SearchPathNames, SplitsAfterTheLastDelimiterWithinTheBuffer)
{
    // The directory part keeps its delimiter, of either kind, so directory and file part together
    // give the name again. A name ending in a delimiter has an empty file part, not a null one.
    const struct { const char* Name; const char* Dir; const char* File; } cases[] = {
        {"C:\\T\\lib\\Foo.pas", "C:\\T\\lib\\", "Foo.pas"}, {"Foo.pas", "", "Foo.pas"},
        {"sub/Foo.pas", "sub/", "Foo.pas"},                 {"a\\b/c.inc", "a\\b/", "c.inc"},
        {"C:\\lib\\", "C:\\lib\\", ""},                      {"", "", ""}};
    for (const auto& c : cases) {
        // The old content shows that a bare name really empties the directory instead of leaving
        // it as it was.
        std::string dir = "stale";
        const char* file = nullptr;
        ASSERT_TRUE(SplitFileName(c.Name, dir, file)) << c.Name;
        EXPECT_EQ(dir, c.Dir) << c.Name;
        EXPECT_STREQ(file, c.File) << c.Name;
    }
    // 259 bytes fit the compiler's 260-byte buffer with the zero; 260 and 261 do not.
    for (std::size_t length : {259u, 260u, 261u}) {
        // 3 bytes for the drive and root and 6 for "\F.pas" leave 250 letters for a name of 259.
        const std::string name = "C:\\" + std::string(length - 3 - 6, 'd') + "\\F.pas";
        ASSERT_EQ(name.size(), length);
        std::string dir;
        const char* file = nullptr;
        EXPECT_EQ(SplitFileName(name.c_str(), dir, file), length < 260) << length;
    }
}

TEST(SearchPathNames, JoinsWithOneDelimiterWithinTheBuffer)
{
    // A delimiter goes in only where the directory is not empty and does not already end in one; a
    // slash counts and is kept as it is.
    const struct { const char* Dir; const char* Name; const char* Path; } cases[] = {
        {"C:\\lib", "Foo.pas", "C:\\lib\\Foo.pas"}, {"C:\\lib\\", "Foo.pas", "C:\\lib\\Foo.pas"},
        {"lib/", "Foo.pas", "lib/Foo.pas"},         {"", "Foo.pas", "Foo.pas"},
        {"C:\\", "Foo.pas", "C:\\Foo.pas"}};
    for (const auto& c : cases) {
        std::string path;
        ASSERT_TRUE(JoinFileName(c.Dir, c.Name, path)) << c.Dir;
        EXPECT_EQ(path, c.Path);
    }
    // The inserted delimiter counts: 251 + 1 + 7 = 259 fits, 252 + 1 + 7 does not.
    std::string path = "unchanged";
    EXPECT_TRUE(JoinFileName(std::string(251, 'd'), "Foo.pas", path));
    EXPECT_EQ(path.size(), 259u);
    // Set anew so that the refused join below can be seen to leave the output untouched.
    path = "unchanged";
    EXPECT_FALSE(JoinFileName(std::string(252, 'd'), "Foo.pas", path));
    EXPECT_EQ(path, "unchanged");
    // The directory has 252 bytes as in the refused case, but brings its own delimiter, so the
    // total is 252 + 7 = 259.
    EXPECT_TRUE(JoinFileName(std::string(251, 'd') + "\\", "Foo.pas", path));
}

TEST(SearchPathNames, TogglesTheTrailingDelimiterWithinTheBuffer)
{
    std::string t;
    ASSERT_TRUE(ToggleTrailingDelimiter("C:\\T\\lib", t));
    EXPECT_EQ(t, "C:\\T\\lib\\");
    ASSERT_TRUE(ToggleTrailingDelimiter("C:\\T\\lib\\", t));
    EXPECT_EQ(t, "C:\\T\\lib");
    // A slash is taken off like a backslash, but the delimiter put on is a backslash, so toggling
    // twice need not restore the spelling.
    ASSERT_TRUE(ToggleTrailingDelimiter("lib/", t));
    EXPECT_EQ(t, "lib");
    // An empty path is refused; adding a delimiter would turn it into the root.
    EXPECT_FALSE(ToggleTrailingDelimiter("", t));
    EXPECT_TRUE(ToggleTrailingDelimiter(std::string(258, 'd'), t));
    EXPECT_EQ(t.size(), 259u);
    // The limit applies to the result: 259 bytes would grow to 260 and fail, while 260 bytes
    // ending in a delimiter shrink to 259 and pass.
    EXPECT_FALSE(ToggleTrailingDelimiter(std::string(259, 'd'), t));
    EXPECT_TRUE(ToggleTrailingDelimiter(std::string(259, 'd') + "\\", t));
}

// ---- TCompilerDirInfos ---------------------------------------------------------------------------

void Fill(TCompilerDirInfos& D, std::initializer_list<std::pair<int, const char*>> Paths)
{
    for (const auto& p : Paths) D.Append(p.first, p.second);
}

TEST(CompilerDirInfos, KeepsEachKindsPathsInOrderAndIgnoresOtherKinds)
{
    TCompilerDirInfos d;
    // Kinds run from 0 to 7. Paths under 8 and -1 are dropped silently, and asking for the length
    // of kind 8 gives 0.
    Fill(d, {{1, "C:\\a"}, {5, "C:\\b"}, {1, "lib"}, {8, "x"}, {-1, "y"}, {7, "z"}});
    EXPECT_TRUE(d.Changed);
    EXPECT_EQ(d.Length(1), 2u);
    EXPECT_EQ(d.Length(5), 1u);
    EXPECT_EQ(d.Length(7), 1u);
    EXPECT_EQ(d.Length(8), 0u);
    ASSERT_NE(d.First(1), nullptr);
    EXPECT_EQ(d.First(1)->Path, "C:\\a");
    EXPECT_EQ(d.First(1)->Next->Path, "lib");
    EXPECT_EQ(d.First(1)->Next->Next, nullptr);
    // Append has set the flag already, so it is lowered to see that Clear raises it by itself.
    d.Changed = false;
    d.Clear();
    EXPECT_TRUE(d.Changed);
    for (int kind = 0; kind < kSearchKinds; ++kind) EXPECT_EQ(d.First(kind), nullptr);
    d.Append(1, "again");  // the tail went with the list
    EXPECT_EQ(d.First(1)->Path, "again");
    EXPECT_EQ(d.Length(1), 1u);
}

TEST(CompilerDirInfos, EqualOnlyForTheSamePathsInOrderUnderTheSameDirectory)
{
    TCompilerDirInfos base;
    Fill(base, {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}});
    base.CurrentDir = L"C:\\T";
    // Paths compare byte for byte, so "LIB" differs from "lib", whereas the current directory
    // compares without case. A trailing delimiter on the directory still makes a difference.
    const struct { const char* What; std::initializer_list<std::pair<int, const char*>> Paths; const wchar_t* Dir; bool Equal; } cases[] = {
        {"same", {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}}, L"C:\\T", true},
        {"directory in other case", {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}}, L"c:\\t", true},
        {"other directory", {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}}, L"C:\\U", false},
        {"longer directory", {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}}, L"C:\\T\\", false},
        {"other order", {{1, "lib"}, {1, "C:\\a"}, {3, "inc"}}, L"C:\\T", false},
        {"path in other case", {{1, "C:\\a"}, {1, "LIB"}, {3, "inc"}}, L"C:\\T", false},
        {"one more", {{1, "C:\\a"}, {1, "lib"}, {3, "inc"}, {3, "inc"}}, L"C:\\T", false},
        {"one less", {{1, "C:\\a"}, {1, "lib"}}, L"C:\\T", false},
        {"other kind", {{1, "C:\\a"}, {1, "lib"}, {4, "inc"}}, L"C:\\T", false}};
    for (const auto& c : cases) {
        TCompilerDirInfos other;
        Fill(other, c.Paths);
        other.CurrentDir = c.Dir;
        // Asked from both sides, so that a comparison which stops at the end of its own shorter
        // list would be caught by "one more" or "one less".
        EXPECT_EQ(base.Equals(other), c.Equal) << c.What;
        EXPECT_EQ(other.Equals(base), c.Equal) << c.What;
    }
}

TEST(CompilerDirInfos, AssignCopiesWithoutSharingAndUpdateCurrentDirComparesExactly)
{
    TCompilerDirInfos live, snapshot;
    Fill(live, {{1, "C:\\a"}, {5, "C:\\b"}});
    live.CurrentDir = L"C:\\T";
    snapshot.Append(2, "old");
    snapshot.Changed = false;
    // Assign replaces all kinds, so the old path of kind 2 goes. It leaves the target's Changed
    // flag alone, even though the flag of the source is set here.
    snapshot.Assign(live);
    EXPECT_FALSE(snapshot.Changed);
    EXPECT_TRUE(snapshot.Equals(live));
    EXPECT_EQ(snapshot.Length(2), 0u);
    live.Append(1, "C:\\c");
    EXPECT_FALSE(snapshot.Equals(live));
    EXPECT_EQ(snapshot.Length(1), 1u);
    // Assigning to itself must not clear the list before copying from it.
    snapshot.Assign(snapshot);
    EXPECT_EQ(snapshot.Length(1), 1u);

    live.Changed = false;
    EXPECT_FALSE(live.UpdateCurrentDir(L"C:\\T"));
    EXPECT_FALSE(live.Changed);
    // Stricter than Equals: a change of case alone counts as a change, raises the flag and stores
    // the new spelling.
    EXPECT_TRUE(live.UpdateCurrentDir(L"C:\\t"));
    EXPECT_TRUE(live.Changed);
    EXPECT_EQ(live.CurrentDir, L"C:\\t");
}

// ---- Search result cache -------------------------------------------------------------------------

TEST(SearchResultCache, NumbersDirectoriesAsFileNames)
{
    TDirNameDictionary dirs(SameFileName);
    // -1 stands for no directory, whether the name is null or empty, and takes no number; real
    // directories count from 0 upwards.
    EXPECT_EQ(dirs.Number(0, nullptr), -1);
    EXPECT_EQ(dirs.Number(Hash(""), ""), -1);
    const int32_t lib = dirs.Number(Hash("C:\\T\\lib"), "C:\\T\\lib");
    EXPECT_GE(lib, 0);
    // Works only because IdentifierHash gives both spellings the same hash; the comparison alone
    // would not bring them together.
    EXPECT_EQ(dirs.Number(Hash("C:\\T\\LIB"), "C:\\T\\LIB"), lib);
    const int32_t out = dirs.Number(Hash("C:\\T\\out"), "C:\\T\\out");
    EXPECT_NE(out, lib);
    EXPECT_EQ(dirs.Number(Hash("C:\\T\\lib"), "C:\\T\\lib"), lib);
    EXPECT_EQ(dirs.Count(), 2u);
    dirs.Reset();
    EXPECT_EQ(dirs.Count(), 0u);
}

TEST(SearchResultCache, KeysByKindArgumentDirectoryAndName)
{
    TFileNameDictionary files(SameFileName);
    const uint32_t h = Hash("Foo.dcu");
    // The key is the hash, kind, pass-through value, directory number and name; the path and time
    // after them are the stored result. The directory -1 is what Number gives for none.
    files.Store(h, 0, 0, -1, "Foo.dcu", "C:\\T\\out\\Foo.dcu", 100);
    ASSERT_NE(files.Find(h, 0, 0, -1, "FOO.DCU"), nullptr);
    EXPECT_EQ(files.Find(h, 0, 0, -1, "FOO.DCU")->Path, "C:\\T\\out\\Foo.dcu");
    // A search of another kind, with another pass-through value or in another directory is its own.
    EXPECT_EQ(files.Find(h, 3, 0, -1, "Foo.dcu"), nullptr);
    EXPECT_EQ(files.Find(h, 0, 1, -1, "Foo.dcu"), nullptr);
    // Directory 0 is a real number and must not be mixed up with -1.
    EXPECT_EQ(files.Find(h, 0, 0, 0, "Foo.dcu"), nullptr);
    files.Store(h, 3, 0, -1, "Foo.dcu", "C:\\T\\inc\\Foo.dcu", 200);
    files.Store(h, 0, 0, 2, "Foo.dcu", "C:\\T\\lib\\Foo.dcu", 300);
    EXPECT_EQ(files.Find(h, 3, 0, -1, "Foo.dcu")->Time, 200u);
    EXPECT_EQ(files.Find(h, 0, 0, -1, "Foo.dcu")->Time, 100u);
    EXPECT_EQ(files.Count(), 3u);

    // Storing again replaces.
    files.Store(h, 0, 0, -1, "Foo.dcu", "C:\\T\\out2\\Foo.dcu", 0);
    EXPECT_EQ(files.Count(), 3u);
    EXPECT_EQ(files.Find(h, 0, 0, -1, "Foo.dcu")->Path, "C:\\T\\out2\\Foo.dcu");
    // A stored time of 0 is still an entry that is found, unlike a null from Find.
    EXPECT_EQ(files.Find(h, 0, 0, -1, "Foo.dcu")->Time, 0u);
}

TEST(SearchResultCache, DropForgetsEveryEntryOfTheNameOnly)
{
    TFileNameDictionary files(SameFileName);
    const uint32_t h = Hash("Foo.dcu");
    files.Store(h, 1, 0, -1, "Foo.dcu", "C:\\lib\\Foo.dcu", 1);
    files.Store(h, 5, 0, 3, "Foo.dcu", "C:\\lib\\Foo.dcu", 1);
    files.Store(Hash("Bar.dcu"), 1, 0, -1, "Bar.dcu", "C:\\lib\\Bar.dcu", 2);
    // Needs only hash and name, in any case, and reaches the entries under both kinds and both
    // directories.
    files.Drop(h, "FOO.dcu");
    EXPECT_EQ(files.Find(h, 1, 0, -1, "Foo.dcu"), nullptr);
    EXPECT_EQ(files.Find(h, 5, 0, 3, "Foo.dcu"), nullptr);
    ASSERT_NE(files.Find(Hash("Bar.dcu"), 1, 0, -1, "Bar.dcu"), nullptr);
    files.Store(h, 1, 0, -1, "Foo.dcu", "C:\\out\\Foo.dcu", 4);
    ASSERT_NE(files.Find(h, 1, 0, -1, "Foo.dcu"), nullptr);
    EXPECT_EQ(files.Find(h, 1, 0, -1, "Foo.dcu")->Path, "C:\\out\\Foo.dcu");
    EXPECT_EQ(files.Find(h, 5, 0, 3, "Foo.dcu"), nullptr);
    // Dropped entries still count: storing kind 1 again takes up its old entry instead of adding a
    // fourth, and the dropped one of kind 5 remains in the number until Reset.
    EXPECT_EQ(files.Count(), 3u);
    files.Reset();
    EXPECT_EQ(files.Count(), 0u);
    EXPECT_EQ(files.Find(Hash("Bar.dcu"), 1, 0, -1, "Bar.dcu"), nullptr);
}

} // namespace
