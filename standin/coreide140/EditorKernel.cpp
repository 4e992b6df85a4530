// coreide140.bpl: the editor-kernel front end as the IDE has it before patching.
//  - EkEval runs an editor command on a view; with undo disabled for the buffer the kernel makes
//    automatic changes (it keeps trailing blanks) unless the buffer's flags stop it.
//  - TextBlockSize counts the block with its trailing blanks; WriteBlockToStream drops them unless
//    the trailing-blank option is on: a stream sized by the one and filled by the other ends with
//    bytes that were never written.
//  - InitEditorKernel writes EditorLineEnd.ttr through the run-time library's TFileStream and adds
//    it as a font.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "standin/coreide140/EditorKernel.h"
#include "standin/coreide140/ParseThread.h"
#include "standin/coreide140/ViewCommands.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(AutoChanges)
STANDIN_COUNTER(FontRegistrations)

namespace {

uint32_t LastEvalFlags = 0;

// A host exception of Class with Message, raised the host's way.
[[noreturn]] void RaiseHost(const void* Class, const wchar_t* Message)
{
    wchar_t* Msg = nullptr;
    Rtl_UStrFromPWCharLen(&Msg, Message, static_cast<int>(wcslen(Message)));
    void* E = Rtl_Exception_Create(Class, 1, Msg);
    Rtl_UStrClr(&Msg);
    Rtl_RaiseExcept(E);
}

bool KeepsTrailingBlanks(const TEkView* View)
{
    return editorkernel::KeepsTrailingBlanks(View->Buffer->Flags());
}

std::string BlockText(const TEkView* View, bool Trim)
{
    std::string Text;
    for (int I = 0; I < View->BlockLineCount; ++I) {
        std::string Line = View->BlockLines[I];
        if (Trim)
            while (!Line.empty() && Line.back() == ' ') Line.pop_back();
        if (I) Text += "\r\n";
        Text += Line;
    }
    return Text;
}

} // namespace

extern "C" {

HOST_REGISTER uint16_t EdEvalImpl(TEkView* View, TEdCmd* Cmd, int UndoGroup)
{
    TEkBuffer* Buffer = View->Buffer;
    LastEvalFlags = Buffer->Flags();
    // Undo disabled and nothing stops it: the kernel pads the edited line's trailing blanks
    // without recording it.
    using namespace editorkernel;
    if ((LastEvalFlags & kUndoDisabled) && KeepsTrailingBlanks(LastEvalFlags) && !(LastEvalFlags & kUndoDisabledRun))
        StandInCount(AutoChanges);
    Buffer->SetFlags((Buffer->Flags() | Cmd->SetBits) & ~Cmd->ClearBits);
    if (Cmd->Raise) RaiseHost(RtlClass::EListError(), L"Editor command failed");
    return static_cast<uint16_t>(Cmd->Code + 1);
}

HOST_REGISTER void EdWriteBlockImpl(TEkView* View, void* Stream, bool Flag)
{
    if (View->FailWrite) RaiseHost(RtlClass::EStreamError(), L"Block write failed");
    const std::string Text = BlockText(View, !KeepsTrailingBlanks(View));
    if (!Text.empty()) Rtl_TStream_WriteBuffer(Stream, Text.data(), static_cast<int>(Text.size()));
}

HOST_REGISTER int EdTextBlockSizeImpl(TEkView* View, bool Flag)
{
    return static_cast<int>(BlockText(View, false).size());
}

} // extern "C"

// ---- Views for tests ----------------------------------------------------------------------------

// A view on a buffer with Flags, holding a block of Lines (Count of them, copied).
extern "C" __declspec(dllexport) TEkView* StandInCreateView(uint32_t Flags, const char* const* Lines, int Count)
{
    auto* View = new TEkView{};
    View->Buffer = new TEkBuffer{};
    View->Buffer->SetFlags(Flags);
    View->BlockLineCount = Count;
    View->BlockLines = new char*[Count > 0 ? Count : 1];
    for (int I = 0; I < Count; ++I) View->BlockLines[I] = _strdup(Lines[I]);
    return View;
}

extern "C" __declspec(dllexport) void StandInFreeView(TEkView* View)
{
    for (int I = 0; I < View->BlockLineCount; ++I) free(View->BlockLines[I]);
    delete[] View->BlockLines;
    delete View->Buffer;
    delete View;
}

extern "C" __declspec(dllexport) uint32_t StandInViewFlags(TEkView* View) { return View->Buffer->Flags(); }
extern "C" __declspec(dllexport) void StandInSetViewFlags(TEkView* View, uint32_t Flags, int FailWrite)
{
    View->Buffer->SetFlags(Flags);
    View->FailWrite = FailWrite;
}
// The buffer flags the last command saw.
extern "C" __declspec(dllexport) uint32_t StandInLastEvalFlags() { return LastEvalFlags; }

// The editor's block copy: size the stream by TextBlockSize, then WriteBlockToStream, both
// through the package's exported entries.
extern "C" __declspec(dllexport) void StandInCopyBlock(TEkView* View, void* Stream)
{
    HMODULE Self = GetModuleHandleW(L"coreide140.bpl");
    void* SizeProc = reinterpret_cast<void*>(GetProcAddress(Self, "@Edkrnl@TextBlockSize$qqrp10Ek@TEkViewo"));
    void* WriteProc = reinterpret_cast<void*>(
        GetProcAddress(Self, "@Edkrnl@WriteBlockToStream$qqrp10Ek@TEkViewp15Classes@TStreamo"));
    const int Size = HostCall<int(TEkView*, bool)>(SizeProc, View, false);
    void* SetSize64 = ClassView::Of(Stream).VirtualMethod(tstream_slot::SetSize64);
    HostCall<void(void*, int64_t)>(SetSize64, Stream, int64_t(Size));
    void* Seek64 = ClassView::Of(Stream).VirtualMethod(tstream_slot::Seek64);
    HostCall<int64_t(void*, int64_t, uint32_t)>(Seek64, Stream, int64_t(0), uint32_t(0));
    HostCall<void(TEkView*, void*, bool)>(WriteProc, View, Stream, false);
}

// ---- Kernel start-up ----------------------------------------------------------------------------

namespace {

std::wstring FontDir;

} // namespace

extern "C" {

// The class-reference cell the start-up code loads TFileStream from (rtl140's class), filled
// before the start-up reaches it.
const void* EdFileStreamClass = nullptr;
uint32_t EdLineEndFontAdded = 0;

HOST_REGISTER void EdLineEndFontFileName(wchar_t** Name)
{
    if (!EdFileStreamClass) EdFileStreamClass = RtlClass::TFileStream();
    std::wstring Dir = FontDir;
    if (Dir.empty()) {
        // The user's temporary folder (the IDE's per-user data): every prefix and user has its own.
        wchar_t Path[MAX_PATH];
        DWORD N = GetTempPathW(MAX_PATH, Path);
        Dir.assign(Path, N);
        while (!Dir.empty() && (Dir.back() == L'\\' || Dir.back() == L'/')) Dir.pop_back();
    }
    const std::wstring Full = Dir + L"\\EditorLineEnd.ttr";
    Rtl_UStrFromPWCharLen(Name, Full.c_str(), static_cast<int>(Full.size()));
}

// The font's bytes (a stand-in for the real glyph table).
HOST_REGISTER void EdWriteLineEndFont(void* Stream)
{
    static const char kFont[] = "\x00\x01\x00\x00" "EditorLineEnd glyphs";
    Rtl_TStream_WriteBuffer(Stream, kFont, sizeof kFont - 1);
}

// The try/finally frame's handler. The stand-in passes every exception on without running the
// finally part (the font write does not raise here), so a failed start-up leaks its stream.
EXCEPTION_DISPOSITION __cdecl EdHandleFinally(EXCEPTION_RECORD*, void*, CONTEXT*, void*)
{
    return ExceptionContinueSearch;
}

HOST_REGISTER bool EdFileExists(const wchar_t* Name)
{
    DWORD A = GetFileAttributesW(Name ? Name : L"");
    return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
}

HOST_REGISTER const wchar_t* EdUStrToPWChar(const wchar_t* S) { return S ? S : L""; }

int __stdcall EdAddFontResource(const wchar_t* Name, DWORD Flags, void* Reserved)
{
    StandInCount(FontRegistrations);
    return 1;
}

} // extern "C"

// Where InitEditorKernel writes its font file (default: the user's temporary folder).
extern "C" __declspec(dllexport) void StandInSetLineEndFontDir(const wchar_t* Dir) { FontDir = Dir ? Dir : L""; }

extern "C" __declspec(dllimport) int EditorKernelVersion(); // boreditu.dll, bound at load

namespace {
int KernelVersion = 0;
void EditorKernelUnitInit() { KernelVersion = EditorKernelVersion(); }
const TPackageUnitEntry kUnits[] = {
    {&EditorKernelUnitInit, nullptr}, {&ParserUnitInit, &ParserUnitFinit}, {&ViewCommandsUnitInit, &ViewCommandsUnitFinit}};
} // namespace

STANDIN_PACKAGE(L"IDE core", STANDIN_UNITS(kUnits))
