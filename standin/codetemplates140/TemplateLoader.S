// The code-template loader as the host has it: for every *.xml file of a folder it builds the
// file's path, checks the file (an open and a read of its head), asks its age, and loads it (an open
// and a read of the whole file, which rejects what is not a template); after the loop it scans the
// folder once more. The check, the age and the second scan change nothing that is loaded.
//
// LoadTemplates(Loader: EAX, Folder: EDX): the number of templates loaded (EAX).
// Frame: [ebp-8] loader, [ebp-0Ch] folder, [ebp-10h] search record, [ebp-20h] loaded count,
// [ebp-38h] the path (a local string). EBX holds the search record in the loop.
// StandInTemplateLoadSite marks the 63 bytes the code-template patch searches for.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Codetemplates_LoadTemplates
    push ebp
    mov ebp, esp
    sub esp, 0x40
    push ebx
    push esi
    push edi
    mov [ebp-8], eax
    mov [ebp-0x0C], edx
    xor eax, eax
    mov [ebp-0x10], eax
    mov [ebp-0x20], eax
    mov [ebp-0x38], eax
    lea edx, [ebp-0x10]
    mov eax, [ebp-0x0C]
    call _TemplateFindFirst             // 0: a first file was found
    mov ebx, [ebp-0x10]
    cmp eax, 1
    .globl _StandInTemplateLoadSite
_StandInTemplateLoadSite:
    HOST_BYTES 0x7D, 0x50               // +0  jge +82                  no file
1:
    HOST_BYTES 0x8D, 0x4D, 0xC8         // +2  lea ecx, [ebp-38h]       var Path
    HOST_BYTES 0x8B, 0xD3               // +5  mov edx, ebx             search record
    HOST_BYTES 0x8B, 0x45, 0xF4         // +7  mov eax, [ebp-0Ch]       folder
    call _TemplatePath                  // +10 Path := Folder + '\' + name
    HOST_BYTES 0x8B, 0x45, 0xC8         // +15 mov eax, [ebp-38h]
    HOST_BYTES 0x83, 0x78, 0xFC, 0x05   // +18 cmp dword [eax-4], 5
    HOST_BYTES 0x7C, 0x10               // +22 jl +40                   too short a path: next
    HOST_BYTES 0xEB, 0x1D               // +24 jmp +55                  check first
2:
    HOST_BYTES 0x8D, 0x4D, 0xE0         // +26 lea ecx, [ebp-20h]       var Loaded
    HOST_BYTES 0x8B, 0x55, 0xC8         // +29 mov edx, [ebp-38h]
    HOST_BYTES 0x8B, 0x45, 0xF8         // +32 mov eax, [ebp-8]
    call _LoadTemplateFile              // +35 load (rejects what is no template)
    HOST_BYTES 0x8B, 0xC3               // +40 mov eax, ebx
    call _TemplateFindNext              // +42 0: another file
    HOST_BYTES 0x85, 0xC0               // +47 test eax, eax
    HOST_BYTES 0x75, 0x02               // +49 jnz +53
    HOST_BYTES 0xEB, 0xCD               // +51 jmp +2
    HOST_BYTES 0xEB, 0x1B               // +53 jmp +82
    HOST_BYTES 0x8B, 0x45, 0xF4         // +55 mov eax, [ebp-0Ch]
    HOST_BYTES 0x8B, 0x55, 0xC8         // +58 mov edx, [ebp-38h]
    call _CheckTemplateFile             // +61 opens the file and reads its head
    HOST_BYTES 0x84, 0xC0               // +66 test al, al
    HOST_BYTES 0x74, 0x0A               // +68 je +80
    HOST_BYTES 0x8B, 0x45, 0xC8         // +70 mov eax, [ebp-38h]
    call _TemplateFileAge               // +73 asks the file's age
    HOST_BYTES 0xEB, 0xCA               // +78 jmp +26                  load
    HOST_BYTES 0xEB, 0xD6               // +80 jmp +40                  next
    HOST_BYTES 0x8B, 0x45, 0xF4         // +82 mov eax, [ebp-0Ch]
    HOST_BYTES 0x8B, 0xD3               // +85 mov edx, ebx
    HOST_BYTES 0x33, 0xC9               // +87 xor ecx, ecx
    call _RescanTemplateFolder          // +89 the folder scanned once more
    mov eax, ebx                        // +94
    call _TemplateFindClose
    lea eax, [ebp-0x38]
    call _Rtl_UStrClr
    mov eax, [ebp-0x20]
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END Codetemplates_LoadTemplates
