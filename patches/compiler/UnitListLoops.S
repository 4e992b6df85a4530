// Entries of the rewritten unit-list loops. The compiler's loop start is replaced by a call to one
// of these followed by a short jump behind the loop; the code there reads registers as the loop
// left them, so each entry sets them the same way after the C++ replacement returns.
.intel_syntax noprefix
.text

// Pre-compile reset: the loop ends with ESI = nil.
.globl _CompilerOptimization_ResetUnitsLoopEntry
_CompilerOptimization_ResetUnitsLoopEntry:
    call _CompilerOptimization_ResetUnits
    xor esi, esi
    ret

// Code-insight reset of implementation units: the loop ends with ESI = nil.
.globl _CompilerOptimization_KibitzResetLoopEntry
_CompilerOptimization_KibitzResetLoopEntry:
    call _CompilerOptimization_KibitzResetImplUnits
    xor esi, esi
    ret

// Release of all units: the loop ends with EBX = @UnitListHead and EAX = [EBX] = nil.
.globl _CompilerOptimization_FreeAllLoopEntry
_CompilerOptimization_FreeAllLoopEntry:
    call _CompilerOptimization_FreeAllUnits
    call _CompilerOptimization_UnitListHead
    mov ebx, eax
    xor eax, eax
    ret
