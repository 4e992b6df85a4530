// The stand-in run-time library's classes as host code uses them: sorted case-insensitive
// string lists with the duplicates policy, non-strict delimited text, list index errors, and
// memory streams driven through their class-table slots.
#include "LiveBlocks.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"

#include <string>
#include <vector>

namespace {

// Every list or stream a test creates has to be freed before the test ends, or the block count
// checked in TearDown will not match.
class RtlClasses : public LiveBlocksTest {
protected:
    // The duplicates policy is written straight into the record, before sorting is switched on.
    // The caller owns the list and frees it with Rtl_TObject_Free.
    void* NewList(bool Sorted, TDuplicates Dup = TDuplicates::Error)
    {
        void* L = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
        static_cast<TStringListRec*>(L)->Duplicates = Dup;
        if (Sorted) Rtl_TStringList_SetSorted(L, true);
        return L;
    }
    // S is reused as the result variable for each item, so the text is copied into a std::wstring
    // before the next Get overwrites it.
    static std::vector<std::wstring> Items(void* L)
    {
        std::vector<std::wstring> R;
        UnicodeString S;
        for (int i = 0; i < Rtl_TStringList_GetCount(L); ++i) {
            Rtl_TStringList_Get(L, i, S.Var());
            R.push_back(std::wstring(S.Str()));
        }
        return R;
    }
    // S gives up its reference on return, so an item stays valid only through the reference the
    // list itself holds. The result is the index the list reports.
    static int Add(void* L, const wchar_t* Text)
    {
        UnicodeString S(Text);
        return Rtl_TStringList_Add(L, S.Raw());
    }
};

using W = std::vector<std::wstring>;

} // namespace

TEST_F(RtlClasses, SortedListIgnoresCaseAndRefusesDuplicates)
{
    void* L = NewList(true);
    // Added out of order on purpose. Ignoring case gives c, D, I, while comparing character codes
    // would put both capitals before the small c.
    for (const wchar_t* S : {L"Debugger.PageLoop", L"compiler.FileSearchCache", L"IDE.Editor.UndoSpeed"}) Add(L, S);
    EXPECT_EQ(Items(L), (W{L"compiler.FileSearchCache", L"Debugger.PageLoop", L"IDE.Editor.UndoSpeed"}));

    UnicodeString Probe(L"debugger.pageloop");
    int At = -1;
    EXPECT_TRUE(Rtl_TStringList_Find(L, Probe.Raw(), &At));
    EXPECT_EQ(At, 1);
    EXPECT_EQ(Rtl_TStringList_IndexOf(L, Probe.Raw()), 1);
    UnicodeString Missing(L"Editor.X");
    // Find fills At even when it returns false: Editor.X belongs after Debugger.PageLoop at 1 and
    // before IDE.Editor.UndoSpeed, so At is 2. IndexOf reports the same miss as -1.
    EXPECT_FALSE(Rtl_TStringList_Find(L, Missing.Raw(), &At));
    EXPECT_EQ(At, 2); // where it would go
    EXPECT_EQ(Rtl_TStringList_IndexOf(L, Missing.Raw()), -1);

    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStringList_Add(L, Probe.Raw()); }, &E));
    EXPECT_EQ(E.ClassName(), "EStringListError");
    EXPECT_EQ(E.Message(), L"String list does not allow duplicates");
    E.Release();
    EXPECT_EQ(Rtl_TStringList_GetCount(L), 3); // nothing added

    // Case sensitive: the two spellings are different items.
    Rtl_TStringList_SetCaseSensitive(L, true);
    EXPECT_EQ(Rtl_TStringList_IndexOf(L, Probe.Raw()), -1);
    Add(L, L"debugger.pageloop");
    EXPECT_EQ(Rtl_TStringList_GetCount(L), 4);
    Rtl_TObject_Free(L);
}

TEST_F(RtlClasses, DuplicatesIgnoreAndAcceptAndUnsortedErrors)
{
    void* L = NewList(true, TDuplicates::Ignore);
    EXPECT_EQ(Add(L, L"b"), 0);
    // Goes in front of "b", which moves to index 1. That is why adding "B" next returns 1.
    EXPECT_EQ(Add(L, L"a"), 0);
    EXPECT_EQ(Add(L, L"B"), 1); // the existing one's index, nothing added
    EXPECT_EQ(Items(L), (W{L"a", L"b"}));
    // The policy applies to later additions even when it changes on a filled list, so "B" now
    // joins "a" and "b" as a third item.
    static_cast<TStringListRec*>(L)->Duplicates = TDuplicates::Accept;
    Add(L, L"B");
    EXPECT_EQ(Rtl_TStringList_GetCount(L), 3);

    // Inserting into a sorted list and reading past the end are the list's errors.
    THostException E;
    UnicodeString S(L"z");
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStringList_Insert(L, 0, S.Raw()); }, &E));
    EXPECT_EQ(E.Message(), L"Operation not allowed on sorted string list");
    E.Release();
    // Only indexes 0 to 2 exist. The error leaves the result variable alone, so S still holds "z"
    // afterwards.
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStringList_Get(L, 5, S.Var()); }, &E));
    EXPECT_EQ(E.ClassName(), "EStringListError");
    EXPECT_EQ(E.Message(), L"List index out of bounds (5)");
    E.Release();
    EXPECT_EQ(S.Str(), L"z");
    Rtl_TObject_Free(L);
}

TEST_F(RtlClasses, NonStrictDelimitedText)
{
    struct Case {
        const wchar_t* Text;
        W Expected;
    } Cases[] = {
        {L"a;b", {L"a", L"b"}},
        {L"  Compiler.A ; IDE.B  ", {L"Compiler.A", L"IDE.B"}},
        {L"a b;c", {L"a", L"b", L"c"}},        // blanks separate too
        {L"a\t\r\nb", {L"a", L"b"}},           // so do control characters
        {L"\"x y\";z", {L"x y", L"z"}},        // a quoted item is one item
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
        {L"a;", {L"a", L""}},                  // a trailing delimiter adds an empty item
        {L";;a", {L"", L"", L"a"}},
        {L"*", {L"*"}},
        {L"* ", {L"*"}},
        {L"", {}},
    };
    void* L = NewList(false);
    static_cast<TStringListRec*>(L)->Delimiter = L';';
    // All cases share one list, so each call must replace the previous items. The last case, an
    // empty text, has to leave none of them behind.
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "text [" << std::wstring(C.Text).size() << "]");
        UnicodeString T(C.Text);
        Rtl_TStrings_SetDelimitedText(L, T.Raw());
        EXPECT_EQ(Items(L), C.Expected);
    }
    // Strict: only the delimiter separates.
    static_cast<TStringListRec*>(L)->StrictDelimiter = true;
    UnicodeString T(L" a b;c");
    Rtl_TStrings_SetDelimitedText(L, T.Raw());
    // The leading blank and the blank inside the first item are both kept, unlike in the cases
    // above.
    EXPECT_EQ(Items(L), (W{L" a b", L"c"}));
    Rtl_TObject_Free(L);
}

TEST_F(RtlClasses, TextNamesAndReordering)
{
    void* L = NewList(false);
    // Mixes CR LF, a lone LF and a lone CR, each of which ends a line. Reading the text back
    // writes CR LF throughout, and also after the last line, which had no break here.
    UnicodeString Text(L"a=1\r\nB=2\nplain\rc=3");
    Rtl_TStrings_SetTextStr(L, Text.Raw());
    EXPECT_EQ(Items(L), (W{L"a=1", L"B=2", L"plain", L"c=3"}));
    UnicodeString Out;
    Rtl_TStrings_GetTextStr(L, Out.Var());
    EXPECT_EQ(Out.Str(), L"a=1\r\nB=2\r\nplain\r\nc=3\r\n");
    // A name is the part before the equals sign, compared without case, so "b" finds "B=2" at 1. A
    // line without the sign has no name: "plain" is not found, and the empty name does not match
    // it either.
    struct {
        const wchar_t* Name;
        int Index;
    } Names[] = {{L"b", 1}, {L"C", 3}, {L"plain", -1}, {L"a=1", -1}, {L"", -1}};
    for (auto& N : Names) {
        UnicodeString S(N.Name);
        EXPECT_EQ(Rtl_TStrings_IndexOfName(L, S.Raw()), N.Index) << "name [" << S.View().Utf8() << "]";
    }
    // The item is taken out first and then inserted, so it ends at index 3 and the three others
    // each move down by one.
    Rtl_TStrings_Move(L, 0, 3);
    EXPECT_EQ(Items(L), (W{L"B=2", L"plain", L"c=3", L"a=1"}));
    Rtl_TStringList_Exchange(L, 0, 1);
    EXPECT_EQ(Items(L), (W{L"plain", L"B=2", L"c=3", L"a=1"}));
    // Sorts once, ignoring case: comparing character codes would put "B=2" before "a=1".
    Rtl_TStringList_Sort(L);
    EXPECT_EQ(Items(L), (W{L"a=1", L"B=2", L"c=3", L"plain"}));
    Rtl_TObject_Free(L);
}

TEST_F(RtlClasses, ListIndexErrorsAndOwnedObjects)
{
    void* L = Rtl_TObject_Create(RtlClass::TList(), 1);
    // The stored pointers are just the numbers 1 to 100 and are never dereferenced. The value 50
    // therefore sits at index 49.
    for (int i = 0; i < 100; ++i) Rtl_TList_Add(L, reinterpret_cast<void*>(uintptr_t(i + 1)));
    EXPECT_EQ(static_cast<TListRec*>(L)->Count, 100);
    EXPECT_EQ(Rtl_TList_IndexOf(L, reinterpret_cast<void*>(50)), 49);
    THostException E;
    // The last valid index is 99, so this is the first one past the end.
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TList_Get(L, 100); }, &E));
    EXPECT_EQ(E.ClassName(), "EListError");
    EXPECT_EQ(E.Message(), L"List index out of bounds (100)");
    E.Release();
    // The caller's format takes the number at %d only; anything else stays as written.
    UnicodeString Fmt(L"Bad %s item %d (%x) 100%%");
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TList_Error(RtlClass::TList(), Fmt.Raw(), 42); }, &E));
    EXPECT_EQ(E.ClassName(), "EListError");
    EXPECT_EQ(E.Message(), L"Bad %s item 42 (%x) 100%");
    E.Release();
    Rtl_TObject_Free(L);

    // A string list that owns its objects frees them with itself.
    void* S = NewList(false);
    static_cast<TStringListRec*>(S)->OwnsObjects = true;
    UnicodeString Name(L"child");
    void* Child = Rtl_TObject_Create(RtlClass::TList(), 1);
    // The test never frees Child itself. The fixture's block count balances only if the owning
    // list does, and the Assign from Other below replaces this item before the list is freed.
    Rtl_TStringList_AddObject(S, Name.Raw(), Child);

    // Assign from another string list copies the items; from nil it is the assign error.
    void* Assign = ClassView::Of(S).VirtualMethod(tstrings_slot::Assign);
    EXPECT_FALSE(HostTryExcept([&] { HostCall<void(void*, void*)>(Assign, S, nullptr); }, &E));
    EXPECT_EQ(E.ClassName(), "EConvertError");
    EXPECT_EQ(E.Message(), L"Cannot assign a nil to a TStringList");
    E.Release();
    void* Other = NewList(false);
    Add(Other, L"x");
    Add(Other, L"y");
    // The items are copied, so Other is still ours and is freed separately.
    HostCall<void(void*, void*)>(Assign, S, Other);
    EXPECT_EQ(Items(S), (W{L"x", L"y"}));
    Rtl_TObject_Free(Other);
    Rtl_TObject_Free(S);
}

TEST_F(RtlClasses, MemoryStreamThroughItsSlots)
{
    void* M = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    std::vector<uint8_t> Data(10000);
    // The bytes run through all 256 values before repeating, since 7 is odd; for example, i = 37
    // gives 259, stored as 3. Misplaced data would therefore show up in the comparison.
    for (size_t i = 0; i < Data.size(); ++i) Data[i] = uint8_t(i * 7);
    Rtl_TStream_WriteBuffer(M, Data.data(), int(Data.size()));
    using namespace tstream_slot;
    auto Slot = [&](int I) { return ClassView::Of(M).VirtualMethod(I); };
    EXPECT_EQ(HostCall<int64_t(void*)>(Slot(GetSize), M), 10000);
    // Origin 2 counts from the end: 10000 - 100 = 9900.
    EXPECT_EQ((HostCall<int64_t(void*, int64_t, uint32_t)>(Slot(Seek64), M, int64_t(-100), 2u)), 9900);
    EXPECT_EQ(Rtl_TStream_GetPosition(M), 9900);
    // Origin 0 counts from the start. Without this rewind only 100 bytes would be left, too few
    // for the full read below.
    EXPECT_EQ(Rtl_TStream_Seek(M, 0, 0), 0);
    std::vector<uint8_t> Back(Data.size());
    Rtl_TStream_ReadBuffer(M, Back.data(), int(Back.size()));
    EXPECT_EQ(Back, Data);
    uint8_t One;
    THostException E;
    // The stream now stands at its end, so even a single byte cannot be delivered. ReadBuffer
    // raises instead of returning a short count.
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStream_ReadBuffer(M, &One, 1); }, &E));
    EXPECT_EQ(E.ClassName(), "EReadError");
    EXPECT_EQ(E.Message(), L"Stream read error");
    E.Release();
    // SetSize(Int64) by slot reaches TMemoryStream's SetSize(Longint).
    HostCall<void(void*, int64_t)>(Slot(SetSize64), M, int64_t(100));
    EXPECT_EQ(static_cast<TMemoryStreamRec*>(M)->Size, 100);
    Rtl_TObject_Free(M);
}

namespace {
int LastSeek;
// Records both arguments in one number: offset 7 with origin 1 gives 7 * 10 + 1 = 71. Only the low
// byte of Origin is counted. The offset is returned as the new position, though nothing moves.
int SeekOnly32(void* Self, int Offset, uint32_t Origin)
{
    LastSeek = Offset * 10 + int(Origin & 0xFF);
    return Offset;
}
} // namespace

TEST_F(RtlClasses, StreamSizeAndSeekFormsDefaultToEachOther)
{
    using namespace tstream_slot;
    // S is an instance of this class, so Seeking has to stay alive until S is freed at the end of
    // the test.
    TDerivedClass Seeking(RtlClass::TStream(), "TSeekingStream");
    Seeking.OverrideVirtual(Seek32, RegisterEntry<&SeekOnly32>());
    void* S = Rtl_TObject_Create(Seeking.Ref(), 1);
    auto Slot = [&](int I) { return ClassView::Of(S).VirtualMethod(I); };
    // Only the 32-bit form is overridden, so the 64-bit slot must pass the call on to it. The
    // result 7 and LastSeek 71 show that offset and origin both arrive intact.
    EXPECT_EQ((HostCall<int64_t(void*, int64_t, uint32_t)>(Slot(Seek64), S, int64_t(7), 1u)), 7);
    EXPECT_EQ(LastSeek, 71);
    // Neither SetSize form is overridden: the abstract error, not endless recursion.
    THostException E;
    // Enters through the 32-bit size, and the next check through the 64-bit slot, so the
    // forwarding has to stop whichever form is called first.
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStream_SetSize(S, 5); }, &E));
    EXPECT_EQ(E.Message(), L"Abstract Error");
    E.Release();
    EXPECT_FALSE(HostTryExcept([&] { HostCall<void(void*, int64_t)>(Slot(SetSize64), S, int64_t(5)); }, &E));
    EXPECT_EQ(E.Message(), L"Abstract Error");
    E.Release();
    Rtl_TObject_Free(S);
}
