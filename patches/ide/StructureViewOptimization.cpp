// "IDE.StructureViewPerformance": the structure view asks the tree for the same node's text several
// times in a row; the patch answers a repeated ask from the text the previous ask left.
//
// In SetStructureContext two calls are re-pointed: DynArrayHigh at the start of the node loop goes
// to HighAndForget (which forgets the remembered node, so each walk starts fresh) and the
// GetText call in the loop goes to GetTextOnce. Both operands are put back at unload.
#include "patches/ide/IdeCollectionPatches.h"

#include "delphi/HostCall.h"
#include "delphi/IdeCollections.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <cstdint>

namespace {

const wchar_t kPatchId[] = L"IDE.StructureViewPerformance";
const wchar_t kCoreIde[] = L"coreide140.bpl";

// mov eax,[ebp-8]; mov eax,[eax+8]; call DynArrayHigh; mov esi,eax; test esi,esi; jl done; inc esi;
// xor edi,edi; mov eax,[ebp-8]; mov ebx,[eax+4]; test ebx,ebx; jle next; lea eax,[ebp-4]; push eax;
// mov eax,[ebp-8]; mov edx,[eax+8]; mov edx,[edx+edi*4]; mov eax,[eax]; mov ecx,-1;
// mov [ebp-12],edi; call GetText (its operand's last byte lies past the pattern)
const int16_t StructureTextSite[] = {
    0x8B, 0x45, 0xF8, 0x8B, 0x40, 0x08, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x8B, 0xF0, 0x85, 0xF6,
    0x7C, SigAny, 0x46, 0x33, 0xFF, 0x8B, 0x45, 0xF8, 0x8B, 0x58, 0x04, 0x85, 0xDB, 0x7E, SigAny,
    0x8D, 0x45, 0xFC, 0x50, 0x8B, 0x45, 0xF8, 0x8B, 0x50, 0x08, 0x8B, 0x14, 0xBA, 0x8B, 0x00,
    0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x89, 0x7D, 0xF4, 0xE8, SigAny, SigAny, SigAny};
static_assert(sizeof StructureTextSite / 2 == 57);

struct TStructureTargets {
    uint8_t* Site;
};

// Saved at installation: the two call targets and where their operands are.
uint8_t* PatchedSite = nullptr;
void* OrgDynArrayHigh = nullptr;
void* OrgGetText = nullptr;
const void* LastNode = nullptr; // the node whose text the site's local holds; one per process

int HighAndForget(const void* Array)
{
    LastNode = nullptr;
    return HostCall<int(const void*)>(OrgDynArrayHigh, Array);
}

void GetTextOnce(void* Tree, const void* Node, int Column, wchar_t** Text)
{
    if (Node == LastNode) return; // Text still holds what the previous ask left
    // Remembered only once the host answered: a GetText that raises leaves no node remembered.
    LastNode = nullptr;
    HostCall<void(void*, const void*, int, wchar_t**)>(OrgGetText, Tree, Node, Column, Text);
    LastNode = Node;
}

bool FindTargets(TFindContext& Ctx, TStructureTargets& T)
{
    void* Entry = Ctx.Need(Ctx.Export(kCoreIde, idecollections::kSetStructureContext), L"SetStructureContext");
    if (Entry)
        T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Entry, StructureTextSite, 0x10000)),
                          L"structure view text site");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TStructureTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace StructureViewOptimization {

void Install()
{
    if (!RegisterPatch(kPatchId, L"StructureView speed improvement")) return;
    TProcessModules Ctx;
    TStructureTargets T{};
    if (!FindTargets(Ctx, T)) return;

    TPatchWrites W;
    void* High = W.CallTarget(T.Site + 6, RegisterEntry<&HighAndForget>());
    void* GetText = W.CallTarget(T.Site + 53, RegisterEntry<&GetTextOnce>());
    OrgDynArrayHigh = High;
    OrgGetText = GetText;
    LastNode = nullptr;
    if (CommitPatch(kPatchId, W)) PatchedSite = T.Site;
}

void Uninstall()
{
    if (!PatchedSite) return;
    // Only while the operands still lead to our routines (nothing else re-pointed them since).
    if (GetCallTargetAddress(PatchedSite + 6) == RegisterEntry<&HighAndForget>() &&
        GetCallTargetAddress(PatchedSite + 53) == RegisterEntry<&GetTextOnce>()) {
        TPatchWrites W;
        W.CallOperand(PatchedSite + 7, OrgDynArrayHigh);
        W.CallOperand(PatchedSite + 54, OrgGetText);
        if (!W.Commit()) return; // still patched: keep what is needed to try again
    }
    PatchedSite = nullptr;
    LastNode = nullptr;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    // At process end the host goes with the process; an unload puts the calls back.
    if (!ProcessEnding()) Uninstall();
}

} // namespace StructureViewOptimization
