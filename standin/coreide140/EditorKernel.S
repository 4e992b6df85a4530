// coreide140.bpl: the entries of the editor-kernel front end and the edit control. The routines
// the editor patches redirect start with a fixed prologue (55 8B EC 53 56 57) and hand over to C++
// (EditorKernel.cpp, EditControl.cpp); InitEditorKernel and HideBlock are the host's bytes where
// the patches search or read them.
#include "standin/kit/Routine.inc"

// function EkEval(var View: TEkView; var Cmd: TEdCmd; UndoGroup: TUndoGroup): Word
STANDIN_ROUTINE Edkrnl_EkEval
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _EdEvalImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Edkrnl_EkEval

// procedure WriteBlockToStream(View: PEkView; Stream: TStream; Flag: Boolean)
STANDIN_ROUTINE Edkrnl_WriteBlockToStream
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _EdWriteBlockImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Edkrnl_WriteBlockToStream

// function TextBlockSize(View: PEkView; Flag: Boolean): Integer
STANDIN_ROUTINE Edkrnl_TextBlockSize
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    call _EdTextBlockSizeImpl
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
STANDIN_ROUTINE_END Edkrnl_TextBlockSize

// function TCustomEditControl.PointFromEdPos(const EdPos: TEdPos; Flag1, Flag2: Boolean): TPoint
// EAX = Self, EDX = @EdPos, ECX = Flag1, [esp+8] = Flag2, [esp+4] = @Result; removes 8 bytes.
STANDIN_ROUTINE Editorcontrol_PointFromEdPos
    HOST_BYTES 0x55, 0x8B, 0xEC, 0x53, 0x56, 0x57  // push ebp; mov ebp, esp; push ebx; push esi; push edi
    push dword ptr [ebp+12]
    push dword ptr [ebp+8]
    call _EdPointFromEdPosImpl          // regparm(3) + stdcall: removes its two stack arguments
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret 8
STANDIN_ROUTINE_END Editorcontrol_PointFromEdPos

// procedure TCustomEditControl.HideBlock: nothing to hide without an edit view.
STANDIN_ROUTINE Editorcontrol_HideBlock
    HOST_BYTES 0x53                             // push ebx
    HOST_BYTES 0x8B, 0xD8                       // mov ebx, eax
    HOST_BYTES 0x8B, 0x83, 0xF4, 0x01, 0x00, 0x00   // mov eax, [ebx+0x1F4]   the edit view
    HOST_BYTES 0x85, 0xC0                       // test eax, eax
    je 1f
    call _EdViewHideBlock
1:  pop ebx
    ret
STANDIN_ROUTINE_END Editorcontrol_HideBlock

// procedure InitEditorKernel: writes the line-end font EditorLineEnd.ttr through a file stream
// (try/finally around it), then, when the file exists, adds it as a private font.
// [ebp-4] the file name (UnicodeString), [ebp-8] the stream.
STANDIN_ROUTINE Edprocs_InitEditorKernel
    HOST_BYTES 0x55, 0x8B, 0xEC                 // push ebp; mov ebp, esp
    push ecx
    push ecx
    push ebx
    xor eax, eax
    mov [ebp-4], eax
    mov [ebp-8], eax
    lea eax, [ebp-4]
    call _EdLineEndFontFileName
    xor eax, eax
    push ebp
    push offset FontFinallyHandler
    .globl _StandInLineEndFontSite
_StandInLineEndFontSite:
    HOST_BYTES 0x64, 0xFF, 0x30                 // push dword ptr fs:[eax]
    HOST_BYTES 0x64, 0x89, 0x20                 // mov fs:[eax], esp
    HOST_BYTES 0x68, 0x00, 0xFF, 0x00, 0x00     // push fmCreate
    HOST_BYTES 0x8B, 0x4D, 0xFC                 // mov ecx, [ebp-4]           file name
    HOST_BYTES 0xB2, 0x01                       // mov dl, 1
    HOST_BYTES 0xA1                             // mov eax, [TFileStream]
    .long _EdFileStreamClass
    call _Rtl_TFileStream_Create                // TFileStream.Create(FileName, Mode)
    mov [ebp-8], eax
    call _EdWriteLineEndFont
    xor eax, eax
    pop edx
    pop ecx
    pop ecx
    mov fs:[eax], edx
    push offset FontAfter
FontFinally:
    HOST_BYTES 0x8B, 0x45, 0xF8                 // mov eax, [ebp-8]
    call _Rtl_TObject_Free                      // Stream.Free
    ret
FontFinallyHandler:
    HOST_BYTES 0xE9                             // jmp HandleFinally
    .long _EdHandleFinally - (. + 4)
    .globl _StandInFontRegisterSite
_StandInFontRegisterSite:
    HOST_BYTES 0xEB, 0xF0                       // jmp FontFinally
FontAfter:
    HOST_BYTES 0x8B, 0x45, 0xFC                 // mov eax, [ebp-4]
    call _EdFileExists                          // FileExists(FileName)
    HOST_BYTES 0x84, 0xC0                       // test al, al
    HOST_BYTES 0x74, 0x2C                       // je FontDone
    HOST_BYTES 0x6A, 0x00                       // push nil
    HOST_BYTES 0x8B, 0x45, 0xFC                 // mov eax, [ebp-4]
    call _EdUStrToPWChar                        // PChar(FileName)
    HOST_BYTES 0x6A, 0x10                       // push FR_PRIVATE
    HOST_BYTES 0x50                             // push eax
    call _EdAddFontResource@12                  // AddFontResourceEx(..., FR_PRIVATE, nil)
    HOST_BYTES 0xA3                             // mov [FontAdded], eax
    .long _EdLineEndFontAdded
    .org _StandInFontRegisterSite + 58, 0x90
FontDone:
    lea eax, [ebp-4]
    call _Rtl_UStrClr
    pop ebx
    pop ecx
    pop ecx
    pop ebp
    ret
STANDIN_ROUTINE_END Edprocs_InitEditorKernel
