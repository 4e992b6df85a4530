#include "registry/TrampolinePatch.h"

#include "registry/PatchRegistry.h"

void* FindTrampolineTarget(TFindContext& Ctx, const TTrampolinePatch& P)
{
    Ctx.Need(Ctx.Module(P.Module), P.Module);
    return Ctx.Need(Ctx.Export(P.Module, P.Export), P.Label);
}

void InstallTrampolinePatch(const TTrampolinePatch& P)
{
    if (!RegisterPatch(P.Id, P.Description)) return;
    TProcessModules Ctx;
    void* Target = FindTrampolineTarget(Ctx, P);
    if (!Ctx.Complete()) return;
    TPatchWrites W;
    void* Org = W.Trampoline(Target, P.Hook());
    if (!Org) return;
    *P.Org = Org;
    CommitPatch(P.Id, W);
}
