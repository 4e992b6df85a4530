// "IDE.Designer.FindItemParent": the form designer picks the parent of a dropped component from
// the items under the mouse, topmost first, and a page control's hidden tab sheets come before its
// visible one. The item test in FindItemParent becomes ParentTest, which refuses a windowed control
// that is not showing. And after a deletion the designer selects the form instead of the deleted
// control's parent: DeleteSelection remembers that parent (never one that is itself selected or
// lies inside a selected control, as those are freed with the selection) and hands it to the
// follow-up call. Not restored.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ToolsApi.h"
#include "delphi/VclControls.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>

namespace {

const wchar_t kPatchId[] = L"IDE.Designer.FindItemParent";
const wchar_t kDesignIde[] = L"designide140.bpl";
const wchar_t kVcl[] = L"vcl140.bpl";

// mov ecx,ebx; mov edx,[ebp-10h]; mov eax,[ebp-4]; mov edi,[eax]; call [edi+48h]; mov eax,[ebx];
// mov edx,[eax]; call [edx+30h] (the item's answer: +15, 5 bytes); test al,al
const int16_t FindParentSite[] = {0x8B, 0xCB, 0x8B, 0x55, 0xF0, 0x8B, 0x45, 0xFC, 0x8B, 0x38, 0xFF,
                                  0x57, 0x48, 0x8B, 0x03, 0x8B, 0x10, 0xFF, 0x52, 0x30, 0x84, 0xC0};
// call DeleteSelected; mov edx,eax; xor ecx,ecx; mov eax,[ebp-4]; call follow-up (+12); mov eax,[ebp-4];
// call; xor eax,eax; pop edx; pop ecx; pop ecx; mov fs:[eax],edx
const int16_t DeleteSelectionSite[] = {0xE8, -1,   -1,   -1,   -1,   0x8B, 0xD0, 0x33, 0xC9, 0x8B, 0x45,
                                       0xFC, 0xE8, -1,   -1,   -1,   -1,   0x8B, 0x45, 0xFC, 0xE8, -1,
                                       -1,   -1,   -1,   0x33, 0xC0, 0x5A, 0x59, 0x59, 0x64, 0x89, 0x10};
// mov eax,[ebx+disp8] (the selection field); call; cmp dword [ebp-4],0; setne al; mov ebx,eax; xor eax,eax
const int16_t RootSelectedSite[] = {0x8B, 0x43, -1,   0xE8, -1,   -1,   -1,   -1,   0x83, 0x7D,
                                    0xFC, 0x00, 0x0F, 0x95, 0xC0, 0x8B, 0xD8, 0x33, 0xC0};

struct TTargets {
    uint8_t *FindSite, *DeleteSite, *SelectedSite;
    void *DeleteSelection, *IsRootSelected, *ExtractComponent;
    const void *Control, *WinControl; // vcl140's TControl, TWinControl
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace componentroot;
    Ctx.Need(Ctx.Module(kDesignIde), L"designide140.bpl");
    void* Find = Ctx.Need(Ctx.Export(kDesignIde, kFindItemParent), L"TComponentRoot.FindItemParent");
    T.DeleteSelection = Ctx.Need(Ctx.Export(kDesignIde, kDeleteSelection), L"TComponentRoot.DeleteSelection");
    T.IsRootSelected = Ctx.Need(Ctx.Export(kDesignIde, kIsRootSelected), L"TComponentRoot.IsRootSelected");
    T.ExtractComponent = Ctx.Need(Ctx.Export(kDesignIde, kExtractComponent), L"Designer.ExtractComponent");
    T.Control = Ctx.Need(Ctx.Export(kVcl, "@Controls@TControl@"), L"TControl");
    T.WinControl = Ctx.Need(Ctx.Export(kVcl, "@Controls@TWinControl@"), L"TWinControl");
    if (Find) T.FindSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Find, FindParentSite, 256)), L"FindParentSite");
    if (T.DeleteSelection)
        T.DeleteSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.DeleteSelection, DeleteSelectionSite, 768)), L"DeleteSelectionSite");
    if (T.IsRootSelected)
        T.SelectedSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.IsRootSelected, RootSelectedSite, 128)), L"RootSelectedSite");
    return Ctx.Complete();
}

void FindReport(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &FindReport}};

TTargets Host{};
uint8_t SelectionFieldOffset = 0;
void* DeleteParent = nullptr;     // a windowed control, only during one DeleteSelection
void* FollowUp = nullptr;         // the host's call after the deletion
void* DeleteSelectionOrg = nullptr;

void* Extract(void* Item) { return HostCall<void*(void*)>(Host.ExtractComponent, Item); }
bool IsA(void* Obj, const void* Class) { return Obj && ClassView::Of(Obj).InheritsFrom(Class); }

// The item test of FindItemParent: EAX the item, AL the answer.
bool ParentTest(void* Item)
{
    bool R = HostCall<bool(void*)>(IntfSlot(Item, componentroot::kItemIsParent / 4), Item);
    if (R) {
        void* C = Extract(Item);
        if (IsA(C, Host.WinControl) && !static_cast<vcl::TWinControlRec*>(C)->Showing) R = false;
    }
    return R;
}

// The item at Index of List (a counted reference, released by the caller).
void* ListItem(void* List, int Index)
{
    void* Item = nullptr;
    IntfCall<void(void*, int, void**)>(List, componentroot::kListItem / 4, List, Index, &Item);
    return Item;
}

// Whether Control is a selected component or lies inside one.
bool InSelection(void* List, int Count, void* Control)
{
    bool Found = false;
    for (int I = 0; I < Count && !Found; ++I) {
        void* Item = ListItem(List, I);
        HostTryFinally(
            [&] {
                void* C = Item ? Extract(Item) : nullptr;
                for (auto* X = static_cast<vcl::TControlRec*>(Control); X && C && !Found;
                     X = static_cast<vcl::TControlRec*>(X->Parent))
                    Found = X == C;
            },
            [&] {
                if (Item) IntfRelease(Item);
            });
    }
    return Found;
}

// The parent of the first selected control that survives the deletion, into DeleteParent.
void RememberParent(void* Root)
{
    if (!Root) return;
    void* Selection = *reinterpret_cast<void**>(static_cast<uint8_t*>(Root) + SelectionFieldOffset);
    if (!Selection || HostCall<bool(void*)>(Host.IsRootSelected, Root)) return;
    void* List = *reinterpret_cast<void**>(static_cast<uint8_t*>(Selection) + componentroot::kSelectionList);
    if (!List) return;
    const int Count = IntfCall<int(void*)>(List, componentroot::kListCount / 4, List);
    for (int I = 0; I < Count && !DeleteParent; ++I) {
        void* Item = ListItem(List, I);
        void* ParentItem = nullptr;
        HostTryFinally(
            [&] {
                if (!Item || !IsA(Extract(Item), Host.Control)) return;
                IntfCall<void(void*, void**)>(Item, componentroot::kItemParent / 4, Item, &ParentItem);
                void* P = ParentItem ? Extract(ParentItem) : nullptr;
                if (IsA(P, Host.WinControl) && !InSelection(List, Count, P)) DeleteParent = P;
            },
            [&] {
                if (ParentItem) IntfRelease(ParentItem);
                if (Item) IntfRelease(Item);
            });
    }
}

void DeleteSelectionHook(void* Self, bool Flag)
{
    DeleteParent = nullptr;
    THostException E;
    if (!HostTryExcept([&] { RememberParent(Self); }, &E)) {
        E.Release();
        DeleteParent = nullptr; // the host's own choice then
    }
    HostTryFinally([&] { HostCall<void(void*, bool)>(DeleteSelectionOrg, Self, Flag); }, [&] { DeleteParent = nullptr; });
}

// The follow-up call (A1, Parent, A3): the remembered parent instead of the host's.
uint32_t ParentSwap(void* A1, void* Parent, uint32_t A3)
{
    if (DeleteParent && Parent) Parent = DeleteParent;
    return HostCall<uint32_t(void*, void*, uint32_t)>(FollowUp, A1, Parent, A3);
}

} // namespace

namespace PageControlTabSheetCompDropFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"FindItemParent returns wrong TabSheet")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    Host = T;
    SelectionFieldOffset = T.SelectedSite[2];
    TPatchWrites W;
    W.RelCall(T.FindSite + 15, RegisterEntry<&ParentTest>());
    void* Previous = W.CallTarget(T.DeleteSite + 12, RegisterEntry<&ParentSwap>());
    void* Org = W.Trampoline(T.DeleteSelection, RegisterEntry<&DeleteSelectionHook>());
    if (!Previous || !Org) return;
    FollowUp = Previous;
    DeleteSelectionOrg = Org;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace PageControlTabSheetCompDropFix
