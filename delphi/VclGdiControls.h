// vcl140.bpl's tool bar (ComCtrls), tab scroller (Tabs) and image list (ImgList): the instance
// layouts and slots the plug-in and the vcl140 stand-in share.
//
// Given by the host and kept as given: the scroller's bitmap at 0x298; the image list's height
// (0x34), width (0x38), allocation step (0x3C), work bitmap (0x54) and second bitmap (0x58).
// Chosen here: the tool bar's bitmap field (0x204, after its button list at 0x200), the
// remaining fields, the paint slot, the names of the few VCL routines the plug-in calls, and the
// image-list stream modes of the stand-in.
#pragma once

#include "delphi/VclControls.h"

#include <commctrl.h>

#include <cstddef>
#include <cstdint>

namespace vcl {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#pragma pack(push, 4)

// TToolBar (ComCtrls; parent TToolWindow, folded into TWinControl here)
struct TToolBarRec : TWinControlRec {
    void* Buttons;         // 0x200 TList of the tool buttons (freed first by Destroy)
    void* Bitmap;          // 0x204 TBitmap: the 1 x 1 face the bar paints its background with
    uint32_t Reserved[6];
};
static_assert(offsetof(TToolBarRec, Bitmap) == 0x204 && sizeof(TToolBarRec) == 0x220);

// TScroller (Tabs; parent TCustomControl, folded into TWinControl here)
struct TScrollerRec : TWinControlRec {
    int32_t Min, Max, Position; // 0x200
    uint8_t Reserved[0x298 - 0x20C];
    void* Bitmap;          // 0x298 TBitmap the scroller paints into before copying it out
    uint32_t Reserved2;
};
static_assert(offsetof(TScrollerRec, Bitmap) == 0x298 && sizeof(TScrollerRec) == 0x2A0);

// TCustomImageList (ImgList; parent TComponent) over a comctl32 image list
struct TCustomImageListRec : TComponentRec {
    HIMAGELIST Handle;     // 0x20 ILC_COLOR32 | ILC_MASK
    int32_t Capacity;      // 0x24 the capacity the list's stream header stores
    int32_t Grow;          // 0x28 the grow step the list's stream header stores
    uint8_t* Grid;         // 0x2C the grid bitmaps as last read from a stream (host memory), nil when none
    int32_t GridSize;      // 0x30 their bytes
    int32_t Height;        // 0x34
    int32_t Width;         // 0x38
    int32_t AllocBy;       // 0x3C allocation step
    int32_t BkColor;       // 0x40
    uint32_t Reserved[4];  // 0x44
    void* Bitmap;          // 0x54 work bitmap (TBitmap) a disabled image is drawn into
    void* MonoBitmap;      // 0x58 second bitmap (TBitmap)
    uint32_t Reserved2[3];
};
static_assert(offsetof(TCustomImageListRec, Height) == 0x34 && offsetof(TCustomImageListRec, AllocBy) == 0x3C);
static_assert(offsetof(TCustomImageListRec, Bitmap) == 0x54 && offsetof(TCustomImageListRec, MonoBitmap) == 0x58);
static_assert(sizeof(TCustomImageListRec) == 0x68);

#pragma pack(pop)
#pragma GCC diagnostic pop

namespace slot {
// TToolBar and TScroller: procedure Paint (TCustomControl's), after TWinControl's slots; it paints
// on the control's Canvas (TControlRec::Canvas).
constexpr int CustomControlPaint = WinControlCount;
constexpr int CustomControlCount = WinControlCount + 1;
} // namespace slot

// Mangled names of the exports used across the boundary.
namespace gdiexport {
constexpr char BitmapClass[] = "@Graphics@TBitmap@";
constexpr char BitmapCreate[] = "@Graphics@TBitmap@$bctr$qqrv";
constexpr char BitmapSetHandle[] = "@Graphics@TBitmap@SetHandle$qqrp9HBITMAP__";
// Graphics.OutOfResources: raises EOutOfResources ("Out of system resources"), as the VCL does when
// a GDI object cannot be made. (The stand-in's choice of name.)
constexpr char OutOfResources[] = "@Graphics@OutOfResources$qqrv";
constexpr char ToolBarCreate[] = "@Comctrls@TToolBar@$bctr$qqrp18Classes@TComponent";
constexpr char ToolBarDestroy[] = "@Comctrls@TToolBar@$bdtr$qqrv";
constexpr char ScrollerPaint[] = "@Tabs@TScroller@Paint$qqrv";
constexpr char ImageListInitialize[] = "@Imglist@TCustomImageList@Initialize$qqrv";
constexpr char ImageListDestroy[] = "@Imglist@TCustomImageList@$bdtr$qqrv";
constexpr char ImageListClass[] = "@Imglist@TImageList@";
constexpr char ImageListCreate[] = "@Imglist@TCustomImageList@$bctr$qqrp18Classes@TComponent";
constexpr char ImageListAdd[] = "@Imglist@TCustomImageList@Add$qqrp16Graphics@TBitmapt1";
constexpr char ImageListWriteData[] = "@Imglist@TCustomImageList@WriteData$qqrp15Classes@TStream";
constexpr char ImageListReadData[] = "@Imglist@TCustomImageList@ReadData$qqrp15Classes@TStream";
} // namespace gdiexport

// The stand-in's image-list streams (StandInSetImageListStreams): "IDE library" is the default.
enum class TImageListStreams : uint32_t {
    IdeLibrary = 0, // the image-list stream format, read by a reader that keeps the stored grid
                    // bitmap and adds the stored grow step to the capacity at each load
    System = 1,     // comctl32's ImageList_Write / ImageList_Read through an IStream
};

} // namespace vcl

// The VCL graphics routines the plug-in calls, imported from vcl140.bpl (vcl140.imports.def).
extern "C" {
HOST_REGISTER void* Vcl_TBitmap_Create(const void* ClassRef, uint32_t Alloc);
HOST_REGISTER void Vcl_TBitmap_SetWidth(void* Self, int Value);
HOST_REGISTER void Vcl_TBitmap_SetHeight(void* Self, int Value);
HOST_REGISTER void* Vcl_TBitmap_GetCanvas(void* Self);
HOST_REGISTER void Vcl_TBitmap_Dormant(void* Self);
HOST_REGISTER void Vcl_TBitmap_SetHandle(void* Self, HBITMAP Value);
HOST_REGISTER void Vcl_TBitmap_Assign(void* Self, void* Source);
HOST_REGISTER void* Vcl_TCanvas_GetBrush(void* Self);
HOST_REGISTER void Vcl_TCanvas_FillRect(void* Self, const RECT* Rect);
HOST_REGISTER void Vcl_TBrush_SetColor(void* Self, int32_t Color);
[[noreturn]] HOST_REGISTER void Vcl_OutOfResources();
}
