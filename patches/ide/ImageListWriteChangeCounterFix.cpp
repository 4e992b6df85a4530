// "IDE.ImageList.Write": stable image-list streams.
//
// An image list's stream header stores a capacity and a grow step that depend on the list's
// history, so saving an unchanged form can change its image data. StableWriteData stores the
// capacity the grid bitmap gives and a grow step from the allocation step; StableReadData reads
// a header set up the same way (and puts the stream's bytes back). A self-test decides: the patch
// goes in only when the host's own save/load cycle changes the header and the patched cycle
// writes the same bytes twice.
#include "patches/ide/GdiPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/VclGdiControls.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace {

const wchar_t kId[] = L"IDE.ImageList.Write";
const wchar_t kVcl[] = L"vcl140.bpl";
constexpr int kHeaderBytes = 86; // image-list header, bitmap file header and info header
constexpr uint16_t kMagic = 0x4C49, kVersion = 0x0101;

uint16_t Get16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }
int32_t Get32(const uint8_t* P)
{
    int32_t V;
    std::memcpy(&V, P, 4);
    return V;
}
void Put16(uint8_t* P, uint16_t V) { P[0] = uint8_t(V), P[1] = uint8_t(V >> 8); }
bool IsHeader(const uint8_t* H) { return Get16(H) == kMagic && Get16(H + 2) == kVersion; }

struct TTargets {
    void* Write;
    void* Read;
    void* Create;
    void* Add;
    const void* ListClass;
    const void* BitmapClass;
};

const void* DataExport(TFindContext& Ctx, const char* Name, const wchar_t* Anchor)
{
    HMODULE Vcl = Ctx.Module(kVcl);
    return Ctx.Need(Vcl ? reinterpret_cast<const void*>(GetProcAddress(Vcl, Name)) : nullptr, Anchor);
}

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace vcl::gdiexport;
    T.Write = Ctx.Need(Ctx.Export(kVcl, ImageListWriteData), L"TCustomImageList.WriteData");
    T.Read = Ctx.Need(Ctx.Export(kVcl, ImageListReadData), L"TCustomImageList.ReadData");
    T.Create = Ctx.Need(Ctx.Export(kVcl, ImageListCreate), L"TCustomImageList.Create");
    T.Add = Ctx.Need(Ctx.Export(kVcl, ImageListAdd), L"TCustomImageList.Add");
    T.ListClass = DataExport(Ctx, ImageListClass, L"TImageList");
    T.BitmapClass = DataExport(Ctx, BitmapClass, L"TBitmap");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kId, &Find}};

const void* OrgWriteData = nullptr;
const void* OrgReadData = nullptr;

// The header at the stream's position P, when Stream is a TMemoryStream holding all of it.
uint8_t* HeaderAt(void* Stream, int64_t P)
{
    if (!Stream || !Rtl_TObject_InheritsFrom(*static_cast<const void* const*>(Stream), RtlClass::TMemoryStream()))
        return nullptr;
    auto* M = static_cast<TMemoryStreamRec*>(Stream);
    if (P < 0 || !M->Memory || int64_t(M->Size) < P + kHeaderBytes) return nullptr;
    uint8_t* H = static_cast<uint8_t*>(M->Memory) + P;
    return IsHeader(H) ? H : nullptr;
}

int32_t AllocBy(void* List) { return static_cast<vcl::TCustomImageListRec*>(List)->AllocBy; }

void StableWrite(void* Self, void* Stream, const void* Org)
{
    const int64_t P = Rtl_TStream_GetPosition(Stream);
    HostCall<void(void*, void*)>(Org, Self, Stream);
    uint8_t* H = HeaderAt(Stream, P);
    if (!H) return;
    if (const uint16_t Capacity = ImageListWriteChangeCounterFix::ImageCapacity(H)) Put16(H + 6, Capacity);
    Put16(H + 8, ImageListWriteChangeCounterFix::StableGrowStep(AllocBy(Self)));
}

void StableRead(void* Self, void* Stream, const void* Org)
{
    const int64_t P = Rtl_TStream_GetPosition(Stream);
    uint8_t* H = HeaderAt(Stream, P);
    const uint16_t Capacity = H ? ImageListWriteChangeCounterFix::ImageCapacity(H) : 0;
    if (!Capacity) {
        HostCall<void(void*, void*)>(Org, Self, Stream);
        return;
    }
    uint8_t Saved[4];
    std::memcpy(Saved, H + 6, 4);
    Put16(H + 6, Capacity);
    Put16(H + 8, ImageListWriteChangeCounterFix::StableGrowStep(AllocBy(Self)));
    HostTryFinally([&] { HostCall<void(void*, void*)>(Org, Self, Stream); },
                   [&] {
                       // The reader does not move the stream's memory; the stream's bytes as they were.
                       auto* M = static_cast<TMemoryStreamRec*>(Stream);
                       if (M->Memory && int64_t(M->Size) >= P + kHeaderBytes)
                           std::memcpy(static_cast<uint8_t*>(M->Memory) + P + 6, Saved, 4);
                   });
}

void StableWriteData(void* Self, void* Stream) { StableWrite(Self, Stream, OrgWriteData); }
void StableReadData(void* Self, void* Stream) { StableRead(Self, Stream, OrgReadData); }

// Whether two written streams are comparable and their headers' capacity or grow step differ.
bool HeadersDiffer(void* S1, void* S2)
{
    auto* A = static_cast<TMemoryStreamRec*>(S1);
    auto* B = static_cast<TMemoryStreamRec*>(S2);
    if (A->Size != B->Size || A->Size < kHeaderBytes) return false;
    const auto* HA = static_cast<const uint8_t*>(A->Memory);
    const auto* HB = static_cast<const uint8_t*>(B->Memory);
    if (!IsHeader(HA) || !IsHeader(HB)) return false;
    return std::memcmp(HA + 6, HB + 6, 4) != 0;
}

bool SameBytes(void* S1, void* S2)
{
    auto* A = static_cast<TMemoryStreamRec*>(S1);
    auto* B = static_cast<TMemoryStreamRec*>(S2);
    return A->Size == B->Size && std::memcmp(A->Memory, B->Memory, size_t(A->Size)) == 0;
}

enum class TVerdict { Raised, Stable, Defect, DefectNotCured };

// Writes, reads back and writes a list twice with the host's routines (the defect: the two
// streams' headers differ), then once more patched (the cure: the same bytes both times).
TVerdict SelfTest(const TTargets& T)
{
    void *S1 = nullptr, *S2 = nullptr, *List = nullptr, *Bitmap = nullptr;
    TVerdict V = TVerdict::Raised;
    THostException E;
    auto Write = [&](void* S) { HostCall<void(void*, void*)>(T.Write, List, S); };
    auto Read = [&](void* S) { HostCall<void(void*, void*)>(T.Read, List, S); };
    const bool Ok = HostTryExcept(
        [&] {
            HostTryFinally(
                [&] {
                    S1 = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
                    S2 = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
                    List = HostCall<void*(const void*, uint32_t, void*)>(T.Create, T.ListClass, 1u, nullptr);
                    auto* L = static_cast<vcl::TCustomImageListRec*>(List);
                    Bitmap = Vcl_TBitmap_Create(T.BitmapClass, 1);
                    Vcl_TBitmap_SetWidth(Bitmap, L->Width);
                    Vcl_TBitmap_SetHeight(Bitmap, L->Height);
                    HostCall<int(void*, void*, void*)>(T.Add, List, Bitmap, Bitmap);
                    Write(S1);
                    Rtl_TStream_Seek(S1, 0, 0);
                    Read(S1);
                    Write(S2);
                    Rtl_TStream_Seek(S2, 0, 0);
                    Read(S2);
                    Rtl_TMemoryStream_Clear(S1);
                    Write(S1);
                    if (!HeadersDiffer(S1, S2)) {
                        V = TVerdict::Stable;
                        return;
                    }
                    Rtl_TMemoryStream_Clear(S1);
                    Rtl_TMemoryStream_Clear(S2);
                    StableWrite(List, S1, T.Write);
                    Rtl_TStream_Seek(S1, 0, 0);
                    StableRead(List, S1, T.Read);
                    StableWrite(List, S2, T.Write);
                    V = SameBytes(S1, S2) ? TVerdict::Defect : TVerdict::DefectNotCured;
                },
                [&] {
                    Rtl_TObject_Free(Bitmap);
                    Rtl_TObject_Free(List);
                    Rtl_TObject_Free(S1);
                    Rtl_TObject_Free(S2);
                });
        },
        &E);
    if (!Ok) {
        E.Release();
        return TVerdict::Raised;
    }
    return V;
}

} // namespace

namespace ImageListWriteChangeCounterFix {

uint16_t ImageCapacity(const uint8_t* H)
{
    const int64_t Cx = Get16(H + 10), Cy = Get16(H + 12);
    if (!Cx || !Cy || Get16(H + 28) != 0x4D42 || Get32(H + 42) != 40) return 0;
    const int64_t W = Get32(H + 46), Ht = Get32(H + 50);
    if (W <= 0 || Ht <= 0) return 0;
    const int64_t N = (W / Cx) * (Ht / Cy) + 1;
    if (N > 0xFFFF || N <= Get16(H + 4)) return 0;
    return uint16_t(N);
}

uint16_t StableGrowStep(int32_t AllocBy)
{
    const int64_t Step = AllocBy < 1 ? 1 : AllocBy;
    return uint16_t((Step + 3) & ~int64_t(3));
}

void Install()
{
    if (!RegisterPatch(kId, L"Fix streaming of TImageList")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    switch (SelfTest(T)) {
    case TVerdict::Raised: return; // failed
    case TVerdict::Stable:
    case TVerdict::DefectNotCured: SetPatchIgnored(kId); return;
    case TVerdict::Defect: break;
    }
    TPatchWrites W;
    void* Write = W.Trampoline(T.Write, RegisterEntry<&StableWriteData>());
    void* Read = W.Trampoline(T.Read, RegisterEntry<&StableReadData>());
    if (!Write || !Read) return;
    OrgWriteData = Write;
    OrgReadData = Read;
    if (!CommitPatch(kId, W)) OrgWriteData = OrgReadData = nullptr;
}

void Initialize() { Install(); }
void Finalize() {}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

} // namespace ImageListWriteChangeCounterFix
