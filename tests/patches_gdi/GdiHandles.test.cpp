// The three GDI handle patches on the stand-in vcl140.bpl, in one process: each workload (tool
// bars made and painted, scrollers painted, image lists of 16, 24 and 32 px drawn normally and
// disabled) runs before the patch and after it; the pixels must be the same and the live GDI
// objects fewer, and destroying everything brings the count back. Before each install, one anchor
// byte at a time is broken: the patch stays failed and writes nothing.
#include "standin/kit/GdiWorkload.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "patches/ide/GdiPatches.h"
#include "tests/support/CodeSites.h"
#include "tests/support/GdiObjects.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace workbench::gdi;
using namespace vcl;

namespace {

using TPixels = std::vector<std::vector<uint32_t>>;
using TBytes = std::vector<uint8_t>;

struct TRun {
    long Made;      // live GDI objects while everything lives (after painting)
    long Left;      // live GDI objects after destroying everything
    TPixels Pixels;
};

template <typename Make, typename Use>
TRun Workload(int N, Make&& MakeOne, Use&& UseOne)
{
    const long Base = LiveGdiObjects();
    std::vector<void*> Objects;
    TRun R{};
    for (int I = 0; I < N; ++I) Objects.push_back(MakeOne(I));
    for (void* O : Objects) R.Pixels.push_back(UseOne(O));
    R.Made = LiveGdiObjects() - Base;
    for (void* O : Objects) Destroy(O);
    R.Left = LiveGdiObjects() - Base;
    return R;
}

uint8_t* Proc(const char* Name) { return static_cast<uint8_t*>(GetActualAddr(VclExport(Name))); }

uint8_t* Find(const uint8_t* From, const char* Pattern, int Range)
{
    for (int I = 0; I < Range; ++I)
        if (PatternMismatch(From + I, Pattern) < 0) return const_cast<uint8_t*>(From + I);
    return nullptr;
}

// One byte broken at each place: the install leaves the patch failed and the code unchanged.
template <typename Install>
void ExpectEachBrokenByteRefused(const wchar_t* Id, const std::vector<uint8_t*>& Bytes,
                                 const std::vector<std::pair<uint8_t*, size_t>>& Code, Install&& InstallIt)
{
    for (uint8_t* B : Bytes) {
        ResetRegistry();
        {
            TBrokenByte Break(B);
            std::vector<TCodeSnapshot> Before;
            for (auto& [At, Size] : Code) Before.emplace_back(At, Size);
            InstallIt();
            for (auto& S : Before) EXPECT_TRUE(S.Unchanged()) << "byte at " << static_cast<void*>(B);
        }
        EXPECT_EQ(PatchState(Id), "failed ") << "byte at " << static_cast<void*>(B);
    }
    ResetRegistry();
}

const char kToolBarSite[] = "B2 01 A1 ?? ?? ?? ?? E8 ?? ?? ?? ?? 8B F0 89 B3";
const char kToolBarFree[] = "57 55 E8 ?? ?? ?? ?? 8B DA 8B E8 8B 85 ?? ?? 00 00 E8 ?? ?? ?? ?? 8B 85";
const char kInitSite[] = "B2 01 A1 ?? ?? ?? ?? E8 ?? ?? ?? ?? 89 43 54 8B C3 E8";
const char kFreeSite[] = "8B 47 54 E8 ?? ?? ?? ?? 8B C7 E8";

} // namespace

TEST(GdiToolBar, BarsShareOneDormantBitmapWithTheSamePixels)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    uint8_t* Create = Proc(gdiexport::ToolBarCreate);
    uint8_t* DestroyProc = Proc(gdiexport::ToolBarDestroy);
    uint8_t* Site = Find(Create, kToolBarSite, 512);
    uint8_t* FreeSite = Find(DestroyProc, kToolBarFree, 10);
    ASSERT_NE(Site, nullptr);
    ASSERT_NE(FreeSite, nullptr);
    ASSERT_EQ(Site[96], 0xE8); // the set-up's last call; the next instruction at +101
    const long SetupsBefore = Counter(L"vcl140.bpl", "ToolBarSetups");

    const TRun Host = Workload(20, [](int) { return NewToolBar(); }, [](void* B) { return Paint(B); });
    EXPECT_EQ(Counter(L"vcl140.bpl", "ToolBarSetups") - SetupsBefore, 20);
    EXPECT_GE(Host.Made, 20);   // at least the face bitmap of each bar
    EXPECT_EQ(Host.Left, 0);
    const uint32_t Face = GetSysColor(COLOR_BTNFACE);
    const uint32_t FaceBgr = ((Face & 0xFF) << 16) | (Face & 0xFF00) | ((Face >> 16) & 0xFF);
    EXPECT_EQ(Host.Pixels[0][0], FaceBgr);

    // Sites in the constructor and destructor; the field the constructor stores (+16) must be the
    // one the destructor frees (+24).
    ExpectEachBrokenByteRefused(L"IDE.GDIHandles.ToolBar",
                                {Site, Site + 7, Site + 14, Site + 16, Site + 20, Site + 58, Site + 96, FreeSite,
                                 FreeSite + 24, FreeSite + 28},
                                {{Create, 512}, {DestroyProc, 64}}, [] { GDIResourceReduction::InstallToolBar(); });
    EXPECT_EQ(GDIResourceReduction::SharedBitmap(), nullptr);

    void* Older = NewToolBar(); // made before the patch: keeps and frees its own bitmap
    uint8_t* From = Create < DestroyProc ? Create : DestroyProc;
    uint8_t* To = (Create < DestroyProc ? DestroyProc : Create) + 512;
    TCodeSnapshot Code(From, size_t(To - From));
    const long BeforeInstall = LiveGdiObjects();
    GDIResourceReduction::InstallToolBar();
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.ToolBar"), "applied");
    // The shared bitmap is dormant: no bitmap handle, no DC (its canvas keeps the brush it filled with).
    EXPECT_LE(LiveGdiObjects() - BeforeInstall, 1);
    const long Installed = LiveGdiObjects();
    const long InstalledBlocks = LiveBlocks();
    // Written: the constructor call's operand, jmp +101 with three NOPs at +20, the second free.
    std::vector<size_t> Expected;
    for (int I = 8; I < 12; ++I) Expected.push_back(size_t(Site + I - From));
    for (int I = 20; I < 25; ++I) Expected.push_back(size_t(Site + I - From));
    for (int I = 29; I < 33; ++I) Expected.push_back(size_t(FreeSite + I - From));
    for (size_t Offset : Code.ChangedOffsets())
        EXPECT_NE(std::find(Expected.begin(), Expected.end(), Offset), Expected.end()) << "changed: byte " << Offset;
    EXPECT_EQ(TBytes(Site + 20, Site + 25), (TBytes{0xEB, 0x4F, 0x90, 0x90, 0x90}));
    EXPECT_EQ(Site + 22 + 0x4F, Site + 101);
    EXPECT_TRUE(InImage(RelTarget(Site + 7)));
    EXPECT_TRUE(InImage(RelTarget(FreeSite + 28)));

    const long SetupsPatched = Counter(L"vcl140.bpl", "ToolBarSetups");
    const TRun Patched = Workload(20, [](int) { return NewToolBar(); }, [](void* B) {
        EXPECT_EQ(static_cast<TToolBarRec*>(B)->Bitmap, GDIResourceReduction::SharedBitmap());
        return Paint(B);
    });
    EXPECT_EQ(Counter(L"vcl140.bpl", "ToolBarSetups"), SetupsPatched); // the set-up is skipped
    EXPECT_EQ(Patched.Pixels, Host.Pixels);
    EXPECT_LT(Patched.Made, Host.Made);
    EXPECT_LE(Patched.Made, 2); // the shared bitmap's handle (and its canvas DC) once painted
    printf("tool bars: %ld live GDI objects unpatched, %ld patched\n", Host.Made, Patched.Made);
    EXPECT_EQ(GDIResourceReduction::SharedBitmapHolders(), 0);
    ASSERT_NE(GDIResourceReduction::SharedBitmap(), nullptr); // destroying bars does not free it
    Dormant(const_cast<void*>(GDIResourceReduction::SharedBitmap()));
    EXPECT_EQ(LiveGdiObjects(), Installed);
    EXPECT_EQ(LiveBlocks(), InstalledBlocks);

    Destroy(Older);
    EXPECT_EQ(LiveGdiObjects(), Installed - Host.Made / 20); // its own bitmap's objects
    EXPECT_LT(LiveBlocks(), InstalledBlocks - 3);            // the bar, its list, its bitmap and canvas
}

TEST(GdiTabScroller, ScrollerBitmapsHoldNoHandleAfterPainting)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    uint8_t* PaintProc = Proc(gdiexport::ScrollerPaint);
    auto Make = [](int I) { return NewScroller(I % 3); };
    auto Use = [](void* S) {
        std::vector<uint32_t> First = Paint(S);
        EXPECT_EQ(Paint(S), First); // painting again draws the same
        return First;
    };
    const TRun Host = Workload(12, Make, Use);
    EXPECT_EQ(Host.Left, 0);
    EXPECT_NE(Host.Pixels[0], Host.Pixels[1]); // position 0 greys the left arrow, 1 neither

    // Its anchor is the export; a breakpoint (int3) at the entry: the decoder refuses it.
    ResetRegistry();
    {
        TBrokenByte Break(PaintProc, 0xCC);
        TCodeSnapshot Before(PaintProc, 32);
        GDIResourceReduction::InstallTabScroller();
        EXPECT_TRUE(Before.Unchanged());
    }
    EXPECT_EQ(PatchState(L"IDE.GDIHandles.TabScroller"), "failed ");

    ResetRegistry();
    GDIResourceReduction::InstallTabScroller();
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.TabScroller"), "applied");
    EXPECT_EQ(PaintProc[0], 0xE9);
    const TRun Patched = Workload(12, Make, [&](void* S) {
        std::vector<uint32_t> P = Use(S);
        auto* B = static_cast<TBitmapRec*>(static_cast<TScrollerRec*>(S)->Bitmap);
        EXPECT_EQ(B->Handle, nullptr); // Assign(nil): no handle until the next paint
        return P;
    });
    EXPECT_EQ(Patched.Pixels, Host.Pixels);
    EXPECT_LT(Patched.Made, Host.Made);
    EXPECT_EQ(Patched.Made, 0);
    EXPECT_EQ(Patched.Left, 0);
    printf("scrollers: %ld live GDI objects unpatched, %ld patched\n", Host.Made, Patched.Made);

    // A field holding no bitmap, or another object, is left as it is (an empty scroller paints
    // nothing, so the host's paint does not touch the field either).
    void* S = NewScroller(1);
    auto* Rec = static_cast<TScrollerRec*>(S);
    void* Own = Rec->Bitmap;
    void* Other = Rtl_TObject_Create(RtlClass::TList(), 1);
    Rtl_TList_Add(Other, Other);
    const int Width = Rec->Width;
    Rec->Width = 0;
    for (void* Field : {static_cast<void*>(nullptr), Other}) {
        Rec->Bitmap = Field;
        EXPECT_EQ(Paint(S).size(), 0u);
        EXPECT_EQ(Rec->Bitmap, Field);
    }
    EXPECT_EQ(Rtl_TList_Get(Other, 0), Other); // not assigned as if it were a bitmap
    Rec->Bitmap = Own;
    Rec->Width = Width;
    Rtl_TObject_Free(Other);
    Destroy(S);
}

namespace {

TRun ListWorkload()
{
    return Workload(9, [](int I) { return NewImageList(16 + 8 * (I % 3)); }, [](void* L) { return DrawAll(L); });
}

} // namespace

TEST(GdiImageList, ListsOfOneSizeShareAWorkBitmapWithTheSamePixels)
{
    ASSERT_NE(LoadStandIn(L"vcl140.bpl"), nullptr);
    uint8_t* Init = Proc(gdiexport::ImageListInitialize);
    uint8_t* DestroyProc = Proc(gdiexport::ImageListDestroy);
    uint8_t* Site = Find(Init, kInitSite, 256);
    uint8_t* FreeSite = Find(DestroyProc, kFreeSite, 50);
    ASSERT_NE(Site, nullptr);
    ASSERT_NE(FreeSite, nullptr);
    uint8_t* Setup = const_cast<uint8_t*>(RelTarget(Site + 17));

    const TRun Host = ListWorkload();
    EXPECT_EQ(Host.Left, 0);
    // The images are partly transparent and drawn disabled differently from enabled.
    const std::vector<uint32_t>& P = Host.Pixels[0];
    EXPECT_NE(P[1 * 32 + 16 + 1], P[1 * 32 + 1]);

    // The +14 byte names the work bitmap field (the constructor's result), the +2 byte the field
    // the destructor frees first; anything else and the sites are not the ones to patch.
    ExpectEachBrokenByteRefused(L"IDE.GDIHandles.ImageList",
                                {Site, Site + 7, Site + 14, Site + 17, Site + 25, FreeSite, FreeSite + 2, FreeSite + 3,
                                 FreeSite + 26},
                                {{Init, 256}, {DestroyProc, 64}, {Setup, 16}},
                                [] { GDIResourceReduction::InstallImageList(); });
    {
        TBrokenByte Field(Site + 14, 0x58);
        ResetRegistry();
        GDIResourceReduction::InstallImageList();
        EXPECT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "failed ");
    }
    {
        TBrokenByte Field(FreeSite + 2, 0x58); // the second bitmap freed first: would free a shared one
        TCodeSnapshot Before(Init, 256);
        ResetRegistry();
        GDIResourceReduction::InstallImageList();
        EXPECT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "failed ");
        EXPECT_TRUE(Before.Unchanged());
    }

    void* Older = NewImageList(16); // before the patch: frees its own bitmaps
    const long Base = LiveGdiObjects();
    ResetRegistry();
    GDIResourceReduction::InstallImageList();
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "applied");
    EXPECT_EQ(Setup[0], 0xE9);
    EXPECT_TRUE(InImage(RelTarget(Setup)));
    EXPECT_TRUE(InImage(RelTarget(Site + 7)));
    EXPECT_TRUE(InImage(RelTarget(FreeSite + 3)));

    const long SetupsBefore = Counter(L"vcl140.bpl", "ImageListSetups");
    ListWorkload(); // the first screen DC of the process makes Wine's own cached DCs: not counted
    const TRun Patched = ListWorkload();
    EXPECT_EQ(Counter(L"vcl140.bpl", "ImageListSetups"), SetupsBefore); // the host set-up is never called again
    EXPECT_EQ(Patched.Pixels, Host.Pixels);
    EXPECT_LT(Patched.Made, Host.Made);
    EXPECT_EQ(Patched.Left, 0);
    printf("image lists: %ld live GDI objects unpatched, %ld patched\n", Host.Made, Patched.Made);
    EXPECT_EQ(TImageListBitmapCache::Users(), 0);
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);

    Destroy(Older);
    EXPECT_LT(LiveGdiObjects(), Base);
    EXPECT_EQ(TImageListBitmapCache::Users(), 0);
}

TEST(GdiImageList, CacheCountsReferencesUsersAndSizes)
{
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "applied");
    auto* A = static_cast<TCustomImageListRec*>(NewImageList(16));
    auto* B = static_cast<TCustomImageListRec*>(NewImageList(16));
    EXPECT_EQ(A->Bitmap, B->Bitmap);
    EXPECT_EQ(A->MonoBitmap, nullptr);
    EXPECT_EQ(TImageListBitmapCache::References(A->Bitmap), 2);
    EXPECT_EQ(TImageListBitmapCache::Users(), 2);
    EXPECT_EQ(TImageListBitmapCache::Count(), 1);
    EXPECT_EQ(TImageListBitmapCache::Length(), 4);
    auto* Work = static_cast<TBitmapRec*>(A->Bitmap);
    EXPECT_EQ(Work->Width, 16);
    EXPECT_EQ(Work->Height, 16);
    EXPECT_EQ(GetObjectType(Work->Handle), DWORD(OBJ_BITMAP));

    // 16 -> 24: the first bitmap loses a reference, the list takes one of the new size.
    SetListSize(B, 24);
    EXPECT_NE(B->Bitmap, A->Bitmap);
    EXPECT_EQ(TImageListBitmapCache::References(A->Bitmap), 1);
    EXPECT_EQ(TImageListBitmapCache::References(B->Bitmap), 1);
    EXPECT_EQ(TImageListBitmapCache::Count(), 2);
    EXPECT_EQ(TImageListBitmapCache::Users(), 2);
    EXPECT_EQ(static_cast<TBitmapRec*>(B->Bitmap)->Width, 24);

    // The array: 4 entries, doubled to 8 at the fifth size, cut back to the count when more than
    // three times longer than needed.
    std::vector<void*> More;
    for (int S : {40, 48, 56}) More.push_back(NewImageList(S));
    EXPECT_EQ(TImageListBitmapCache::Count(), 5);
    EXPECT_EQ(TImageListBitmapCache::Length(), 8);
    for (void* L : More) Destroy(L);
    EXPECT_EQ(TImageListBitmapCache::Count(), 2);
    EXPECT_EQ(TImageListBitmapCache::Length(), 2);

    Destroy(A);
    EXPECT_EQ(TImageListBitmapCache::Users(), 1);
    EXPECT_EQ(TImageListBitmapCache::Count(), 1);
    Destroy(B);
    EXPECT_EQ(TImageListBitmapCache::Users(), 0);
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
    EXPECT_EQ(TImageListBitmapCache::Length(), 0);

    // A bitmap the cache does not know is freed, and the answer says so.
    const long Blocks = LiveBlocks();
    void* Own = NewBitmap(4, 4);
    void* Ref = Own;
    EXPECT_FALSE(TImageListBitmapCache::ReleaseCachedBitmap(Ref));
    EXPECT_EQ(Ref, nullptr);
    EXPECT_EQ(LiveBlocks(), Blocks);
}

TEST(GdiImageList, TwoThreadsMakeAndDestroyLists)
{
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "applied");
    const long Blocks = LiveBlocks();
    const long Gdi = LiveGdiObjects();
    std::atomic<int> Mismatch{0};
    auto Work = [&](int Size) {
        for (int I = 0; I < 150; ++I) {
            auto* L = static_cast<TCustomImageListRec*>(NewImageList(Size + (I & 1) * 8));
            if (!L->Bitmap || static_cast<TBitmapRec*>(L->Bitmap)->Width != L->Width) ++Mismatch;
            Destroy(L);
        }
    };
    std::thread T1(Work, 16), T2(Work, 16);
    T1.join();
    T2.join();
    EXPECT_EQ(Mismatch, 0);
    EXPECT_EQ(TImageListBitmapCache::Users(), 0);
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
    EXPECT_EQ(LiveBlocks(), Blocks);
    EXPECT_EQ(LiveGdiObjects(), Gdi);
}

// No bitmap of that size can be made: the VCL's resource error, the lock free again, nothing kept.
TEST(GdiImageList, RaisesTheResourceErrorWhenNoBitmapCanBeMade)
{
    ASSERT_EQ(PatchState(L"IDE.GDIHandles.ImageList"), "applied");
    const long Blocks = LiveBlocks();
    void* Got = nullptr;
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { Got = TImageListBitmapCache::GetCachedBitmap(200000, 200000); }, &E));
    EXPECT_EQ(E.ClassName(), "EOutOfResources");
    E.Release();
    EXPECT_EQ(Got, nullptr);
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
    EXPECT_EQ(LiveBlocks(), Blocks);
    std::thread Other([] {
        void* B = TImageListBitmapCache::GetCachedBitmap(8, 8); // would hang on a lock left held
        TImageListBitmapCache::ReleaseCachedBitmap(B);
    });
    Other.join();
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
}

// The unit finalizes while a bar and a list still live (the plug-in finalizes before vcl140):
// the shared bitmap and the cache stay theirs, and the last of each frees what is left, once.
TEST(GdiFinalization, BarsAndListsThatOutliveTheUnitFreeWhatIsLeftOnce)
{
    ASSERT_NE(GDIResourceReduction::SharedBitmap(), nullptr); // the tool-bar patch is in place
    void* Bar1 = NewToolBar();
    void* Bar2 = NewToolBar();
    auto* List = static_cast<TCustomImageListRec*>(NewImageList(16));
    EXPECT_EQ(GDIResourceReduction::SharedBitmapHolders(), 2);
    const long Blocks = LiveBlocks();

    GDIResourceReduction::Finalize();
    EXPECT_NE(GDIResourceReduction::SharedBitmap(), nullptr);
    EXPECT_EQ(TImageListBitmapCache::Count(), 1);
    EXPECT_EQ(LiveBlocks(), Blocks);

    void* Later = NewToolBar(); // after finalization: a bitmap of its own, freed with it
    EXPECT_NE(static_cast<TToolBarRec*>(Later)->Bitmap, GDIResourceReduction::SharedBitmap());
    Destroy(Later);
    Destroy(Bar1);
    EXPECT_NE(GDIResourceReduction::SharedBitmap(), nullptr);
    EXPECT_EQ(LiveBlocks(), Blocks - 3); // the bar (with its button list), and the later one's
    Destroy(Bar2);
    EXPECT_EQ(GDIResourceReduction::SharedBitmap(), nullptr);
    EXPECT_EQ(LiveBlocks(), Blocks - 6 - 6); // and the shared bitmap (canvas, brush, pen, font, dormant pixels), once

    Destroy(List);
    EXPECT_EQ(TImageListBitmapCache::Users(), 0);
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
    GDIResourceReduction::Finalize(); // nothing left: frees nothing twice
    EXPECT_EQ(TImageListBitmapCache::Count(), 0);
}
