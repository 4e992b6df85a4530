// The compiler's token prefetch: PrefetchToken saves the current token (its record and text) in a
// block from the token allocator, scans ahead, puts the token back and releases the block; and a
// routine that copies the current token's text. Both measure the token's text with strlen, though
// its record holds the length (delphi/DccTokens.h). Byte-exact where "Compiler.PrefetchToken" and
// "Compiler.StrLenCalls" search.
#include "standin/kit/Routine.inc"

// PrefetchToken(Count EAX): the kind of the token Count tokens ahead; the current token stays.
STANDIN_ROUTINE StandInTokenPrefetch
    HOST_BYTES 0x53, 0x56                           // push ebx; push esi
    HOST_BYTES 0x8B, 0xF0                           // mov esi, eax                 Count
    HOST_BYTES 0xE8                                 // call TokenSaveState          +4
    .long _StandInTokenSaveState - (. + 4)
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax                 +9 the block
    HOST_BYTES 0xEB, 0x05                           // jmp Next                     +11
    HOST_BYTES 0xE8                                 // Scan: call ScanToken         +13
    .long _DccScanToken - (. + 4)
    HOST_BYTES 0x4E                                 // Next: dec esi                +18
    HOST_BYTES 0x79, 0xF8                           // jns Scan                     +19
    HOST_BYTES 0x8B, 0x35                           // mov esi, [CurToken.Kind]     +21
    .long _CurScanToken + 4
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx                 +27
    HOST_BYTES 0xE8                                 // call TokenRestoreState       +29
    .long _StandInTokenRestoreState - (. + 4)
    HOST_BYTES 0x8B, 0xC6                           // mov eax, esi                 +34
    HOST_BYTES 0x5E, 0x5B, 0xC3                     // pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInTokenPrefetch

// TokenSaveState: a block holding the current token's record, its text's length and its text.
STANDIN_ROUTINE StandInTokenSaveState
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0xBE                                 // mov esi, offset CurToken     +3 (operand +4)
    .long _CurScanToken
    HOST_BYTES 0xFF, 0x76, 0x08                     // push [esi].Text              +8
    HOST_BYTES 0xE8                                 // call strlen (cdecl)          +11
    .long _DccStrLen - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx                      +16
    HOST_BYTES 0x8B, 0xF8                           // mov edi, eax                 +17 the length
    HOST_BYTES 0x8D, 0x47, 0x35                     // lea eax, [edi+53]            record, length, text, 0
    HOST_BYTES 0xE8                                 // call TokenAlloc              +22
    .long _DccTokenAlloc - (. + 4)
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax                 +27
    HOST_BYTES 0x8B, 0xCF                           // mov ecx, edi
    HOST_BYTES 0x8B, 0xD6                           // mov edx, esi
    HOST_BYTES 0xE8                                 // call TokenCopyOut(Block, Token, Len)  +33
    .long _DccTokenCopyOut - (. + 4)
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx                 +38
    HOST_BYTES 0x5F, 0x5E, 0x5B, 0xC3               // pop edi; pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInTokenSaveState

// TokenRestoreState(Block EAX): the saved token made current again, the block released.
STANDIN_ROUTINE StandInTokenRestoreState
    HOST_BYTES 0x53                                 // push ebx
    HOST_BYTES 0x8B, 0xD8                           // mov ebx, eax
    HOST_BYTES 0xBA                                 // mov edx, offset CurToken     +3
    .long _CurScanToken
    HOST_BYTES 0xE8                                 // call TokenCopyIn(Block, Token)  +8
    .long _DccTokenCopyIn - (. + 4)
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx                 +13
    HOST_BYTES 0xE8                                 // call TokenFree               +15
    .long _DccTokenFree - (. + 4)
    HOST_BYTES 0x5B, 0xC3                           // pop ebx; ret                 +20
STANDIN_ROUTINE_END StandInTokenRestoreState

// TokenCopyText(Dest EAX, Room EDX): the current token's text, at most Room - 1 bytes (Room >= 1),
// copied and terminated; answers the bytes copied.
STANDIN_ROUTINE StandInTokenCopyText
    HOST_BYTES 0x53, 0x56, 0x57                     // push ebx; push esi; push edi
    HOST_BYTES 0x8B, 0xF8                           // mov edi, eax                 Dest
    HOST_BYTES 0x8B, 0xDA                           // mov ebx, edx                 Room
    HOST_BYTES 0xBE                                 // mov esi, offset CurToken     +7 (operand +8)
    .long _CurScanToken
    HOST_BYTES 0xFF, 0x76, 0x08                     // push [esi].Text              +12
    HOST_BYTES 0xE8                                 // call strlen (cdecl)          +15
    .long _DccStrLen - (. + 4)
    HOST_BYTES 0x59                                 // pop ecx                      +20
    HOST_BYTES 0x4B                                 // dec ebx
    HOST_BYTES 0x3B, 0xC3                           // cmp eax, ebx
    HOST_BYTES 0x7E, 0x02                           // jle Copy
    HOST_BYTES 0x8B, 0xC3                           // mov eax, ebx
    HOST_BYTES 0x50                                 // Copy: push eax               +28
    HOST_BYTES 0x8B, 0xC8                           // mov ecx, eax
    HOST_BYTES 0x8B, 0x56, 0x08                     // mov edx, [esi].Text
    HOST_BYTES 0x8B, 0xC7                           // mov eax, edi
    HOST_BYTES 0xE8                                 // call MoveName(Dest, Text, Len)  +36
    .long _DccMoveName - (. + 4)
    HOST_BYTES 0x58                                 // pop eax
    HOST_BYTES 0x5F, 0x5E, 0x5B, 0xC3               // pop edi; pop esi; pop ebx; ret
STANDIN_ROUTINE_END StandInTokenCopyText
