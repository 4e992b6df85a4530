// Fewer GDI handles for the IDE's tool bars, tab scrollers and image lists.
//
// "IDE.GDIHandles.ToolBar": every tool bar makes and sets up a 1 x 1 face bitmap of its own. The
// bars now share one (set up the same way, then dormant): the constructor's bitmap call gets it
// from SharedToolBarBitmap and jumps over the set-up; the destructor frees it through
// FreeUnlessShared. "IDE.GDIHandles.TabScroller": a scroller's bitmap gives its handle back after
// each paint. "IDE.GDIHandles.ImageList": image lists of one size share one work bitmap from the
// cache (ImageListBitmapCache.cpp) and keep no second bitmap.
#include "patches/ide/GdiPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/VclGdiControls.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kVcl[] = L"vcl140.bpl";
const wchar_t kToolBarId[] = L"IDE.GDIHandles.ToolBar";
const wchar_t kScrollerId[] = L"IDE.GDIHandles.TabScroller";
const wchar_t kImageListId[] = L"IDE.GDIHandles.ImageList";
const wchar_t kToolBarText[] = L"Reduces the IDE's ToolBar GDI handle usage";
const wchar_t kScrollerText[] = L"Reduces the IDE's TTabs scroller GDI handle usage";

constexpr int16_t A = SigAny;

// In TToolBar.Create: mov dl,1; mov eax,[TBitmap]; call TBitmap.Create; mov esi,eax;
// mov [ebx+FBitmap],esi; then the set-up: mov eax,esi; mov edx,1; call SetWidth; mov eax,esi;
// mov edx,1; call SetHeight; mov eax,esi; call GetCanvas; mov edi,eax; call GetBrush;
// mov edx,clBtnFace; call SetColor; push 1; push 1; push 0; push 0; mov edx,esp; mov eax,edi;
// call FillRect; add esp,16; mov eax,ebx; mov edx,[ebx+FBitmap]; call (its operand's last byte,
// +100, follows the pattern; the next instruction is at +101).
const int16_t ToolBarBitmapSite[] = {
    0xB2, 0x01, 0xA1, A, A, A, A, 0xE8, A, A, A, A, 0x8B, 0xF0, 0x89, 0xB3, A, A, A, A,  // +0
    0x8B, 0xC6, 0xBA, 0x01, 0x00, 0x00, 0x00, 0xE8, A, A, A, A,                         // +20
    0x8B, 0xC6, 0xBA, 0x01, 0x00, 0x00, 0x00, 0xE8, A, A, A, A,                         // +32
    0x8B, 0xC6, 0xE8, A, A, A, A, 0x8B, 0xF8, 0xE8, A, A, A, A,                         // +44
    0xBA, 0x0F, 0x00, 0x00, 0xFF, 0xE8, A, A, A, A,                                     // +58
    0x6A, 0x01, 0x6A, 0x01, 0x6A, 0x00, 0x6A, 0x00, 0x8B, 0xD4, 0x8B, 0xC7, 0xE8, A, A, A, A, // +68
    0x83, 0xC4, 0x10, 0x8B, 0xC3, 0x8B, 0x93, A, A, A, A, 0xE8, A, A, A};               // +85
static_assert(sizeof ToolBarBitmapSite / 2 == 100);

// In TToolBar.Destroy: push edi; push ebp; call; mov ebx,edx; mov ebp,eax; mov eax,[ebp+X];
// call Free; mov eax,[ebp+FBitmap]; call Free (+28)
const int16_t ToolBarFreeSite[] = {0x57, 0x55, 0xE8, A, A, A, A, 0x8B, 0xDA, 0x8B, 0xE8, 0x8B, 0x85, A, A, 0x00,
                                   0x00, 0xE8, A, A, A, A, 0x8B, 0x85, A, A, 0x00, 0x00, 0xE8, A, A, A};
static_assert(sizeof ToolBarFreeSite / 2 == 32);

// In TCustomImageList.Initialize: mov dl,1; mov eax,[TBitmap]; call TBitmap.Create;
// mov [ebx+54h],eax; mov eax,ebx; call set-up; xor eax,eax; pop edx; pop ecx
const int16_t ImageListInitSite[] = {0xB2, 0x01, 0xA1, A, A, A, A, 0xE8, A, A, A, A, 0x89,
                                     0x43, A,    0x8B, 0xC3, 0xE8, A, A, A, A, 0x33, 0xC0, 0x5A, 0x59};
static_assert(sizeof ImageListInitSite / 2 == 26);

// In TCustomImageList.Destroy: mov eax,[edi+54h]; call Free; mov eax,edi; call;
// mov eax,[edi+58h]; call Free; xor eax,eax; mov [edi+..],eax
const int16_t ImageListFreeSite[] = {0x8B, 0x47, A, 0xE8, A, A, A, A, 0x8B, 0xC7, 0xE8, A, A, A,
                                     A,    0x8B, 0x47, A, 0xE8, A, A, A, A, 0x33, 0xC0, 0x89, 0x47};
static_assert(sizeof ImageListFreeSite / 2 == 27);

constexpr uint8_t kWorkBitmapField = 0x54;
constexpr size_t kScrollerBitmap = 0x298;

int32_t Rel32(const uint8_t* P)
{
    int32_t V;
    std::memcpy(&V, P, 4);
    return V;
}

// ---- Find phases ----------------------------------------------------------------------------------

const void* FindBitmapClass(TFindContext& Ctx)
{
    HMODULE Vcl = Ctx.Module(kVcl);
    return Ctx.Need(Vcl ? reinterpret_cast<const void*>(GetProcAddress(Vcl, vcl::gdiexport::BitmapClass)) : nullptr,
                    L"TBitmap");
}

struct TToolBarTargets {
    uint8_t* CreateSite;
    uint8_t* FreeSite;
    const void* BitmapClass;
};

bool FindToolBar(TFindContext& Ctx, TToolBarTargets& T)
{
    void* Create = Ctx.Need(Ctx.Export(kVcl, vcl::gdiexport::ToolBarCreate), L"TToolBar.Create");
    void* Destroy = Ctx.Need(Ctx.Export(kVcl, vcl::gdiexport::ToolBarDestroy), L"TToolBar.Destroy");
    if (Create) T.CreateSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Create, ToolBarBitmapSite, 512)), L"ToolBarBitmapSite");
    if (Destroy) T.FreeSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Destroy, ToolBarFreeSite, 10)), L"ToolBarFreeSite");
    // Both sites must name one field: the bitmap the constructor stores is the one freed at +28.
    if (T.CreateSite && T.FreeSite) Ctx.Need(Rel32(T.CreateSite + 16) == Rel32(T.FreeSite + 24), L"ToolBar bitmap field");
    T.BitmapClass = FindBitmapClass(Ctx);
    return Ctx.Complete();
}

struct TScrollerTargets {
    void* Paint;
    const void* BitmapClass;
};

bool FindScroller(TFindContext& Ctx, TScrollerTargets& T)
{
    T.Paint = Ctx.Need(Ctx.Export(kVcl, vcl::gdiexport::ScrollerPaint), L"TScroller.Paint");
    T.BitmapClass = FindBitmapClass(Ctx);
    return Ctx.Complete();
}

struct TImageListTargets {
    uint8_t* InitSite;
    uint8_t* FreeSite;
    uint8_t* Setup; // the list's bitmap set-up, called at InitSite + 17
};

bool FindImageList(TFindContext& Ctx, TImageListTargets& T)
{
    void* Init = Ctx.Need(Ctx.Export(kVcl, vcl::gdiexport::ImageListInitialize), L"TCustomImageList.Initialize");
    void* Destroy = Ctx.Need(Ctx.Export(kVcl, vcl::gdiexport::ImageListDestroy), L"TCustomImageList.Destroy");
    if (Init) T.InitSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Init, ImageListInitSite, 256)), L"ImageListInitSite");
    if (Destroy) T.FreeSite = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Destroy, ImageListFreeSite, 50)), L"ImageListFreeSite");
    // The constructed bitmap goes to the work-bitmap field, and the first free is of that field
    // (any other would hand a shared bitmap to Free).
    if (T.InitSite && Ctx.Need(T.InitSite[14] == kWorkBitmapField, L"ImageListInitSite field"))
        T.Setup = T.InitSite + 22 + Rel32(T.InitSite + 18);
    if (T.FreeSite) Ctx.Need(T.FreeSite[2] == kWorkBitmapField, L"ImageListFreeSite field");
    FindBitmapClass(Ctx);
    return Ctx.Complete();
}

void FindToolBarPatch(TFindContext& Ctx)
{
    TToolBarTargets T{};
    FindToolBar(Ctx, T);
}
void FindScrollerPatch(TFindContext& Ctx)
{
    TScrollerTargets T{};
    FindScroller(Ctx, T);
}
void FindImageListPatch(TFindContext& Ctx)
{
    TImageListTargets T{};
    FindImageList(Ctx, T);
}

const TPatchFinder kFinders[] = {
    {kToolBarId, &FindToolBarPatch}, {kScrollerId, &FindScrollerPatch}, {kImageListId, &FindImageListPatch}};

// ---- The shared tool-bar bitmap -----------------------------------------------------------------

void* Shared = nullptr;         // the bitmap every tool bar gets, while the unit is loaded
int Holders = 0;                // tool bars made with it and not destroyed yet
bool Orphaned = false;          // unit finalized while bars held it: the last bar frees it
const void* OrgBitmapCreate = nullptr; // TBitmap.Create, as the site called it

// 1 x 1, brush clBtnFace, filled (the bars' own set-up), then dormant: no GDI handle until used.
void* MakeSharedBitmap(const void* BitmapClass)
{
    void* B = nullptr;
    THostException E;
    const bool Ok = HostTryExcept(
        [&] {
            B = Vcl_TBitmap_Create(BitmapClass, 1);
            Vcl_TBitmap_SetWidth(B, 1);
            Vcl_TBitmap_SetHeight(B, 1);
            void* Canvas = Vcl_TBitmap_GetCanvas(B);
            Vcl_TBrush_SetColor(Vcl_TCanvas_GetBrush(Canvas), vcl::clBtnFace);
            const RECT R{0, 0, 1, 1};
            Vcl_TCanvas_FillRect(Canvas, &R);
            Vcl_TBitmap_Dormant(B);
        },
        &E);
    if (Ok) return B;
    E.Release();
    Rtl_TObject_Free(B);
    return nullptr;
}

// Stands in for TBitmap.Create at the tool bar's site (EAX class, DL 1).
void* SharedToolBarBitmap(const void* Class, uint32_t Alloc)
{
    if (Shared && !Orphaned) {
        ++Holders;
        return Shared;
    }
    return HostCall<void*(const void*, uint32_t)>(OrgBitmapCreate, Class, Alloc);
}

// Stands in for the destructor's Free of the bitmap field.
void FreeUnlessShared(void* Bitmap)
{
    if (!Bitmap || Bitmap != Shared) {
        Rtl_TObject_Free(Bitmap);
        return;
    }
    if (--Holders == 0 && Orphaned) {
        Shared = nullptr;
        Orphaned = false;
        Rtl_TObject_Free(Bitmap);
    }
}

// ---- The tab scroller -----------------------------------------------------------------------------

const void* OrgScrollerPaint = nullptr;
const void* ScrollerBitmapClass = nullptr;

// The host's paint, then the scroller's own bitmap emptied: Assign(nil) releases its handle until
// the next paint makes it again.
void ReleasingScrollerPaint(void* Self)
{
    HostCall<void(void*)>(OrgScrollerPaint, Self);
    void* Bitmap = *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + kScrollerBitmap);
    if (Bitmap && Rtl_TObject_InheritsFrom(*static_cast<const void* const*>(Bitmap), ScrollerBitmapClass))
        Vcl_TBitmap_Assign(Bitmap, nullptr);
}

// ---- The image lists ------------------------------------------------------------------------------

// Replaces the list's bitmap set-up: the work bitmap from the cache, no second bitmap.
void SharedListBitmaps(void* Self)
{
    auto* L = static_cast<vcl::TCustomImageListRec*>(Self);
    HostBoundary([&] {
        if (L->Bitmap && !TImageListBitmapCache::ReleaseCachedBitmap(L->Bitmap))
            TImageListBitmapCache::AcquireCacheUser(); // a list older than the patch joins the cache now
        L->Bitmap = TImageListBitmapCache::GetCachedBitmap(L->Width, L->Height);
        if (L->MonoBitmap) {
            void* Second = L->MonoBitmap;
            L->MonoBitmap = nullptr;
            Rtl_TObject_Free(Second);
        }
    });
}

void* AcquireCacheUserEntry() { return TImageListBitmapCache::AcquireCacheUser(); }
void ReleaseListBitmapEntry(void* Bitmap) { TImageListBitmapCache::ReleaseListBitmap(Bitmap); }

} // namespace

namespace GDIResourceReduction {

void InstallToolBar()
{
    if (!RegisterPatch(kToolBarId, kToolBarText)) return;
    TProcessModules Ctx;
    TToolBarTargets T{};
    if (!FindToolBar(Ctx, T)) return;
    void* Bitmap = MakeSharedBitmap(T.BitmapClass);
    if (!Bitmap) return;

    static const uint8_t Skip[] = {0xEB, 0x4F, 0x90, 0x90, 0x90}; // jmp +101; nop x 3
    TPatchWrites W;
    // Destructor first: every prefix of the writes leaves the bars consistent.
    W.CallOperand(T.FreeSite + 29, RegisterEntry<&FreeUnlessShared>());
    void* Create = W.CallTarget(T.CreateSite + 7, RegisterEntry<&SharedToolBarBitmap>());
    W.Bytes(T.CreateSite + 20, Skip, sizeof Skip);
    OrgBitmapCreate = Create;
    Shared = Bitmap;
    Holders = 0;
    Orphaned = false;
    if (!Create || !CommitPatch(kToolBarId, W)) {
        Shared = nullptr;
        Rtl_TObject_Free(Bitmap);
    }
}

void InstallTabScroller()
{
    if (!RegisterPatch(kScrollerId, kScrollerText)) return;
    TProcessModules Ctx;
    TScrollerTargets T{};
    if (!FindScroller(Ctx, T)) return;
    TPatchWrites W;
    void* Org = W.Trampoline(T.Paint, RegisterEntry<&ReleasingScrollerPaint>());
    if (!Org) return;
    OrgScrollerPaint = Org;
    ScrollerBitmapClass = T.BitmapClass;
    if (!CommitPatch(kScrollerId, W)) OrgScrollerPaint = nullptr;
}

void InstallImageList()
{
    if (!RegisterPatch(kImageListId, kToolBarText)) return;
    TImageListBitmapCache::InitializeLock();
    TProcessModules Ctx;
    TImageListTargets T{};
    if (!FindImageList(Ctx, T)) return;
    TPatchWrites W;
    // Destructor, then the set-up, then the constructor's bitmap: a list made at any point in
    // between is released the way it was set up.
    W.CallOperand(T.FreeSite + 4, RegisterEntry<&ReleaseListBitmapEntry>());
    W.EntryJump(T.Setup, RegisterEntry<&SharedListBitmaps>());
    W.CallOperand(T.InitSite + 8, RegisterEntry<&AcquireCacheUserEntry>());
    CommitPatch(kImageListId, W);
}

void Initialize()
{
    InstallToolBar();
    InstallTabScroller();
    InstallImageList();
}

// The call sites stay patched. The shared bitmap is freed unless bars still hold it (then the
// last one frees it); the cache empties unless lists still use it.
void Finalize()
{
    if (Shared) {
        if (Holders == 0) {
            void* B = Shared;
            Shared = nullptr;
            Rtl_TObject_Free(B);
        } else {
            Orphaned = true;
        }
    }
    TImageListBitmapCache::Finalize();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

int SharedBitmapHolders() { return Holders; }
const void* SharedBitmap() { return Shared; }

} // namespace GDIResourceReduction
