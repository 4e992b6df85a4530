// "VCL.ComponentDesignerRootStream": TComponentRoot.GetRootStream stores its new stream in a field
// of the root before it writes the root into it, and the writer, finding the stream there, writes
// only a short root. The writer's call gets a replacement that empties the field for the call and
// puts the stream back afterwards, also when the writer raises. Unloading restores the call.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/SehFrames.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"VCL.ComponentDesignerRootStream";
const wchar_t kDesignIde[] = L"designide140.bpl";

// mov ebx,eax; mov eax,[ebp-4]; mov [eax+disp32],ebx (the stream field); try (xor ecx,ecx;
// push ebp; push handler; push fs:[ecx]; mov fs:[ecx],esp); mov edx,ebx; mov eax,[ebp-4];
// call WriteRoot (operand at +31); xor eax,eax
const int16_t RootStreamSite[] = {0x8B, 0xD8, 0x8B, 0x45, 0xFC, 0x89, 0x98, -1,   -1,   -1,   -1,   0x33, 0xC9,
                                  0x55, 0x68, -1,   -1,   -1,   -1,   0x64, 0xFF, 0x31, 0x64, 0x89, 0x21, 0x8B,
                                  0xD3, 0x8B, 0x45, 0xFC, 0xE8, -1,   -1,   -1,   -1,   0x33, 0xC0};
static_assert(sizeof RootStreamSite / 2 == 37);
constexpr int kFieldDisp = 7, kWriterCall = 30;

struct TTargets {
    HMODULE Module;
    uint8_t* Site;
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    T.Module = Ctx.Need(Ctx.Module(kDesignIde), L"designide140.bpl");
    void* Proc = Ctx.Need(Ctx.Export(kDesignIde, componentroot::kGetRootStream), L"TComponentRoot.GetRootStream");
    if (Proc) T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Proc, RootStreamSite, 1024)), L"RootStreamSite");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

int32_t StreamFieldOffset = 0;
void* PreviousTarget = nullptr; // the host's writer
TTargets Patched{};
uint8_t SavedOperand[4] = {};

// WriteRoot(Self, Stream) as called from GetRootStream.
void WriteRootHook(void* Self, void* Stream)
{
    auto** Field = reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + StreamFieldOffset);
    if (*Field != Stream) {
        HostCall<void(void*, void*)>(PreviousTarget, Self, Stream);
        return;
    }
    *Field = nullptr;
    HostTryFinally([&] { HostCall<void(void*, void*)>(PreviousTarget, Self, Stream); }, [&] { *Field = Stream; });
}

} // namespace

namespace ComponentDesignerFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"TComponentDesigner.GetRootStream fix")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    uint8_t Before[4];
    std::memcpy(Before, T.Site + kWriterCall + 1, 4);
    std::memcpy(&StreamFieldOffset, T.Site + kFieldDisp, 4);
    TPatchWrites W;
    void* Previous = W.CallTarget(T.Site + kWriterCall, RegisterEntry<&WriteRootHook>());
    if (!Previous) return;
    PreviousTarget = Previous;
    // A failed write leaves the patch failed (and every later installer runs).
    if (!CommitPatch(kPatchId, W)) return;
    std::memcpy(SavedOperand, Before, 4);
    Patched = T;
}

// The call's operand back, while designide140 is still the module written into.
void Uninstall()
{
    if (!Patched.Site) return;
    TProcessModules Ctx;
    if (Ctx.Module(kDesignIde) == Patched.Module) {
        TPatchWrites W;
        W.Bytes(Patched.Site + kWriterCall + 1, SavedOperand, 4);
        if (!W.Commit()) return;
    }
    Patched = {};
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() { Uninstall(); }

} // namespace ComponentDesignerFix
