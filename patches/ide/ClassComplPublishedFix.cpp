// "Editor.PublishedBlock": when class completion adds a section to a designed form's class,
// EnsureSection first adds an empty "published" section. The jump that skips that code when the
// updater's field is zero becomes unconditional. Not restored.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ClassCompletion.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>

namespace {

const wchar_t kPatchId[] = L"Editor.PublishedBlock";

// cmp eax,[ebp-0Ch]; jge +7Eh; mov eax,[ebp-4]; cmp dword [eax+disp32],0; je +72h; mov eax,[ebp-4]
const int16_t PublishedBlockSite[] = {0x3B, 0x45, 0xF4, 0x7D, 0x7E, 0x8B, 0x45, 0xFC, 0x83, 0xB8,
                                      -1,   -1,   -1,   -1,   0x00, 0x74, 0x72, 0x8B, 0x45, 0xFC};
static_assert(sizeof PublishedBlockSite / 2 == 20);
constexpr int kJump = 15;

uint8_t* FindSite(TFindContext& Ctx)
{
    using namespace classcompletion;
    Ctx.Need(Ctx.Module(kModule), L"delphicoreide140.bpl");
    void* Proc = Ctx.Need(Ctx.Export(kModule, kEnsureSection), L"TPascalCodeUpdater.EnsureSection");
    return Proc ? Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Proc, PublishedBlockSite, 1280)), L"PublishedBlockSite") : nullptr;
}

void Find(TFindContext& Ctx) { FindSite(Ctx); }

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace ClassComplPublishedFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Unnecessary published block after code completion")) return;
    TProcessModules Ctx;
    uint8_t* Site = FindSite(Ctx);
    if (!Site || !Ctx.Complete()) return;
    const uint8_t Jmp = 0xEB; // jmp short: the published section is never added
    TPatchWrites W;
    W.Bytes(Site + kJump, &Jmp, 1);
    // A failed write leaves the patch failed; the plug-in still loads.
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace ClassComplPublishedFix
