// Host-convention code for the host-ABI tests, written the way the host's compiler emits it:
// callees that record what arrived and remove their stack parameters, and callers that load
// EAX/EDX/ECX, push stack parameters left to right and check the stack afterwards.
.intel_syntax noprefix

    .data
    .globl _ProbeSeen
_ProbeSeen:                         // EAX, EDX, ECX, then stack words [esp+4] upward
    .fill 16, 4, 0

    .align 4
// A string constant as the host's compiler lays it out: reference count -1.
    .word 1200, 2
    .long -1, 5
_ProbeConstHello:
    .word 'H', 'e', 'l', 'l', 'o', 0

    .text

// ---- Callees ---------------------------------------------------------------------------------

// RECORDER n: a register-convention routine of n Integer parameters. Records the registers and
// the stack parameters, returns 0xC0DE0000 + n, removes max(n-3, 0) words.
.macro RECORDER n
    .globl _ProbeRecord\n
_ProbeRecord\n:
    mov [_ProbeSeen], eax
    mov [_ProbeSeen+4], edx
    mov [_ProbeSeen+8], ecx
    .if \n > 3
    .set k, 0
    .rept \n - 3
    push dword ptr [esp+4+4*k]
    pop dword ptr [_ProbeSeen+12+4*k]
    .set k, k+1
    .endr
    .endif
    mov eax, 0xC0DE0000 + \n
    .if \n > 3
    ret 4*(\n - 3)
    .else
    ret
    .endif
.endm
    RECORDER 0
    RECORDER 1
    RECORDER 2
    RECORDER 3
    RECORDER 4
    RECORDER 5
    RECORDER 6
    RECORDER 7

// function ProbeMixed(Self: Pointer; A: Int64; B: Integer; D: Double): Double;
// EAX = Self, EDX = B; stack: A pushed first, then D, so [esp+4] = D, [esp+12] = A.
// Result = A + B + 2 * D, Self recorded.
    .globl _ProbeMixed
_ProbeMixed:
    mov [_ProbeSeen], eax
    mov [_ProbeSeen+4], edx
    fild qword ptr [esp+12]
    push edx
    fiadd dword ptr [esp]
    pop edx
    fadd qword ptr [esp+4]
    fadd qword ptr [esp+4]
    ret 16

// function ProbeSub64(A, B: Int64): Int64;  [esp+4] = B, [esp+12] = A; EDX:EAX = A - B.
    .globl _ProbeSub64
_ProbeSub64:
    mov eax, [esp+12]
    mov edx, [esp+16]
    sub eax, [esp+4]
    sbb edx, [esp+8]
    ret 16

// function ProbeHello(Self: Pointer; N: Integer): string;  hidden result in ECX.
// Result := the constant 'Hello' (assigned, so the destination gets its own copy).
    .globl _ProbeHello
_ProbeHello:
    mov [_ProbeSeen], eax
    mov [_ProbeSeen+4], edx
    mov eax, ecx
    mov edx, offset _ProbeConstHello
    call _Rtl_UStrAsg
    ret

// function ProbeJoin(const A, B, C, D: string): string;
// EAX = A, EDX = B, ECX = C; stack: D, then the hidden result: [esp+4] = @Result, [esp+8] = D.
    .globl _ProbeJoin
_ProbeJoin:
    push ebx
    push esi
    push edi
    mov ebx, [esp+16]               // @Result
    mov esi, ecx                    // C
    mov edi, [esp+20]               // D
    mov ecx, edx                    // UStrCat3(@Result, A, B)
    mov edx, eax
    mov eax, ebx
    call _Rtl_UStrCat3
    mov eax, ebx
    mov edx, esi
    call _Rtl_UStrCat
    mov eax, ebx
    mov edx, edi
    call _Rtl_UStrCat
    pop edi
    pop esi
    pop ebx
    ret 8

// function ProbeSafeDiv(Self: Pointer; A, B: Integer): Integer; safecall;
// As stdcall: [esp+4] Self, [esp+8] A, [esp+12] B, [esp+16] @Result; HResult in EAX.
    .globl _ProbeSafeDiv
_ProbeSafeDiv:
    mov ecx, [esp+12]
    test ecx, ecx
    jz 1f
    mov eax, [esp+8]
    cdq
    idiv ecx
    mov ecx, [esp+16]
    mov [ecx], eax
    xor eax, eax
    ret 16
1:  mov eax, 0x80020012             // DISP_E_DIVBYZERO
    ret 16

// function ProbeConstHello: Pointer;  the constant's payload pointer (cdecl, for the tests).
    .globl _ProbeConstString
_ProbeConstString:
    mov eax, offset _ProbeConstHello
    ret

// ---- Callers ---------------------------------------------------------------------------------

// uint32_t ProbeCall(const void* Fn, const uint32_t Regs[3], const uint32_t* Stack, int Words,
//                    uint32_t* Edx, int* Imbalance)   (cdecl)
// Calls Fn with EAX/EDX/ECX = Regs, Stack[0] pushed first; *Imbalance = the bytes left on (or
// taken off) the stack by the callee, 0 when it removed exactly its parameters.
    .globl _ProbeCall
_ProbeCall:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov esi, [ebp+16]
    mov ecx, [ebp+20]
    xor ebx, ebx
1:  cmp ebx, ecx
    jge 2f
    push dword ptr [esi+4*ebx]
    inc ebx
    jmp 1b
2:  lea edi, [esp+4*ecx]            // where esp must be after the call
    mov ebx, [ebp+12]
    mov eax, [ebx]
    mov edx, [ebx+4]
    mov ecx, [ebx+8]
    call dword ptr [ebp+8]
    mov ecx, esp
    sub ecx, edi
    mov ebx, [ebp+28]
    mov [ebx], ecx
    mov ebx, [ebp+24]
    mov [ebx], edx
    lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// double ProbeCallFloat(same parameters): the callee's ST(0) result, returned in ST(0).
    .globl _ProbeCallFloat
_ProbeCallFloat:
    jmp _ProbeCall                  // ST(0) passes through untouched

// ---- Host-side exception handling --------------------------------------------------------------

// uint32_t ProbeTryExcept(const void* Fn, uint32_t Arg, void** Object)   (cdecl)
// Calls Fn(Arg) (register: EAX = Arg) inside a host-style except frame. Returns 0 when Fn
// returned; otherwise the exception code, with *Object the host exception object for 0x0EEDFADE
// (not freed: the caller owns it).
    .globl _ProbeTryExcept
_ProbeTryExcept:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push dword ptr [ebp+16]         // rec+12: Object
    push ebp                        // rec+8
    push offset ProbeHandler
    push dword ptr fs:[0]
    mov dword ptr fs:[0], esp
    mov eax, [ebp+12]
    call dword ptr [ebp+8]
    lea esp, [ebp-28]
    pop dword ptr fs:[0]
    xor eax, eax
    jmp 3f
ProbeResume:
    pop dword ptr fs:[0]
    mov eax, [_ProbeCaught]
3:  lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    ret

ProbeHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], 6
    jnz 5f
    mov ecx, [eax]                  // ExceptionCode
    mov [_ProbeCaught], ecx
    cmp ecx, 0x0EEDFADE
    jne 4f
    mov edx, [esp+8]
    mov edx, [edx+12]
    mov ecx, [eax+24]               // ExceptionInformation[1]: the object
    mov [edx], ecx
4:  mov edx, [esp+8]
    push 0
    push eax
    push offset 6f
    push edx
    call _RtlUnwind@16
6:  mov edx, [esp+8]
    mov esp, edx
    mov ebp, [edx+8]
    jmp ProbeResume
5:  mov eax, 1
    ret

    .data
_ProbeCaught:
    .long 0
    .text

// procedure ProbeRaise(ExceptClass: TClass; const Msg: string);  register: EAX, EDX.
// Creates ExceptClass.Create(Msg) and raises it, as host code does.
    .globl _ProbeRaise
_ProbeRaise:
    mov ecx, edx
    mov dl, 1
    call _Rtl_Exception_Create
    call _Rtl_RaiseExcept

// procedure ProbeListWorkout(AClass: TClass);  register: EAX.
// Host code using a list class: Create, Add two items, Delete the first, Free.
    .globl _ProbeListWorkout
_ProbeListWorkout:
    push ebx
    mov dl, 1
    call _Rtl_TObject_Create
    mov ebx, eax
    mov eax, ebx
    mov edx, 0x1111
    call _Rtl_TList_Add
    mov eax, ebx
    mov edx, 0x2222
    call _Rtl_TList_Add
    mov eax, ebx
    xor edx, edx
    call _Rtl_TList_Delete
    mov eax, ebx
    call _Rtl_TObject_Free
    pop ebx
    ret

