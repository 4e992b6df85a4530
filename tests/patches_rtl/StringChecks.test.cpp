// "RTL.StringChecks" and the unregistered Pos/ExtractStrings replacements on the stand-in
// rtl140.bpl: every routine on the same table of inputs before and after the patch.
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/RtlPatches.h"
#include "delphi/ClassTable.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace rtlcalls;
using namespace testsupport;

namespace {

// The 14 inputs cover the empty string, blanks at the ends and alone, control characters and
// letters outside ASCII. "abc" and "ABC" differ in case only, "abc" and "abd" in the last letter
// only, so the comparisons get equal, nearly equal and unequal pairs.
const std::wstring kSamples[] = {L"",           L"a",       L"abc",          L"  pad\t ", L" \t\r\n",
                                 L"\x00c4rger", L"stra\x00dfe", L"MiXeD Case", L"\x65e5\x672c", L"x y z",
                                 L"\x00e9t\x00e9", L"ABC",  L"abd",          L"\x0001\x001f!"};

const char* const kOneArg[] = {rtlname::AnsiUpperCase, rtlname::AnsiLowerCase, rtlname::Trim, rtlname::TrimLeft,
                               rtlname::TrimRight,     rtlname::UpperCase,     rtlname::LowerCase};
// Their integer results are stored as returned, so a replacement that gives the right sign but
// another number than the host still fails.
const char* const kCompare[] = {rtlname::AnsiCompareStr, rtlname::AnsiCompareText};
const char* const kSame[] = {rtlname::AnsiSameStr, rtlname::AnsiSameText};

// Every one-argument result and every pair's comparison, in one table.
std::map<std::string, std::wstring> RunTable()
{
    // The key is the routine's name and its inputs, so a mismatch names the failing call. 7
    // routines on 14 samples and 4 routines on 196 ordered pairs give 98 + 784 = 882 entries.
    std::map<std::string, std::wstring> R;
    for (const char* F : kOneArg)
        for (const auto& S : kSamples) R[std::string(F) + "|" + Utf8(S)] = Str1(F, S);
    // Both orders of each pair are run, and each sample against itself, so an asymmetric
    // comparison shows up.
    for (const auto& A : kSamples)
        for (const auto& B : kSamples) {
            for (const char* F : kCompare) R[std::string(F) + "|" + Utf8(A) + "|" + Utf8(B)] = std::to_wstring(Int2(F, A, B));
            for (const char* F : kSame) R[std::string(F) + "|" + Utf8(A) + "|" + Utf8(B)] = std::to_wstring(Bool2(F, A, B));
        }
    return R;
}

// A string list: class, items, case sensitivity, name-value separator.
struct TList {
    void* Obj;
    TList(const void* Class, std::initializer_list<const wchar_t*> Items, bool CaseSensitive = false)
    {
        Obj = Rtl_TStringList_Create(Class, 1);
        for (const wchar_t* I : Items) {
            UnicodeString S(I);
            Rtl_TStringList_Add(Obj, S.Raw());
        }
        // Written straight into the object's record, not through a property setter.
        static_cast<TStringListRec*>(Obj)->CaseSensitive = CaseSensitive;
    }
    ~TList() { Rtl_TObject_Free(Obj); }
    // Calls the exported routine itself, looked up anew each time, so the same line runs the
    // host's code before the patch and the replacement after it.
    int IndexOf(const wchar_t* S) const
    {
        UnicodeString U(S);
        return HostCall<int(void*, const wchar_t*)>(Export(rtlname::StringsIndexOf), Obj, U.Raw());
    }
    int IndexOfName(const wchar_t* S) const
    {
        UnicodeString U(S);
        return HostCall<int(void*, const wchar_t*)>(Export(rtlname::StringsIndexOfName), Obj, U.Raw());
    }
};

// A subclass whose Get reverses the order and whose CompareStrings is ordinal: IndexOf must follow
// them instead of walking the item array.
void ReversedGet(void* Self, int Index, wchar_t** Result)
{
    // With 4 items index 0 reads item 3, so in the list a, b, c, n=1 a search that goes through
    // Get finds "a" at 3, while one that walks the array finds it at 0.
    auto* R = static_cast<TStringListRec*>(Self);
    Rtl_TStringList_Get(Self, R->Count - 1 - Index, Result);
}
// Compares code units and ignores the list's CaseSensitive field, so "ABC" equals neither "Abc"
// nor "abc". A lookup that skips this override and folds case would find a match.
int OrdinalCompare(void*, const wchar_t* A, const wchar_t* B)
{
    return std::wstring(UStrView(A).View()).compare(UStrView(B).View());
}
TDerivedClass& ReversedList()
{
    // Built on the first call and kept, because both RunLookups passes create objects of this
    // class and each object refers to its class for as long as it lives.
    static TDerivedClass* C = [] {
        auto* D = new TDerivedClass(RtlClass::TStringList(), "TReversedList");
        D->OverrideVirtual(tstrings_slot::Get, RegisterEntry<&ReversedGet>());
        return D;
    }();
    return *C;
}
TDerivedClass& OrdinalList()
{
    static TDerivedClass* C = [] {
        auto* D = new TDerivedClass(RtlClass::TStringList(), "TOrdinalList");
        D->OverrideVirtual(tstrings_slot::CompareStrings, RegisterEntry<&OrdinalCompare>());
        return D;
    }();
    return *C;
}

struct TLookups {
    std::vector<int> Values;
    bool operator==(const TLookups&) const = default;
};

// The results are stored by position alone, and the test reads one by its index, so new lookups
// belong at the end.
TLookups RunLookups()
{
    TLookups L;
    // Holds a name without a value, an empty name ("=y"), two separators in one item ("e=z=w") and
    // two items that differ only in case ("Beta", "beta"), where the first match counts.
    TList Plain(RtlClass::TStringList(), {L"alpha", L"Beta", L"gamma=1", L"Delta=2", L"beta", L"x", L"=y", L"e=z=w"});
    // "B=1" and "b=2" can be told apart only when case counts, which the lookups of "b" and "B"
    // below use.
    TList Sensitive(RtlClass::TStringList(), {L"alpha", L"Beta", L"beta", L"B=1", L"b=2"}, true);
    TList Reversed(ReversedList().Ref(), {L"a", L"b", L"c", L"n=1"});
    TList Ordinal(OrdinalList().Ref(), {L"Abc", L"abc", L"K=1", L"k=2"});
    for (const wchar_t* S : {L"alpha", L"BETA", L"beta", L"gamma=1", L"missing", L"", L"x"}) {
        L.Values.push_back(Plain.IndexOf(S));
        L.Values.push_back(Sensitive.IndexOf(S));
    }
    for (const wchar_t* S : {L"gamma", L"DELTA", L"", L"e", L"alpha", L"b", L"B"}) {
        L.Values.push_back(Plain.IndexOfName(S));
        L.Values.push_back(Sensitive.IndexOfName(S));
    }
    for (const wchar_t* S : {L"a", L"c", L"n=1"}) L.Values.push_back(Reversed.IndexOf(S));
    // "n=1" is the last item, so through the reversed Get it is found at 0.
    L.Values.push_back(Reversed.IndexOfName(L"n"));
    for (const wchar_t* S : {L"abc", L"ABC"}) L.Values.push_back(Ordinal.IndexOf(S));
    L.Values.push_back(Ordinal.IndexOfName(L"k"));
    // A different name-value separator.
    TList Colon(RtlClass::TStringList(), {L"a=1", L"b:2", L"c:3"});
    // With a colon as separator "b:2" has the name b, but "a=1" has no name at all, so a
    // replacement with a fixed "=" would answer both lookups differently.
    static_cast<TStringsRec*>(Colon.Obj)->NameValueSeparator = L':';
    L.Values.push_back(Colon.IndexOfName(L"b"));
    L.Values.push_back(Colon.IndexOfName(L"a"));
    return L;
}

} // namespace

TEST(StringChecks, ReplacementsGiveTheHostsResults)
{
    ASSERT_NE(LoadStandIn(rtlname::kRtl), nullptr);
    // The host's answers must be taken before Install: afterwards the same exports lead to the
    // replacements, which would then be compared with themselves.
    const auto Host = RunTable();
    const TLookups HostLookups = RunLookups();
    // The lists' own overrides are followed by the host: the reversed list finds "a" last.
    EXPECT_EQ(HostLookups.Values[28], 3);

    ResetRegistry();
    StringChecksOpt::Install();
    ASSERT_EQ(PatchState(L"RTL.StringChecks"), "applied");
    // Equal tables prove nothing for a routine that was never redirected, so each of the 14
    // entries is checked for the jump first.
    for (const char* F : {rtlname::StringListCompareStrings, rtlname::StringsIndexOf, rtlname::StringsIndexOfName,
                          rtlname::AnsiUpperCase, rtlname::AnsiLowerCase, rtlname::AnsiCompareStr,
                          rtlname::AnsiSameStr, rtlname::AnsiCompareText, rtlname::AnsiSameText, rtlname::Trim,
                          rtlname::TrimLeft, rtlname::TrimRight, rtlname::UpperCase, rtlname::LowerCase})
        EXPECT_TRUE(Redirected(F)) << F;

    const auto Patched = RunTable();
    for (const auto& [Key, Value] : Host) EXPECT_EQ(Patched.at(Key), Value) << Key;
    EXPECT_EQ(RunLookups(), HostLookups);

    // The cases that matter most, stated outright.
    EXPECT_EQ(Str1(rtlname::TrimRight, L" \t \t"), L"");
    // The plain routine changes only a to z; the Ansi one below also raises the accented letters.
    EXPECT_EQ(Str1(rtlname::UpperCase, L"\x00e9t\x00e9"), L"\x00e9T\x00e9");
    EXPECT_EQ(Str1(rtlname::AnsiUpperCase, L"\x00e9t\x00e9"), L"\x00c9T\x00c9");
    EXPECT_EQ(Int2(rtlname::AnsiCompareText, L"", L""), 0); // empty strings are nil: never -2
    EXPECT_TRUE(Bool2(rtlname::AnsiSameText, L"", L""));
    EXPECT_TRUE(Bool2(rtlname::AnsiSameText, L"abc", L"ABC"));
    EXPECT_FALSE(Bool2(rtlname::AnsiSameStr, L"abc", L"ABC"));
}

// ---- Pos and ExtractStrings -----------------------------------------------------------------------

namespace {

// The result counts from 1, and 0 means not found.
int Pos(std::wstring_view Sub, std::wstring_view S) { return Int2(rtlname::Pos, Sub, S); }

// Runs each case on a fresh list and keeps the returned count beside the items, so a wrong count
// with the right items is noticed too. The test refers to cases 0 and 1 by position.
std::vector<std::pair<int, std::vector<std::wstring>>> RunExtract()
{
    struct TCase {
        const wchar_t* Content;
        const char* Separators;
        const char* White;
    };
    const TCase kCases[] = {
        {L"a,b,,c", ",", " "},
        {L"one, \"two, three\", four", ",", " "},
        {L"'it''s',x", ",", ""},
        {L"  lead,trail  ", ",", " "},
        {L"\x0100,\x4e2d\x6587;z", ",;", " "},  // characters above 255 belong to no set
        {L"\x012c" L"a,b", "\x2c", ""},        // U+012C folds to 0x2C in no set: not a separator
        {L"x\r\ny\nz", "", ""},
        {L"\"open, never closed", ",", ""},
        {L",,,", ",", ""},
        {L"", ",", ""},
        {L"a b\tc", " ", "\t"},
    };
    std::vector<std::pair<int, std::vector<std::wstring>>> R;
    void* Extract = Export(rtlname::ExtractStrings);
    for (const TCase& C : kCases) {
        uint8_t Sep[32] = {}, White[32] = {};
        // The routine takes a set of 256 bits: the upper bits of the code pick the byte, the low
        // three the bit. A comma, 0x2C, is byte 5, bit 4.
        for (const char* P = C.Separators; *P; ++P) Sep[uint8_t(*P) >> 3] |= uint8_t(1 << (*P & 7));
        for (const char* P = C.White; *P; ++P) White[uint8_t(*P) >> 3] |= uint8_t(1 << (*P & 7));
        // Byte 0 holds the codes 0 to 7, NUL among them, so a routine that added the end mark to
        // the caller's set instead of a copy would be caught here.
        const uint8_t SepCopy0 = Sep[0];
        void* List = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
        int N = HostCall<int(const uint8_t*, const uint8_t*, const wchar_t*, void*)>(Extract, Sep, White, C.Content, List);
        EXPECT_EQ(Sep[0], SepCopy0) << "the caller's set changed";
        std::vector<std::wstring> Items;
        for (int I = 0; I < Rtl_TStringList_GetCount(List); ++I) {
            UnicodeString S;
            Rtl_TStringList_Get(List, I, S.Var());
            Items.emplace_back(S.Str());
        }
        Rtl_TObject_Free(List);
        R.push_back({N, Items});
    }
    // A nil list: 0, nothing touched.
    uint8_t Sep[32] = {};
    R.push_back({HostCall<int(const uint8_t*, const uint8_t*, const wchar_t*, void*)>(Extract, Sep, Sep, L"a", nullptr), {}});
    return R;
}

} // namespace

TEST(StringOptimizations, PosAndExtractStringsAsTheHost)
{
    ASSERT_NE(LoadStandIn(rtlname::kRtl), nullptr);
    // Pos: substrings of lengths 1..9 at every offset of a text with repeats, plus misses.
    const std::wstring Text = L"abcabdabcxabcabcabdyzzabcabdabcxq";
    // The text has 33 characters, so lengths 1 to 9 give 261 substrings. Each is searched in the
    // full text and in a cut one, and with the five pairs below that makes 527 cases.
    std::vector<std::pair<std::wstring, std::wstring>> PosCases;
    for (size_t Len = 1; Len <= 9; ++Len)
        for (size_t At = 0; At + Len <= Text.size(); ++At) {
            PosCases.push_back({Text.substr(At, Len), Text});
            // The cut removes the last character of this occurrence, so reading past the end would
            // give a false hit: "abd" at offset 3 is searched in "abcab". An earlier occurrence
            // may still be found rightly.
            PosCases.push_back({Text.substr(At, Len), Text.substr(0, At + Len - 1)}); // ends one short
        }
    PosCases.push_back({L"", Text});
    PosCases.push_back({L"a", L""});
    PosCases.push_back({Text + L"!", Text});
    PosCases.push_back({Text, Text});
    // The first character occurs twice in a row, so the search must start again at the second one;
    // the match is at 3.
    PosCases.push_back({L"\x4e2d\x6587", L"x\x4e2d\x4e2d\x6587"});
    std::vector<int> HostPos;
    for (const auto& [Sub, S] : PosCases) HostPos.push_back(Pos(Sub, S));
    const auto HostExtract = RunExtract();

    StringOptimizations::Install();
    // These replacements have no registry entry to ask for a state, so the jump at the entry is
    // the evidence that they are in place.
    ASSERT_TRUE(Redirected(rtlname::Pos));
    ASSERT_TRUE(Redirected(rtlname::ExtractStrings));
    for (size_t I = 0; I < PosCases.size(); ++I)
        EXPECT_EQ(Pos(PosCases[I].first, PosCases[I].second), HostPos[I])
            << Utf8(PosCases[I].first) << " in " << Utf8(PosCases[I].second);
    EXPECT_EQ(RunExtract(), HostExtract);

    EXPECT_EQ(Pos(Text, Text), 1);
    // "abd" first stands at offset 3, which counts as 4.
    EXPECT_EQ(Pos(L"abd", Text), 4);
    EXPECT_EQ(Pos(Text + L"x", Text), 0);
    // The comma inside the quotes does not split, the quotes stay in the item, and the blanks
    // after the separators are dropped.
    const auto Quoted = RunExtract()[1];
    EXPECT_EQ(Quoted.second, (std::vector<std::wstring>{L"one", L"\"two, three\"", L"four"}));
    // The empty piece between the two commas gives no item.
    EXPECT_EQ(RunExtract()[0].second, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}
