// Cominout's compiler-message routines: every argument on the stack (delphi/CompilerMessages.h),
// with the host's first bytes. Each message reaching them is written to the stand-in's log.
#include "standin/kit/Routine.inc"

// ---- BMsg(Kind0, Line, Text, Column, FileIndex, Number, Kind) ----------------------------------
STANDIN_ROUTINE Cominout_BMsg
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push esi                                    // 56
    push edi                                    // 57
    push 0                                      // one line
    push dword ptr [ebp+12]                     // Number
    push dword ptr [ebp+8]                      // Kind
    call _StandInRecordMessage
    add esp, 12
    pop edi
    pop esi
    pop ebp
    ret 28
STANDIN_ROUTINE_END Cominout_BMsg

// ---- BMultiLineMessage(Kind0, Line, Text, Column, FileIndex, Number, Kind, Lines): Integer ------
// Answers 1: shown.
STANDIN_ROUTINE Cominout_BMultiLineMessage
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    push esi                                    // 56
    push 1                                      // several lines
    push dword ptr [ebp+16]                     // Number
    push dword ptr [ebp+12]                     // Kind
    call _StandInRecordMessage
    add esp, 12
    mov eax, 1
    pop esi
    pop ebx
    pop ebp
    ret 32
STANDIN_ROUTINE_END Cominout_BMultiLineMessage
