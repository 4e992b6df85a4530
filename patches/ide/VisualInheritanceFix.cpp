// Visual inheritance, two patches:
//
// "IDE.MethodExistsFix": MethodExists's nested routine inverts its answer for the ancestor's
// methods (an inherited method "does not exist", a missing one "does"). Its conditional jump after
// the test of the look-up becomes a jump-if-not-equal. The routine is found by scanning from
// GetMethods up to MethodExists, at most 64 KiB, for exactly one match.
//
// "IDE.VisualInheritanceFix": after a package unload, a root's ancestor object (byte 40) and its
// interface (byte 44) are stale, and SetCreateInfo keeps them and loses the ancestor. SetCreateInfo
// first lets go of both, so it resolves the ancestor from the create-info text again. Unloading
// restores the entry.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ClassCompletion.h"
#include "delphi/ClassTable.h"
#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

// ---- IDE.MethodExistsFix -------------------------------------------------------------------------

const wchar_t kMethodExistsId[] = L"IDE.MethodExistsFix";

// test al,al; je +4; xor ebx,ebx; jmp +2; mov bl,1; xor eax,eax; pop edx; pop ecx; pop ecx
const uint8_t MethodExistsResult[] = {0x84, 0xC0, 0x74, 0x04, 0x33, 0xDB, 0xEB, 0x02, 0xB3, 0x01, 0x33, 0xC0, 0x5A, 0x59, 0x59};
constexpr uintptr_t kMaxScan = 0x10000;

// The one match between P and E (E − P at most 64 KiB); nullptr for none or several.
uint8_t* FindResultSite(TFindContext& Ctx)
{
    using namespace classcompletion;
    auto* P = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kModule, kGetMethods), L"TPascalFormUpdater.GetMethods"));
    auto* E = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kModule, kMethodExists), L"TPascalFormUpdater.MethodExists"));
    if (!P || !E) return nullptr;
    if (!Ctx.Need(E > P && uintptr_t(E - P) <= kMaxScan, L"MethodExists after GetMethods")) return nullptr;
    uint8_t* Found = nullptr;
    int Matches = 0;
    for (uint8_t* At = P; At + sizeof MethodExistsResult <= E; ++At)
        if (std::memcmp(At, MethodExistsResult, sizeof MethodExistsResult) == 0 && ++Matches == 1) Found = At;
    return Ctx.Need(Matches == 1 ? Found : nullptr, L"MethodExistsResult");
}

void FindMethodExists(TFindContext& Ctx)
{
    Ctx.Need(Ctx.Module(classcompletion::kModule), L"delphicoreide140.bpl");
    FindResultSite(Ctx);
}

void InstallMethodExists()
{
    if (!RegisterPatch(kMethodExistsId, L"Visual inheritance MethodExists bug")) return;
    TProcessModules Ctx;
    if (!Ctx.Need(Ctx.Module(classcompletion::kModule), L"delphicoreide140.bpl")) return;
    uint8_t* Site = FindResultSite(Ctx);
    if (!Site) return;
    const uint8_t Jne = 0x75; // jne: the look-up's answer as it is
    TPatchWrites W;
    W.Bytes(Site + 2, &Jne, 1);
    CommitPatch(kMethodExistsId, W);
}

// ---- IDE.VisualInheritanceFix --------------------------------------------------------------------

const wchar_t kVisualId[] = L"IDE.VisualInheritanceFix";
const wchar_t kDesignIde[] = L"designide140.bpl";

// push ebp; mov ebp,esp (89 E5 or 8B EC); push 0 three times; push ebx; push esi; push edi
const int16_t SetCreateInfoEntry[] = {0x55, 0x89, 0xE5, 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00, 0x53, 0x56, 0x57};
const int16_t SetCreateInfoEntry8BEC[] = {0x55, 0x8B, 0xEC, 0x6A, 0x00, 0x6A, 0x00, 0x6A, 0x00, 0x53, 0x56, 0x57};

struct TVisualTargets {
    HMODULE Module;
    uint8_t* SetCreateInfo;
};

bool FindVisual(TFindContext& Ctx, TVisualTargets& T)
{
    T.Module = Ctx.Need(Ctx.Module(kDesignIde), L"designide140.bpl");
    T.SetCreateInfo = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kDesignIde, componentroot::kSetCreateInfo), L"TComponentRoot.SetCreateInfo"));
    if (T.SetCreateInfo)
        Ctx.Need(FindMethodPtr(T.SetCreateInfo, SetCreateInfoEntry, 12) == T.SetCreateInfo ||
                     FindMethodPtr(T.SetCreateInfo, SetCreateInfoEntry8BEC, 12) == T.SetCreateInfo,
                 L"SetCreateInfo entry");
    return Ctx.Complete();
}

void FindVisualReport(TFindContext& Ctx)
{
    TVisualTargets T{};
    FindVisual(Ctx, T);
}

TVisualTargets Visual{};
TRedirectCode VisualRedirect{};

void IntfRelease(void* I) { HostStdcall<uint32_t(void*)>(ClassView::Of(I).Header(8), I); }

} // namespace

extern "C" {
void* VisualInheritanceContinue = nullptr; // the host's SetCreateInfo + 12
void VisualInheritanceEntry();

// Before the host's SetCreateInfo: the stale ancestor references let go of.
HOST_REGISTER void VisualInheritancePreStep(void* Root)
{
    auto* R = static_cast<uint8_t*>(Root);
    auto*& Ancestor = *reinterpret_cast<void**>(R + componentroot::kAncestorObject);
    if (!Ancestor) return;
    const TInterfaceEntry* Entry = ClassView::Of(Ancestor).FindInterface(componentroot::kAncestorIid);
    if (!Entry) return;
    // Supports(Ancestor, IID): its interface through the interface's own QueryInterface.
    void* Self = static_cast<uint8_t*>(Ancestor) + Entry->IOffset;
    void* Intf = nullptr;
    if (HostStdcall<HRESULT(void*, const TGUID*, void**)>(ClassView::Of(Self).Header(0), Self, &componentroot::kAncestorIid,
                                                          &Intf) != S_OK ||
        !Intf)
        return;
    HostCall<void(void*)>(ClassView::Of(Intf).Header(componentroot::kAncestorDetach), Intf);
    IntfRelease(Intf);
    *reinterpret_cast<void**>(R + componentroot::kAncestorIntf) = nullptr;
    Ancestor = nullptr;
}
}

// The entry: Self and the create-info text (and ECX) kept around the pre-step, then the host's
// first 12 bytes (checked before the jump was written) and the rest of its routine.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
    .globl _VisualInheritanceEntry
_VisualInheritanceEntry:
    push eax
    push edx
    push ecx
    call _VisualInheritancePreStep
    pop ecx
    pop edx
    pop eax
    push ebp
    mov ebp, esp
    push 0
    push 0
    push 0
    push ebx
    push esi
    push edi
    jmp dword ptr [_VisualInheritanceContinue]
    .att_syntax prefix
)");

namespace {

void InstallVisual()
{
    if (!RegisterPatch(kVisualId, L"Visual inheritance looses ancestor after unloading packages")) return;
    TProcessModules Ctx;
    TVisualTargets T{};
    if (!FindVisual(Ctx, T)) return;
    VisualInheritanceContinue = T.SetCreateInfo + 12;
    TPatchWrites W;
    W.EntryJump(T.SetCreateInfo, ProcPtr(&VisualInheritanceEntry), &VisualRedirect);
    if (CommitPatch(kVisualId, W)) Visual = T;
}

void UninstallVisual()
{
    if (!Visual.SetCreateInfo) return;
    TProcessModules Ctx;
    if (Ctx.Module(kDesignIde) == Visual.Module && !CodeRestore(VisualRedirect)) return;
    VisualRedirect = {};
    Visual = {};
}

const TPatchFinder kFinders[] = {{kMethodExistsId, &FindMethodExists}, {kVisualId, &FindVisualReport}};

} // namespace

namespace VisualInheritanceFix {

void Install()
{
    InstallMethodExists();
    InstallVisual();
}

void Uninstall() { UninstallVisual(); }

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

} // namespace VisualInheritanceFix
