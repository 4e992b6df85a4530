// TPersistent, TStrings and TStringList of the stand-in run-time library, with the host's
// layouts (delphi/HostClasses.h) and virtual slots: sorted lists with binary search, the
// case-sensitivity option, the duplicates policy and delimited text.
#include "Rtl.h"

#include <windows.h>

#include <cstring>
#include <string>

using namespace rtl;
namespace S = tstrings_slot;

namespace {

const wchar_t kListIndexError[] = L"List index out of bounds (%d)";
const wchar_t kListCapacityError[] = L"List capacity out of bounds (%d)";
const wchar_t kDuplicateString[] = L"String list does not allow duplicates";
const wchar_t kSortedListError[] = L"Operation not allowed on sorted string list";

TStringListRec* SL(void* Self) { return static_cast<TStringListRec*>(Self); }
TStringsRec* ST(void* Self) { return static_cast<TStringsRec*>(Self); }

// Limit is exclusive. Access to an item passes Count; insertion passes Count + 1, so that an index
// equal to Count, meaning append, is accepted.
void CheckIndex(void* Self, int Index, int Limit)
{
    if (Index < 0 || Index >= Limit) RaiseFmtInt(EStringListErrorClass(), kListIndexError, Index);
}

// Asks the object through its slot instead of reading a field, so the TStrings methods also work
// for descendants that store their items differently.
int Count(void* Self) { return VCall<int(void*)>(Self, S::GetCount); }
int Compare(void* Self, const wchar_t* A, const wchar_t* B)
{
    return VCall<int(void*, const wchar_t*, const wchar_t*)>(Self, S::CompareStrings, A, B);
}
// Event holds a method pointer: the code address first, then the object it belongs to, which is
// passed as the handler's Self. A null code address means that no handler is set.
void CallEvent(void* const (&Event)[2], void* Sender)
{
    if (Event[0]) HostCall<void(void*, void*)>(Event[0], Event[1], Sender);
}

} // namespace

// ---- TPersistent ---------------------------------------------------------------------------------

// "Cannot assign a <Source> to a <Dest>" (EConvertError); a nil source reads "nil".
[[noreturn]] static void AssignError(void* Source, void* Dest)
{
    std::string_view Names[2] = {Source ? ClassView::Of(Source).Name() : "nil", ClassView::Of(Dest).Name()};
    wchar_t Buf[160];
    { // nothing with a destructor may be alive when we raise
        std::wstring Text = L"Cannot assign a ";
        Text.append(Names[0].begin(), Names[0].end());
        Text += L" to a ";
        Text.append(Names[1].begin(), Names[1].end());
        // At most 159 characters are copied, and the count returned is the place for the
        // terminator. Long class names are cut instead of running over the buffer, which outlives
        // the block so that Raise can use it.
        Buf[Text.copy(Buf, 159)] = 0;
    }
    Raise(EConvertErrorClass(), Buf);
}

// Reached when neither side knows how to copy: Assign hands the job to the source's AssignTo, and
// this default reports the pair with Self as the source.
HOST_REGISTER void TPersistent_AssignTo(void* Self, void* Dest) { AssignError(Self, Dest); }
HOST_REGISTER void TPersistent_DefineProperties(void*, void*) {}
HOST_REGISTER void TPersistent_Assign(void* Self, void* Source)
{
    // The roles are turned round: the source is asked to write itself into Self. A source class
    // can thus support a target that knows nothing about it.
    if (Source) return VCall<void(void*, void*)>(Source, S::AssignTo, Self);
    AssignError(nullptr, Self);
}

// ---- TStrings ------------------------------------------------------------------------------------

extern "C" HOST_REGISTER void SysTStringsBeginUpdate(void* Self)
{
    if (ST(Self)->UpdateCount++ == 0) VCall<void(void*, bool)>(Self, S::SetUpdateState, true);
}

extern "C" HOST_REGISTER void SysTStringsEndUpdate(void* Self)
{
    // The count is lowered before the call because SysTStringListChanged fires OnChange only at
    // zero. Pairs nest: Assign wraps AddStrings, which has its own pair, and just the outermost
    // end reports the change.
    if (--ST(Self)->UpdateCount == 0) VCall<void(void*, bool)>(Self, S::SetUpdateState, false);
}

HOST_REGISTER int TStrings_GetCapacity(void* Self) { return Count(Self); }
// These defaults let a descendant without object storage or a capacity of its own leave the slots
// alone. An object passed to AddObject on such a list is silently dropped, and reading it back
// gives null.
HOST_REGISTER void* TStrings_GetObject(void*, int) { return nullptr; }
HOST_REGISTER void TStrings_PutObject(void*, int, void*) {}
HOST_REGISTER void TStrings_SetCapacity(void*, int) {}
HOST_REGISTER void TStrings_SetUpdateState(void*, bool) {}

// Lines joined, each followed by the line break (CRLF unless set).
extern "C" HOST_REGISTER void SysTStringsGetTextStr(void* Self, wchar_t** Result)
{
    const wchar_t* Lb = ST(Self)->LineBreak ? ST(Self)->LineBreak : L"\r\n";
    // The default break is a plain literal and not a run-time string, so its length is given as 2
    // instead of being asked from UStrLen.
    int LbLen = ST(Self)->LineBreak ? UStrLen(Lb) : 2;
    int N = Count(Self);
    wchar_t* Item = nullptr;
    wchar_t* Text = nullptr;
    for (int i = 0; i < N; ++i) {
        VCall<void(void*, int, wchar_t**)>(Self, S::Get, i, &Item);
        int Old = UStrLen(Text), Len = UStrLen(Item);
        // Room is made for the item and its break together. The last line gets a break too: "a"
        // and "b" give "a", CRLF, "b", CRLF, six characters in all. Lengths count UTF-16 units,
        // hence the factor 2 in the copies.
        SysUStrSetLength(&Text, Old + Len + LbLen);
        if (Len) std::memcpy(Text + Old, Item, size_t(Len) * 2);
        std::memcpy(Text + Old + Len, Lb, size_t(LbLen) * 2);
    }
    UStrRelease(Item);
    // The old result is released only after the text is complete; the new string then passes to
    // the caller without another reference. An empty list yields null.
    UStrRelease(*Result);
    *Result = Text;
}

// Lines split at CR, LF or CRLF.
extern "C" HOST_REGISTER void SysTStringsSetTextStr(void* Self, const wchar_t* Value)
{
    SysTStringsBeginUpdate(Self);
    VCall<void(void*)>(Self, S::Clear);
    const wchar_t* P = Value;
    const wchar_t* End = Value + UStrLen(Value);
    wchar_t* Line = nullptr;
    // The test is made before each line, so a break at the very end adds no empty item: "a" CRLF
    // gives one item, while "a" CRLF CRLF "b" gives "a", an empty item and "b". A null Value just
    // clears the list.
    while (P && P < End) {
        const wchar_t* Start = P;
        while (P < End && *P != L'\r' && *P != L'\n') ++P;
        UStrFromChars(&Line, Start, int(P - Start));
        VCall<int(void*, const wchar_t*)>(Self, S::Add, Line);
        // The two tests in this order take CR, LF or CRLF as one break. LF followed by CR counts
        // as two, with an empty line between them.
        if (P < End && *P == L'\r') ++P;
        if (P < End && *P == L'\n') ++P;
    }
    UStrRelease(Line);
    SysTStringsEndUpdate(Self);
}

extern "C" HOST_REGISTER void SysTStringsPut(void* Self, int Index, const wchar_t* Value)
{
    // The object has to be fetched before Delete, since afterwards Index refers to the next item.
    // Replacing is done as delete and insert, so a descendant needs no Put of its own.
    void* Obj = VCall<void*(void*, int)>(Self, S::GetObj, Index);
    VCall<void(void*, int)>(Self, S::Delete, Index);
    HostCall<void(void*, int, const wchar_t*, void*)>(Virtual(Self, 4 * S::InsertObject), Self, Index, Value, Obj);
}

extern "C" HOST_REGISTER int SysTStringsCompareStrings(void*, const wchar_t* A, const wchar_t* B)
{
    // CompareStringW returns 1, 2 or 3 for less, equal or greater; taking off 2 gives -1, 0 or 1.
    // If it fails it returns 0, which comes out as -2 and reads as less. A null string is compared
    // as an empty one.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, A ? A : L"", UStrLen(A), B ? B : L"", UStrLen(B)) - 2;
}

extern "C" HOST_REGISTER int SysTStringsAdd(void* Self, const wchar_t* Value)
{
    // The count before the insertion is the index of the new last item, which is also the result.
    int At = Count(Self);
    VCall<void(void*, int, const wchar_t*)>(Self, S::Insert, At, Value);
    return At;
}

extern "C" HOST_REGISTER int SysTStringsAddObject(void* Self, const wchar_t* Value, void* Obj)
{
    // The index comes from Add and is not assumed to be the last one, because an overriding Add
    // may place the item elsewhere.
    int At = VCall<int(void*, const wchar_t*)>(Self, S::Add, Value);
    VCall<void(void*, int, void*)>(Self, S::PutObject, At, Obj);
    return At;
}

extern "C" HOST_REGISTER void SysTStringsAddStrings(void* Self, void* Source)
{
    SysTStringsBeginUpdate(Self);
    wchar_t* Item = nullptr;
    // The number of items is fixed before the loop. Adding an unsorted list of 3 to itself
    // therefore ends with 6 items instead of chasing its own growing end.
    int N = Count(Source);
    for (int i = 0; i < N; ++i) {
        VCall<void(void*, int, wchar_t**)>(Source, S::Get, i, &Item);
        void* Obj = VCall<void*(void*, int)>(Source, S::GetObj, i);
        // Goes through the target's AddObject slot, so a sorted target places each item itself and
        // applies its duplicates policy.
        VCall<int(void*, const wchar_t*, void*)>(Self, S::AddObject, Item, Obj);
    }
    UStrRelease(Item);
    SysTStringsEndUpdate(Self);
}

// Declared ahead because the class table it returns is defined after the methods.
extern "C" HOST_REGISTER void* SysTStringsClassRef();

HOST_REGISTER void TStrings_Assign(void* Self, void* Source)
{
    // A TStrings source is copied item by item with its objects; the delimiter, quote and line
    // break settings of Self are not touched. Other sources, and null, take the TPersistent route.
    if (Source && ClassView::Of(Source).InheritsFrom(SysTStringsClassRef())) {
        SysTStringsBeginUpdate(Self);
        VCall<void(void*)>(Self, S::Clear);
        SysTStringsAddStrings(Self, Source);
        SysTStringsEndUpdate(Self);
        return;
    }
    TPersistent_Assign(Self, Source);
}

extern "C" HOST_REGISTER void SysTStringsExchange(void* Self, int A, int B)
{
    wchar_t *Sa = nullptr, *Sb = nullptr;
    SysTStringsBeginUpdate(Self);
    // Both strings and both objects are read before anything is written, because the first Put
    // overwrites what the second one needs.
    VCall<void(void*, int, wchar_t**)>(Self, S::Get, A, &Sa);
    VCall<void(void*, int, wchar_t**)>(Self, S::Get, B, &Sb);
    void* Oa = VCall<void*(void*, int)>(Self, S::GetObj, A);
    void* Ob = VCall<void*(void*, int)>(Self, S::GetObj, B);
    VCall<void(void*, int, const wchar_t*)>(Self, S::Put, A, Sb);
    // Put keeps the object that was at the index, so the object has to be exchanged in a step of
    // its own.
    VCall<void(void*, int, void*)>(Self, S::PutObject, A, Ob);
    VCall<void(void*, int, const wchar_t*)>(Self, S::Put, B, Sa);
    VCall<void(void*, int, void*)>(Self, S::PutObject, B, Oa);
    UStrRelease(Sa);
    UStrRelease(Sb);
    SysTStringsEndUpdate(Self);
}

// First index whose string compares equal by the list's CompareStrings, -1 if none.
extern "C" HOST_REGISTER int SysTStringsIndexOf(void* Self, const wchar_t* Value)
{
    wchar_t* Item = nullptr;
    int Found = -1, N = Count(Self);
    for (int i = 0; i < N && Found < 0; ++i) {
        VCall<void(void*, int, wchar_t**)>(Self, S::Get, i, &Item);
        // Equality is whatever the CompareStrings slot says, so an override of it also changes
        // what this search finds.
        if (Compare(Self, Item, Value) == 0) Found = i;
    }
    UStrRelease(Item);
    return Found;
}

// First index whose name (text before the name-value separator) equals Name.
extern "C" HOST_REGISTER int SysTStringsIndexOfName(void* Self, const wchar_t* Name)
{
    wchar_t Sep = ST(Self)->NameValueSeparator ? ST(Self)->NameValueSeparator : L'=';
    wchar_t *Item = nullptr, *Part = nullptr;
    int Found = -1, N = Count(Self);
    for (int i = 0; i < N && Found < 0; ++i) {
        VCall<void(void*, int, wchar_t**)>(Self, S::Get, i, &Item);
        int Len = UStrLen(Item), P = 0;
        while (P < Len && Item[P] != Sep) ++P;
        // An item without the separator has no name and is skipped, even if its whole text equals
        // Name. The first separator counts: "Key=1=2" has the name "Key", and "=x" has an empty
        // name that matches an empty or null Name.
        if (P == Len) continue;
        UStrFromChars(&Part, Item, P);
        if (Compare(Self, Part, Name) == 0) Found = i;
    }
    UStrRelease(Item);
    UStrRelease(Part);
    return Found;
}

// Compares object pointers, not contents. Looking for null finds the first item without an object.
extern "C" HOST_REGISTER int SysTStringsIndexOfObject(void* Self, void* Obj)
{
    int N = Count(Self);
    for (int i = 0; i < N; ++i)
        if (VCall<void*(void*, int)>(Self, S::GetObj, i) == Obj) return i;
    return -1;
}

static void TStrings_InsertObjectImpl(void* Self, int Index, const wchar_t* Value, void* Obj)
{
    // The item must exist before PutObject can address it. This default relies on Insert, whereas
    // TStringList's Insert relies on InsertObject; a descendant has to supply one of the two
    // itself, or they would call each other without end.
    VCall<void(void*, int, const wchar_t*)>(Self, S::Insert, Index, Value);
    VCall<void(void*, int, void*)>(Self, S::PutObject, Index, Obj);
}

extern "C" HOST_REGISTER void SysTStringsMove(void* Self, int Cur, int New)
{
    if (Cur == New) return;
    SysTStringsBeginUpdate(Self);
    wchar_t* Item = nullptr;
    VCall<void(void*, int, wchar_t**)>(Self, S::Get, Cur, &Item);
    void* Obj = VCall<void*(void*, int)>(Self, S::GetObj, Cur);
    VCall<void(void*, int)>(Self, S::Delete, Cur);
    // New is the index after the removal. Moving 0 to 2 in a, b, c, d first leaves b, c, d and
    // then gives b, c, a, d, so the item does end up at index 2.
    HostCall<void(void*, int, const wchar_t*, void*)>(Virtual(Self, 4 * S::InsertObject), Self, New, Item, Obj);
    UStrRelease(Item);
    SysTStringsEndUpdate(Self);
}

// Quoted item starting at P (P at the quote): doubled quotes stand for one; ends after the
// closing quote or at the end of the text.
static const wchar_t* ExtractQuoted(const wchar_t* P, const wchar_t* End, wchar_t Quote, wchar_t** Out)
{
    ++P;
    wchar_t* Buf = nullptr;
    // The result cannot be longer than the rest of the input, so one allocation is enough. The
    // extra character keeps the length above zero when the quote is the last character of the
    // text.
    SysUStrSetLength(&Buf, int(End - P) + 1);
    int n = 0;
    while (P < End) {
        if (*P == Quote) {
            // Must be tested before the quote is taken as the closing one. For "a""b",c the item
            // becomes a"b and the returned pointer stands at the comma.
            if (P + 1 < End && P[1] == Quote) {
                Buf[n++] = Quote;
                P += 2;
                continue;
            }
            ++P;
            break;
        }
        Buf[n++] = *P++;
    }
    UStrFromChars(Out, Buf, n);
    UStrRelease(Buf);
    return P;
}

// DelimitedText := Value. Non-strict mode: blanks and control characters also separate items
// and are dropped; a quoted item is one item without its quotes. A delimiter at the very end
// adds an empty item.
extern "C" HOST_REGISTER void SysTStringsSetDelimitedText(void* Self, const wchar_t* Value)
{
    TStringsRec* R = ST(Self);
    const bool Strict = R->StrictDelimiter;
    const wchar_t Delim = R->Delimiter ? R->Delimiter : L',';
    const wchar_t Quote = R->QuoteChar ? R->QuoteChar : L'"';
    // Leaves out the null character, which ends the parsing in the main loop instead of being
    // skipped.
    auto Blank = [](wchar_t C) { return C >= 1 && C <= L' '; };
    SysTStringsBeginUpdate(Self);
    VCall<void(void*)>(Self, S::Clear);
    const wchar_t* P = Value;
    const wchar_t* End = Value + UStrLen(Value);
    wchar_t* Item = nullptr;
    if (P) {
        if (!Strict)
            while (P < End && Blank(*P)) ++P;
        // Non-strict, the text a, b,"c d", gives a, b, c d and a final empty item. Strict, a, b
        // gives "a" and " b" with its blank kept. Two delimiters in a row give an empty item in
        // both modes, because the scan below stops at once on the second one.
        while (P < End && *P) {
            if (*P == Quote) {
                P = ExtractQuoted(P, End, Quote, &Item);
            } else {
                const wchar_t* Start = P;
                while (P < End && *P && (Strict || *P > L' ') && *P != Delim) ++P;
                UStrFromChars(&Item, Start, int(P - Start));
            }
            VCall<int(void*, const wchar_t*)>(Self, S::Add, Item);
            // Drops blanks between an item and its delimiter. If no delimiter follows, the blank
            // itself was the separator: a b becomes two items.
            if (!Strict)
                while (P < End && Blank(*P)) ++P;
            if (P < End && *P == Delim) {
                // The main loop would end after this delimiter, so the empty item behind it has to
                // be added here.
                if (P + 1 == End) VCall<int(void*, const wchar_t*)>(Self, S::Add, nullptr);
                // The first step passes the delimiter itself in both modes; further steps pass
                // blanks and are taken only when not strict.
                do ++P;
                while (!Strict && P < End && Blank(*P));
            }
        }
    }
    UStrRelease(Item);
    SysTStringsEndUpdate(Self);
}

extern "C" HOST_REGISTER void SysTStringsDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    wchar_t* Lb = ST(Self)->LineBreak;
    // The field is cleared before the release, so the object never holds a reference that has
    // already been given up.
    ST(Self)->LineBreak = nullptr;
    UStrRelease(Lb);
    EndDestroy(Self, Outermost);
}

// ---- TStringList ---------------------------------------------------------------------------------

extern "C" HOST_REGISTER void SysTStringListChanged(void* Self)
{
    // Silent while an update is open; EndUpdate brings the count to zero and then reports once for
    // all changes made in between.
    if (SL(Self)->UpdateCount == 0) CallEvent(SL(Self)->OnChange, Self);
}
extern "C" HOST_REGISTER void SysTStringListChanging(void* Self)
{
    if (SL(Self)->UpdateCount == 0) CallEvent(SL(Self)->OnChanging, Self);
}
// Called through the slot, so a descendant that overrides Changed or Changing hears of each edit
// made by the methods below.
static void Changed(void* Self) { VCall<void(void*)>(Self, S::Changed); }
static void Changing(void* Self) { VCall<void(void*)>(Self, S::Changing); }

static volatile LONG StringListGetCalls = 0; // StandInStringListGetCalls
extern "C" __declspec(dllexport) LONG StandInStringListGetCalls() { return StringListGetCalls; }
extern "C" __declspec(dllexport) void StandInResetStringListGetCalls() { StringListGetCalls = 0; }

extern "C" HOST_REGISTER void SysTStringListGet(void* Self, int Index, wchar_t** Result)
{
    // Counted before the index check, so calls that raise are included. Find and the sort read the
    // array directly and add nothing, while IndexOf on an unsorted list adds one for each item it
    // looks at.
    InterlockedIncrement(&StringListGetCalls);
    CheckIndex(Self, Index, SL(Self)->Count);
    UStrSet(Result, SL(Self)->List[Index].String);
}
extern "C" HOST_REGISTER int SysTStringListGetCapacity(void* Self) { return SL(Self)->Capacity; }
extern "C" HOST_REGISTER int SysTStringListGetCount(void* Self) { return SL(Self)->Count; }
extern "C" HOST_REGISTER void* SysTStringListGetObject(void* Self, int Index)
{
    CheckIndex(Self, Index, SL(Self)->Count);
    return SL(Self)->List[Index].Object;
}

extern "C" HOST_REGISTER void SysTStringListSetCapacity(void* Self, int NewCapacity)
{
    TStringListRec* R = SL(Self);
    // Capacity may not drop below Count, which is why Clear zeroes Count first. The upper limit is
    // 134217727 / 8 = 16777215 items and keeps the byte count passed on below within an int.
    if (NewCapacity < R->Count || NewCapacity > 0x7FFFFFF / 8)
        RaiseFmtInt(EStringListErrorClass(), kListCapacityError, NewCapacity);
    void* P = R->List;
    SysReallocMem(&P, NewCapacity * int(sizeof(TStringItem)));
    R->List = static_cast<TStringItem*>(P);
    R->Capacity = NewCapacity;
}

extern "C" HOST_REGISTER void SysTStringListPut(void* Self, int Index, const wchar_t* Value)
{
    // Replacing a string in place could break the order that Find depends on. Both checks come
    // before Changing, so a refused call fires no event. Unlike the TStrings default, the item
    // stays where it is and keeps its object.
    if (SL(Self)->Sorted) Raise(EStringListErrorClass(), kSortedListError);
    CheckIndex(Self, Index, SL(Self)->Count);
    Changing(Self);
    UStrSet(&SL(Self)->List[Index].String, Value);
    Changed(Self);
}

extern "C" HOST_REGISTER void SysTStringListPutObject(void* Self, int Index, void* Obj)
{
    CheckIndex(Self, Index, SL(Self)->Count);
    Changing(Self);
    // Allowed on a sorted list, since objects play no part in the order. The object that was there
    // is overwritten and not freed.
    SL(Self)->List[Index].Object = Obj;
    Changed(Self);
}

extern "C" HOST_REGISTER void SysTStringListSetUpdateState(void* Self, bool Updating)
{
    if (Updating)
        SysTStringListChanging(Self);
    else
        SysTStringListChanged(Self);
}

// CompareStringW with the user locale, ignoring case unless the list is case sensitive.
extern "C" HOST_REGISTER int SysTStringListCompareStrings(void* Self, const wchar_t* A, const wchar_t* B)
{
    // Find, the sort and IndexOf all compare through this slot, which keeps order and equality in
    // agreement. A change of CaseSensitive can change the order, so its setter sorts again.
    DWORD Flags = SL(Self)->CaseSensitive ? 0 : NORM_IGNORECASE;
    return CompareStringW(LOCALE_USER_DEFAULT, Flags, A ? A : L"", UStrLen(A), B ? B : L"", UStrLen(B)) - 2;
}

// Binary search for S in a sorted list: true when found; Index is its position (the first
// equal one unless duplicates are accepted) or where it would be inserted.
extern "C" HOST_REGISTER bool SysTStringListFind(void* Self, const wchar_t* Value, int* Index)
{
    TStringListRec* R = SL(Self);
    bool Result = false;
    int L = 0, H = R->Count - 1;
    while (L <= H) {
        int I = (L + H) >> 1;
        int C = Compare(Self, R->List[I].String, Value);
        if (C < 0) {
            L = I + 1;
        } else {
            H = I - 1;
            if (C == 0) {
                Result = true;
                if (R->Duplicates != TDuplicates::Accept) L = I;
            }
        }
    }
    *Index = L;
    return Result;
}

// Checks neither the index nor the order; AddObject and InsertObject do that before they call the
// slot.
static void InsertItemImpl(void* Self, int Index, const wchar_t* Value, void* Obj)
{
    Changing(Self);
    TStringListRec* R = SL(Self);
    if (R->Count == R->Capacity) {
        int Cap = R->Capacity;
        // From an empty list the capacity goes 0, 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps
        // first, then a quarter more each time, so large lists are reallocated less often.
        SysTStringListSetCapacity(Self, Cap + (Cap > 64 ? Cap / 4 : Cap > 8 ? 16 : 4));
    }
    if (Index < R->Count)
        std::memmove(R->List + Index + 1, R->List + Index, size_t(R->Count - Index) * sizeof(TStringItem));
    // After the shift this place still holds a copy of the pointer now owned by the next item, or
    // leftover bytes at the end of the array. It must be null before UStrSet, which would
    // otherwise release a string that is not its own.
    R->List[Index].String = nullptr;
    R->List[Index].Object = Obj;
    UStrSet(&R->List[Index].String, Value);
    ++R->Count;
    Changed(Self);
}
static void InsertItemVirtual(void* Self, int Index, const wchar_t* Value, void* Obj)
{
    HostCall<void(void*, int, const wchar_t*, void*)>(Virtual(Self, 4 * S::InsertItem), Self, Index, Value, Obj);
}

extern "C" HOST_REGISTER int SysTStringListAddObject(void* Self, const wchar_t* Value, void* Obj)
{
    TStringListRec* R = SL(Self);
    // The end of the list is the default place. On a sorted list Find overwrites it with the
    // insertion point, even when it returns false. An unsorted list never gets to the duplicates
    // policy.
    int At = R->Count;
    if (R->Sorted && VCall<bool(void*, const wchar_t*, int*)>(Self, S::Find, Value, &At)) {
        switch (R->Duplicates) {
        // The index of the item already present is returned. Obj is neither stored nor freed, so
        // it remains the caller's.
        case TDuplicates::Ignore: return At;
        case TDuplicates::Error: Raise(EStringListErrorClass(), kDuplicateString);
        // Find returned the first equal item, so the new one goes in front of its equals.
        case TDuplicates::Accept: break;
        }
    }
    InsertItemVirtual(Self, At, Value, Obj);
    return At;
}

extern "C" HOST_REGISTER int SysTStringListAdd(void* Self, const wchar_t* Value)
{
    // Add leads to AddObject here, while in TStrings AddObject leads to Add. TStringList therefore
    // has to replace both slots; with one of them inherited the calls would go round in circles.
    return VCall<int(void*, const wchar_t*, void*)>(Self, S::AddObject, Value, nullptr);
}

// Works on From up to but not including To, and touches neither Count nor the array's size;
// closing the gap or dropping the array is left to the caller. Objects are freed just when the
// list owns them.
static void FinalizeItems(TStringListRec* R, int From, int To)
{
    for (int i = From; i < To; ++i) {
        wchar_t* Str = R->List[i].String;
        R->List[i].String = nullptr;
        UStrRelease(Str);
        if (R->OwnsObjects) Free(R->List[i].Object);
    }
}

extern "C" HOST_REGISTER void SysTStringListClear(void* Self)
{
    TStringListRec* R = SL(Self);
    // An empty list fires no events and keeps any spare capacity it has.
    if (R->Count == 0) return;
    Changing(Self);
    int N = R->Count;
    // Count goes to zero before the items are released, so code run by an owned object's
    // destructor sees an empty list. SetCapacity(0) below would also raise if Count were still
    // above zero.
    R->Count = 0;
    FinalizeItems(R, 0, N);
    SysTStringListSetCapacity(Self, 0);
    Changed(Self);
}

extern "C" HOST_REGISTER void SysTStringListDelete(void* Self, int Index)
{
    TStringListRec* R = SL(Self);
    CheckIndex(Self, Index, R->Count);
    Changing(Self);
    FinalizeItems(R, Index, Index + 1);
    --R->Count;
    // Closes the gap by moving whole records; deleting index 1 of 4 moves two. The place after the
    // new end keeps a stale copy, which is why insertion nulls its slot before use.
    if (Index < R->Count)
        std::memmove(R->List + Index, R->List + Index + 1, size_t(R->Count - Index) * sizeof(TStringItem));
    Changed(Self);
}

extern "C" HOST_REGISTER void SysTStringListExchange(void* Self, int A, int B)
{
    TStringListRec* R = SL(Self);
    CheckIndex(Self, A, R->Count);
    CheckIndex(Self, B, R->Count);
    Changing(Self);
    // Whole records are swapped as plain bytes. Each string simply changes its place, so no
    // reference count needs adjusting, and the objects travel along.
    TStringItem T = R->List[A];
    R->List[A] = R->List[B];
    R->List[B] = T;
    Changed(Self);
}

extern "C" HOST_REGISTER int SysTStringListIndexOf(void* Self, const wchar_t* Value)
{
    // Unsorted lists are searched from the front, sorted ones by halving through the Find slot. At
    // needs no starting value, because Find sets it whether or not there is a match.
    if (!SL(Self)->Sorted) return SysTStringsIndexOf(Self, Value);
    int At;
    return VCall<bool(void*, const wchar_t*, int*)>(Self, S::Find, Value, &At) ? At : -1;
}

extern "C" HOST_REGISTER void SysTStringListInsert(void* Self, int Index, const wchar_t* Value)
{
    HostCall<void(void*, int, const wchar_t*, void*)>(Virtual(Self, 4 * S::InsertObject), Self, Index, Value,
                                                      nullptr);
}

// Four arguments: the first three travel in registers and Obj on the stack, where stdcall makes
// this function remove it.
extern "C" void __attribute__((regparm(3), stdcall))
SysTStringListInsertObject(void* Self, int Index, const wchar_t* Value, void* Obj)
{
    // A caller may not pick a position in a sorted list. AddObject is the way in there, and it
    // calls the InsertItem slot directly, so this check does not stand in its way.
    if (SL(Self)->Sorted) Raise(EStringListErrorClass(), kSortedListError);
    CheckIndex(Self, Index, SL(Self)->Count + 1);
    InsertItemVirtual(Self, Index, Value, Obj);
}

// Sorts with the register-convention compare function Cmp(List, Index1, Index2).
static void QuickSort(void* Self, int L, int R, const void* Cmp)
{
    TStringListRec* Rec = SL(Self);
    auto C = [&](int A, int B) { return HostCall<int(void*, int, int)>(Cmp, Self, A, B); };
    int I;
    do {
        I = L;
        int J = R, P = (L + R) >> 1;
        do {
            while (C(I, P) < 0) ++I;
            while (C(J, P) > 0) --J;
            if (I <= J) {
                if (I != J) {
                    TStringItem T = Rec->List[I];
                    Rec->List[I] = Rec->List[J];
                    Rec->List[J] = T;
                }
                // When the swap moves the pivot item, P follows it. In c, a, b the pivot a is at
                // 1; swapping 0 and 1 gives a, c, b and P becomes 0. Without this the rest of the
                // pass would compare with the wrong item.
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        // The left part is sorted by recursion, the right part by going round the outer loop with
        // L moved up to I.
        if (L < J) QuickSort(Self, L, J, Cmp);
        L = I;
    } while (I < R);
}

static HOST_REGISTER int CompareByIndex(void* Self, int A, int B)
{
    // Goes through the CompareStrings slot, so the sorted order is the one that Find will later
    // assume.
    return Compare(Self, SL(Self)->List[A].String, SL(Self)->List[B].String);
}

extern "C" HOST_REGISTER void SysTStringListCustomSort(void* Self, const void* Cmp)
{
    // A list marked as sorted is left alone without an error, since another order would break
    // Find. Callers that need a new order have to clear the flag first.
    if (SL(Self)->Sorted || SL(Self)->Count <= 1) return;
    Changing(Self);
    QuickSort(Self, 0, SL(Self)->Count - 1, Cmp);
    Changed(Self);
}

extern "C" HOST_REGISTER void SysTStringListSort(void* Self)
{
    VCall<void(void*, const void*)>(Self, S::CustomSort, RTL_PROC(CompareByIndex));
}

extern "C" HOST_REGISTER void SysTStringListSetSorted(void* Self, bool Value)
{
    if (SL(Self)->Sorted == Value) return;
    // Sorting comes before the flag is set, because CustomSort does nothing once Sorted is true.
    // Turning the flag off leaves the items in their present order. Equal strings already in the
    // list stay, whatever the duplicates policy.
    if (Value) VCall<void(void*)>(Self, S::Sort);
    SL(Self)->Sorted = Value;
}

extern "C" HOST_REGISTER void SysTStringListSetCaseSensitive(void* Self, bool Value)
{
    if (SL(Self)->CaseSensitive == Value) return;
    // The new setting has to be in place before the sort, since the comparison reads it.
    SL(Self)->CaseSensitive = Value;
    if (SL(Self)->Sorted) {
        // Both the early return in SetSorted and the check in CustomSort would skip the work while
        // the flag is still true.
        SL(Self)->Sorted = false;
        SysTStringListSetSorted(Self, true);
    }
}

extern "C" HOST_REGISTER void SysTStringListDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    TStringListRec* R = SL(Self);
    // Handlers are removed first, so nothing done during the teardown can call out with a
    // half-destroyed list as the sender.
    R->OnChange[0] = R->OnChange[1] = nullptr;
    R->OnChanging[0] = R->OnChanging[1] = nullptr;
    int N = R->Count;
    R->Count = 0;
    // The items are released directly and not through Clear, which would call the Changing and
    // Changed slots.
    FinalizeItems(R, 0, N);
    void* P = R->List;
    R->List = nullptr;
    R->Capacity = 0;
    FreeMem(P);
    // The inherited part releases the line break. It gets 0 because it is not the outermost
    // destructor; the caller's flag is used just by this function's own EndDestroy.
    SysTStringsDestroy(Self, 0);
    EndDestroy(Self, Outermost);
}

// TStringList.Create: the default delimiter, quote and name-value separator set.
extern "C" HOST_REGISTER void* SysTStringListCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    TStringsRec* R = ST(Self);
    // The delimited text and name searches fall back to these same three characters when a field
    // is zero, so clearing one of them does not switch the feature off.
    R->Delimiter = L',';
    R->QuoteChar = L'"';
    R->NameValueSeparator = L'=';
    R->Defined = 0x0F;
    EndCreate(Self, Alloc);
    return Self;
}

// ---- Class tables --------------------------------------------------------------------------------

RTL_CLASS(TPersistentVmt, 3, sizeof(TObjectRec), &TObjectVmtCell, "TPersistent");
RTL_CELL(TPersistentVmt);
RTL_EXPORT_CLASS(RtlVmt_TPersistent, TPersistentVmt);
RTL_CLASS(TStringsVmt, S::StringsCount, sizeof(TStringsRec), &TPersistentVmtCell, "TStrings");
RTL_CELL(TStringsVmt);
RTL_EXPORT_CLASS(RtlVmt_TStrings, TStringsVmt);
RTL_CLASS(TStringListVmt, S::StringListCount, sizeof(TStringListRec), &TStringsVmtCell, "TStringList");
RTL_EXPORT_CLASS(RtlVmt_TStringList, TStringListVmt);

extern "C" HOST_REGISTER void* SysTStringsClassRef() { return const_cast<void*>(TStringsVmt.Ref()); }

extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitStringListClasses()
{
    Inherit(TPersistentVmt, TObjectVmt);
    TPersistentVmt.Slots[S::AssignTo] = RTL_PROC(TPersistent_AssignTo);
    TPersistentVmt.Slots[S::DefineProperties] = RTL_PROC(TPersistent_DefineProperties);
    TPersistentVmt.Slots[S::Assign] = RTL_PROC(TPersistent_Assign);

    auto& T = TStringsVmt;
    Inherit(T, TPersistentVmt);
    // Has to run before the entries below, or it would wipe them out. Get, GetCount, Clear, Delete
    // and Insert get no entry in this table and stay abstract: a concrete list must supply them,
    // as the other methods are built on them.
    for (int i = 3; i < S::StringsCount; ++i) T.Slots[i] = kAbstract; // abstract or not provided
    T.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTStringsDestroy);
    T.Slots[S::Assign] = RTL_PROC(TStrings_Assign);
    T.Slots[S::GetCapacity] = RTL_PROC(TStrings_GetCapacity);
    T.Slots[S::GetObj] = RTL_PROC(TStrings_GetObject);
    T.Slots[S::GetTextStr] = RTL_PROC(SysTStringsGetTextStr);
    T.Slots[S::Put] = RTL_PROC(SysTStringsPut);
    T.Slots[S::PutObject] = RTL_PROC(TStrings_PutObject);
    T.Slots[S::SetCapacity] = RTL_PROC(TStrings_SetCapacity);
    T.Slots[S::SetTextStr] = RTL_PROC(SysTStringsSetTextStr);
    T.Slots[S::SetUpdateState] = RTL_PROC(TStrings_SetUpdateState);
    T.Slots[S::CompareStrings] = RTL_PROC(SysTStringsCompareStrings);
    T.Slots[S::Add] = RTL_PROC(SysTStringsAdd);
    T.Slots[S::AddObject] = RTL_PROC(SysTStringsAddObject);
    T.Slots[S::AddStrings] = RTL_PROC(SysTStringsAddStrings);
    T.Slots[S::Exchange] = RTL_PROC(SysTStringsExchange);
    T.Slots[S::IndexOf] = RTL_PROC(SysTStringsIndexOf);
    T.Slots[S::IndexOfName] = RTL_PROC(SysTStringsIndexOfName);
    T.Slots[S::IndexOfObject] = RTL_PROC(SysTStringsIndexOfObject);
    T.Slots[S::InsertObject] = RegisterEntry<&TStrings_InsertObjectImpl>();
    T.Slots[S::Move] = RTL_PROC(SysTStringsMove);

    auto& L = TStringListVmt;
    // Slots not set below keep the TStrings versions, among them Assign, AddStrings, GetTextStr,
    // SetTextStr, IndexOfName and Move. They reach the items through the slots, so they work on
    // this class's array unchanged.
    Inherit(L, T);
    L.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTStringListDestroy);
    L.Slots[S::Get] = RTL_PROC(SysTStringListGet);
    L.Slots[S::GetCapacity] = RTL_PROC(SysTStringListGetCapacity);
    L.Slots[S::GetCount] = RTL_PROC(SysTStringListGetCount);
    L.Slots[S::GetObj] = RTL_PROC(SysTStringListGetObject);
    L.Slots[S::Put] = RTL_PROC(SysTStringListPut);
    L.Slots[S::PutObject] = RTL_PROC(SysTStringListPutObject);
    L.Slots[S::SetCapacity] = RTL_PROC(SysTStringListSetCapacity);
    L.Slots[S::SetUpdateState] = RTL_PROC(SysTStringListSetUpdateState);
    L.Slots[S::CompareStrings] = RTL_PROC(SysTStringListCompareStrings);
    L.Slots[S::Add] = RTL_PROC(SysTStringListAdd);
    L.Slots[S::AddObject] = RTL_PROC(SysTStringListAddObject);
    L.Slots[S::Clear] = RTL_PROC(SysTStringListClear);
    L.Slots[S::Delete] = RTL_PROC(SysTStringListDelete);
    L.Slots[S::Exchange] = RTL_PROC(SysTStringListExchange);
    L.Slots[S::IndexOf] = RTL_PROC(SysTStringListIndexOf);
    L.Slots[S::Insert] = RTL_PROC(SysTStringListInsert);
    L.Slots[S::InsertObject] = RTL_PROC(SysTStringListInsertObject);
    L.Slots[S::Changed] = RTL_PROC(SysTStringListChanged);
    L.Slots[S::Changing] = RTL_PROC(SysTStringListChanging);
    L.Slots[S::InsertItem] = RegisterEntry<&InsertItemImpl>();
    L.Slots[S::Find] = RTL_PROC(SysTStringListFind);
    L.Slots[S::Sort] = RTL_PROC(SysTStringListSort);
    L.Slots[S::CustomSort] = RTL_PROC(SysTStringListCustomSort);
}
