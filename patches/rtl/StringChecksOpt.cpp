// "RTL.StringChecks": fourteen string routines of the run-time library without the compiler's
// per-parameter string checks and temporaries: comparisons straight through CompareStringW,
// case mapping on one copy, trimming by index, and string-list look-ups that walk the item array
// when the list's class uses TStringList's own Get, GetCount and CompareStrings. Permanent.
#include "patches/rtl/HostResult.h"
#include "patches/rtl/RtlPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstring>

using namespace hostresult;
namespace S = tstrings_slot;

namespace {

// Replaces string routines of the run-time library by writing a jump at each one's entry. Install
// resolves every export first, stores the TStringList slots and the separator getter, and only
// then commits all the jumps in one go. The comparison routines share CompareW, the case and trim
// routines share one worker per kind, and the two list searches pick between a direct walk and the
// list's own virtual methods. That choice depends on the slot values stored at install.
const wchar_t kPatchId[] = L"RTL.StringChecks";

// TStringList's Get, GetCount and CompareStrings slots, read at install.
const void* ListGet = nullptr;
const void* ListGetCount = nullptr;
const void* ListCompare = nullptr;
const void* GetNameValueSeparator = nullptr;

// CompareStringW returns 1, 2 or 3, which become -1, 0 and 1. Its failure value 0 becomes -2, so a
// failed comparison is not taken for equality.
int Mapped(int CompareResult) { return CompareResult - 2; }

int CompareW(const wchar_t* A, int La, const wchar_t* B, int Lb, DWORD Flags)
{
    return Mapped(CompareStringW(LOCALE_USER_DEFAULT, Flags, Chars(A), La, Chars(B), Lb));
}

// An object's first field points to its class's method table, and Index counts pointers from
// there.
const void* SlotOf(const void* Obj, int Index) { return static_cast<const void* const*>(*static_cast<const void* const*>(Obj))[Index]; }

// The item array can be walked directly: the list reads, counts and compares as TStringList does.
bool DirectWalk(void* List)
{
    // All three slots must match. A descendant that overrides just one of them, for example Get,
    // could return items that differ from the stored array, so it has to take the virtual path.
    return SlotOf(List, S::Get) == ListGet && SlotOf(List, S::GetCount) == ListGetCount &&
           SlotOf(List, S::CompareStrings) == ListCompare;
}

DWORD ListFlags(void* List) { return static_cast<TStringListRec*>(List)->CaseSensitive ? 0 : NORM_IGNORECASE; }

// ---- replacements ----------------------------------------------------------------------------------

HOST_REGISTER int ListCompareStrings(void* Self, const wchar_t* A, const wchar_t* B)
{
    return CompareW(A, Len(A), B, Len(B), ListFlags(Self));
}

HOST_REGISTER int StringsIndexOf(void* Self, const wchar_t* Value)
{
    if (DirectWalk(Self)) {
        auto* R = static_cast<TStringListRec*>(Self);
        const DWORD Flags = ListFlags(Self);
        // The sought value does not change during the walk, so its length is read once; each
        // item's length is read as it is reached.
        const int Lv = Len(Value);
        for (int I = 0; I < R->Count; ++I) {
            const wchar_t* Item = R->List[I].String;
            if (CompareW(Item, Len(Item), Value, Lv, Flags) == 0) return I;
        }
        return -1;
    }
    // Any other list: through its own Get, GetCount and CompareStrings.
    int Found = -1;
    // One host string variable receives every item. The cleanup block clears it even when one of
    // the list's virtual methods raises.
    wchar_t* Item = nullptr;
    HostTryFinally(
        [&] {
            const int N = HostCall<int(void*)>(SlotOf(Self, S::GetCount), Self);
            for (int I = 0; I < N && Found < 0; ++I) {
                HostCall<void(void*, int, wchar_t**)>(SlotOf(Self, S::Get), Self, I, &Item);
                if (HostCall<int(void*, const wchar_t*, const wchar_t*)>(SlotOf(Self, S::CompareStrings), Self, Item,
                                                                          Value) == 0)
                    Found = I;
            }
        },
        [&] { Rtl_UStrClr(&Item); });
    return Found;
}

// Returns the index of the first separator, or -1. An empty item may be a null pointer with length
// 0: the wmemchr branch tests for it, and the loop below never reads it.
int FindSeparator(const wchar_t* Item, int L, wchar_t Sep)
{
    if (Sep == L'=') {
        const void* P = Item ? std::wmemchr(Item, L'=', size_t(L)) : nullptr;
        return P ? int(static_cast<const wchar_t*>(P) - Item) : -1;
    }
    for (int I = 0; I < L; ++I)
        if (Item[I] == Sep) return I;
    return -1;
}

HOST_REGISTER int StringsIndexOfName(void* Self, const wchar_t* Name)
{
    const wchar_t Sep = HostCall<wchar_t(void*)>(GetNameValueSeparator, Self);
    if (DirectWalk(Self)) {
        auto* R = static_cast<TStringListRec*>(Self);
        const DWORD Flags = ListFlags(Self);
        const int Ln = Len(Name);
        for (int I = 0; I < R->Count; ++I) {
            const wchar_t* Item = R->List[I].String;
            int At = FindSeparator(Item, Len(Item), Sep);
            // For "color=red" At is 5 and only "color" is compared, without making a copy. At 0 is
            // accepted too, since an item that starts with the separator has an empty name.
            if (At >= 0 && CompareW(Item, At, Name, Ln, Flags) == 0) return I;
        }
        return -1;
    }
    int Found = -1;
    wchar_t *Item = nullptr, *Part = nullptr;
    HostTryFinally(
        [&] {
            const int N = HostCall<int(void*)>(SlotOf(Self, S::GetCount), Self);
            for (int I = 0; I < N && Found < 0; ++I) {
                HostCall<void(void*, int, wchar_t**)>(SlotOf(Self, S::Get), Self, I, &Item);
                int At = FindSeparator(Item, Len(Item), Sep);
                if (At < 0) continue;
                // The virtual CompareStrings takes a whole host string and no length, so here the
                // name part has to be copied out first.
                Copy(&Part, Item, At);
                if (HostCall<int(void*, const wchar_t*, const wchar_t*)>(SlotOf(Self, S::CompareStrings), Self, Part,
                                                                          Name) == 0)
                    Found = I;
            }
        },
        [&] {
            Rtl_UStrClr(&Item);
            Rtl_UStrClr(&Part);
        });
    return Found;
}

// The system call changes its buffer in place, so it works on a fresh copy and Src stays as it
// was. Result is touched last, after Src has been read in full.
void MapCase(const wchar_t* Src, wchar_t** Result, bool Upper)
{
    const int L = Len(Src);
    wchar_t* R = New(L);
    if (L) {
        std::memcpy(R, Src, size_t(L) * 2);
        if (Upper)
            CharUpperBuffW(R, DWORD(L));
        else
            CharLowerBuffW(R, DWORD(L));
    }
    Store(Result, R);
}
HOST_REGISTER void AnsiUpperCase(const wchar_t* Src, wchar_t** Result) { MapCase(Src, Result, true); }
HOST_REGISTER void AnsiLowerCase(const wchar_t* Src, wchar_t** Result) { MapCase(Src, Result, false); }

HOST_REGISTER int AnsiCompareStr(const wchar_t* A, const wchar_t* B) { return CompareW(A, Len(A), B, Len(B), 0); }
HOST_REGISTER bool AnsiSameStr(const wchar_t* A, const wchar_t* B) { return CompareW(A, Len(A), B, Len(B), 0) == 0; }
HOST_REGISTER int AnsiCompareText(const wchar_t* A, const wchar_t* B)
{
    return CompareW(A, Len(A), B, Len(B), NORM_IGNORECASE);
}
HOST_REGISTER bool AnsiSameText(const wchar_t* A, const wchar_t* B)
{
    return CompareW(A, Len(A), B, Len(B), NORM_IGNORECASE) == 0;
}

// Characters below 33, the space and the control characters, are trimmed. For "  ab " the length
// is 5, Lo stops at 2 and Hi at 4, so two characters are copied from index 2. In an all-blank
// string Lo and Hi meet and the result has length 0; the bounds test comes before each read, so an
// empty source is never read.
void TrimSpan(const wchar_t* Src, wchar_t** Result, bool Left, bool Right)
{
    int Lo = 0, Hi = Len(Src);
    if (Left)
        while (Lo < Hi && Src[Lo] < 33) ++Lo;
    if (Right)
        while (Hi > Lo && Src[Hi - 1] < 33) --Hi;
    // Nothing was trimmed, so the source is assigned as it is instead of being copied.
    if (Lo == 0 && Hi == Len(Src))
        Assign(Result, Src);
    else
        Copy(Result, Src + Lo, Hi - Lo);
}
HOST_REGISTER void Trim(const wchar_t* Src, wchar_t** Result) { TrimSpan(Src, Result, true, true); }
HOST_REGISTER void TrimLeft(const wchar_t* Src, wchar_t** Result) { TrimSpan(Src, Result, true, false); }
HOST_REGISTER void TrimRight(const wchar_t* Src, wchar_t** Result) { TrimSpan(Src, Result, false, true); }

// Changes only the 26 ASCII letters, by bit 32: 'a' is 97 and 97 ^ 32 is 65, 'A'; 65 | 32 is 97
// again. The range tests matter, because the same bit would turn other characters into different
// ones. Accented letters pass unchanged, unlike in MapCase.
void AsciiCase(const wchar_t* Src, wchar_t** Result, bool Upper)
{
    const int L = Len(Src);
    wchar_t* R = New(L);
    for (int I = 0; I < L; ++I) {
        wchar_t C = Src[I];
        if (Upper && C >= L'a' && C <= L'z') C ^= 32;
        if (!Upper && C >= L'A' && C <= L'Z') C |= 32;
        R[I] = C;
    }
    Store(Result, R);
}
HOST_REGISTER void UpperCase(const wchar_t* Src, wchar_t** Result) { AsciiCase(Src, Result, true); }
HOST_REGISTER void LowerCase(const wchar_t* Src, wchar_t** Result) { AsciiCase(Src, Result, false); }

// ---- targets ---------------------------------------------------------------------------------------

struct TRoutine {
    const char* Export;
    const void* Replacement;
};
// FindTargets and Install pair this table with TTargets::Entry by index, so an export and its
// replacement must stay in the same row.
const TRoutine kRoutines[] = {
    {rtlname::StringListCompareStrings, reinterpret_cast<const void*>(&ListCompareStrings)},
    {rtlname::StringsIndexOf, reinterpret_cast<const void*>(&StringsIndexOf)},
    {rtlname::StringsIndexOfName, reinterpret_cast<const void*>(&StringsIndexOfName)},
    {rtlname::AnsiUpperCase, reinterpret_cast<const void*>(&AnsiUpperCase)},
    {rtlname::AnsiLowerCase, reinterpret_cast<const void*>(&AnsiLowerCase)},
    {rtlname::AnsiCompareStr, reinterpret_cast<const void*>(&AnsiCompareStr)},
    {rtlname::AnsiSameStr, reinterpret_cast<const void*>(&AnsiSameStr)},
    {rtlname::AnsiCompareText, reinterpret_cast<const void*>(&AnsiCompareText)},
    {rtlname::AnsiSameText, reinterpret_cast<const void*>(&AnsiSameText)},
    {rtlname::Trim, reinterpret_cast<const void*>(&Trim)},
    {rtlname::TrimLeft, reinterpret_cast<const void*>(&TrimLeft)},
    {rtlname::TrimRight, reinterpret_cast<const void*>(&TrimRight)},
    {rtlname::UpperCase, reinterpret_cast<const void*>(&UpperCase)},
    {rtlname::LowerCase, reinterpret_cast<const void*>(&LowerCase)},
};
constexpr int kRoutineCount = sizeof kRoutines / sizeof kRoutines[0];
static_assert(kRoutineCount == 14);

struct TTargets {
    void* Entry[kRoutineCount];
    // The export's address is the class reference itself, so virtual slots can be read from it by
    // index.
    const void* const* ListClass; // TStringList's class reference
    const void* Separator;
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    HMODULE Rtl = Ctx.Need(Ctx.Module(rtlname::kRtl), rtlname::kRtl);
    if (!Rtl) return false;
    for (int I = 0; I < kRoutineCount; ++I)
        T.Entry[I] = Ctx.Need(Ctx.Export(rtlname::kRtl, kRoutines[I].Export), L"string routine export");
    T.ListClass = Ctx.Need(reinterpret_cast<const void* const*>(GetProcAddress(Rtl, "@Classes@TStringList@")),
                           L"TStringList class");
    T.Separator = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::StringsGetNameValueSeparator),
                           L"TStrings.GetNameValueSeparator");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    // The targets are dropped here; running the search is enough for Ctx to note what was missing.
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace StringChecksOpt {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Remove StringChecks for performance")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    // These must be set before the commit. Once the jumps are in place any caller can enter
    // StringsIndexOfName, which calls through GetNameValueSeparator without testing it.
    ListGet = T.ListClass[S::Get];
    ListGetCount = T.ListClass[S::GetCount];
    ListCompare = T.ListClass[S::CompareStrings];
    GetNameValueSeparator = T.Separator;
    TPatchWrites W;
    for (int I = 0; I < kRoutineCount; ++I) W.EntryJump(T.Entry[I], kRoutines[I].Replacement);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace StringChecksOpt
