// "HelpInsight.HelpInsightHintThread": HelpInsight tips are computed by the background parser
// instead of a parse on the main thread. The tip routine starts the parser, waits for it at most
// 25 times 10 ms while serving the calls it hands the main thread, and then asks the host's tip
// routine (whose results are now current); a parse that takes longer shows "Parsing..." and asks
// again after 500 ms, for as long as the mouse stays within 2 pixels.
//
// Both host routines are redirected with restore records; each replacement removes its redirect
// around the call of the host routine and puts it back also when that raises. A nested request
// (the COM-aware wait pumps messages, so a hint timer can come in) is answered with no tip.
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/CurrentModule.h"
#include "patches/ide/ParserPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlThreads.h"
#include "delphi/ToolsApi.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdlib>
#include <memory>

namespace {

using helpinsighthost::THintInfo;

const wchar_t kPatchId[] = L"HelpInsight.HelpInsightHintThread";

// CheckHelpInsight's protected block: mov fs:[eax],esp; mov byte [ebp-1],0; mov eax,[ebx+1F4h];
// mov eax,[eax+d]
const int16_t EditControlFieldSite[] = {0x64, 0x89, 0x20, 0xC6, 0x45, 0xFF, 0x00, 0x8B,
                                        0x83, SigAny, SigAny, SigAny, SigAny, 0x8B, 0x40, SigAny};
static_assert(sizeof EditControlFieldSite / 2 == 16);

struct TTipTargets {
    BackgroundParserUtils::TParserTargets Parser;
    uint8_t ParsingOffset;
    uint8_t EditControlOffset;
    void* ShowTip;
    void* FormHintShow;
    void* GetAttributeAtPos;
    void* BackgroundCompileActive;
    void* MainThreadRequest;
    HANDLE* SyncEvent;
    void* CheckSynchronize;
    const void* HandleObjectClass;
    void* HandleObjectCreate;
    void* HandleObjectWaitFor;
};

bool FindTargets(TFindContext& Ctx, TTipTargets& T)
{
    using namespace helpinsighthost;
    BackgroundParserUtils::FindParserTargets(Ctx, T.Parser);
    if (void* Check = Ctx.Need(Ctx.Export(kCoreIde, kCheckHelpInsight), L"TCustomEditControl.CheckHelpInsight")) {
        auto* Site = static_cast<const uint8_t*>(FindMethodPtr(Check, EditControlFieldSite, 256));
        if (Ctx.Need(Site, L"EditControlFieldSite")) {
            const int8_t D = static_cast<int8_t>(Site[15]); // a signed displacement: negative is no field
            if (Ctx.Need(D > 0, L"EditControlFieldSite (field displacement)")) T.EditControlOffset = uint8_t(D);
        }
    }
    if (T.Parser.Parse) BackgroundParserUtils::FindParsingOffset(Ctx, T.Parser.Parse, T.ParsingOffset);
    T.ShowTip = Ctx.Need(Ctx.Export(kCoreIde, kShowHelpInsightTip), L"Helpinsight.ShowHelpInsightTip");
    T.FormHintShow = Ctx.Need(Ctx.Export(kCoreIde, kFormHintShow), L"TEditEventHandler.FormHintShow");
    T.GetAttributeAtPos = Ctx.Need(Ctx.Export(kCoreIde, kGetAttributeAtPos), L"TCustomEditControl.GetAttributeAtPos");
    T.BackgroundCompileActive =
        Ctx.Need(Ctx.Export(kCoreIde, kGetBackgroundCompileActive), L"Cominout.GetBackgroundCompileActive");
    T.MainThreadRequest = Ctx.Need(Ctx.Export(kDelphiCoreIde, kMainThreadRequest), L"MainThreadRequest");
    using namespace rtlthreads;
    T.SyncEvent = Ctx.Need(static_cast<HANDLE*>(BackgroundParserUtils::DataExport(Ctx, kRtl, kSyncEvent)), L"SyncEvent");
    T.CheckSynchronize = Ctx.Need(Ctx.Export(kRtl, kCheckSynchronize), L"CheckSynchronize");
    T.HandleObjectClass = Ctx.Need(BackgroundParserUtils::DataExport(Ctx, kRtl, kHandleObjectClass), L"THandleObject");
    T.HandleObjectCreate = Ctx.Need(Ctx.Export(kRtl, kHandleObjectCreate), L"THandleObject.Create");
    T.HandleObjectWaitFor = Ctx.Need(Ctx.Export(kRtl, kHandleObjectWaitFor), L"THandleObject.WaitFor");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTipTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TTipTargets T{};
uint8_t EditControlOffset = 0; // non-zero: installed
int32_t LastHintX = -1, LastHintY = 0;
TRedirectCode TipRedirect{}, HintRedirect{};
int TipDepth = 0, HintDepth = 0;
void* InheritedDestroy = nullptr;

// ---- TSyncEventHandleObjectComWait ------------------------------------------------------------

// The wrapped handle is the run-time library's: cleared before the inherited destructor closes it.
void SyncEventObjectDestroy(void* Self, uint32_t Outermost)
{
    static_cast<rtlthreads::THandleObjectRec*>(Self)->Handle = nullptr;
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

const void* SyncEventObjectClass()
{
    static std::unique_ptr<TDerivedClass> Cls;
    if (!Cls) {
        Cls = std::make_unique<TDerivedClass>(T.HandleObjectClass, "TSyncEventHandleObjectComWait");
        InheritedDestroy = Cls->OverrideRoot(vmt::Destroy, RegisterEntry<&SyncEventObjectDestroy>());
    }
    return Cls->Ref();
}

// A COM-aware wait object on Handle (the inherited constructor with UseCOMWait on).
void* NewSyncEventObject(HANDLE Handle)
{
    void* W = HostCall<void*(const void*, uint32_t, uint32_t)>(T.HandleObjectCreate, SyncEventObjectClass(), 1, 1);
    static_cast<rtlthreads::THandleObjectRec*>(W)->Handle = Handle;
    return W;
}

// ---- The parser, read at every use ----------------------------------------------------------------

void* ParserNow()
{
    void* P = nullptr;
    return SafeRead(&P, T.Parser.ParseThreadVar, sizeof P) ? P : nullptr;
}

bool IsParsing(void* Parser)
{
    uint8_t Flag = 0;
    return Parser && SafeRead(&Flag, static_cast<uint8_t*>(Parser) + T.ParsingOffset, 1) && Flag;
}

// Waits for the parser (at most 25 times 10 ms) while it parses, running the calls it queued for
// the main thread after each wait that saw them. A parse just started may not have raised its flag
// yet, so the first wait after a start is made in any case.
void WaitForParser(bool Started)
{
    void* W = NewSyncEventObject(*T.SyncEvent);
    HostTryFinally(
        [&] {
            for (int I = 0; I < 25 && ((Started && I == 0) || IsParsing(ParserNow())); ++I) {
                const auto R = HostCall<uint8_t(void*, uint32_t)>(T.HandleObjectWaitFor, W, 10);
                if (R == rtlthreads::wrSignaled) HostCall<bool(int)>(T.CheckSynchronize, 0);
            }
        },
        [&] { Rtl_TObject_Free(W); });
}

// Whether the IDE's current module has the HelpInsight interface.
bool CurrentModuleHasHelpInsight()
{
    void* Insight = CurrentHelpInsightModule();
    if (Insight) IntfRelease(Insight);
    return Insight != nullptr;
}

// The highlighter's element at (Line, Col) is an identifier; true also when the view has no
// TEditControl to ask.
bool IdentifierAt(void* View, int Line, int Col)
{
    void* Ctrl = nullptr;
    if (!SafeRead(&Ctrl, static_cast<uint8_t*>(View) + T.EditControlOffset, sizeof Ctrl) || !Ctrl) return true;
    if (ClassView::Of(Ctrl).Name() != "TEditControl") return true;
#pragma pack(push, 1)
    struct {
        int16_t Col;
        int32_t Line;
    } Pos{int16_t(Col), Line};
#pragma pack(pop)
    int Element = 0, LineFlag = 0;
    HostCall<void(void*, const void*, int*, int*, bool, bool)>(T.GetAttributeAtPos, Ctrl, &Pos, &Element, &LineFlag,
                                                              true, false);
    return Element == helpinsighthost::kIdentifierElement;
}

bool BackgroundShowHelpInsightTip(void* View, int A, int B, THintInfo* Hint);

bool HostShowTip(void* View, int A, int B, THintInfo* Hint)
{
    bool R = false;
    CodeRestore(TipRedirect);
    HostTryFinally([&] { R = HostCall<bool(void*, int, int, THintInfo*)>(T.ShowTip, View, A, B, Hint); },
                   [&] { CodeRedirect(T.ShowTip, RegisterEntry<&BackgroundShowHelpInsightTip>(), TipRedirect); });
    return R;
}

bool ShowTip(void* View, int A, int B, THintInfo* Hint)
{
    if (HostCall<bool()>(T.BackgroundCompileActive)) return false;
    if (!CurrentModuleHasHelpInsight()) return false;
    if (!IdentifierAt(View, A, B)) return false;
    void* Parser = ParserNow();
    if (!Parser) return HostShowTip(View, A, B, Hint); // no background parser: as the host does it
    const bool Start = !IsParsing(Parser);
    if (Start) HostCall<void(void*)>(T.Parser.ParseNow, Parser);
    WaitForParser(Start);
    if (IsParsing(ParserNow())) {
        Hint->ReshowTimeout = 500;
        const wchar_t Text[] = L"Parsing...";
        Rtl_UStrFromPWCharLen(&Hint->HintStr, Text, int(sizeof Text / sizeof Text[0]) - 1);
        return true;
    }
    if (HostCall<uint32_t()>(T.MainThreadRequest) != 0) return false;
    return HostShowTip(View, A, B, Hint);
}

bool BackgroundShowHelpInsightTip(void* View, int A, int B, THintInfo* Hint)
{
    return HostBoundary([&] {
        if (TipDepth > 0) return false; // re-entered from the wait's message pumping
        bool R = false;
        ++TipDepth;
        HostTryFinally([&] { R = ShowTip(View, A, B, Hint); }, [&] { --TipDepth; });
        return R;
    });
}

void HintShowGuard(void* Self, void* Sender, THintInfo* Hint, bool* CanShow)
{
    HostBoundary([&] {
        if (HintDepth > 0) {
            *CanShow = false;
            return;
        }
        if (LastHintX != -1 && (std::abs(Hint->CursorX - LastHintX) > 2 || std::abs(Hint->CursorY - LastHintY) > 2)) {
            LastHintX = -1;
            *CanShow = false;
            return;
        }
        LastHintX = -1;
        ++HintDepth;
        CodeRestore(HintRedirect);
        HostTryFinally(
            [&] { HostCall<void(void*, void*, THintInfo*, bool*)>(T.FormHintShow, Self, Sender, Hint, CanShow); },
            [&] {
                CodeRedirect(T.FormHintShow, RegisterEntry<&HintShowGuard>(), HintRedirect);
                --HintDepth;
                if (Hint->ReshowTimeout != 0) {
                    LastHintX = Hint->CursorX;
                    LastHintY = Hint->CursorY;
                }
            });
    });
}

} // namespace

namespace HelpInsightHintThread {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Execute HelpInsight in the background parser")) return;
    LastHintX = -1;
    TProcessModules Ctx;
    TTipTargets Found{};
    if (!FindTargets(Ctx, Found)) return;
    T = Found;
    TPatchWrites W;
    W.EntryJump(T.ShowTip, RegisterEntry<&BackgroundShowHelpInsightTip>(), &TipRedirect);
    W.EntryJump(T.FormHintShow, RegisterEntry<&HintShowGuard>(), &HintRedirect);
    if (CommitPatch(kPatchId, W)) EditControlOffset = T.EditControlOffset;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (!EditControlOffset) return;
    CodeRestore(TipRedirect);
    CodeRestore(HintRedirect);
    EditControlOffset = 0;
}

} // namespace HelpInsightHintThread
