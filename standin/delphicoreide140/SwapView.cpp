// The objects SwapView.S works on: the module handler (its view flag, its view object, the folder
// the text view writes its temporary files to) and the list of those files, a TObject descendant
// that deletes nothing itself. The clean-up step deletes the files; it can be told to raise.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

STANDIN_COUNTER(TempListsLive)
STANDIN_COUNTER(ViewRefreshes)
STANDIN_COUNTER(ViewReopens)

namespace {

#pragma pack(push, 4)
struct TModHandler {
    const void* ClassRef;
    uint32_t Reserved;
    bool FormShown;         // 0x08 false: the text view is shown
    uint8_t Pad[3];
    const void* View;       // 0x0C the view object (slot 7: refresh)
    const wchar_t* Folder;  // 0x10 where the text view writes its temporary files
    int32_t FileCount;      // 0x14
};
struct TTempList {
    const void* ClassRef;
    std::vector<std::wstring>* Files; // 0x04
    bool NothingToReopen;             // 0x08
};
#pragma pack(pop)
static_assert(offsetof(TModHandler, View) == 0x0C && offsetof(TTempList, NothingToReopen) == 8);

TDerivedClass* ListClass = nullptr;
void* InheritedDestroy = nullptr;
bool RaiseInCleanup = false;

HOST_REGISTER void ListRelease(void* Self) { Rtl_TObject_Free(Self); }

HOST_REGISTER void ListDestroy(void* Self, uint32_t Outermost)
{
    auto* L = static_cast<TTempList*>(Self);
    delete L->Files;
    L->Files = nullptr;
    InterlockedDecrement(&StandInCounter_TempListsLive);
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

const void* ListRef()
{
    if (!ListClass) {
        const void* Obj = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@TObject@"));
        ListClass = new TDerivedClass(Obj, "TTempFileList", sizeof(TTempList) - 4, 1);
        ListClass->OverrideVirtual(0, reinterpret_cast<void*>(&ListRelease));
        InheritedDestroy = ListClass->OverrideRoot(vmt::Destroy, reinterpret_cast<void*>(&ListDestroy));
    }
    return ListClass->Ref();
}

} // namespace

extern "C" {
HOST_REGISTER void Pasmgr_TPascalCodeMgrModHandler_SwapSourceFormView(void* Self);
extern const uint8_t SwapView_ViewObject[];

// The text view's temporary files, written now, in a new list.
HOST_REGISTER void* SwapView_NewTempList(TModHandler* Self)
{
    auto* L = static_cast<TTempList*>(Rtl_TObject_Create(ListRef(), 1));
    InterlockedIncrement(&StandInCounter_TempListsLive);
    L->Files = new std::vector<std::wstring>;
    for (int I = 0; I < Self->FileCount; ++I) {
        std::wstring Name = std::wstring(Self->Folder) + L"\\view" + std::to_wstring(I) + L".~tmp";
        HANDLE F = CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (F != INVALID_HANDLE_VALUE) {
            DWORD Done = 0;
            WriteFile(F, "unit Unit1;", 11, &Done, nullptr);
            CloseHandle(F);
        }
        L->Files->push_back(Name);
    }
    return L;
}

HOST_REGISTER void SwapView_DeleteTempFiles(TTempList* L)
{
    if (RaiseInCleanup) StandInRaise(reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"),
                                                                                   "@Sysutils@Exception@")),
                                     L"Cannot delete the temporary files");
    for (const std::wstring& F : *L->Files) DeleteFileW(F.c_str());
}

HOST_REGISTER int SwapView_Count(TTempList* L) { return int(L->Files->size()); }
HOST_REGISTER const wchar_t* SwapView_Item(TTempList* L, int I) { return (*L->Files)[size_t(I)].c_str(); }
HOST_REGISTER void SwapView_Reopen(const wchar_t*) { StandInCount(ViewReopens); }
HOST_REGISTER void SwapView_Refresh(void*) { StandInCount(ViewRefreshes); }

// Switches the view of a module whose text view writes Files temporary files to Folder; FormShown
// is the view shown before. Returns the view shown after.
__declspec(dllexport) bool StandInSwapView(bool FormShown, const wchar_t* Folder, int Files)
{
    TModHandler H{};
    H.FormShown = FormShown;
    H.View = SwapView_ViewObject;
    H.Folder = Folder;
    H.FileCount = Files;
    Pasmgr_TPascalCodeMgrModHandler_SwapSourceFormView(&H);
    return H.FormShown;
}

// Raise != 0: the clean-up step raises instead of deleting.
__declspec(dllexport) void StandInRaiseInSwapCleanup(int Raise) { RaiseInCleanup = Raise != 0; }
}
