// SEH frames for our own code: try/except and try/finally over fs:[0], unwinding with RtlUnwind
// (kernel32 only; see delphi/SehFrames.h).
// Both are cdecl and keep EBX, ESI, EDI, EBP. Registration record on the stack:
//   [rec+0] next  [rec+4] handler  [rec+8] our ebp  [rec+12] filter / finally  [rec+16] info / ctx
// The record sits at ebp-32 (three saved registers, then the five words).
.intel_syntax noprefix
    .text

// int BrevantoSehTryExcept(void (*Body)(void*), void* Ctx, uint32_t Filter, THostException* Info)
    .globl _BrevantoSehTryExcept
    .def _BrevantoSehTryExcept; .scl 2; .type 32; .endef
_BrevantoSehTryExcept:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp+20]         // Info
    push dword ptr [ebp+16]         // Filter
    push ebp
    push offset ExceptHandler
    push dword ptr fs:[0]
    mov dword ptr fs:[0], esp
    push dword ptr [ebp+12]
    call dword ptr [ebp+8]
    lea esp, [ebp-32]               // the record, whatever Body did to esp
    pop dword ptr fs:[0]
    xor eax, eax
    jmp 1f
ExceptResume:                       // esp = record, ebp restored, frames above unwound
    pop dword ptr fs:[0]
    mov eax, 1
1:  lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    ret

// EXCEPTION_DISPOSITION ExceptHandler(EXCEPTION_RECORD*, void* rec, CONTEXT*, void*), cdecl.
ExceptHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], 6       // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    jnz 2f
    mov edx, [esp+8]
    push dword ptr [edx+16]         // Info
    push dword ptr [edx+12]         // Filter
    push eax
    call _BrevantoSehAccept         // int (EXCEPTION_RECORD*, uint32_t, TSehException*)
    add esp, 12
    test eax, eax
    jz 2f
    mov eax, [esp+4]
    mov edx, [esp+8]
    push 0
    push eax
    push offset 3f
    push edx
    call _RtlUnwind@16              // runs the handlers of the frames above ours
3:  mov edx, [esp+8]
    mov esp, edx
    mov ebp, [edx+8]
    jmp ExceptResume
2:  mov eax, 1                      // ExceptionContinueSearch
    ret

// void BrevantoSehTryFinally(void (*Body)(void*), void (*Finally)(void*), void* Ctx)
    .globl _BrevantoSehTryFinally
    .def _BrevantoSehTryFinally; .scl 2; .type 32; .endef
_BrevantoSehTryFinally:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp+16]         // Ctx
    push dword ptr [ebp+12]         // Finally
    push ebp
    push offset FinallyHandler
    push dword ptr fs:[0]
    mov dword ptr fs:[0], esp
    push dword ptr [ebp+16]
    call dword ptr [ebp+8]
    lea esp, [ebp-32]
    pop dword ptr fs:[0]
    lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// Runs Finally(Ctx) when the unwind passes our frame; never handles the exception.
FinallyHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], 6
    jz 4f
    mov edx, [esp+8]
    push ebx                        // the finally part is C++: keep what the unwinder relies on
    push esi
    push edi
    push dword ptr [edx+16]
    call dword ptr [edx+12]
    add esp, 4
    pop edi
    pop esi
    pop ebx
4:  mov eax, 1                      // ExceptionContinueSearch
    ret
