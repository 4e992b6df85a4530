/*
 * Adds a class to the running host's VCL: a label derived from TCustomLabel that draws a
 * percentage bar beneath its caption, driven through exported VCL routines. Vcl() resolves those
 * routines and LabelClass() builds the derived class, each once, and FindOrCreateLabel depends on
 * both. The extra fields of an instance follow the inherited ones and are reached through Extra(),
 * whose offset is set only when LabelClass() has run. SetPosition changes the stored progress and
 * invalidates the label; the host's next paint comes back through PaintEntry to LabelPaint, which
 * draws from that state.
 */
#include "registry/SplashLabel.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/VclControls.h"

#include <algorithm>
#include <cstdlib>

namespace splashlabel {
namespace {

using namespace vcl;

// vcl140's exports this label uses, resolved once.
struct TVcl {
    // The export is a variable, so this is its address; one more dereference gives the application
    // object, which may still be nil.
    void** Application = nullptr;
    const void* CustomLabel = nullptr;
    void* FindComponent = nullptr;  // function(Self; const Name: string): TComponent
    void* SetText = nullptr;        // procedure(Self; const Value: string)
    void* SetAutoSize = nullptr;    // procedure(Self; Value: Boolean)
    void* SetTransparent = nullptr;
    void* SetAlignment = nullptr;   // procedure(Self; Value: TAlignment)
    void* GetClientWidth = nullptr; // function(Self): Integer
    void* BringToFront = nullptr;   // procedure(Self)
    void* FontSetName = nullptr, *FontSetColor = nullptr, *FontSetStyle = nullptr, *FontSetHeight = nullptr;
    void* FontAssign = nullptr;     // procedure(Self; Source: TPersistent)
    void* CanvasGetFont = nullptr;  // function(Self): TFont
    void* CanvasTextWidth = nullptr; // function(Self; const Text: string): Integer
    bool Ok = false;
};

const TVcl& Vcl()
{
    // The result is cached whatever it is: if vcl140.bpl is not loaded at the first call, Ok stays
    // false for the rest of the process.
    static TVcl V = [] {
        TVcl R;
        HMODULE M = GetModuleHandleW(L"vcl140.bpl");
        if (!M) return R;
        auto P = [&](const char* Name) { return reinterpret_cast<void*>(GetProcAddress(M, Name)); };
        R.Application = static_cast<void**>(P("@Forms@Application"));
        R.CustomLabel = P("@Stdctrls@TCustomLabel@");
        R.FindComponent = P("@Classes@TComponent@FindComponent$qqrx20System@UnicodeString");
        R.SetText = P("@Controls@TControl@SetText$qqrx20System@UnicodeString");
        R.SetAutoSize = P("@Stdctrls@TCustomLabel@SetAutoSize$qqro");
        R.SetTransparent = P("@Stdctrls@TCustomLabel@SetTransparent$qqro");
        R.SetAlignment = P("@Stdctrls@TCustomLabel@SetAlignment$qqr13Classes@TAlignment");
        R.GetClientWidth = P("@Controls@TControl@GetClientWidth$qqrv");
        R.BringToFront = P("@Controls@TControl@BringToFront$qqrv");
        R.FontSetName = P("@Graphics@TFont@SetName$qqrx20System@UnicodeString");
        R.FontSetColor = P("@Graphics@TFont@SetColor$qqr15Graphics@TColor");
        R.FontSetStyle = P("@Graphics@TFont@SetStyle$qqrx16Graphics@TFontStyles");
        R.FontSetHeight = P("@Graphics@TFont@SetHeight$qqri");
        R.FontAssign = P("@Graphics@TFont@Assign$qqrp19Classes@TPersistent");
        R.CanvasGetFont = P("@Graphics@TCanvas@GetFont$qqrv");
        R.CanvasTextWidth = P("@Graphics@TCanvas@TextWidth$qqrx20System@UnicodeString");
        // All or nothing: one missing export clears Ok, so code behind an Ok test can call these
        // pointers without checking each.
        R.Ok = R.Application && R.CustomLabel && R.FindComponent && R.SetText && R.SetAutoSize && R.SetTransparent &&
               R.SetAlignment && R.GetClientWidth && R.BringToFront && R.FontSetName && R.FontSetColor &&
               R.FontSetStyle && R.FontSetHeight && R.FontAssign && R.CanvasGetFont && R.CanvasTextWidth;
        return R;
    }();
    return V;
}

// The class and the inherited code of its overrides. Built once, kept until the process ends
// (instances may outlive any unit).
struct TLabelClass {
    TDerivedClass* Cls = nullptr;
    void* InheritedCreate = nullptr;
    void* InheritedDestroy = nullptr;
    void* InheritedSetParent = nullptr;
    void* InheritedPaint = nullptr;
    // Distance in bytes from the start of an instance to its TLabelExtra; Extra() adds it to the
    // label pointer.
    int32_t ExtraOffset = 0;
};
TLabelClass gClass;
// One callback shared by all labels; FindOrCreateLabel overwrites it on each call that gets past
// the Ok test.
void (*gOnDestroy)() = nullptr;

TCustomLabelRec* Lbl(void* P) { return static_cast<TCustomLabelRec*>(P); }

void* FindComponent(void* Owner, const wchar_t* Name)
{
    // The local keeps the string alive for the length of the call, since only its raw pointer is
    // passed.
    UnicodeString N(Name);
    return HostCall<void*(void*, const wchar_t*)>(Vcl().FindComponent, Owner, N.Raw());
}

void SetText(void* Label, const std::wstring& Text)
{
    UnicodeString T(Text);
    HostCall<void(void*, const wchar_t*)>(Vcl().SetText, Label, T.Raw());
}

// Looks the slot up in the instance's own class, so overrides such as LabelSetParent are reached.
void* VirtualOf(void* Instance, int Slot) { return ClassView::Of(Instance).VirtualMethod(Slot); }

// The virtual constructor: inherited with the flag received, then centred and transparent.
void* LabelCreate(void* ClassOrSelf, int8_t Flag, void* Owner)
{
    void* Self = HostCall<void*(void*, int8_t, void*)>(gClass.InheritedCreate, ClassOrSelf, Flag, Owner);
    // Needed because the host's constructor runs no C++ initialisers: in zero-filled instance
    // memory Max would be 0, not 100.
    Extra(Self).Progress = splash::TSplashProgress{};
    HostCall<void(void*, uint8_t)>(Vcl().SetAlignment, Self, uint8_t(2)); // taCenter
    HostCall<void(void*, bool)>(Vcl().SetTransparent, Self, true);
    return Self;
}

// Destroy: the removal first, then the inherited destructor (which frees the instance when asked).
void LabelDestroy(void* Self, int8_t Outermost)
{
    TLabelExtra& E = Extra(Self);
    if (E.BarBitmap) DeleteObject(E.BarBitmap);
    E.BarBitmap = nullptr;
    // Runs while the instance still exists; the inherited destructor below may free it together
    // with E, so E must not be read after that call.
    if (gOnDestroy) gOnDestroy();
    HostCall<void(void*, int8_t)>(gClass.InheritedDestroy, Self, Outermost);
}

void LabelSetParent(void* Self, void* Parent)
{
    HostCall<void(void*, void*)>(gClass.InheritedSetParent, Self, Parent);
    // The parent is tested after the inherited call and is nil when the label is being taken off
    // its form; then there is no z-order to change.
    if (Lbl(Self)->Parent) HostCall<void(void*)>(Vcl().BringToFront, Self);
}

// " 000%" in the label's font, measured on the canvas it paints on.
int PercentWidth(void* Canvas, void* Font)
{
    void* CanvasFont = HostCall<void*(void*)>(Vcl().CanvasGetFont, Canvas);
    // The canvas may hold another font at this point. Measuring a fixed three-digit text keeps the
    // bar's right edge in place while the percentage grows from one digit to three.
    HostCall<void(void*, void*)>(Vcl().FontAssign, CanvasFont, Font);
    UnicodeString S(L" 000%");
    return HostCall<int(void*, const wchar_t*)>(Vcl().CanvasTextWidth, Canvas, S.Raw());
}

// The caption (inherited), then when active the bar under it.
void LabelPaint(void* Self)
{
    HostCall<void(void*)>(gClass.InheritedPaint, Self);
    auto* L = Lbl(Self);
    TLabelExtra& E = Extra(Self);
    auto* Canvas = static_cast<TCanvasRec*>(L->Canvas);
    if (!E.Progress.Active || !Canvas || !Canvas->Handle) return;
    HDC DC = Canvas->Handle;
    const int FontHeight = std::abs(static_cast<TGraphicsObjectRec*>(L->Font)->Size);
    RECT R{0, 0, L->Width, L->Height};
    // A font height of 12 gives top 12 * 3 / 2 + 1 = 19 and bottom 27.
    R.top += FontHeight * 3 / 2 + 1;
    R.right -= PercentWidth(Canvas, L->Font);
    R.bottom = R.top + 8;

    // A hollow brush leaves the inside of the frame unpainted, so the background there can be
    // captured below.
    HGDIOBJ OldBrush = SelectObject(DC, GetStockObject(HOLLOW_BRUSH));
    HPEN Pen = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
    HGDIOBJ OldPen = SelectObject(DC, Pen);
    Rectangle(DC, R.left, R.top, R.right, R.bottom);
    SelectObject(DC, OldPen);
    SelectObject(DC, OldBrush);
    // The pen can be deleted only after the old one has been selected back into the DC.
    DeleteObject(Pen);
    // Steps inside the one-pixel frame: the outer height of 8 becomes 6.
    InflateRect(&R, -1, -1);
    const int Width = R.right - R.left, Height = R.bottom - R.top;
    if (Width <= 0 || Height <= 0) return;

    // The background is captured and tinted once; later paints only copy columns from this bitmap,
    // which lives until LabelDestroy.
    if (!E.BarBitmap) {
        BITMAPINFO Bi{};
        Bi.bmiHeader.biSize = sizeof(Bi.bmiHeader);
        Bi.bmiHeader.biWidth = Width;
        // A negative height makes the bitmap top-down, so row Y starts at Stride * Y.
        Bi.bmiHeader.biHeight = -Height;
        Bi.bmiHeader.biPlanes = 1;
        Bi.bmiHeader.biBitCount = 24;
        void* Bits = nullptr;
        HBITMAP B = CreateDIBSection(DC, &Bi, DIB_RGB_COLORS, &Bits, nullptr, 0);
        if (!B) return;
        HDC Mem = CreateCompatibleDC(DC);
        HGDIOBJ Old = SelectObject(Mem, B);
        BitBlt(Mem, 0, 0, Width, Height, DC, R.left, R.top, SRCCOPY);
        // GDI may still have the BitBlt queued; the flush completes it before the pixels are
        // changed directly.
        GdiFlush();
        // DIB rows are padded to four bytes: a width of 101 needs 303 bytes and gets a stride of
        // 304.
        const size_t Stride = (size_t(Width) * 3 + 3) & ~size_t(3);
        for (int Y = 0; Y < Height; ++Y) TintPixels(static_cast<uint8_t*>(Bits) + Stride * size_t(Y), size_t(Width));
        // A bitmap can be selected into only one memory DC at a time, so it is released here for
        // the copy below.
        SelectObject(Mem, Old);
        DeleteDC(Mem);
        E.BarBitmap = B;
        E.BarBits = static_cast<uint8_t*>(Bits);
        E.BarWidth = Width;
        E.BarHeight = Height;
    }
    // Never more columns than the bitmap holds (the label may have grown since it was made).
    const int W = std::min(E.Progress.BarColumns(Width), E.BarWidth);
    // With Max 100, Position 25 and Width 200, BarColumns gives 50; at position 0 there is nothing
    // to copy.
    if (W <= 0) return;
    HDC Mem = CreateCompatibleDC(DC);
    HGDIOBJ Old = SelectObject(Mem, E.BarBitmap);
    BitBlt(DC, R.left, R.top, W, std::min(Height, E.BarHeight), Mem, 0, 0, SRCCOPY);
    SelectObject(Mem, Old);
    DeleteDC(Mem);
}

void* CreateEntry(void* C, int8_t F, void* O) { return HostBoundary([&] { return LabelCreate(C, F, O); }); }
void DestroyEntry(void* S, int8_t O) { HostBoundary([&] { LabelDestroy(S, O); }); }
void SetParentEntry(void* S, void* P) { HostBoundary([&] { LabelSetParent(S, P); }); }
void PaintEntry(void* S) { HostBoundary([&] { LabelPaint(S); }); }

// Each override call returns the code it replaces, which the matching Label function later calls
// as inherited. All of these must be stored before the first instance is created.
const TLabelClass& LabelClass()
{
    if (!gClass.Cls) {
        auto* C = new TDerivedClass(Vcl().CustomLabel, "TSplashLabel", sizeof(TLabelExtra));
        gClass.ExtraOffset = C->ExtraOffset();
        gClass.InheritedCreate = C->OverrideVirtual(slot::Create, RegisterEntry<&CreateEntry>());
        gClass.InheritedSetParent = C->OverrideVirtual(slot::SetParent, RegisterEntry<&SetParentEntry>());
        gClass.InheritedPaint = C->OverrideVirtual(slot::Paint, RegisterEntry<&PaintEntry>());
        gClass.InheritedDestroy = C->OverrideRoot(vmt::Destroy, RegisterEntry<&DestroyEntry>());
        // Set last because it marks the class as complete: if an earlier step throws, the next
        // call starts again.
        gClass.Cls = C;
    }
    return gClass;
}

} // namespace

// The subtraction is done in int, so a small value goes negative and is clamped instead of
// wrapping: BGR (100, 200, 30) becomes (255, 150, 0). Exactly PixelCount * 3 bytes are touched,
// which leaves row padding alone.
void TintPixels(uint8_t* Bgr, size_t PixelCount)
{
    for (size_t I = 0; I < PixelCount; ++I, Bgr += 3) {
        Bgr[0] = 255;                                 // blue + 255, clamped
        Bgr[1] = uint8_t(std::max(0, Bgr[1] - 50));   // green − 50
        Bgr[2] = uint8_t(std::max(0, Bgr[2] - 50));   // red − 50
    }
}

TLabelExtra& Extra(void* Label)
{
    return *reinterpret_cast<TLabelExtra*>(static_cast<uint8_t*>(Label) + gClass.ExtraOffset);
}

void* FindSplashForm()
{
    if (!Vcl().Ok || !*Vcl().Application) return nullptr;
    return FindComponent(*Vcl().Application, L"SplashScreen");
}

void* FindOrCreateLabel(void* Form, void (*OnDestroy)())
{
    if (!Vcl().Ok) return nullptr;
    const TLabelClass& C = LabelClass();
    gOnDestroy = OnDestroy;
    // The class test guards Extra(), which would read beyond a foreign component. A second label
    // is not created in that case, since component names must be unique within their owner.
    if (void* Found = FindComponent(Form, L"BrevantoLabel"))
        return ClassView::Of(Found).InheritsFrom(C.Cls->Ref()) ? Found : nullptr;
    // Flag 1 asks the constructor to allocate the instance from the class reference. The form
    // becomes the owner, so freeing the form destroys the label and fires the callback.
    void* Self = HostCall<void*(const void*, int8_t, void*)>(C.Cls->View().VirtualMethod(slot::Create), C.Cls->Ref(),
                                                             int8_t(1), Form);
    UnicodeString Name(L"BrevantoLabel");
    // Naming comes before the text because a VCL control may take its new name as caption; SetText
    // then replaces it.
    HostCall<void(void*, const wchar_t*)>(VirtualOf(Self, slot::SetName), Self, Name.Raw());
    TLabelExtra& E = Extra(Self);
    E.Progress.Max = 100;
    SetText(Self, E.Progress.Text());
    HostCall<void(void*, bool)>(Vcl().SetTransparent, Self, true);
    void* Font = Lbl(Self)->Font;
    UnicodeString Arial(L"Arial");
    HostCall<void(void*, const wchar_t*)>(Vcl().FontSetName, Font, Arial.Raw());
    HostCall<void(void*, int32_t)>(Vcl().FontSetColor, Font, int32_t(0xFFFFFF));
    HostCall<void(void*, uint8_t)>(Vcl().FontSetStyle, Font, uint8_t(1)); // [fsBold]
    HDC Screen = GetDC(nullptr);
    const int Dpi = Screen ? GetDeviceCaps(Screen, LOGPIXELSY) : 96;
    if (Screen) ReleaseDC(nullptr, Screen);
    // A negative height is the character height without internal leading: at 96 dpi MulDiv(9, 96,
    // 72) gives -12, at 120 dpi -15.
    HostCall<void(void*, int32_t)>(Vcl().FontSetHeight, Font, -MulDiv(9, Dpi, 72)); // size 9
    HostCall<void(void*, bool)>(Vcl().SetAutoSize, Self, true);
    Lbl(Self)->Anchors = 2 | 4; // akTop, akRight
    auto* L = Lbl(Self);
    // Width is read after text, font and auto-size have been set. A client width of 500 and a
    // label width of 120 put the left edge at 372, eight pixels short of the right border.
    const int ClientWidth = HostCall<int(void*)>(Vcl().GetClientWidth, Form);
    HostCall<void(void*, int, int, int, int)>(VirtualOf(Self, slot::SetBounds), Self, ClientWidth - L->Width - 8, 4,
                                              L->Width, L->Height);
    // Done last, so the label joins the form already placed; the slot leads to LabelSetParent,
    // which brings it to the front.
    HostCall<void(void*, void*)>(VirtualOf(Self, slot::SetParent), Self, Form);
    return Self;
}

void SetPosition(void* Label, int32_t V)
{
    TLabelExtra& E = Extra(Label);
    // False means the shown text stays the same, so nothing is redrawn. The first call returns
    // true even for position 0, which makes "0%" appear.
    if (!E.Progress.SetPosition(V)) return;
    SetText(Label, E.Progress.Text());
    HostCall<void(void*)>(VirtualOf(Label, slot::Invalidate), Label);
}

} // namespace splashlabel
