// TControl, TWinControl and TGraphicControl of the stand-in VCL. A windowed control makes its
// window on first use of Handle: CreateParams (through the class table), a window class named
// after the VCL class whose procedure is the module's, CreateWindowExW. Every message to the window
// goes Self.WindowProc (the virtual WndProc unless replaced) -> Dispatch (the dynamic-method table
// by message number, then the parents', then DefaultHandler) -> the class's own window procedure.
#include "Vcl.h"

#include "delphi/HostString.h"
#include "delphi/VclGdiControls.h"
#include "standin/kit/StandIn.h"

#include <string>

using namespace vcl;
using vclforms::TMessage;

// Keeps each control's bounds, text, parent and visibility in its record and carries changes over
// to a window when one exists. Windowless controls have no handle, so their changes invalidate the
// parent's window and PaintControls draws them there. The parent's Controls list drives window
// creation, painting order and destruction, separately from component ownership. Creating a window
// can re-enter this code through the parent's window and through messages sent before
// CreateWindowExW returns, so the order of steps in TWinControl_CreateWnd matters.
// BuildControlClasses must run before any control is made, since the Is tests and virtual calls
// depend on its tables.
STANDIN_COUNTER(WinControlDefaultHandled)

namespace vclsi {

// Showing (0x1EA) follows the window: shown on the screen, with every parent. Refreshed for the
// control's windowed children too, whose windows hear nothing when only a parent changes.
void RefreshShowing(void* Self)
{
    auto* C = static_cast<TWinControlRec*>(Self);
    C->Showing = C->Handle && IsWindowVisible(C->Handle);
    for (int I = 0; I < ListCount(C->Controls); ++I)
        if (void* Child = ListItem(C->Controls, I); Is(Child, Cls.WinControl)) RefreshShowing(Child);
}

namespace {

// Hands the control to VclWndProc during CreateWindowExW, when messages arrive before the window's
// user data can be set. It is per thread because a window's messages run on the thread that
// creates it.
thread_local TWinControlRec* CreationControl = nullptr;
// An unchecked cast, also used on windowless controls for the fields they share. Test for
// Cls.WinControl before reading Handle from an object that may not be windowed.
TWinControlRec* Ctl(void* P) { return static_cast<TWinControlRec*>(P); }

LRESULT CALLBACK VclWndProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L)
{
    auto* Self = reinterpret_cast<TWinControlRec*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // The first message of a new window claims the waiting control. Clearing CreationControl at
    // once keeps a window made by a nested handler from claiming the same one.
    if (!Self && CreationControl) {
        Self = CreationControl;
        CreationControl = nullptr;
        // Set before the message is handled, because TWinControl_DefaultHandler forwards nothing
        // without a handle; WM_NCCREATE would then return 0 and creation would fail.
        Self->Handle = Wnd;
        SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Self));
    }
    if (!Self) return DefWindowProcW(Wnd, Msg, W, L);
    TMessage M{Msg, W, L, 0};
    HostCall<void(void*, TMessage*)>(Self->WindowProc.Code, Self->WindowProc.Data, &M);
    // WM_NCDESTROY is the last message a window gets. Both links are cut after its handlers have
    // run, so a later GetHandle makes a new window.
    if (Msg == WM_NCDESTROY) {
        SetWindowLongPtrW(Wnd, GWLP_USERDATA, 0);
        Self->Handle = nullptr;
    }
    return M.Result;
}

// ---- TControl ------------------------------------------------------------------------------------

HOST_REGISTER void TControl_WndProc(void* Self, TMessage* Message)
{
    // The call goes through the instance's own table, so a class that replaces Dispatch sees the
    // message first.
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::Dispatch), Self, Message);
}

void TControl_SetBoundsImpl(void* Self, int L, int T, int W, int H)
{
    auto* C = Ctl(Self);
    C->Left = L, C->Top = T, C->Width = W, C->Height = H;
    UpdateAnchorRule(Self);
    if (Is(Self, Cls.WinControl) && C->Handle) SetWindowPos(C->Handle, nullptr, L, T, W, H, SWP_NOZORDER | SWP_NOACTIVATE);
    else if (C->Parent && Ctl(C->Parent)->Handle) InvalidateRect(Ctl(C->Parent)->Handle, nullptr, TRUE);
}

HOST_REGISTER void TControl_Invalidate(void* Self)
{
    auto* C = Ctl(Self);
    if (Is(Self, Cls.WinControl)) {
        if (C->Handle) InvalidateRect(C->Handle, nullptr, TRUE);
    } else if (C->Parent && Ctl(C->Parent)->Handle) {
        // The rectangle is in the parent's client coordinates: Left 10, Top 20, Width 50, Height
        // 15 gives 10, 20, 60, 35.
        RECT R{C->Left, C->Top, C->Left + C->Width, C->Top + C->Height};
        InvalidateRect(Ctl(C->Parent)->Handle, &R, TRUE);
    }
}

HOST_REGISTER void TControl_Update(void* Self)
{
    auto* C = Ctl(Self);
    // A windowless control updates its parent's window, as its own pixels are part of it; with no
    // window there is nothing to do.
    HWND H = Is(Self, Cls.WinControl) ? C->Handle : (C->Parent ? Ctl(C->Parent)->Handle : nullptr);
    if (H) UpdateWindow(H);
}

// ---- TWinControl ---------------------------------------------------------------------------------

HOST_REGISTER void TWinControl_CreateWnd(void* Self)
{
    auto* C = Ctl(Self);
    TCreateParams P{};
    HostCall<void(void*, TCreateParams*)>(VSlot(Self, slot::CreateParams), Self, &P);
    if (C->Handle) return; // made while the parent's window was made (which makes its children's)
    if (!P.WndParent && (P.Style & WS_CHILD)) return; // a child needs its parent's window
    C->DefWndProc = P.WindowClass.lpfnWndProc ? P.WindowClass.lpfnWndProc : DefWindowProcW;
    WNDCLASSW Existing;
    if (!GetClassInfoW(P.WindowClass.hInstance, P.WinClassName, &Existing)) {
        WNDCLASSW Reg = P.WindowClass;
        Reg.lpfnWndProc = VclWndProc;
        Reg.lpszClassName = P.WinClassName;
        RegisterClassW(&Reg);
    }
    CreationControl = C;
    HWND H = CreateWindowExW(P.ExStyle, P.WinClassName, P.Caption, P.Style, P.X, P.Y, P.Width, P.Height, P.WndParent,
                             nullptr, P.WindowClass.hInstance, P.Param);
    CreationControl = nullptr;
    if (!H) return;
    C->Handle = H;
    // Bounds as the system made them (a form's default position, a list box's integral height).
    RECT R;
    GetWindowRect(H, &R);
    if (HWND Parent = GetParent(H); Parent && (P.Style & WS_CHILD)) MapWindowPoints(nullptr, Parent, reinterpret_cast<POINT*>(&R), 2);
    C->Left = R.left, C->Top = R.top, C->Width = R.right - R.left, C->Height = R.bottom - R.top;
    // Child windows follow their parent's.
    for (int I = 0; I < ListCount(C->Controls); ++I) {
        void* Child = ListItem(C->Controls, I);
        if (Is(Child, Cls.WinControl)) TWinControl_GetHandle(Child);
    }
    RefreshShowing(Self);
}

HOST_REGISTER void TWinControl_DestroyWnd(void* Self)
{
    // Handle is not cleared here; VclWndProc does that when WM_NCDESTROY arrives during
    // DestroyWindow.
    if (HWND H = Ctl(Self)->Handle) DestroyWindow(H);
}

} // namespace

HOST_REGISTER void TWinControl_CreateParams(void* Self, TCreateParams* P)
{
    auto* C = Ctl(Self);
    *P = TCreateParams{};
    P->Caption = C->Caption ? C->Caption : L"";
    P->Style = WS_CHILD | WS_CLIPSIBLINGS | (C->Visible ? WS_VISIBLE : 0) | (C->TabStop ? WS_TABSTOP : 0);
    if (!C->Enabled) P->Style |= WS_DISABLED;
    P->X = C->Left, P->Y = C->Top, P->Width = C->Width, P->Height = C->Height;
    // Asking for the parent's handle creates the parent's window if needed, and so on up the
    // chain. ParentWindow serves a control that has no parent control.
    P->WndParent = C->Parent ? TWinControl_GetHandle(C->Parent) : C->ParentWindow;
    P->WindowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    P->WindowClass.lpfnWndProc = DefWindowProcW;
    P->WindowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // Win32 takes a system colour index plus one in place of a brush handle.
    P->WindowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    P->WindowClass.hInstance = GetModuleHandleW(L"vcl140.bpl");
    std::string_view N = ClassView::Of(Self).Name();
    // At most 63 characters are copied, and the zeros left by the reset above end the name.
    for (size_t I = 0; I < N.size() && I < 63; ++I) P->WinClassName[I] = wchar_t(static_cast<unsigned char>(N[I]));
}

// Call it after the inherited CreateParams, as it replaces the whole WindowClass. The system
// class's procedure comes along and later becomes DefWndProc. An unknown class name leaves P as it
// was.
void CreateSubClass(TCreateParams* P, const wchar_t* SystemClass)
{
    WNDCLASSW S;
    if (!GetClassInfoW(nullptr, SystemClass, &S)) return;
    HINSTANCE Inst = P->WindowClass.hInstance;
    P->WindowClass = S;
    P->WindowClass.hInstance = Inst;
    // Without this flag the copy is registered for this module only, not as a global class like
    // the system's.
    P->WindowClass.style &= ~UINT(CS_GLOBALCLASS);
}

HOST_REGISTER HWND TWinControl_GetHandle(void* Self)
{
    // Creation can end without a window, for example for a child whose parent has none. The result
    // is then null and the next call tries again.
    if (!Ctl(Self)->Handle) HostCall<void(void*)>(VSlot(Self, slot::CreateWnd), Self);
    return Ctl(Self)->Handle;
}

// Unhandled messages go to the window class's own procedure.
HOST_REGISTER void TWinControl_DefaultHandler(void* Self, TMessage* M)
{
    auto* C = Ctl(Self);
    StandInCount(WinControlDefaultHandled);
    // Uses CallWindowProcW because a procedure address obtained from a class may be a special
    // handle that cannot be called directly. Without a window, Result keeps the caller's value.
    if (C->Handle) M->Result = CallWindowProcW(C->DefWndProc ? C->DefWndProc : DefWindowProcW, C->Handle, M->Msg, M->WParam, M->LParam);
}

void* ParentForm(void* Control)
{
    // The search starts at the control itself, so a form is its own parent form.
    for (void* C = Control; C; C = Ctl(C)->Parent)
        if (Is(C, Cls.CustomForm)) return C;
    return nullptr;
}

namespace {
// Runs the control's paint method (class slot PaintSlot) on a canvas over DC.
void PaintOnCanvas(void* Control, HDC DC, int PaintSlot)
{
    auto* C = Ctl(Control);
    void* Canvas = NewCanvas();
    static_cast<TCanvasRec*>(Canvas)->Handle = DC;
    C->Canvas = Canvas;
    HostCall<void(void*)>(VSlot(Control, PaintSlot), Control);
    C->Canvas = nullptr;
    static_cast<TCanvasRec*>(Canvas)->Handle = nullptr;
    Free(Canvas);
}
} // namespace

void PaintControls(void* Self, HDC DC)
{
    auto* C = Ctl(Self);
    for (int I = 0; I < ListCount(C->Controls); ++I) {
        auto* Child = Ctl(ListItem(C->Controls, I));
        if (!Is(Child, Cls.GraphicControl) || !Child->Visible) continue;
        int Saved = SaveDC(DC);
        SetViewportOrgEx(DC, Child->Left, Child->Top, nullptr);
        IntersectClipRect(DC, 0, 0, Child->Width, Child->Height);
        PaintOnCanvas(Child, DC, slot::Paint);
        RestoreDC(DC, Saved);
    }
}

namespace {

// WM_PAINT: the window's own painting, then its graphic children into the same DC.
HOST_REGISTER void TWinControl_WMPaint(void* Self, TMessage* M)
{
    auto* C = Ctl(Self);
    if (M->WParam) {
        PaintControls(Self, reinterpret_cast<HDC>(M->WParam));
        return;
    }
    bool Graphic = false;
    for (int I = 0; I < ListCount(C->Controls) && !Graphic; ++I) Graphic = Is(ListItem(C->Controls, I), Cls.GraphicControl);
    if (!Graphic && !Is(Self, Cls.CustomForm)) { // the window paints itself (a form always erases with its colour)
        HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
        return;
    }
    PAINTSTRUCT PS;
    HDC DC = BeginPaint(C->Handle, &PS);
    if (Is(Self, Cls.CustomForm)) { // a form erases with its own colour
        RECT R;
        GetClientRect(C->Handle, &R);
        HBRUSH B = CreateSolidBrush(ColorToRGB(C->Color));
        FillRect(DC, &R, B);
        DeleteObject(B);
    } else {
        TMessage Erase{WM_PRINTCLIENT, reinterpret_cast<WPARAM>(DC), PRF_CLIENT, 0};
        HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, &Erase);
    }
    PaintControls(Self, DC);
    EndPaint(C->Handle, &PS);
}

// WM_PRINTCLIENT: the window's own drawing, then the graphic children (PaintTo and tests).
HOST_REGISTER void TWinControl_WMPrintClient(void* Self, TMessage* M)
{
    // The window's own drawing comes first, otherwise its background would cover the graphic
    // children.
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
    PaintControls(Self, reinterpret_cast<HDC>(M->WParam));
}

// Bounds follow the window.
HOST_REGISTER void TWinControl_WMWindowPosChanged(void* Self, TMessage* M)
{
    auto* C = Ctl(Self);
    RECT R;
    if (C->Handle && GetWindowRect(C->Handle, &R)) {
        if (HWND Parent = GetParent(C->Handle); Parent && (GetWindowLongW(C->Handle, GWL_STYLE) & WS_CHILD))
            MapWindowPoints(nullptr, Parent, reinterpret_cast<POINT*>(&R), 2);
        C->Left = R.left, C->Top = R.top, C->Width = R.right - R.left, C->Height = R.bottom - R.top;
        C->Visible = IsWindowVisible(C->Handle) != 0;
    }
    RefreshShowing(Self);
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

// WM_COMMAND from a child window is reflected to its control as CN_COMMAND.
HOST_REGISTER void TWinControl_WMCommand(void* Self, TMessage* M)
{
    // LParam holds the sending control's window and is 0 for menus and accelerators, which go to
    // the default handling.
    HWND From = reinterpret_cast<HWND>(M->LParam);
    auto* Child = From ? reinterpret_cast<TWinControlRec*>(GetWindowLongPtrW(From, GWLP_USERDATA)) : nullptr;
    if (Child && GetWindowLongPtrW(From, GWLP_WNDPROC) && From != Ctl(Self)->Handle) {
        // The child handles its own notification and its result is returned to the sender; the
        // parent's default handling is skipped.
        TMessage R{CN_COMMAND, M->WParam, M->LParam, 0};
        HostCall<void(void*, TMessage*)>(Child->WindowProc.Code, Child->WindowProc.Data, &R);
        M->Result = R.Result;
        return;
    }
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

// WM_KEYDOWN / WM_SYSKEYDOWN: a shortcut of the form's main menu is the menu's; other keys are the
// window's.
HOST_REGISTER void TWinControl_WMKeyDown(void* Self, TMessage* M)
{
    // A control outside any form has no menu to ask, so its keys go straight to the default
    // handling.
    if (void* Form = ParentForm(Self); Form && IsMenuShortCut(Form, M)) {
        M->Result = 0;
        return;
    }
    HostCall<void(void*, TMessage*)>(Virtual(Self, vmt::DefaultHandler), Self, M);
}

// ---- TGraphicControl -----------------------------------------------------------------------------

HOST_REGISTER void TGraphicControl_Paint(void*) {}

} // namespace

HOST_REGISTER void TControl_SetParent(void* Self, void* Parent)
{
    auto* C = Ctl(Self);
    // Setting the same parent again changes nothing, so the control keeps its place in the list
    // and is not added twice.
    if (C->Parent == Parent) return;
    const bool Windowed = Is(Self, Cls.WinControl);
    if (C->Parent) {
        auto* Old = Ctl(C->Parent);
        if (Old->Controls) Rtl_TList_Remove(Old->Controls, Self);
        if (!Windowed && Old->Handle) InvalidateRect(Old->Handle, nullptr, TRUE);
    }
    C->Parent = Parent;
    auto* P = static_cast<TWinControlRec*>(Parent);
    // A window moves to its new parent's window; without one it goes until the parent has one.
    if (Windowed && C->Handle) {
        if (P && P->Handle) SetParent(C->Handle, P->Handle);
        else HostCall<void(void*)>(VSlot(Self, slot::DestroyWnd), Self);
    }
    // A null parent stops after detaching, which is how the destructors take a control out of its
    // parent.
    if (!P) return;
    if (!P->Controls) P->Controls = NewList();
    Rtl_TList_Add(P->Controls, Self);
    if (Windowed) {
        // If the parent has no window yet, nothing is made now; the parent's CreateWnd makes it
        // later from the Controls list.
        if (!C->Handle && P->Handle) TWinControl_GetHandle(Self);
    } else if (P->Handle) {
        InvalidateRect(P->Handle, nullptr, TRUE);
    }
}

HOST_REGISTER void TControl_SetText(void* Self, const wchar_t* Value)
{
    auto* C = Ctl(Self);
    Rtl_UStrAsg(&C->Caption, Value);
    if (Is(Self, Cls.WinControl)) {
        if (C->Handle) SetWindowTextW(C->Handle, Value ? Value : L"");
    } else {
        TControl_Invalidate(Self);
    }
    // Sent after both the caption and the window text have changed, so a handler reads the new
    // text. It goes through WindowProc, so it also reaches controls without a window.
    TMessage M{CM_TEXTCHANGED, 0, 0, 0};
    HostCall<void(void*, TMessage*)>(C->WindowProc.Code, C->WindowProc.Data, &M);
}

HOST_REGISTER void* TControl_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* C = static_cast<TControlRec*>(BeginCreate(ClassOrSelf, Alloc));
    TComponent_Create(C, 0, Owner);
    C->Visible = true;
    C->Enabled = true;
    C->Color = int32_t(0x80000000 | COLOR_BTNFACE);
    C->WindowProc = TMethod{VSlot(C, slot::WndProc), C};
    C->Font = NewFont();
    C->Anchors = 1 | 2; // akLeft, akTop
    C->MarginLeft = C->MarginTop = C->MarginRight = C->MarginBottom = 3; // the host's default margins
    EndCreate(C, Alloc);
    return C;
}

HOST_REGISTER void TControl_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* C = static_cast<TControlRec*>(Self);
    // Leaves the parent's list first, while the control's fields are still intact, so the parent
    // keeps no pointer to a freed control.
    HostCall<void(void*, void*)>(VSlot(Self, slot::SetParent), Self, nullptr);
    Rtl_UStrClr(&C->Caption);
    Free(C->Font);
    C->Font = nullptr;
    // The inherited destructor gets 0, so the final step of destruction is left to the outermost
    // one.
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

HOST_REGISTER void* TWinControl_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* C = Ctl(BeginCreate(ClassOrSelf, Alloc));
    TControl_Create(C, 0, Owner);
    EndCreate(C, Alloc);
    return C;
}

// The child controls are destroyed with their parent; then the window.
HOST_REGISTER void TWinControl_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* C = Ctl(Self);
    C->ComponentState |= csDestroying;
    while (int N = ListCount(C->Controls)) {
        void* Child = ListItem(C->Controls, N - 1);
        // Detaching removes the child from the list, so the loop ends, and destroys its window.
        // Free then takes it out of its owner's list too, so an owner does not free it again.
        HostCall<void(void*, void*)>(VSlot(Child, slot::SetParent), Child, nullptr);
        Free(Child);
    }
    Rtl_TObject_Free(C->Controls);
    C->Controls = nullptr;
    // Done while the control is still whole, since destroying the window sends messages that run
    // its handlers.
    HostCall<void(void*)>(VSlot(Self, slot::DestroyWnd), Self);
    if (C->Handle) SetWindowLongPtrW(C->Handle, GWLP_USERDATA, 0); // a window that outlives its control
    TControl_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

void SetBounds(void* Self, int L, int T, int W, int H)
{
    // Uses the class table, so an override of SetBounds in a derived class takes effect.
    HostCall<void(void*, int, int, int, int)>(VSlot(Self, slot::SetBounds), Self, L, T, W, H);
}


void BuildControlClasses()
{
    TDerivedClass* C = Cls.Control = VCL_MAKE(TControl, Cls.Component->Ref(), sizeof(TControlRec), slot::ControlCount);
    C->OverrideVirtual(slot::Create, RTL_ENTRY(TControl_Create));
    C->OverrideVirtual(slot::SetParent, RTL_ENTRY(TControl_SetParent));
    C->OverrideVirtual(slot::WndProc, RTL_ENTRY(TControl_WndProc));
    C->OverrideVirtual(slot::SetBounds, RegisterEntry<&TControl_SetBoundsImpl>());
    C->OverrideVirtual(slot::Invalidate, RTL_ENTRY(TControl_Invalidate));
    C->OverrideVirtual(slot::Update, RTL_ENTRY(TControl_Update));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(TControl_Destroy));

    C = Cls.WinControl = VCL_MAKE(TWinControl, Cls.Control->Ref(), sizeof(TWinControlRec), slot::WinControlCount);
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Controls_TWinControl_Create));
    C->OverrideVirtual(slot::CreateParams, RTL_ENTRY(Controls_TWinControl_CreateParams));
    C->OverrideVirtual(slot::CreateWnd, RTL_ENTRY(TWinControl_CreateWnd));
    C->OverrideVirtual(slot::DestroyWnd, RTL_ENTRY(TWinControl_DestroyWnd));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Controls_TWinControl_Destroy));
    C->OverrideRoot(vmt::DefaultHandler, RTL_ENTRY(Controls_TWinControl_DefaultHandler));
    C->OverrideDynamic(WM_PAINT, RTL_ENTRY(TWinControl_WMPaint));
    C->OverrideDynamic(WM_PRINTCLIENT, RTL_ENTRY(TWinControl_WMPrintClient));
    C->OverrideDynamic(WM_WINDOWPOSCHANGED, RTL_ENTRY(TWinControl_WMWindowPosChanged));
    C->OverrideDynamic(WM_SIZE, RTL_ENTRY(TWinControl_WMSize));
    C->OverrideDynamic(WM_COMMAND, RTL_ENTRY(TWinControl_WMCommand));
    C->OverrideDynamic(WM_KEYDOWN, RTL_ENTRY(TWinControl_WMKeyDown));
    C->OverrideDynamic(WM_SYSKEYDOWN, RTL_ENTRY(TWinControl_WMKeyDown));

    C = Cls.GraphicControl = VCL_MAKE(TGraphicControl, Cls.Control->Ref(), sizeof(TControlRec), slot::GraphicControlCount);
    C->OverrideVirtual(slot::Paint, RTL_ENTRY(TGraphicControl_Paint));
}

} // namespace vclsi

using namespace vclsi;

// ---- Exports -------------------------------------------------------------------------------------

extern "C" {
HOST_REGISTER bool Controls_TWinControl_HandleAllocated(void* Self) { return Ctl(Self)->Handle != nullptr; }
HOST_REGISTER HWND Controls_TWinControl_GetHandle(void* Self) { return TWinControl_GetHandle(Self); }
HOST_REGISTER void* Controls_TWinControl_Create(const void* C, uint32_t A, void* Owner) { return TWinControl_Create(C, A, Owner); }
HOST_REGISTER void Controls_TWinControl_Destroy(void* Self, uint32_t O) { TWinControl_Destroy(Self, O); }
HOST_REGISTER void Controls_TWinControl_CreateParams(void* Self, TCreateParams* P) { TWinControl_CreateParams(Self, P); }
HOST_REGISTER void Controls_TWinControl_DefaultHandler(void* Self, TMessage* M) { TWinControl_DefaultHandler(Self, M); }
HOST_REGISTER void Controls_TWinControl_SetFocus(void* Self) { SetFocus(TWinControl_GetHandle(Self)); }
HOST_REGISTER bool Controls_TWinControl_Focused(void* Self) { return Ctl(Self)->Handle && GetFocus() == Ctl(Self)->Handle; }
HOST_REGISTER void Controls_TControl_SetParent(void* Self, void* Parent)
{
    HostCall<void(void*, void*)>(VSlot(Self, slot::SetParent), Self, Parent);
}
// SetBounds(ALeft, ATop, AWidth, AHeight) through the class table; AWidth and AHeight on the stack
// (declared in reverse: the host pushes left to right).
__attribute__((regparm(3), stdcall)) void Controls_TControl_SetBounds(void* Self, int L, int T, int H, int W)
{
    SetBounds(Self, L, T, W, H);
}
HOST_REGISTER void Controls_TControl_SetText(void* Self, const wchar_t* Value) { TControl_SetText(Self, Value); }
HOST_REGISTER void Controls_TControl_GetText(void* Self, wchar_t** Result)
{
    auto* C = Ctl(Self);
    if (Is(Self, Cls.WinControl) && C->Handle) {
        int N = GetWindowTextLengthW(C->Handle);
        std::wstring B(size_t(N) + 1, L'\0');
        N = GetWindowTextW(C->Handle, B.data(), N + 1);
        Rtl_UStrFromPWCharLen(Result, B.data(), N);
    } else {
        Rtl_UStrAsg(Result, C->Caption);
    }
}
HOST_REGISTER void Controls_TControl_SetVisible(void* Self, bool Value)
{
    auto* C = Ctl(Self);
    C->Visible = Value;
    if (Is(Self, Cls.WinControl)) {
        if (Value) TWinControl_GetHandle(Self);
        if (C->Handle) ShowWindow(C->Handle, Value ? SW_SHOWNOACTIVATE : SW_HIDE);
        RefreshShowing(Self);
    } else if (C->Parent && Ctl(C->Parent)->Handle) {
        InvalidateRect(Ctl(C->Parent)->Handle, nullptr, TRUE);
    }
}
// SetFont(Value): the control's font takes Value's properties; the control hears CM_FONTCHANGED.
HOST_REGISTER void Controls_TControl_SetFont(void* Self, void* Value)
{
    auto* C = Ctl(Self);
    HostCall<void(void*, void*)>(reinterpret_cast<void*>(&Graphics_TFont_Assign), C->Font, Value);
    TMessage M{CM_FONTCHANGED, 0, 0, 0};
    HostCall<void(void*, TMessage*)>(C->WindowProc.Code, C->WindowProc.Data, &M);
    if (Is(Self, Cls.WinControl) && C->Handle) SendMessageW(C->Handle, WM_SETFONT, WPARAM(FontHandle(C->Font)), TRUE);
}
// ClientWidth / ClientHeight: a window's client area, else the bounds (a form's without its frame).
HOST_REGISTER int Controls_TControl_GetClientWidth(void* Self)
{
    auto* C = Ctl(Self);
    RECT R{};
    if (Is(Self, Cls.WinControl) && C->Handle && GetClientRect(C->Handle, &R)) return R.right;
    return C->Width;
}
HOST_REGISTER int Controls_TControl_GetClientHeight(void* Self)
{
    auto* C = Ctl(Self);
    RECT R{};
    if (Is(Self, Cls.WinControl) && C->Handle && GetClientRect(C->Handle, &R)) return R.bottom;
    return C->Height;
}
HOST_REGISTER void Controls_TControl_Invalidate(void* Self) { HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self); }
// Perform(Msg, WParam, LParam): the message through the control's WindowProc; its result
// (LParam is the one stack parameter).
__attribute__((regparm(3), stdcall)) LRESULT Controls_TControl_Perform(void* Self, UINT Msg, WPARAM W, LPARAM L)
{
    TMessage M{Msg, W, L, 0};
    auto* C = Ctl(Self);
    HostCall<void(void*, TMessage*)>(C->WindowProc.Code, C->WindowProc.Data, &M);
    return M.Result;
}
}

// BringToFront: the control moves to the end of its parent's list (painted last, over its
// siblings); a window goes to the top of the z-order.
extern "C" HOST_REGISTER void Controls_TControl_BringToFront(void* Self)
{
    auto* C = Ctl(Self);
    auto* P = static_cast<TWinControlRec*>(C->Parent);
    if (!P || !P->Controls) return;
    // Removing and adding again moves the control to the end of the list without changing its
    // parent.
    Rtl_TList_Remove(P->Controls, Self);
    Rtl_TList_Add(P->Controls, Self);
    // The flags keep position, size and activation, so the zeros passed for the bounds are
    // ignored.
    if (Is(Self, Cls.WinControl) && C->Handle) SetWindowPos(C->Handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    else HostCall<void(void*)>(VSlot(Self, slot::Invalidate), Self);
}

// A control's Paint (its class's paint slot) onto a canvas over a caller's DC, as WM_PAINT would
// run it: for tests and workloads that compare pixels without a display.
extern "C" __declspec(dllexport) void StandInPaintControl(void* Control, HDC DC)
{
    vclsi::PaintOnCanvas(Control, DC, slot::CustomControlPaint);
}
