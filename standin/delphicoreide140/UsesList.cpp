// delphicoreide140.bpl: the project's uses list (TUsesList) as the host has it before patching. A
// TList of uses entries whose field 16 holds a sorted TStringList from unit name to entry (made by
// the constructor in UsesList.S). Notify keeps that index in step: an added entry is AddObject'ed,
// an extracted or deleted one is searched with IndexOfObject and deleted, so clearing n entries
// costs n searches. InternalFindFileEntry finds the first entry of the name and walks the equal
// names with the rules the patch keeps (file names compared when equally long or through UNC
// expansion for network paths; with NameSuffices, a unit name equal by SameText).
//
// The class table is static data: its Clear slot holds the run-time library's TList.Clear
// (through the import), as the host's does, so the patch's slot check reads it in the file image.
//
// Workload exports: lists made through the constructor, adds, deletes, clear, look-ups, free;
// counters of IndexOfObject visits and look-ups.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"
#include "standin/kit/VmtImage.h"

#include <cstdint>
#include <cwchar>

STANDIN_COUNTER(UsesIndexVisits)
STANDIN_COUNTER(UsesLookups)

namespace ic = idecollections;

extern "C" {
const void* UsesListStringListClass = nullptr; // read by the constructor (mov eax, [cell])
void Basedelphiproject_TUsesList_Create();
void Basedelphiproject_TUsesList_Notify();
void Basedelphiproject_TUsesList_InternalFindFileEntry();
HOST_REGISTER void UsesListDestroy(void* Self, uint32_t Outermost) asm("_UsesListDestroy");
}

namespace {
const void* TListCell = nullptr; // the parent cell: the run-time library's TList
} // namespace

extern "C" TVmtImage<tlist_slot::Count> UsesListVmt;
TVmtImage<tlist_slot::Count> UsesListVmt = {
    {UsesListVmt.Slots, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &UsesListVmt.Name,
     int32_t(sizeof(TListRec) + 4), &TListCell, {}},
    {reinterpret_cast<const void*>(&Rtl_TList_Grow), reinterpret_cast<const void*>(&Basedelphiproject_TUsesList_Notify),
     reinterpret_cast<const void*>(&Rtl_TList_Clear)},
    TShortName("TUsesList")};
RTL_EXPORT_CLASS(DelphiVmt_TUsesList, UsesListVmt);

namespace {

struct TUsesListClass {
    TUsesListClass()
    {
        TListCell = RtlClass::TList();
        UsesListStringListClass = RtlClass::TStringList();
        InheritRoot(UsesListVmt, TListCell);
        UsesListVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(UsesListDestroy);
    }
} UsesListClass;

void*& Index(void* Self) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + ic::UsesListIndex); }
const wchar_t* UnitOf(void* Entry) { return static_cast<ic::TUsesEntry*>(Entry)->UnitName; }
const wchar_t* FileOf(void* Entry) { return static_cast<ic::TUsesEntry*>(Entry)->File.FileName; }
int Length(const wchar_t* S) { return S ? reinterpret_cast<const int32_t*>(S)[-1] : 0; }

bool FileNamesMatch(const wchar_t* A, const wchar_t* B)
{
    const int La = Length(A), Lb = Length(B);
    if (La >= 3 && Lb >= 3 && ((A[0] == L'\\' && A[1] == L'\\') || (B[0] == L'\\' && B[1] == L'\\'))) {
        wchar_t *Ea = nullptr, *Eb = nullptr;
        Rtl_ExpandUNCFileName(A, &Ea);
        Rtl_ExpandUNCFileName(B, &Eb);
        const bool Same = Rtl_SameFileName(Ea, Eb);
        Rtl_UStrClr(&Ea);
        Rtl_UStrClr(&Eb);
        return Same;
    }
    return La == Lb && Rtl_SameFileName(A, B);
}

} // namespace

extern "C" {

// The list's Clear (the RTL's, through the class), then its index.
HOST_REGISTER void UsesListDestroy(void* Self, uint32_t Outermost)
{
    HostCall<void(void*)>(ClassView::Of(Self).VirtualMethod(tlist_slot::Clear), Self);
    Rtl_TObject_Free(Index(Self));
    Index(Self) = nullptr;
    Rtl_TList_Destroy(Self, Outermost);
}

HOST_REGISTER void UsesListNotifyBody(void* Self, void* Item, uint32_t Action) asm("_UsesListNotifyBody");
HOST_REGISTER void UsesListNotifyBody(void* Self, void* Item, uint32_t Action)
{
    void* Names = Index(Self);
    if (Action == uint32_t(TListNotification::Added)) {
        Rtl_TStringList_AddObject(Names, UnitOf(Item), Item);
        return;
    }
    const int Count = Rtl_TStringList_GetCount(Names);
    for (int I = 0; I < Count; ++I) { // IndexOfObject
        StandInCount(UsesIndexVisits);
        if (Rtl_TStringList_GetObject(Names, I) == Item) {
            Rtl_TStringList_Delete(Names, I);
            return;
        }
    }
}
STANDIN_HOST_ENTRY(Basedelphiproject_TUsesList_Notify, "_UsesListNotifyBody")

__attribute__((regparm(3), stdcall)) void* UsesListFindBody(void* Self, const wchar_t* UnitName, const wchar_t* FileName,
                                                            bool NameSuffices) asm("_UsesListFindBody@16");
__attribute__((regparm(3), stdcall)) void* UsesListFindBody(void* Self, const wchar_t* UnitName, const wchar_t* FileName,
                                                            bool NameSuffices)
{
    StandInCount(UsesLookups);
    void* Names = Index(Self);
    int I = 0;
    if (!Rtl_TStringList_Find(Names, UnitName, &I)) return nullptr;
    const int Count = Rtl_TStringList_GetCount(Names);
    for (; I < Count; ++I) {
        void* E = Rtl_TStringList_GetObject(Names, I);
        if (!Rtl_AnsiSameText(UnitOf(E), UnitName)) break;
        if (FileNamesMatch(FileName, FileOf(E))) return E;
        if (NameSuffices && Rtl_SameText(UnitName, UnitOf(E))) return E;
    }
    return nullptr;
}
STANDIN_HOST_ENTRY(Basedelphiproject_TUsesList_InternalFindFileEntry, "_UsesListFindBody@16")

__declspec(dllexport) void* StandInUsesListNew()
{
    return HostCall<void*(const void*, uint32_t)>(reinterpret_cast<void*>(&Basedelphiproject_TUsesList_Create),
                                                  UsesListVmt.Ref(), 1u);
}

__declspec(dllexport) int StandInUsesListAdd(void* List, void* Entry) { return Rtl_TList_Add(List, Entry); }
__declspec(dllexport) void StandInUsesListDelete(void* List, int I) { Rtl_TList_Delete(List, I); }
__declspec(dllexport) int StandInUsesListRemove(void* List, void* Entry) { return Rtl_TList_Remove(List, Entry); }
__declspec(dllexport) int StandInUsesListCount(void* List) { return static_cast<TListRec*>(List)->Count; }
__declspec(dllexport) void* StandInUsesListIndex(void* List) { return Index(List); }
__declspec(dllexport) void StandInUsesListFree(void* List) { Rtl_TObject_Free(List); }

// The virtual Clear, as the host calls it.
__declspec(dllexport) void StandInUsesListClear(void* List)
{
    HostCall<void(void*)>(ClassView::Of(List).VirtualMethod(tlist_slot::Clear), List);
}

// InternalFindFileEntry through its export (a redirect of its entry is taken).
__declspec(dllexport) void* StandInUsesListFind(void* List, const wchar_t* UnitName, const wchar_t* FileName,
                                                bool NameSuffices)
{
    wchar_t *U = nullptr, *F = nullptr;
    if (UnitName) Rtl_UStrFromPWCharLen(&U, UnitName, static_cast<int>(wcslen(UnitName)));
    if (FileName) Rtl_UStrFromPWCharLen(&F, FileName, static_cast<int>(wcslen(FileName)));
    void* E = HostCall<void*(void*, const wchar_t*, const wchar_t*, bool)>(
        reinterpret_cast<void*>(&Basedelphiproject_TUsesList_InternalFindFileEntry), List, U, F, NameSuffices);
    Rtl_UStrClr(&U);
    Rtl_UStrClr(&F);
    return E;
}

} // extern "C"
