// The HelpInsight view command and the IDE's environment options as the plug-in and the stand-in
// both see them: export names, TComponent's fields, the variant record, the kibitzing monitor.
//
// Choices fixed here (the host leaves them open):
//   - TComponent: owner at 4, name (UnicodeString) at 8; its owned components are its own business.
//   - TPropField (vclide140, unit Idepropset) derives from TComponent; GetValue(Self, var Result:
//     Variant) (EAX, EDX). The plug-in checks the class by name along the parent chain.
//   - TVarData: 16 bytes, the type in the first word, the value at 8.
//   - TKibitzingMonitor.Start(Kinds: set of (kmFirst, kmSecond)): EAX the class, DL the set's
//     byte; Finished: EAX the class.
//   - The view command's handlers (Self, Sender): EAX, EDX. TCustomAction.SetEnabled: EAX, DL.
//     TScreen.SetCursor(Value: TCursor): EAX, DX (16-bit signed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "delphi/RtlVariants.h"

namespace viewcmdhost {

constexpr const wchar_t* kRtl = L"rtl140.bpl";
constexpr const wchar_t* kVcl = L"vcl140.bpl";
constexpr const wchar_t* kVclIde = L"vclide140.bpl";
constexpr const wchar_t* kCoreIde = L"coreide140.bpl";

constexpr const char* kFindComponent = "@Classes@TComponent@FindComponent$qqrx20System@UnicodeString";
constexpr const char* kVarToBool = "@Variants@VarToBool$qqrrx14System@Variant";
constexpr const char* kVarClear = "@Variants@VarClear$qqrr14System@Variant";
constexpr const char* kSafecallExceptionClass = "@Sysutils@ESafecallException@";
constexpr const char* kPropFieldGetValue = "@Idepropset@TPropField@GetValue$qqrv";
constexpr const char* kPropFieldClassName = "TPropField";
constexpr const char* kSetEnabled = "@Actnlist@TCustomAction@SetEnabled$qqro";
constexpr const char* kSetCursor = "@Forms@TScreen@SetCursor$qqrx13Controls@TCursor";
constexpr const char* kScreenVar = "@Forms@Screen";
constexpr const char* kEnvironmentOptionsVar = "@Envoptions@EnvironmentOptions";
constexpr const char* kKibitzingMonitorClass = "@Kibitzingmonitor@TKibitzingMonitor@";
constexpr const char* kKibitzingStart = "@Kibitzingmonitor@TKibitzingMonitor@Start$qqr47System@%Set$t28Kibitzingmonitor@TKibitzKind$iuc$0$iuc$1%";
constexpr const char* kKibitzingFinished = "@Kibitzingmonitor@TKibitzingMonitor@Finished$qqrv";
constexpr const char* kHelpInsightUpdate = "@Coreviewcmds@TViewCommands@actnViewHelpInsightUpdate$qqrp14System@TObject";
constexpr const char* kHelpInsightExecute = "@Coreviewcmds@TViewCommands@actnViewHelpInsightExecute$qqrp14System@TObject";

constexpr const wchar_t* kHelpInsightOption = L"CodeInsightHelpInsight";
constexpr uint8_t kKibitzSecondKind = 1 << 1; // the set holding the second of the two kinds
constexpr int16_t crHourGlass = -11;
constexpr int16_t crDefault = 0;

struct TComponentRec {
    const void* ClassRef;
    void* Owner;
    wchar_t* Name;
    void* Components; // the stand-in's own list
};
static_assert(offsetof(TComponentRec, Name) == 8);

using rtlvariants::TVarData;
using rtlvariants::varEmpty;
using rtlvariants::varInteger;
using rtlvariants::varBoolean;
using rtlvariants::varUString;

} // namespace viewcmdhost
