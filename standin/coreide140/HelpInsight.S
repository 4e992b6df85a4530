// The edit control's HelpInsight routines with the host's bytes where the patch reads or
// redirects them.
#include "standin/kit/Routine.inc"

// function TCustomEditControl.CheckHelpInsight: Boolean; EAX = Self. Inside its protected block
// it loads the edit view (+1F4h) and the view's control (+30h).
STANDIN_ROUTINE Editorcontrol_TCustomEditControl_CheckHelpInsight
    HOST_BYTES 0x55                          // push ebp
    HOST_BYTES 0x8B, 0xEC                    // mov ebp, esp
    HOST_BYTES 0x51                          // push ecx
    HOST_BYTES 0x53                          // push ebx
    HOST_BYTES 0x8B, 0xD8                    // mov ebx, eax
    HOST_BYTES 0x33, 0xC0                    // xor eax, eax
    HOST_BYTES 0x55                          // push ebp
    push offset _CheckHelpInsightHandler     // 68 imm32
    HOST_BYTES 0x64, 0xFF, 0x30              // push dword ptr fs:[eax]
    HOST_BYTES 0x64, 0x89, 0x20              // mov fs:[eax], esp
    HOST_BYTES 0xC6, 0x45, 0xFF, 0x00        // mov byte ptr [ebp-1], 0
    HOST_BYTES 0x8B, 0x83, 0xF4, 0x01, 0x00, 0x00 // mov eax, [ebx+1F4h]
    HOST_BYTES 0x8B, 0x40, 0x30              // mov eax, [eax+30h]
    cmp eax, ebx
    sete byte ptr [ebp-1]                    // the view belongs to this control
    xor eax, eax
    pop edx
    pop ecx
    pop ecx
    mov dword ptr fs:[eax], edx
    mov al, byte ptr [ebp-1]
    pop ebx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END Editorcontrol_TCustomEditControl_CheckHelpInsight

// function ShowHelpInsightTip(View; Line, Col: Integer; var Hint: THintInfo): Boolean
STANDIN_ROUTINE Helpinsight_ShowHelpInsightTip
    HOST_BYTES 0x55                          // push ebp
    HOST_BYTES 0x8B, 0xEC                    // mov ebp, esp
    HOST_BYTES 0x53, 0x56, 0x57              // push ebx; push esi; push edi
    push dword ptr [ebp+8]
    call _ShowHelpInsightTipImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret 4
STANDIN_ROUTINE_END Helpinsight_ShowHelpInsightTip

// procedure TEditEventHandler.FormHintShow(Sender: TObject; var Hint: THintInfo; var CanShow: Boolean)
STANDIN_ROUTINE Editorcontrol_TEditEventHandler_FormHintShow
    HOST_BYTES 0x55                          // push ebp
    HOST_BYTES 0x8B, 0xEC                    // mov ebp, esp
    HOST_BYTES 0x53, 0x56, 0x57              // push ebx; push esi; push edi
    push dword ptr [ebp+8]
    call _FormHintShowImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret 4
STANDIN_ROUTINE_END Editorcontrol_TEditEventHandler_FormHintShow
