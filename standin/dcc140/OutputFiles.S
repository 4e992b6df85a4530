// The compiler's map-file writer and the pieces of its C run-time library that write the resource
// description file, byte for byte where "Compiler.MapFileBuffer" and "Compiler.DrcFileBuffer"
// search, working as the unpatched compiler does: 512-byte pieces for the map file, the stream's
// 512-byte default buffer for the resource file.
#include "standin/kit/Routine.inc"

// ---- MapWriteText(fd, text, length): source bytes whose translation was written (C convention) --
// Copies the text into a 512-byte stack buffer, each LF as CR LF, and writes it whenever 511 bytes
// are filled. A write that writes nothing (0 or -1) gives -1; a partial one, the source bytes whose
// translation it wrote completely.
STANDIN_ROUTINE MapWriteText
    push ebp
    {load} mov ebp, esp
    sub esp, 0x210                              // done -4, pass start -8, piece -12, pass end -16, buffer -0x210
    push ebx
    push esi
    push edi
    mov edi, dword ptr [ebp+0x0C]               // text
    .globl _MapWriteText_Loop
_MapWriteText_Loop:
    {load} mov esi, edi                         // +0 8B F7
    {load} xor eax, eax                         // +2 33 C0
    mov dword ptr [ebp-4], eax                  // +4 89 45 FC
    {load} xor edx, edx                         // +7 33 D2
    mov dword ptr [ebp-8], edx                  // +9 89 55 F8
    HOST_BYTES 0xEB, 0x7D                       // +12 jmp +139 (the loop test)
9:  lea ebx, [ebp-0x210]                        // +14 8D 9D F0 FD FF FF
    mov dword ptr [ebp-8], esi                  // +20 pass start
1:  mov ecx, dword ptr [ebp+0x10]               // +23
    {load} add ecx, edi                         // +26 end of the text
    {load} cmp esi, ecx                         // +28
    jae 3f                                      // +30
    mov al, byte ptr [esi]                      // +32
    inc esi
    cmp al, 0x0A
    jne 2f
    mov byte ptr [ebx], 0x0D                    // LF becomes CR LF
    inc ebx
2:  mov byte ptr [ebx], al                      // +43
    inc ebx
    lea ecx, [ebp-0x210]                        // +46
    {load} mov eax, ebx
    {load} sub eax, ecx
    HOST_BYTES 0x3D, 0xFF, 0x01, 0x00, 0x00     // +56 cmp eax,511
    jl 1b                                       // +61
3:  lea ecx, [ebp-0x210]                        // +63
    {load} sub ebx, ecx                         // +69 piece length
    test ebx, ebx                               // +71
    jz 7f                                       // +73
    mov dword ptr [ebp-12], ebx                 // +75
    mov dword ptr [ebp-16], esi                 // +78
    push ebx                                    // +81 length
    push ecx                                    //     buffer
    push dword ptr [ebp+8]                      //     fd
    HOST_BYTES 0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00, 0x90   // +86 filler (lea esi,[esi]; nop)
    call _MapWriteFile                          // +94
    HOST_BYTES 0x83, 0xC4, 0x0C                 // +99 add esp,12
    cmp eax, dword ptr [ebp-12]                 // +102
    je 5f                                       // +105 all of the piece written
    test eax, eax                               // +107
    jle 4f                                      // +109 nothing written
    mov edx, dword ptr [ebp-8]                  // +111 partial: the source that fitted
    call _MapSourceFitting
    add eax, dword ptr [ebp-4]
    {load} mov ebx, eax
    jmp 8f
4:  or ebx, -1
    jmp 8f
5:  mov eax, dword ptr [ebp-16]                 // +131
    {load} sub eax, edi
    mov dword ptr [ebp-4], eax
6:  mov ecx, dword ptr [ebp+0x10]               // +139 the loop test
    {load} add ecx, edi
    {load} cmp esi, ecx
    HOST_BYTES 0x0F, 0x82                       // jb near +14
    .long 9b - (. + 4)
7:  HOST_BYTES 0x8B, 0x9D, 0xFC, 0xFF, 0xFF, 0xFF   // +152 mov ebx,[ebp-4]
8:  {load} mov eax, ebx                         // +158
    pop edi
    pop esi
    pop ebx
    {load} mov esp, ebp
    pop ebp
    ret
STANDIN_ROUTINE_END MapWriteText

// ---- Setvbuf(stream, buffer, mode, size): 0 or -1 (C convention) ---------------------------------
// Refuses a stream whose check byte (+$17) is not its address's low byte, a mode above 2 and a size
// of 2 GiB or more; then hands over to CStreamSetBuffer.
STANDIN_ROUTINE Setvbuf
    push ebp                                    // 55
    {load} mov ebp, esp                         // 8B EC
    push ebx
    push esi
    push edi
    mov edi, dword ptr [ebp+0x14]               // 8B 7D 14 size
    mov esi, dword ptr [ebp+0x10]               // 8B 75 10 mode
    mov ebx, dword ptr [ebp+8]                  // 8B 5D 08 stream
    HOST_BYTES 0x3A, 0x5B, 0x17                 // cmp bl,[ebx+$17]
    jne 1f                                      // 75 0D
    cmp esi, 2                                  // 83 FE 02
    jg 1f                                       // 7F 08
    HOST_BYTES 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F   // cmp edi,$7FFFFFFF
    jbe 2f                                      // 76 05
1:  or eax, -1                                  // +33
    jmp 3f
2:  push edi                                    // +38
    push esi
    push dword ptr [ebp+0x0C]
    push ebx
    call _CStreamSetBuffer
    add esp, 16
3:  pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Setvbuf

// ---- WriteResourceDescription(Options): Boolean ---------------------------------------------------
// Opens the resource description file (DrcFileName) as a C stream, writes the resource texts into
// it and closes it; a failed open gives the compiler's "cannot create" diagnostic. Options.Format
// (offset 0) other than 2 first warns.
STANDIN_ROUTINE WriteResourceDescription
    push ebx
    push ecx                                    // [esp]: the stream
    .globl _WriteResourceDescription_Open
_WriteResourceDescription_Open:
    HOST_BYTES 0x83, 0x38, 0x02                 // cmp dword [eax],2
    je 1f                                       // 74 0F
    push offset _DrcFormatWarning               // 68 <text>
    push 0x70                                   // 6A 70
    call _DrcWarning                            // E8
    HOST_BYTES 0x83, 0xC4, 0x08                 // add esp,8
1:  mov edx, offset _DrcOpenMode                // BA <"w">
    mov eax, offset _DrcFileName                // B8 <name>
    call _CStreamOpen                           // E8
    mov dword ptr [esp], eax                    // +35 89 04 24
    HOST_BYTES 0x83, 0x3C, 0x24, 0x00           // cmp dword [esp],0
    je 2f
    mov eax, dword ptr [esp]
    call _DrcWriteContents
    mov eax, dword ptr [esp]
    call _CStreamClose
    mov eax, 1
    pop ecx
    pop ebx
    ret
2:  call _DrcCannotCreate
    {load} xor eax, eax
    pop ecx
    pop ebx
    ret
STANDIN_ROUTINE_END WriteResourceDescription
