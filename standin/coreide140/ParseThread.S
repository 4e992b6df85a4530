// procedure TParseThread.Parse: EAX = Self. Sets the parsing flag inside its protected block,
// notes the start time (a Double), parses, and clears the flag in its finally part (on the normal
// path and when an exception unwinds through).
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Parserthread_TParseThread_Parse
    HOST_BYTES 0x55                        // push ebp
    HOST_BYTES 0x8B, 0xEC                  // mov ebp, esp
    HOST_BYTES 0x51                        // push ecx
    HOST_BYTES 0x89, 0x45, 0xFC            // mov [ebp-4], eax
    HOST_BYTES 0x33, 0xC0                  // xor eax, eax
    HOST_BYTES 0x55                        // push ebp
    push offset _ParseFinallyHandler       // 68 imm32
    HOST_BYTES 0x64, 0xFF, 0x30            // push dword ptr fs:[eax]
    HOST_BYTES 0x64, 0x89, 0x20            // mov fs:[eax], esp
    HOST_BYTES 0x8B, 0x45, 0xFC            // mov eax, [ebp-4]
    HOST_BYTES 0xC6, 0x40, 0x48, 0x01      // mov byte ptr [eax+48h], 1
    call _ParseClock                       // E8: the start time in ST(0)
    HOST_BYTES 0x8B, 0x45, 0xFC            // mov eax, [ebp-4]
    HOST_BYTES 0xDD, 0x58, 0x50            // fstp qword ptr [eax+50h]
    HOST_BYTES 0x9B                        // wait
    mov eax, [ebp-4]
    call _ParseWorkImpl
    xor eax, eax
    pop edx
    pop ecx
    pop ecx
    mov fs:[eax], edx
    mov eax, [ebp-4]
    mov byte ptr [eax+0x48], 0
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END Parserthread_TParseThread_Parse
