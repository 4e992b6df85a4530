// coreide140.bpl: HelpInsight as the IDE has it before patching. The hint handler asks
// ShowHelpInsightTip (through its export) for the tip under the mouse; the tip routine needs
// current parse results and, when they are stale, stops the background parser, parses on the main
// thread (the UI stalls for the whole parse) and unlocks it. Edit controls have class tables
// ("TEditControl" derived from "TCustomEditControl") whose highlighter answers what lies at a
// position.
#include "standin/coreide140/ParseThread.h"

#include "delphi/ClassTable.h"
#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/coreide140/EditorKernel.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

STANDIN_COUNTER(ShowTipCalls)
STANDIN_COUNTER(FormHintShowCalls)
STANDIN_COUNTER(GetAttributeCalls)

using helpinsighthost::THintInfo;

namespace {

volatile LONG Element = helpinsighthost::kIdentifierElement;
volatile LONG BackgroundCompile = 0;
volatile LONG TipRaises = 0;
volatile LONG HintRaises = 0;

// A view: its control at kViewControlOffset.
struct TEditViewObj {
    uint8_t Reserved[helpinsighthost::kViewControlOffset];
    void* Control;
};
// TEditEventHandler: its view at +4.
struct TEditHandlerObj {
    const void* ClassRef;
    TEditViewObj* View;
};

TDerivedClass& CustomEditControlClass()
{
    static TDerivedClass C(RtlClass::TObject(), "TCustomEditControl",
                           helpinsighthost::kEditControlSize - sizeof(void*));
    return C;
}
TDerivedClass& EditControlClass()
{
    static TDerivedClass C(CustomEditControlClass().Ref(), "TEditControl");
    return C;
}
TDerivedClass& OtherControlClass()
{
    static TDerivedClass C(CustomEditControlClass().Ref(), "TEditControlEx");
    return C;
}

} // namespace

extern "C" {

void Editorcontrol_TCustomEditControl_CheckHelpInsight();
void Helpinsight_ShowHelpInsightTip();

EXCEPTION_DISPOSITION __cdecl CheckHelpInsightHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*)
{
    return ExceptionContinueSearch;
}

// GetAttributeAtPos(const EdPos; var Element, LineFlag: Integer; B1, B2: Boolean); stack parameters
// reversed for GCC (B2 is nearest).
void __attribute__((regparm(3), stdcall)) EditGetAttributeAtPos(void*, const TEdPos* Pos, int* ElementOut,
                                                                uint32_t, uint32_t, int* LineFlag)
    asm("_EditGetAttributeAtPos");
void __attribute__((regparm(3), stdcall)) EditGetAttributeAtPos(void*, const TEdPos* Pos, int* ElementOut,
                                                                uint32_t, uint32_t, int* LineFlag)
{
    StandInCount(GetAttributeCalls);
    *ElementOut = Pos->Line >= 1 && Pos->Col >= 1 ? int(Element) : 0;
    *LineFlag = 0;
}

HOST_REGISTER bool CominoutGetBackgroundCompileActive() { return BackgroundCompile != 0; }

// The declaration the tip shows for the identifier at (Line, Col).
__declspec(dllexport) void StandInDeclarationAt(int Line, int Col, wchar_t* Buffer, int Size)
{
    swprintf(Buffer, size_t(Size), L"function Ident_%d_%d: Integer; (SymbolUnit.pas)", Line, Col);
}

bool __attribute__((regparm(3), stdcall)) ShowHelpInsightTipImpl(void*, int Line, int Col, THintInfo* Hint)
{
    StandInCount(ShowTipCalls);
    if (TipRaises) StandInRaise(RtlClass::Exception(), L"HelpInsight failed");
    TParseThreadObj* P = ParserthreadParseThread;
    if (P && P->ParsedVersion != SourceVersion) {
        // Stale results: the parser is stopped and the unit parsed here, on the main thread.
        ParserCancelAndLock(P);
        HostCall<void(void*)>(reinterpret_cast<void*>(&Parserthread_TParseThread_Parse), P);
        ParserUnlock(P);
    }
    wchar_t Text[128];
    StandInDeclarationAt(Line, Col, Text, 128);
    Rtl_UStrFromPWCharLen(&Hint->HintStr, Text, int(wcslen(Text)));
    return true;
}

// The hint handler: the mouse position to a line and column (8 x 16 pixel characters), the tip
// through ShowHelpInsightTip's export.
void __attribute__((regparm(3), stdcall)) FormHintShowImpl(TEditHandlerObj* Self, void*, THintInfo* Hint,
                                                           bool* CanShow)
{
    StandInCount(FormHintShowCalls);
    if (HintRaises) StandInRaise(RtlClass::Exception(), L"Hint handler failed");
    const int Line = Hint->CursorY / 16 + 1;
    const int Col = Hint->CursorX / 8 + 1;
    *CanShow = HostCall<bool(void*, int, int, THintInfo*)>(reinterpret_cast<void*>(&Helpinsight_ShowHelpInsightTip),
                                                           Self->View, Line, Col, Hint);
}

// ---- Set-up and observation ---------------------------------------------------------------------

// An edit view with a control of Kind (0: none, 1: TEditControl, 2: another class), and the
// hint handler for it; returns the handler, the view through *View.
__declspec(dllexport) void* StandInNewHintHandler(int Kind, void** ViewOut)
{
    auto* View = new TEditViewObj{};
    if (Kind) {
        void* C = Rtl_TObject_Create(Kind == 1 ? EditControlClass().Ref() : OtherControlClass().Ref(), 1);
        *reinterpret_cast<void**>(static_cast<uint8_t*>(C) + helpinsighthost::kControlViewOffset) = View;
        View->Control = C;
    }
    if (ViewOut) *ViewOut = View;
    return new TEditHandlerObj{nullptr, View};
}

__declspec(dllexport) void StandInFreeHintHandler(void* Handler)
{
    auto* H = static_cast<TEditHandlerObj*>(Handler);
    if (H->View->Control) Rtl_TObject_Free(H->View->Control);
    delete H->View;
    delete H;
}

__declspec(dllexport) void StandInSetElement(int E) { Element = E; }
__declspec(dllexport) void StandInSetBackgroundCompile(int On) { BackgroundCompile = On; }
__declspec(dllexport) void StandInSetTipRaises(int On) { TipRaises = On; }
__declspec(dllexport) void StandInSetHintRaises(int On) { HintRaises = On; }
// An edit: the parse results are stale until the next completed parse.
__declspec(dllexport) void StandInEditSource() { InterlockedIncrement(&SourceVersion); }
__declspec(dllexport) bool StandInResultsCurrent()
{
    TParseThreadObj* P = ParserthreadParseThread;
    return P && P->ParsedVersion == SourceVersion;
}
// CheckHelpInsight on a handler's control (whether its view points back at it).
__declspec(dllexport) bool StandInCheckHelpInsight(void* Handler)
{
    void* C = static_cast<TEditHandlerObj*>(Handler)->View->Control;
    return C && HostCall<bool(void*)>(reinterpret_cast<void*>(&Editorcontrol_TCustomEditControl_CheckHelpInsight), C);
}

} // extern "C"
