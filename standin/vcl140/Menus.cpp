// Menus of the stand-in VCL: TMenuItem trees on real menu handles (an item with children owns a
// popup HMENU, the main menu's root item a menu bar), command identifiers that a form's WM_COMMAND
// dispatches, and shortcuts: ShortCutFromMessage reads a key message, TMenu.IsShortCut finds the
// item with that shortcut, updates the actions of its whole submenu and clicks it.
#include "Vcl.h"

#include "delphi/HostString.h"
#include "standin/kit/StandIn.h"

using namespace vcl;
using vclforms::TMessage;

STANDIN_COUNTER(MenuItemClicks)

namespace vclsi {
namespace {

TMenuItemRec* Item(void* P) { return static_cast<TMenuItemRec*>(P); }
uint16_t NextCommand = 100;

// The item's entry in its parent's menu handle, by command identifier.
void UpdateEntry(TMenuItemRec* I)
{
    auto* P = I->Parent ? Item(I->Parent) : nullptr;
    if (!P || !P->Handle) return;
    MENUITEMINFOW Info{sizeof Info};
    Info.fMask = MIIM_STRING | MIIM_STATE | MIIM_SUBMENU;
    Info.dwTypeData = const_cast<wchar_t*>(I->Caption ? I->Caption : L"");
    Info.fState = I->Enabled ? MFS_ENABLED : MFS_DISABLED;
    Info.hSubMenu = I->Handle;
    SetMenuItemInfoW(P->Handle, I->Command, FALSE, &Info);
}

void AppendEntry(TMenuItemRec* P, TMenuItemRec* I)
{
    MENUITEMINFOW Info{sizeof Info};
    Info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_SUBMENU;
    Info.wID = I->Command;
    Info.dwTypeData = const_cast<wchar_t*>(I->Caption ? I->Caption : L"");
    Info.fState = I->Enabled ? MFS_ENABLED : MFS_DISABLED;
    Info.hSubMenu = I->Handle;
    InsertMenuItemW(P->Handle, UINT(GetMenuItemCount(P->Handle)), TRUE, &Info);
}

void SetMenuOf(TMenuItemRec* I, void* Menu)
{
    I->Menu = Menu;
    for (int K = 0; K < ListCount(I->Items); ++K) SetMenuOf(Item(ListItem(I->Items, K)), Menu);
}

// The item that has Command or ShortCut, depth first.
TMenuItemRec* Find(TMenuItemRec* Root, uint16_t Value, bool ByShortCut)
{
    for (int K = 0; K < ListCount(Root->Items); ++K) {
        auto* I = Item(ListItem(Root->Items, K));
        if ((ByShortCut ? I->ShortCut : I->Command) == Value && Value) return I;
        if (auto* Sub = Find(I, Value, ByShortCut)) return Sub;
    }
    return nullptr;
}

// InitiateAction: a linked action updates the item (its Enabled state and shortcut).
void InitiateAction(TMenuItemRec* I)
{
    if (!I->Action) return;
    HostCall<bool(void*)>(VSlot(I->Action, slot::ActionUpdate), I->Action);
    auto* A = static_cast<TCustomActionRec*>(I->Action);
    if (I->Enabled != A->Enabled) Menus_TMenuItem_SetEnabled(I, A->Enabled);
}

uint16_t ShortCutFromMessage(const TMessage* M)
{
    uint16_t S = uint16_t(M->WParam & 0xFF);
    if (GetKeyState(VK_SHIFT) < 0) S |= scShift;
    if (GetKeyState(VK_CONTROL) < 0) S |= scCtrl;
    if (M->LParam & 0x20000000) S |= scAlt; // the key data's Alt flag
    return S;
}

} // namespace

bool IsMenuShortCut(void* Form, TMessage* KeyMessage)
{
    void* Menu = static_cast<TCustomFormRec*>(Form)->Menu;
    return Menu && HostCall<bool(void*, TMessage*)>(reinterpret_cast<void*>(&Menus_TMenu_IsShortCut), Menu, KeyMessage);
}

bool DispatchMenuCommand(void* Form, uint16_t Command)
{
    auto* Menu = static_cast<TMenuRec*>(static_cast<TCustomFormRec*>(Form)->Menu);
    TMenuItemRec* I = Menu ? Find(Item(Menu->Items), Command, false) : nullptr;
    if (!I) return false;
    HostCall<void(void*)>(VSlot(I, slot::MenuItemClick), I);
    return true;
}

void BuildMenuClasses()
{
    TDerivedClass* C = Cls.MenuItem = VCL_MAKE(TMenuItem, Cls.Component->Ref(), sizeof(TMenuItemRec), slot::MenuItemCount);
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Menus_TMenuItem_Create));
    C->OverrideVirtual(slot::MenuItemClick, RTL_ENTRY(Menus_TMenuItem_Click));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Menus_TMenuItem_Destroy));
    C = Cls.Menu = VCL_MAKE(TMenu, Cls.Component->Ref(), sizeof(TMenuRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Menus_TMenu_Create));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Menus_TMenu_Destroy));
    Cls.MainMenu = VCL_MAKE(TMainMenu, C->Ref(), sizeof(TMenuRec));
}

} // namespace vclsi

using namespace vclsi;

extern "C" {
HOST_REGISTER void* Menus_TMenuItem_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* I = Item(BeginCreate(ClassOrSelf, Alloc));
    TComponent_Create(I, 0, Owner);
    I->Enabled = true;
    I->Command = NextCommand++;
    EndCreate(I, Alloc);
    return I;
}

HOST_REGISTER void Menus_TMenuItem_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* I = Item(Self);
    while (int N = ListCount(I->Items)) {
        auto* Child = Item(ListItem(I->Items, N - 1));
        Rtl_TList_Delete(I->Items, N - 1);
        Child->Parent = nullptr;
        Free(Child);
    }
    Rtl_TObject_Free(I->Items);
    I->Items = nullptr;
    if (I->Parent) {
        auto* P = Item(I->Parent);
        Rtl_TList_Remove(P->Items, I);
        if (P->Handle) DeleteMenu(P->Handle, I->Command, MF_BYCOMMAND); // leaves I->Handle alone
    }
    if (I->Action) LinkClient(I->Action, I, false);
    if (I->Handle) DestroyMenu(I->Handle);
    Rtl_UStrClr(&I->Caption);
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

// Add(Item): appended to the item's children and to its menu handle (made with the first child).
HOST_REGISTER void Menus_TMenuItem_Add(void* Self, void* Child)
{
    auto* P = Item(Self);
    auto* I = Item(Child);
    if (!P->Items) P->Items = NewList();
    Rtl_TList_Add(P->Items, I);
    I->Parent = P;
    SetMenuOf(I, P->Menu);
    if (!P->Handle) {
        P->Handle = CreatePopupMenu();
        UpdateEntry(P); // the parent's entry now opens the popup
    }
    AppendEntry(P, I);
}

// Click: the linked action's Execute, else the OnClick event; nothing while disabled.
HOST_REGISTER void Menus_TMenuItem_Click(void* Self)
{
    auto* I = Item(Self);
    if (!I->Enabled) return;
    StandInCount(MenuItemClicks);
    if (I->Action) ExecuteAction(I->Action);
    else if (I->OnClick.Code) HostCall<void(void*, void*)>(I->OnClick.Code, I->OnClick.Data, Self);
}

HOST_REGISTER void Menus_TMenuItem_SetCaption(void* Self, const wchar_t* Value)
{
    Rtl_UStrAsg(&Item(Self)->Caption, Value);
    UpdateEntry(Item(Self));
}
HOST_REGISTER void Menus_TMenuItem_SetEnabled(void* Self, bool Value)
{
    Item(Self)->Enabled = Value;
    UpdateEntry(Item(Self));
}
HOST_REGISTER void Menus_TMenuItem_SetShortCut(void* Self, uint16_t Value) { Item(Self)->ShortCut = Value; }
// SetAction: the item takes the action's caption, state and shortcut and follows its Enabled.
HOST_REGISTER void Menus_TMenuItem_SetAction(void* Self, void* Action)
{
    auto* I = Item(Self);
    if (I->Action == Action) return;
    if (I->Action) LinkClient(I->Action, I, false);
    I->Action = Action;
    if (!Action) return;
    LinkClient(Action, I, true);
    auto* A = static_cast<TCustomActionRec*>(Action);
    I->ShortCut = A->ShortCut;
    if (A->Caption) Rtl_UStrAsg(&I->Caption, A->Caption);
    Menus_TMenuItem_SetEnabled(I, A->Enabled);
}
HOST_REGISTER HMENU Menus_TMenuItem_GetHandle(void* Self) { return Item(Self)->Handle; }

HOST_REGISTER void* Menus_TMenu_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* M = static_cast<TMenuRec*>(BeginCreate(ClassOrSelf, Alloc));
    TComponent_Create(M, 0, Owner);
    auto* Root = Item(Menus_TMenuItem_Create(Cls.MenuItem->Ref(), 1, nullptr));
    Root->Handle = ClassView::Of(M).InheritsFrom(Cls.MainMenu->Ref()) ? CreateMenu() : CreatePopupMenu();
    Root->Menu = M;
    M->Items = Root;
    EndCreate(M, Alloc);
    return M;
}

HOST_REGISTER void Menus_TMenu_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* M = static_cast<TMenuRec*>(Self);
    if (M->WindowHandle && IsWindow(static_cast<HWND>(M->WindowHandle)) &&
        GetMenu(static_cast<HWND>(M->WindowHandle)) == Item(M->Items)->Handle)
        SetMenu(static_cast<HWND>(M->WindowHandle), nullptr);
    Free(M->Items);
    M->Items = nullptr;
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

HOST_REGISTER HMENU Menus_TMenu_GetHandle(void* Self) { return Item(static_cast<TMenuRec*>(Self)->Items)->Handle; }

// ShortCutFromMessage(var Message: TWMKey): the key code with Shift, Ctrl (the keyboard state) and
// Alt (the key data's flag).
HOST_REGISTER uint16_t Menus_ShortCutFromMessage(TMessage* Message) { return ShortCutFromMessage(Message); }

// IsShortCut(var Message: TWMKey): the item with the message's shortcut has its action updated
// and, when enabled, is clicked; true when an item had the shortcut.
// (Entered the way compiled host code is: patches build trampolines over it.)
HOST_REGISTER bool Menus_TMenu_IsShortCutBody(void* Self, TMessage* Message)
{
    const uint16_t S = ShortCutFromMessage(Message);
    TMenuItemRec* I = Find(Item(static_cast<TMenuRec*>(Self)->Items), S, true);
    if (!I) return false;
    // The whole submenu holding the item is brought up to date first, every action of it.
    if (auto* P = I->Parent ? Item(I->Parent) : nullptr)
        for (int K = 0; K < ListCount(P->Items); ++K) InitiateAction(Item(ListItem(P->Items, K)));
    else
        InitiateAction(I);
    if (I->Enabled) HostCall<void(void*)>(VSlot(I, slot::MenuItemClick), I);
    return true;
}

HOST_REGISTER bool Menus_TMenu_DispatchCommand(void* Self, uint16_t Command)
{
    TMenuItemRec* I = Find(Item(static_cast<TMenuRec*>(Self)->Items), Command, false);
    if (!I) return false;
    HostCall<void(void*)>(VSlot(I, slot::MenuItemClick), I);
    return true;
}
}

STANDIN_HOST_ENTRY(Menus_TMenu_IsShortCut, "_Menus_TMenu_IsShortCutBody")
