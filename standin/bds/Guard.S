// bool bds::CallGuarded(void (*fn)(void*), void* ctx, TFault& fault), cdecl.
// Registration record on the stack, linked at fs:[0]:
//   [rec+0] next   [rec+4] handler   [rec+8] caller's ebp   [rec+12] &fault
.intel_syntax noprefix
    .text
    .globl __ZN3bds11CallGuardedEPFvPvES0_RNS_6TFaultE
    .def __ZN3bds11CallGuardedEPFvPvES0_RNS_6TFaultE; .scl 2; .type 32; .endef
__ZN3bds11CallGuardedEPFvPvES0_RNS_6TFaultE:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp+16]         // &fault
    push ebp
    push offset GuardHandler
    push dword ptr fs:[0]
    mov dword ptr fs:[0], esp
    push dword ptr [ebp+12]
    call dword ptr [ebp+8]
    lea esp, [ebp-28]               // back to the record, whatever fn did to esp
    pop dword ptr fs:[0]
    mov eax, 1
    jmp 1f
GuardResume:                        // esp = record, ebp restored, frames above unwound
    pop dword ptr fs:[0]
    xor eax, eax
1:  lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    ret

// EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD*, void* record, CONTEXT*, void*), cdecl.
GuardHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], 6       // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    jnz 2f
    mov edx, [esp+8]
    mov ecx, [edx+12]
    push dword ptr [eax]            // ExceptionCode
    pop dword ptr [ecx]
    push dword ptr [eax+12]         // ExceptionAddress
    pop dword ptr [ecx+4]
    push 0
    push eax
    push offset 3f
    push edx
    call _RtlUnwind@16
3:  mov edx, [esp+8]
    mov esp, edx
    mov ebp, [edx+8]
    jmp GuardResume
2:  mov eax, 1                      // ExceptionContinueSearch
    ret
