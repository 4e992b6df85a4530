/*
 * Drives the loaded vcl140.bpl through its exported names: builds bitmaps, controls and image
 * lists, and turns what they draw or save into plain vectors that runs can compare. Routines are
 * looked up by mangled name at the call, with the signature written out beside it. The built
 * objects come back as raw pointers for the caller to free with Destroy, while the drawing
 * surfaces and streams last only for one call.
 */
#include "standin/kit/GdiWorkload.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "standin/kit/DibSurface.h"

namespace workbench::gdi {

using namespace vcl;

void* VclExport(const char* Mangled)
{
    HMODULE Vcl = GetModuleHandleW(L"vcl140.bpl");
    return Vcl ? reinterpret_cast<void*>(GetProcAddress(Vcl, Mangled)) : nullptr;
}
const void* VclClass(const char* Mangled) { return VclExport(Mangled); }

namespace {
// Sig must match the export's real parameters: the address is untyped, so the compiler can't catch
// a mismatch.
template <typename Sig, typename... A>
auto Call(const char* Name, A... Args)
{
    return HostCall<Sig>(VclExport(Name), Args...);
}
// The last argument is a nil owner, so no component frees the result; the caller does.
void* Construct(const char* Ctor, const char* Class)
{
    return HostCall<void*(const void*, uint32_t, void*)>(VclExport(Ctor), VclClass(Class), 1u, nullptr);
}
void FillOn(void* Canvas, int32_t Color, RECT R)
{
    void* Brush = Call<void*(void*)>("@Graphics@TCanvas@GetBrush$qqrv", Canvas);
    Call<void(void*, int32_t)>("@Graphics@TBrush@SetColor$qqrx15Graphics@TColor", Brush, Color);
    Call<void(void*, const RECT*)>("@Graphics@TCanvas@FillRect$qqrrx11Types@TRect", Canvas, &R);
}
void* CanvasOf(void* Bitmap) { return Call<void*(void*)>("@Graphics@TBitmap@GetCanvas$qqrv", Bitmap); }
} // namespace

void* NewBitmap(int W, int H)
{
    void* B = HostConstruct<>(VclExport("@Graphics@TBitmap@$bctr$qqrv"), VclClass("@Graphics@TBitmap@"));
    Call<void(void*, int)>("@Graphics@TBitmap@SetWidth$qqri", B, W);
    Call<void(void*, int)>("@Graphics@TBitmap@SetHeight$qqri", B, H);
    return B;
}
void Dormant(void* Bitmap) { Call<void(void*)>("@Graphics@TBitmap@Dormant$qqrv", Bitmap); }

void* NewToolBar() { return Construct(gdiexport::ToolBarCreate, "@Comctrls@TToolBar@"); }

void* NewScroller(int Position)
{
    void* S = Construct("@Tabs@TScroller@$bctr$qqrp18Classes@TComponent", "@Tabs@TScroller@");
    // Written straight to the field and before SetPosition, so the setter already sees this range.
    static_cast<TScrollerRec*>(S)->Max = 2;
    Call<void(void*, int)>("@Tabs@TScroller@SetPosition$qqri", S, Position);
    return S;
}

void SetListSize(void* List, int Size) { Call<void(void*, int, int)>("@Imglist@TCustomImageList@SetSize$qqrii", List, Size, Size); }

// Makes three images that differ in colour and shape, so that a swapped or lost one shows in the
// pixels. Size must be at least 6: at 5 the third mask's black rectangle would run from 3 to 3 and
// be empty.
void* NewImageList(int Size)
{
    void* L = Construct("@Imglist@TCustomImageList@$bctr$qqrp18Classes@TComponent", "@Imglist@TImageList@");
    SetListSize(L, Size);
    const int32_t Colors[] = {0x0000C0, 0x20A040, 0xC06010};
    for (int I = 0; I < 3; ++I) {
        void* Image = NewBitmap(Size, Size);
        void* Mask = NewBitmap(Size, Size);
        FillOn(CanvasOf(Image), Colors[I], {0, 0, Size, Size});
        // The complement colour on a block that moves down with I: for Size 16 and I = 1 it covers
        // (2,3) to (8,9).
        FillOn(CanvasOf(Image), 0xFFFFFF - Colors[I], {2, 2 + I, Size / 2, Size / 2 + I});
        FillOn(CanvasOf(Mask), 0xFFFFFF, {0, 0, Size, Size}); // white: transparent
        // Black marks the opaque part: for Size 16 and I = 1, (2,1) to (14,14).
        FillOn(CanvasOf(Mask), 0, {I + 1, 1, Size - 2, Size - 1 - I});
        Call<int(void*, void*, void*)>("@Imglist@TCustomImageList@Add$qqrp16Graphics@TBitmapt1", L, Image, Mask);
        // Freed on each pass, so the list is all that the caller has to destroy.
        Destroy(Image);
        Destroy(Mask);
    }
    return L;
}

void Destroy(void* Obj) { Rtl_TObject_Free(Obj); }

// Pixels the control leaves alone keep the fill colour 0xFF00FF, so a missed area shows in the
// result.
std::vector<uint32_t> Paint(void* Control)
{
    auto* C = static_cast<TControlRec*>(Control);
    TDib Dib(C->Width, C->Height, 0x00FF00FF);
    reinterpret_cast<void (*)(void*, HDC)>(VclExport("StandInPaintControl"))(Control, Dib.DC);
    return Dib.Pixels();
}

// One row per image, with the disabled drawing on the left and the enabled one on the right. Three
// 16 by 16 images give a 32 by 48 surface, the last enabled one at (16,32).
std::vector<uint32_t> DrawAll(void* List)
{
    auto* L = static_cast<TCustomImageListRec*>(List);
    const int Count = Call<int(void*)>("@Imglist@TCustomImageList@GetCount$qqrv", List);
    TDib Dib(2 * L->Width, Count * L->Height, 0x00808080);
    void* Canvas = HostConstruct<>(VclExport("@Graphics@TCanvas@$bctr$qqrv"), nullptr);
    Call<void(void*, HDC)>("@Graphics@TCanvas@SetHandle$qqrp5HDC__", Canvas, Dib.DC);
    for (int I = 0; I < Count; ++I)
        for (int Enabled = 0; Enabled < 2; ++Enabled)
            HostCall<void(void*, void*, int, int, int, bool)>(
                VclExport("@Imglist@TCustomImageList@Draw$qqrp16Graphics@TCanvasiiio"), List, Canvas,
                Enabled * L->Width, I * L->Height, I, Enabled == 1);
    // Detached first, because the DC belongs to Dib, which deletes it on return.
    Call<void(void*, HDC)>("@Graphics@TCanvas@SetHandle$qqrp5HDC__", Canvas, nullptr);
    Destroy(Canvas);
    return Dib.Pixels();
}

// Returns the bytes the list writes. With Load the same stream is then rewound and read back into
// the same list, so the bytes show its state before that read.
std::vector<uint8_t> Save(void* List, bool Load)
{
    void* S = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    HostCall<void(void*, void*)>(VclExport(gdiexport::ImageListWriteData), List, S);
    auto* M = static_cast<TMemoryStreamRec*>(S);
    const auto* P = static_cast<const uint8_t*>(M->Memory);
    // Copied out now, since the stream's memory goes with the stream below.
    std::vector<uint8_t> Bytes(P, P + M->Size);
    if (Load) {
        Rtl_TStream_Seek(S, 0, 0);
        HostCall<void(void*, void*)>(VclExport(gdiexport::ImageListReadData), List, S);
    }
    Rtl_TObject_Free(S);
    return Bytes;
}

// Gives -1 when rtl140.bpl is not loaded or lacks the export, which keeps that case apart from a
// count of 0.
long LiveBlocks()
{
    HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    auto F = Rtl ? reinterpret_cast<long (*)()>(GetProcAddress(Rtl, "StandInLiveBlocks")) : nullptr;
    return F ? F() : -1;
}

} // namespace workbench::gdi
