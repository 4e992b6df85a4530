// The compiler's ReadName, byte-exact: it reads a name's length (ReadNameLength, which advances the
// reader past the name) and copies that many bytes one at a time, then a terminator. Nothing bounds
// the copy: a 32-bit length from the file overruns the destination, and the source may run past
// the reader's end.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE StandInReadName
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x51                                 // push ecx                     the length's slot
    HOST_BYTES 0x8B, 0xDA                           // mov ebx, edx                 Dest
    HOST_BYTES 0x8B, 0xD4                           // mov edx, esp
    HOST_BYTES 0xE8                                 // call ReadNameLength(Reader, @Len): the bytes
    .long _DccReadNameLength - (. + 4)
    HOST_BYTES 0x8B, 0x14, 0x24                     // mov edx, [esp]
    HOST_BYTES 0xEB, 0x06                           // jmp Next
    HOST_BYTES 0x8A, 0x08                           // Copy: mov cl, [eax]
    HOST_BYTES 0x40                                 // inc eax
    HOST_BYTES 0x88, 0x0B                           // mov [ebx], cl
    HOST_BYTES 0x43                                 // inc ebx
    HOST_BYTES 0x4A                                 // Next: dec edx
    HOST_BYTES 0x79, 0xF7                           // jns Copy
    HOST_BYTES 0xC6, 0x03, 0x00                     // mov byte [ebx], 0
    HOST_BYTES 0x5A, 0x5B, 0xC3                     // pop edx; pop ebx; ret
STANDIN_ROUTINE_END StandInReadName
