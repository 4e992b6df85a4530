// The IDE's compile progress display as the responsiveness patch meets it, fixed once here for the
// plug-in and the stand-in (the host gives names and roles, not modules, layouts or BPROGRESS's
// arguments; these are the choices):
//  - coreide140.bpl, unit Cominout: BPROGRESS(Phase: Integer; FileName: PAnsiChar), both on the
//    stack, pushed left to right, removed by the routine, the compiler's progress callback; it starts
//    by pumping the IDE's messages (Application.ProcessMessages) and then shows the progress.
//    CompilerPreparing (Boolean) is true while a compilation is being prepared; CancelPrepare
//    (Boolean) is the IDE's request that a preparation stop.
//  - delphicoreide140.bpl, unit Comprgrs (beside the form's class): the form's OnShow and Cancel
//    button handlers (methods, register: Self, Sender), ProgressForm (the TProgressForm or nil) and
//    ProgressMonitor (the compile's progress monitor object or nil).
#pragma once

#include "delphi/VclControls.h"

#include <cstddef>
#include <cstdint>

namespace compileprogress {

constexpr wchar_t kCoreIde[] = L"coreide140.bpl";
constexpr wchar_t kDelphiCore[] = L"delphicoreide140.bpl";
constexpr wchar_t kVcl[] = L"vcl140.bpl";

constexpr char kBProgress[] = "@COMINOUT@BPROGRESS$QIPC";
constexpr char kCompilerPreparing[] = "@Cominout@CompilerPreparing";  // data: Boolean
constexpr char kCancelPrepare[] = "@Cominout@CancelPrepare";          // data: Boolean
constexpr char kFormShow[] = "@Comprgrs@TProgressForm@FormShow$qqrp14System@TObject";
constexpr char kCancelButtonClick[] = "@Comprgrs@TProgressForm@CancelButtonClick$qqrp14System@TObject";
constexpr char kProgressForm[] = "@Comprgrs@ProgressForm";            // data: TProgressForm
constexpr char kProgressMonitor[] = "@Comprgrs@ProgressMonitor";      // data: TObject
constexpr char kProcessMessages[] = "@Forms@TApplication@ProcessMessages$qqrv";  // vcl140.bpl

// BPROGRESS's first bytes: the call of Application.ProcessMessages at offset 7.
//   A1 cell          mov eax,[import cell of Application]
//   8B 00            mov eax,[eax]
//   E8 rel32         call TApplication.ProcessMessages
//   53               push ebx
//   8B 44 24 0C      mov eax,[esp+12]   Phase
//   8B 54 24 08      mov edx,[esp+8]    FileName
//   E8 ...           call (shows the progress)
constexpr int kPumpCallOffset = 7;

// The compile progress window: its state byte, bit 3 set while the form is shown.
struct TProgressFormRec : vcl::TCustomFormRec {
    uint8_t Reserved1[900 - sizeof(vcl::TCustomFormRec)];
    uint8_t State;          // 900
    uint8_t Reserved2[31];  // its labels and counters
};
static_assert(offsetof(TProgressFormRec, State) == 900);
constexpr uint8_t kShownState = 0x08;

}  // namespace compileprogress
