// The compiler's named exports that patches hook at their entries, with decodable prologues, and the
// compilation counter that every compilation (code insight included) starts with.
// CompilerGetUnit and KibitzCompiler take only stack arguments, pushed left to right (the first one
// at the highest address), and remove them.
#include "standin/kit/Routine.inc"

// ---- CompilationCounter: the number of compilations started before this one ----------------------
STANDIN_ROUTINE CompilationCounter
    HOST_BYTES 0xA1                             // mov eax,[Compilations]
    .long _StandInCounter_Compilations
    HOST_BYTES 0xFF, 0x05                       // inc dword [Compilations]
    .long _StandInCounter_Compilations
    ret
    ret
STANDIN_ROUTINE_END CompilationCounter

// ---- CompilerCompileCmdLine: 0 = success ---------------------------------------------------------
// A build: counted, the units that must be compiled again reset, then every unit of the project
// compiled.
STANDIN_ROUTINE CompilerCompileCmdLine
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx                                    // 53
    push esi                                    // 56
    call _CompilationCounter
    call _ResetUnits
    call _BuildProjectUnits
    {load} xor eax, eax
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END CompilerCompileCmdLine

// ---- CompilerGetUnit(Name, Reserved1, Reserved2, Reserved3): PUnit --------------------------------
// The loaded unit of that name (through the alias table), nil when none. A look-up: no compilation.
STANDIN_ROUTINE CompilerGetUnit
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    mov eax, dword ptr [ebp+20]                 // 8B 45 14: Name
    push eax
    call _ReportCompilerMessages                // what the caller's thread queued (Reports.cpp)
    pop eax
    call _ResolveUnitAliasName
    call _FindUnitByName
    pop ebp
    ret 16
STANDIN_ROUTINE_END CompilerGetUnit

// ---- KibitzCompiler(Project, Reserved1, Reserved2, Units, Reserved4, Reserved5, Reserved6): Integer ---
// A code-insight compilation of Units (a nil-terminated array of unit names): counted, the
// pre-compile reset and the code-insight reset of the unit list, then the units compiled. 0 = success.
STANDIN_ROUTINE KibitzCompiler
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    mov eax, dword ptr [ebp+20]                 // 8B 45 14: Units
    push ebx
    {load} mov ebx, eax
    call _CompilationCounter
    call _ResetUnits
    call _KibitzResetImplUnits
    call _ReportCompilerMessages                // what the caller's thread queued (Reports.cpp)
    {load} mov eax, ebx
    call _KibitzCompileUnits
    pop ebx
    pop ebp
    ret 28
STANDIN_ROUTINE_END KibitzCompiler
