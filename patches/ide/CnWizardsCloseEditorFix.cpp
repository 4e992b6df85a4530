// "IDE.EditorControl.CnWizardsAV": TCustomEditControl.PointFromEdPos on a control whose edit view is
// gone (another plug-in asking for positions while an editor tab closes) answers (0, 0) instead of
// faulting. The view field is the one HideBlock tests; its offset is read from HideBlock's code.
#include "patches/ide/EditorKernelHost.h"
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.EditorControl.CnWizardsAV";

#pragma pack(push, 1)
struct TEdPos {
    uint8_t Bytes[6];
};
#pragma pack(pop)
static_assert(sizeof(TEdPos) == 6);

struct TPoint32 {
    int32_t X, Y;
};

int32_t GuardOffset = 0;
void* OrgPointFromEdPos = nullptr;

bool IsAccessViolation(const THostException& E)
{
    if (E.Code == EXCEPTION_ACCESS_VIOLATION) return true;
    return E.IsHost() && E.InheritsFrom(RtlClass::EAccessViolation());
}

// Register convention: EAX = Self, EDX = @EdPos, ECX = Flag1; Flag2 and @Result on the stack.
void SafePointFromEdPos(void* Self, const TEdPos* EdPos, uint32_t Flag1, uint32_t Flag2, TPoint32* Result)
{
    const TEdPos Pos = *EdPos;
    TPoint32 Point{0, 0};
    uint32_t Guard = 0;
    // The control may already be freed: the field is read under the guard as well.
    if (Self && SafeRead(&Guard, static_cast<uint8_t*>(Self) + GuardOffset, sizeof Guard) && Guard) {
        THostException E;
        const bool Completed = HostTryExcept(
            [&] {
                HostCall<void(void*, const TEdPos*, uint32_t, uint32_t, TPoint32*)>(OrgPointFromEdPos, Self, &Pos,
                                                                                    Flag1, Flag2, &Point);
            },
            &E);
        if (!Completed) {
            if (!IsAccessViolation(E)) E.Reraise();
            E.Release();
            Point = {0, 0};
        }
    }
    *Result = Point;
}

// HideBlock begins: 53 push ebx; 8B D8 mov ebx,eax; 8B 83 disp32 mov eax,[ebx+disp32]; 85 C0 test.
bool ReadGuardOffset(const uint8_t* H, int32_t& Offset)
{
    static const struct { int At; uint8_t Byte; } kChecks[] = {{0, 0x53}, {1, 0x8B}, {2, 0xD8}, {3, 0x8B},
                                                              {4, 0x83}, {9, 0x85}, {10, 0xC0}};
    if (!H) return false;
    for (const auto& C : kChecks)
        if (H[C.At] != C.Byte) return false;
    std::memcpy(&Offset, H + 5, sizeof Offset);
    return true;
}

struct TPointTargets {
    void* PointFromEdPos;
    int32_t Offset; // the view field HideBlock tests
};

bool FindTargets(TFindContext& Ctx, TPointTargets& T)
{
    using namespace editorkernel;
    const auto* H = static_cast<const uint8_t*>(Ctx.Need(Ctx.Export(kCoreIde, kHideBlock), L"TCustomEditControl.HideBlock"));
    if (H) Ctx.Need(ReadGuardOffset(H, T.Offset), L"HideBlock's view field");
    T.PointFromEdPos = Ctx.Need(Ctx.Export(kCoreIde, kPointFromEdPos), L"TCustomEditControl.PointFromEdPos");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TPointTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace CnWizardsCloseEditorFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Fixes a close EditorTab AV if CnWizards is installed")) return;
    TProcessModules Ctx;
    TPointTargets T{};
    if (!FindTargets(Ctx, T)) return;
    GuardOffset = T.Offset;
    TPatchWrites W;
    OrgPointFromEdPos = W.Trampoline(T.PointFromEdPos, RegisterEntry<&SafePointFromEdPos>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace CnWizardsCloseEditorFix
