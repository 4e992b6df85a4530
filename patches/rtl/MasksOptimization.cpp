// "RTL.Masks": TMask.Matches runs the matcher of MaskMatch.h over the mask's state array: the same
// results as the host's backtracking matcher, without its fixed 30-entry stack and with every
// resume point taken once. Permanent.
#include "patches/rtl/MaskMatch.h"
#include "patches/rtl/HostResult.h"
#include "patches/rtl/RtlPatches.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

namespace {

const wchar_t kPatchId[] = L"RTL.Masks";

HOST_REGISTER bool MaskMatches(void* Self, const wchar_t* Name)
{
    auto* M = static_cast<const TMaskRec*>(Self);
    TMaskResult R = MaskMatchStates(Name, hostresult::Len(Name), M->States, M->Count);
    if (R == TMaskResult::OutOfMemory) RaiseHostException(RtlClass::EOutOfMemory(), L"Out of memory");
    return R == TMaskResult::Match;
}

bool FindTargets(TFindContext& Ctx, void*& Matches)
{
    Matches = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::MaskMatches), L"TMask.Matches");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    void* Matches = nullptr;
    FindTargets(Ctx, Matches);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace MasksOptimization {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Masks unit optimization")) return;
    TProcessModules Ctx;
    void* Matches = nullptr;
    if (!FindTargets(Ctx, Matches)) return;
    TPatchWrites W;
    W.EntryJump(Matches, ProcPtr(&MaskMatches));
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace MasksOptimization
