// coreide140.bpl: the code manager's uses entries (TUsesEntry), one per unit a project uses: the
// unit's file name at 4 and its unit name at 48, in an instance of 76 bytes. The class table is
// static data exported as the host's class reference, so its instance size is in the file image.
//
// Workload exports: entries made and freed, their names read back.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"
#include "standin/kit/VmtImage.h"

#include <cwchar>

using idecollections::TUsesEntry;

extern "C" HOST_REGISTER void UsesEntryDestroy(TUsesEntry* Self, uint32_t Outermost) asm("_UsesEntryDestroy");

namespace {
const void* UsesEntryParentCell = nullptr; // TObject's class reference
} // namespace

RTL_CLASS(UsesEntryVmt, 0, sizeof(TUsesEntry), &UsesEntryParentCell, "TUsesEntry");
RTL_EXPORT_CLASS(CoreVmt_TUsesEntry, UsesEntryVmt);

namespace {
struct TUsesEntryClass {
    TUsesEntryClass()
    {
        UsesEntryParentCell = RtlClass::TObject();
        InheritRoot(UsesEntryVmt, UsesEntryParentCell);
        UsesEntryVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(UsesEntryDestroy);
    }
} UsesEntryClass;
} // namespace

extern "C" {

HOST_REGISTER void UsesEntryDestroy(TUsesEntry* Self, uint32_t Outermost)
{
    Rtl_UStrClr(&Self->File.FileName);
    Rtl_UStrClr(&Self->UnitName);
    Rtl_TObject_Destroy(Self, Outermost);
}

__declspec(dllexport) void* StandInUsesEntryNew(const wchar_t* UnitName, const wchar_t* FileName)
{
    auto* E = static_cast<TUsesEntry*>(Rtl_TObject_Create(UsesEntryVmt.Ref(), 1));
    if (UnitName) Rtl_UStrFromPWCharLen(&E->UnitName, UnitName, static_cast<int>(wcslen(UnitName)));
    if (FileName) Rtl_UStrFromPWCharLen(&E->File.FileName, FileName, static_cast<int>(wcslen(FileName)));
    return E;
}

__declspec(dllexport) void StandInUsesEntryFree(void* Entry) { Rtl_TObject_Free(Entry); }

__declspec(dllexport) const wchar_t* StandInUsesEntryUnit(void* Entry)
{
    const wchar_t* S = static_cast<TUsesEntry*>(Entry)->UnitName;
    return S ? S : L"";
}

} // extern "C"
