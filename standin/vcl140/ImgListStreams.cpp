// TCustomImageList.WriteData / ReadData of the stand-in VCL, in two modes (StandInSetImageListStreams).
//
// "IDE library" (the default): the image-list stream format written here: the 28-byte header
// (capacity and grow step from the list's own fields), then the grid of images as a 32-bpp
// bitmap file, four images a row, and the grid of masks as a 1-bpp bitmap file. Its reader keeps
// the two stored bitmaps (written again as they are while the images do not change) and adds the
// stored grow step to the capacity at each load, so that saving and loading a list changes its
// header's capacity every time. "System": comctl32's ImageList_Write and ImageList_Read through
// an IStream over the host stream.
#include <objidl.h> // before commctrl.h, which declares the stream functions only after IStream

#include "ImgList.h"

#include "delphi/HostClasses.h"
#include "standin/kit/HostRaise.h"

#include <cstring>
#include <vector>

using namespace vcl;
using namespace vclsi;

namespace {

TImageListStreams Mode = TImageListStreams::IdeLibrary;
bool FailWrites = false;

// ---- An IStream over a host TStream -------------------------------------------------------------

class THostStream final : public IStream {
public:
    explicit THostStream(void* Stream) : S_(Stream) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Obj) override
    {
        if (Iid == IID_IUnknown || Iid == IID_IStream || Iid == IID_ISequentialStream) {
            *Obj = this;
            return S_OK;
        }
        *Obj = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void* Buffer, ULONG Count, ULONG* Done) override
    {
        const int N = HostCall<int(void*, void*, int)>(VSlot(S_, tstream_slot::Read), S_, Buffer, int(Count));
        if (Done) *Done = ULONG(N < 0 ? 0 : N);
        return ULONG(N) == Count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* Buffer, ULONG Count, ULONG* Done) override
    {
        const int N = HostCall<int(void*, const void*, int)>(VSlot(S_, tstream_slot::Write), S_, Buffer, int(Count));
        if (Done) *Done = ULONG(N < 0 ? 0 : N);
        return ULONG(N) == Count ? S_OK : STG_E_CANTSAVE;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER Move, DWORD Origin, ULARGE_INTEGER* NewPos) override
    {
        const int P = Rtl_TStream_Seek(S_, int(Move.QuadPart), Origin);
        if (NewPos) NewPos->QuadPart = ULONGLONG(P);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* St, DWORD) override
    {
        std::memset(St, 0, sizeof *St);
        St->type = STGTY_STREAM;
        const int Here = Rtl_TStream_Seek(S_, 0, 1);
        St->cbSize.QuadPart = ULONGLONG(Rtl_TStream_Seek(S_, 0, 2));
        Rtl_TStream_Seek(S_, Here, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    void* S_;
};

// ---- The IDE library's format ---------------------------------------------------------------------

#pragma pack(push, 2)
struct TILHead {
    uint16_t Magic, Version, Count, Max, Grow, Cx, Cy;
    uint32_t BkColor;
    uint16_t Flags;
    int16_t Overlays[4];
};
#pragma pack(pop)
static_assert(sizeof(TILHead) == 28);
constexpr int kColumns = 4;

using TBytes = std::vector<uint8_t>;

void Put32(TBytes& B, uint32_t V) { for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I))); }
void Put16(TBytes& B, uint16_t V) { B.push_back(uint8_t(V)), B.push_back(uint8_t(V >> 8)); }

// A bitmap file of W x H at Bits bits per pixel from bottom-up rows (1 bpp: black and white palette).
TBytes BitmapFile(int W, int H, int Bits, const TBytes& Rows)
{
    const uint32_t Palette = Bits == 1 ? 8 : 0;
    const uint32_t Offset = 14 + 40 + Palette;
    TBytes F;
    Put16(F, 0x4D42);
    Put32(F, Offset + uint32_t(Rows.size()));
    Put32(F, 0);
    Put32(F, Offset);
    Put32(F, 40);
    Put32(F, uint32_t(W));
    Put32(F, uint32_t(H));
    Put16(F, 1);
    Put16(F, uint16_t(Bits));
    Put32(F, 0);
    Put32(F, uint32_t(Rows.size()));
    for (int I = 0; I < 4; ++I) Put32(F, 0);
    if (Bits == 1) Put32(F, 0), Put32(F, 0xFFFFFF);
    F.insert(F.end(), Rows.begin(), Rows.end());
    return F;
}

// The grid of images and the grid of masks of the list as two bitmap files.
TBytes BuildGrid(TCustomImageListRec* L, int Count)
{
    const int Rows = Count ? (Count + kColumns - 1) / kColumns : 1;
    const int W = L->Width * kColumns, H = L->Height * Rows;
    BITMAPINFO BI{};
    BI.bmiHeader = {sizeof(BITMAPINFOHEADER), W, H, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* ImageBits = nullptr;
    void* MaskBits = nullptr;
    HBITMAP Image = CreateDIBSection(nullptr, &BI, DIB_RGB_COLORS, &ImageBits, nullptr, 0);
    HBITMAP Mask = CreateDIBSection(nullptr, &BI, DIB_RGB_COLORS, &MaskBits, nullptr, 0);
    HDC DC = CreateCompatibleDC(nullptr);
    HGDIOBJ Old = SelectObject(DC, Image);
    PatBlt(DC, 0, 0, W, H, BLACKNESS);
    for (int I = 0; I < Count; ++I)
        ImageList_DrawEx(L->Handle, I, DC, (I % kColumns) * L->Width, (I / kColumns) * L->Height, 0, 0, CLR_NONE, CLR_NONE, ILD_IMAGE);
    SelectObject(DC, Mask);
    PatBlt(DC, 0, 0, W, H, WHITENESS);
    for (int I = 0; I < Count; ++I)
        ImageList_DrawEx(L->Handle, I, DC, (I % kColumns) * L->Width, (I / kColumns) * L->Height, 0, 0, CLR_NONE, CLR_NONE, ILD_MASK);
    SelectObject(DC, Old);
    DeleteDC(DC);
    GdiFlush();
    const auto* Px = static_cast<const uint32_t*>(ImageBits);
    const auto* Mx = static_cast<const uint32_t*>(MaskBits);
    TBytes ImageRows(size_t(W) * H * 4);
    for (size_t I = 0; I < size_t(W) * H; ++I) {
        const uint32_t V = Px[I] & 0xFFFFFF;
        std::memcpy(&ImageRows[I * 4], &V, 4);
    }
    const int Stride = ((W + 31) / 32) * 4;
    TBytes MaskRows(size_t(Stride) * H, 0);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            if (Mx[size_t(Y) * W + X] & 0xFFFFFF) MaskRows[size_t(Y) * Stride + X / 8] |= uint8_t(0x80 >> (X % 8));
    DeleteObject(Image);
    DeleteObject(Mask);
    TBytes Grid = BitmapFile(W, H, 32, ImageRows);
    const TBytes M = BitmapFile(W, H, 1, MaskRows);
    Grid.insert(Grid.end(), M.begin(), M.end());
    return Grid;
}

void WriteBytes(void* Stream, const void* P, size_t N) { Rtl_TStream_WriteBuffer(Stream, P, int(N)); }

void IdeLibraryWrite(TCustomImageListRec* L, void* Stream)
{
    const int Count = ImageList_GetImageCount(L->Handle);
    TILHead H{0x4C49, 0x0101, uint16_t(Count), uint16_t(L->Capacity), uint16_t(L->Grow), uint16_t(L->Width),
              uint16_t(L->Height), CLR_NONE, uint16_t(ILC_COLOR32 | ILC_MASK), {-1, -1, -1, -1}};
    WriteBytes(Stream, &H, sizeof H);
    if (L->Grid) {
        WriteBytes(Stream, L->Grid, size_t(L->GridSize));
        return;
    }
    const TBytes Grid = BuildGrid(L, Count);
    WriteBytes(Stream, Grid.data(), Grid.size());
}

[[noreturn]] void BadStream() { StandInRaise(RtlClass::EReadError(), L"Image list stream is not valid"); }

// One bitmap file from the stream: its bytes, as stored.
TBytes ReadBitmapFile(void* Stream)
{
    uint8_t Head[14];
    Rtl_TStream_ReadBuffer(Stream, Head, 14);
    uint32_t Size;
    std::memcpy(&Size, Head + 2, 4);
    if (Head[0] != 'B' || Head[1] != 'M' || Size < 14 + 40 || Size > (64u << 20)) BadStream();
    TBytes F(Head, Head + 14);
    F.resize(Size);
    Rtl_TStream_ReadBuffer(Stream, F.data() + 14, int(Size - 14));
    return F;
}

// The cells of a stored grid added to the list as images (with their masks).
void AddCells(TCustomImageListRec* L, const TBytes& ImageFile, const TBytes& MaskFile, int Count)
{
    auto Dib = [](const TBytes& F) {
        uint32_t Offset;
        std::memcpy(&Offset, &F[10], 4);
        HDC Screen = GetDC(nullptr);
        HBITMAP B = CreateDIBitmap(Screen, reinterpret_cast<const BITMAPINFOHEADER*>(&F[14]), CBM_INIT, &F[Offset],
                                   reinterpret_cast<const BITMAPINFO*>(&F[14]), DIB_RGB_COLORS);
        ReleaseDC(nullptr, Screen);
        return B;
    };
    HBITMAP Image = Dib(ImageFile), Mask = Dib(MaskFile);
    HDC From = CreateCompatibleDC(nullptr), To = CreateCompatibleDC(nullptr);
    for (int I = 0; I < Count && Image && Mask; ++I) {
        const int X = (I % kColumns) * L->Width, Y = (I / kColumns) * L->Height;
        BITMAPINFO BI{};
        BI.bmiHeader = {sizeof(BITMAPINFOHEADER), L->Width, -L->Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits;
        HBITMAP CellImage = CreateDIBSection(nullptr, &BI, DIB_RGB_COLORS, &Bits, nullptr, 0);
        HBITMAP CellMask = CreateBitmap(L->Width, L->Height, 1, 1, nullptr);
        HGDIOBJ OldFrom = SelectObject(From, Image), OldTo = SelectObject(To, CellImage);
        BitBlt(To, 0, 0, L->Width, L->Height, From, X, Y, SRCCOPY);
        SelectObject(From, Mask);
        SelectObject(To, CellMask);
        BitBlt(To, 0, 0, L->Width, L->Height, From, X, Y, SRCCOPY);
        SelectObject(From, OldFrom);
        SelectObject(To, OldTo);
        ImageList_Add(L->Handle, CellImage, CellMask);
        DeleteObject(CellImage);
        DeleteObject(CellMask);
    }
    DeleteDC(From);
    DeleteDC(To);
    if (Image) DeleteObject(Image);
    if (Mask) DeleteObject(Mask);
}

void Resized(TCustomImageListRec* L, int W, int H)
{
    const bool Changed = W != L->Width || H != L->Height;
    L->Width = W, L->Height = H;
    if (Changed) Imglist_SetupBitmaps(L);
}

void IdeLibraryRead(TCustomImageListRec* L, void* Stream)
{
    TILHead H;
    Rtl_TStream_ReadBuffer(Stream, &H, sizeof H);
    if (H.Magic != 0x4C49 || H.Version != 0x0101 || !H.Cx || !H.Cy) BadStream();
    const TBytes Image = ReadBitmapFile(Stream);
    const TBytes Mask = ReadBitmapFile(Stream);
    if (L->Handle) ImageList_Destroy(L->Handle);
    DropGrid(L);
    Resized(L, H.Cx, H.Cy);
    MakeHandle(L, H.Count);
    AddCells(L, Image, Mask, H.Count);
    L->Capacity = H.Max + H.Grow;
    L->Grow = H.Grow;
    L->GridSize = int(Image.size() + Mask.size());
    L->Grid = static_cast<uint8_t*>(Rtl_GetMem(L->GridSize));
    std::memcpy(L->Grid, Image.data(), Image.size());
    std::memcpy(L->Grid + Image.size(), Mask.data(), Mask.size());
}

} // namespace

// WriteData(Stream) and ReadData(Stream) (EAX self, EDX stream): frame-building prologues the
// decoder takes, then the bodies.
asm(R"(
    .text
    .balign 16, 0xCC
    .globl _Imglist_TCustomImageList_WriteData
_Imglist_TCustomImageList_WriteData:
    .byte 0x55, 0x8B, 0xEC, 0x53, 0x56  /* push ebp; mov ebp, esp; push ebx; push esi */
    call _Imglist_WriteDataBody
    .byte 0x5E, 0x5B, 0x5D              /* pop esi; pop ebx; pop ebp */
    ret
    .balign 16, 0xCC
    .globl _Imglist_TCustomImageList_ReadData
_Imglist_TCustomImageList_ReadData:
    .byte 0x55, 0x8B, 0xEC, 0x53, 0x56
    call _Imglist_ReadDataBody
    .byte 0x5E, 0x5B, 0x5D
    ret
)");

extern "C" {

HOST_REGISTER void Imglist_WriteDataBody(void* Self, void* Stream)
{
    auto* L = ImgList(Self);
    if (FailWrites) StandInRaise(RtlClass::EWriteError(), L"Image list could not be written");
    if (Mode == TImageListStreams::System) {
        THostStream S(Stream);
        if (!ImageList_Write(L->Handle, &S)) StandInRaise(RtlClass::EWriteError(), L"Failed to write image list");
        return;
    }
    IdeLibraryWrite(L, Stream);
}

HOST_REGISTER void Imglist_ReadDataBody(void* Self, void* Stream)
{
    auto* L = ImgList(Self);
    if (Mode == TImageListStreams::System) {
        THostStream S(Stream);
        HIMAGELIST H = ImageList_Read(&S);
        if (!H) StandInRaise(RtlClass::EReadError(), L"Failed to read image list");
        if (L->Handle) ImageList_Destroy(L->Handle);
        DropGrid(L);
        L->Handle = H;
        int W = 0, Ht = 0;
        ImageList_GetIconSize(H, &W, &Ht);
        Resized(L, W, Ht);
        return;
    }
    IdeLibraryRead(L, Stream);
}

__declspec(dllexport) void StandInSetImageListStreams(uint32_t Value) { Mode = TImageListStreams(Value); }
__declspec(dllexport) void StandInFailImageListWrites(bool Fail) { FailWrites = Fail; }

} // extern "C"
