// FastCodeInstall (no patch identifier, always installed): System.Move of rtl140 jumps to the move
// FastMove chose for this processor (its procedure variable as it stands when this unit
// initializes, after FastcodeCPUID and FastMove). Finalization restores the entry.
#include "patches/rtl/FastMove.h"

#include "engine/PatchFind.h"
#include "engine/PatchWrites.h"

namespace {
const char kMove[] = "@System@Move$qqrpxvpvi";
TRedirectCode MoveRedirect{};
} // namespace

namespace FastCodeInstall {

void Initialize()
{
    TProcessModules Ctx;
    void* Move = Ctx.Export(L"rtl140.bpl", kMove);
    if (!Move) return;
    TPatchWrites W;
    W.EntryJump(Move, reinterpret_cast<const void*>(FastMove::MoveProc), &MoveRedirect);
    (void)W.Commit(); // a failed write leaves Move as it was and the record empty
}

void Finalize()
{
    if (MoveRedirect.RealProc) CodeRestore(MoveRedirect);
}

} // namespace FastCodeInstall
