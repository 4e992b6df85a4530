// TProgressForm's OnShow and Cancel button handlers (delphi/CompileProgress.h): methods, EAX Self,
// EDX Sender. Showing sets bit 3 of the form's state byte (900); Cancel is counted.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Comprgrs_TProgressForm_FormShow
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    {load} mov ebx, eax                         // 8B D8
    or byte ptr [ebx+900], 8
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Comprgrs_TProgressForm_FormShow

STANDIN_ROUTINE Comprgrs_TProgressForm_CancelButtonClick
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    push esi                                    // 56
    STANDIN_COUNT CancelClicks
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Comprgrs_TProgressForm_CancelButtonClick
