// TViewCommands' HelpInsight action handlers (Self, Sender: EAX, EDX).
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Coreviewcmds_actnViewHelpInsightUpdate
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _HelpInsightUpdateImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Coreviewcmds_actnViewHelpInsightUpdate

STANDIN_ROUTINE Coreviewcmds_actnViewHelpInsightExecute
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _HelpInsightExecuteImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Coreviewcmds_actnViewHelpInsightExecute
