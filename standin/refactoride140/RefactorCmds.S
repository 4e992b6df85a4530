// refactoride140.bpl's TDelphiRefactorMenuItem.Update, exactly the host's 32 bytes: the action (the
// Sender, checked as a TCustomAction) updated by the refactoring update routine with the menu
// item's field at byte 4 and the flag false.
#include "standin/kit/Routine.inc"

// procedure TDelphiRefactorMenuItem.Update(Sender: TObject) (EAX = Self, EDX = Sender)
STANDIN_ROUTINE Refactorcmds_TDelphiRefactorMenuItem_Update
    HOST_BYTES 0x53                             // push ebx
    HOST_BYTES 0x56                             // push esi
    HOST_BYTES 0x8B, 0xF2                       // mov esi,edx
    HOST_BYTES 0x8B, 0xD8                       // mov ebx,eax
    HOST_BYTES 0x8B, 0xC6                       // mov eax,esi
    HOST_BYTES 0x8B, 0x15                       // mov edx,[TCustomAction]
    .long _RefactorCustomActionClass
    call _Refactor_AsCustomAction               // +14
    HOST_BYTES 0x33, 0xC9                       // +19 xor ecx,ecx
    HOST_BYTES 0x8B, 0x53, 0x04                 // +21 mov edx,[ebx+4]
    call _Refactorcmds_UpdateRefactorAction     // +24
    HOST_BYTES 0x5E                             // pop esi
    HOST_BYTES 0x5B                             // pop ebx
    HOST_BYTES 0xC3                             // ret
STANDIN_ROUTINE_END Refactorcmds_TDelphiRefactorMenuItem_Update
