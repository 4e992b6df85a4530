// The object inspector's list box (vclide140's TInspListBox), two patches, installed only when
// vclide140.bpl is loaded (its routines are bound by name then, so the plug-in does not import it):
//
// "IDE.ObjectInspector.Focus": a click on a row selects it and places the in-place editor, and then
// the inherited list-box handling moves the selection to whatever lies under the mouse (after the
// row was scrolled into view: the next one) and takes the focus. The mouse-down hook records the
// item index at the moment the inherited handling starts (a temporary redirect of TCustomListBox's
// WM_LBUTTONDOWN handler) and puts it back afterwards; when the list scrolled, the editor gets the
// focus. After AfterReset, the next SelectItem shows the editor again. The three hooks unhook, call
// the host and rehook; every temporary change is undone also when the host raises.
//
// "IDE.ObjectInspector.InplaceEdit": BeforeVScroll tests a Boolean of the list box that the host
// never sets, so a scrolled editor shows "EditControl". The class's NewInstance becomes one that
// sets it; list boxes made before keep theirs.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/InspListBox.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "delphi/VclControls.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

using vclforms::TMessage;

namespace {

const wchar_t kFocusId[] = L"IDE.ObjectInspector.Focus";
const wchar_t kInplaceId[] = L"IDE.ObjectInspector.InplaceEdit";
const wchar_t kVcl[] = L"vcl140.bpl";
const wchar_t kRtl[] = L"rtl140.bpl";
const char kCustomListBox[] = "@Stdctrls@TCustomListBox@";
const char kNewInstance[] = "@System@TObject@NewInstance$qqrv";

// ---- IDE.ObjectInspector.Focus -------------------------------------------------------------------

struct TFocusTargets {
    HMODULE Module;
    void *AfterReset, *SelectItem, *MouseDown, *ShowControls, *EditFocus;
    const void* ListBoxClass; // vcl140's TCustomListBox
};

bool FindFocus(TFindContext& Ctx, TFocusTargets& T)
{
    using namespace inspector;
    T.Module = Ctx.Need(Ctx.Module(kModule), L"vclide140.bpl");
    if (!T.Module) return false;
    T.AfterReset = Ctx.Need(Ctx.Export(kModule, kAfterReset), L"TInspListBox.AfterReset");
    T.SelectItem = Ctx.Need(Ctx.Export(kModule, kSelectItem), L"TInspListBox.SelectItem");
    T.MouseDown = Ctx.Need(Ctx.Export(kModule, kWMLButtonDown), L"TInspListBox.WMLButtonDown");
    T.ShowControls = Ctx.Need(Ctx.Export(kModule, kShowControls), L"TInspListBox.ShowControls");
    T.EditFocus = Ctx.Need(Ctx.Export(kModule, kEditFocus), L"TInspListBox.EditFocus");
    T.ListBoxClass = Ctx.Need(Ctx.Export(kVcl, kCustomListBox), L"TCustomListBox");
    return Ctx.Complete();
}

TFocusTargets Focus{};                 // while installed
TRedirectCode AfterResetHook{}, SelectItemHook{}, MouseDownHook{};
TRedirectCode RecorderHook{};          // ListBoxMouseDown -> Recorder during one mouse-down
void* ListBoxMouseDown = nullptr;      // TCustomListBox's WM_LBUTTONDOWN handler
void *AfterResetEntry, *SelectItemEntry, *MouseDownEntry, *RecorderEntry;
bool ResetPending = false;
int SavedItemIndex = -2;               // -2: not recorded
void* MouseDownList = nullptr;         // the list box of the mouse-down in progress

void CallHost(void* Proc, void* Self) { HostCall<void(void*)>(Proc, Self); }

void AfterResetHookProc(void* Self)
{
    UnhookFunction(AfterResetHook);
    HostTryFinally([&] { CallHost(AfterResetHook.RealProc, Self); },
                   [&] { RehookFunction(AfterResetEntry, AfterResetHook); });
    ResetPending = true;
}

void SelectItemHookProc(void* Self, int Index)
{
    UnhookFunction(SelectItemHook);
    HostTryFinally([&] { HostCall<void(void*, int)>(SelectItemHook.RealProc, Self, Index); },
                   [&] { RehookFunction(SelectItemEntry, SelectItemHook); });
    if (!ResetPending) return;
    ResetPending = false;
    CallHost(Focus.ShowControls, Self);
    CallHost(ClassView::Of(Self).VirtualMethod(vcl::slot::Update), Self);
}

// Reached when the inherited list-box handling starts inside a hooked mouse-down. Records only for
// the list box of that mouse-down (a modal loop inside may reach another one).
void Recorder(void* Self, TMessage* Message)
{
    if (Self == MouseDownList) SavedItemIndex = Stdctrls_TCustomListBox_GetItemIndex(Self);
    if (RecorderHook.Count > 0) CodeRestore(RecorderHook);
    HostTryFinally([&] { HostCall<void(void*, TMessage*)>(ListBoxMouseDown, Self, Message); },
                   [&] { CodeRedirect(ListBoxMouseDown, RecorderEntry, RecorderHook); });
}

void MouseDownHookProc(void* Self, TMessage* Message)
{
    const int TopBefore = Stdctrls_TCustomListBox_GetTopIndex(Self);
    SavedItemIndex = -2;
    MouseDownList = Self;
    UnhookFunction(MouseDownHook);
    CodeRedirect(ListBoxMouseDown, RecorderEntry, RecorderHook);
    HostTryFinally([&] { HostCall<void(void*, TMessage*)>(MouseDownHook.RealProc, Self, Message); },
                   [&] {
                       if (RecorderHook.Count > 0) CodeRestore(RecorderHook);
                       RehookFunction(MouseDownEntry, MouseDownHook);
                       MouseDownList = nullptr;
                   });
    if (SavedItemIndex != -2 && Stdctrls_TCustomListBox_GetItemIndex(Self) != SavedItemIndex) {
        Stdctrls_TCustomListBox_SetItemIndex(Self, SavedItemIndex);
        CallHost(Focus.ShowControls, Self);
    }
    if (Stdctrls_TCustomListBox_GetTopIndex(Self) != TopBefore) CallHost(Focus.EditFocus, Self);
}

void FindFocusReport(TFindContext& Ctx)
{
    TFocusTargets T{};
    FindFocus(Ctx, T);
}

void InstallFocus()
{
    if (!RegisterPatch(kFocusId, L"Clicking on Object Inspector rejects Focus")) return;
    TProcessModules Ctx;
    TFocusTargets T{};
    if (!FindFocus(Ctx, T)) return;
    void* Handler = GetDynamicMethod(const_cast<void*>(T.ListBoxClass), WM_LBUTTONDOWN);
    if (!Handler) return;
    AfterResetEntry = RegisterEntry<&AfterResetHookProc>();
    SelectItemEntry = RegisterEntry<&SelectItemHookProc>();
    MouseDownEntry = RegisterEntry<&MouseDownHookProc>();
    RecorderEntry = RegisterEntry<&Recorder>();
    TPatchWrites W;
    W.EntryJump(T.AfterReset, AfterResetEntry, &AfterResetHook);
    W.EntryJump(T.SelectItem, SelectItemEntry, &SelectItemHook);
    W.EntryJump(T.MouseDown, MouseDownEntry, &MouseDownHook);
    Focus = T; // the replacements read it once the jumps are in place
    ListBoxMouseDown = Handler;
    if (!CommitPatch(kFocusId, W)) Focus = {};
}

void UninstallFocus()
{
    if (!Focus.Module) return;
    TProcessModules Ctx;
    if (Ctx.Module(inspector::kModule) == Focus.Module) {
        UnhookFunction(AfterResetHook);
        UnhookFunction(SelectItemHook);
        UnhookFunction(MouseDownHook);
    }
    Focus = {};
}

// ---- IDE.ObjectInspector.InplaceEdit -------------------------------------------------------------

// push ebx; push esi; push edi; mov esi,eax; mov edi,[esi+disp32]; cmp byte [edi+disp8],0; je +9;
// cmp byte [esi+disp32],0 (the flag: its offset is the disp32 at byte 19)
const int16_t BeforeVScrollEntry[] = {0x53, 0x56, 0x57, 0x8B, 0xF0, 0x8B, 0xBE, -1,   -1,   -1,   -1,   0x80,
                                      0x7F, -1,   0x00, 0x74, 0x09, 0x80, 0xBE, -1,   -1,   -1,   -1,   0x00};
static_assert(sizeof BeforeVScrollEntry / 2 == 24);
constexpr int kFlagDisp = 19;

struct TInplaceTargets {
    HMODULE Module;
    void* Class;
    uint8_t* BeforeVScroll;
    int32_t FlagOffset;
};

bool FindInplace(TFindContext& Ctx, TInplaceTargets& T)
{
    using namespace inspector;
    T.Module = Ctx.Need(Ctx.Module(kModule), L"vclide140.bpl");
    if (!T.Module) return false;
    T.Class = Ctx.Need(Ctx.Export(kModule, kClass), L"TInspListBox");
    T.BeforeVScroll = Ctx.Need(static_cast<uint8_t*>(Ctx.Export(kModule, kBeforeVScroll)), L"TInspListBox.BeforeVScroll");
    if (!T.Class || !T.BeforeVScroll) return false;
    if (!Ctx.Need(FindMethodPtr(T.BeforeVScroll, BeforeVScrollEntry, 24) == T.BeforeVScroll, L"BeforeVScroll entry"))
        return false;
    std::memcpy(&T.FlagOffset, T.BeforeVScroll + kFlagDisp, 4);
    // The flag is written into every new instance: it must lie inside one, past the class reference.
    Ctx.Need(T.FlagOffset >= 4 && T.FlagOffset < ClassView(T.Class).InstanceSize(), L"BeforeVScroll flag offset");
    return Ctx.Complete();
}

int32_t InplaceFlagOffset = 0;

// class function NewInstance (EAX = the class): an initialised instance with the flag set.
void* InplaceNewInstance(const void* Class)
{
    void* Obj = Rtl_TObject_InitInstance(Class, Rtl_GetMem(ClassView(Class).InstanceSize()));
    static_cast<uint8_t*>(Obj)[InplaceFlagOffset] = 1;
    return Obj;
}

void FindInplaceReport(TFindContext& Ctx)
{
    TInplaceTargets T{};
    FindInplace(Ctx, T);
}

void InstallInplace()
{
    if (!RegisterPatch(kInplaceId, L"ObjectInspector shows \"EditControl\" instead of the real content")) return;
    TProcessModules Ctx;
    TInplaceTargets T{};
    if (!FindInplace(Ctx, T)) return;
    // The class's NewInstance slot must still hold TObject's (else another class method runs there).
    void* Inherited = GetActualAddr(Ctx.Export(kRtl, kNewInstance));
    void** Slot = ClassView(T.Class).SlotAddr(vmt::NewInstance);
    if (!Inherited || GetActualAddr(*Slot) != Inherited) return;
    InplaceFlagOffset = T.FlagOffset;
    TPatchWrites W;
    W.Pointer(Slot, RegisterEntry<&InplaceNewInstance>());
    CommitPatch(kInplaceId, W);
}

const TPatchFinder kFinders[] = {{kFocusId, &FindFocusReport}, {kInplaceId, &FindInplaceReport}};

} // namespace

namespace InspListBoxFix {

void Install()
{
    // Neither patch registers without the inspector's package.
    if (!GetModuleHandleW(inspector::kModule)) return;
    InstallFocus();
    InstallInplace();
}

void Uninstall() { UninstallFocus(); }

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

} // namespace InspListBoxFix
