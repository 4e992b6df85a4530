// "VCL.ListViewStreaming": see ListViewStreaming.h.
#include "patches/rtl/ListViewStreaming.h"

#include "delphi/ClassTable.h"
#include "delphi/HostClasses.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <cstring>

namespace {

// Redirects one ReadBuffer call inside TListItems.DefineProperties to ZeroFillRead, which hands
// back zeros on a short read where ReadBuffer would raise. FindSite locates the call by its byte
// pattern for both the finder entry and Install. Install records the original displacement only
// once the commit has succeeded, and Finalize uses that record to put the call back.
const wchar_t kPatchId[] = L"VCL.ListViewStreaming";
const char kDefineProperties[] = "@Comctrls@TListItems@DefineProperties$qqrp15Classes@TFiler";

// try frame entry; mov eax,[ebp-8]; call; lea edx,[ebp-17h]; mov ecx,1; mov eax,esi; call ReadBuffer
const int16_t ItemDataReadSite[] = {0x64, 0xFF, 0x30, 0x64, 0x89, 0x20, 0x8B, 0x45, 0xF8, 0xE8,
                                    SigAny, SigAny, SigAny, SigAny, 0x8D, 0x55, 0xE9, 0xB9, 0x01, 0x00,
                                    0x00, 0x00, 0x8B, 0xC6, 0xE8, SigAny, SigAny, SigAny, SigAny};
static_assert(sizeof ItemDataReadSite / 2 == 29);
// The second 0xE8 is element 24 of the pattern, so its four operand bytes are elements 25 to 28,
// the last of the 29.
constexpr int kSiteOffset = 25; // the ReadBuffer call's displacement
constexpr int kSearchLimit = 8192;

uint8_t* Site = nullptr; // the patched displacement, nullptr when nothing was patched
uint8_t SavedBytes[4];

bool FindSite(TFindContext& Ctx, uint8_t*& Found)
{
    void* Define = Ctx.Need(Ctx.Export(L"vcl140.bpl", kDefineProperties), L"TListItems.DefineProperties");
    if (!Define) return false;
    auto* X = static_cast<uint8_t*>(Ctx.Need(FindMethodPtr(Define, ItemDataReadSite, kSearchLimit), L"ItemDataReadSite"));
    if (X) Found = X + kSiteOffset;
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    uint8_t* Found = nullptr;
    FindSite(Ctx, Found);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace ListViewStreamingFix {

HOST_REGISTER void ZeroFillRead(void* Stream, void* Buffer, int32_t Count)
{
    if (Count <= 0) return;
    void* Read = ClassView::Of(Stream).VirtualMethod(tstream_slot::Read);
    const int32_t Got = HostCall<int32_t(void*, void*, int32_t)>(Read, Stream, Buffer, Count);
    // A partial read is discarded as a whole: if 0 of 1 bytes arrive, the caller sees one zero
    // byte.
    if (Got != Count) std::memset(Buffer, 0, size_t(Count));
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"TListView.ReadItemData EReadError fix")) return;
    TProcessModules Ctx;
    uint8_t* Found = nullptr;
    if (!FindSite(Ctx, Found)) return;
    uint8_t Old[4];
    // The old bytes must be copied before the commit overwrites them; they reach SavedBytes only
    // on success, together with Site.
    std::memcpy(Old, Found, 4);
    TPatchWrites W;
    W.CallOperand(Found, reinterpret_cast<const void*>(&ZeroFillRead));
    if (!CommitPatch(kPatchId, W)) return;
    Site = Found;
    std::memcpy(SavedBytes, Old, 4);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (!Site) return;
    TPatchWrites W;
    W.Bytes(Site, SavedBytes, sizeof SavedBytes);
    (void)W.Commit(); // as at unload: the result does not matter any more
    Site = nullptr;
}

} // namespace ListViewStreamingFix
