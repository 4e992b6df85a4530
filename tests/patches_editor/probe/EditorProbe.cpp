// EditorProbe.dll: an expert loaded after Brevanto.dll in the stand-in IDE. Its wizard entry runs
// one scenario per editor patch against the stand-in modules of the running IDE and reports what
// it saw in one message box (recorded in bds.exe's transcript), one "name: result" line each.
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "standin/coreide140/EditorKernel.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

template <typename F>
F Export(const wchar_t* Module, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(GetModuleHandleW(Module), Name));
}

std::string Paren()
{
    auto Match = Export<int (*)(const char*, int, int, int*, int*)>(L"boreditu.dll", "StandInMatchBracket");
    int Line = -1, Col = -1;
    if (!Match) return "no matcher";
    // Counting from 0, the text has its opening bracket at 1, a quoted one at 3 and the closing
    // one at 8. A matcher that skips the quoted bracket pairs 1 with 8; one that counts it is
    // still a level deep at the end and finds no partner.
    return Match("f('(', x)", 0, 1, &Line, &Col) == 1 ? "found " + std::to_string(Col) : "none";
}

std::string Undo()
{
    auto Create = Export<void* (*)(int, int)>(L"boreditu.dll", "StandInCreateUndoBuffer");
    auto Run = Export<void (*)(void*, int, int)>(L"boreditu.dll", "StandInUndo");
    auto Lines = Export<long (*)()>(L"boreditu.dll", "StandInUndoLineCalls");
    auto Ranges = Export<long (*)()>(L"boreditu.dll", "StandInUndoRangeCalls");
    void* B = Create(100, 1);
    const long L0 = Lines(), R0 = Ranges();
    Run(B, 10, 19);
    return "line calls " + std::to_string(Lines() - L0) + ", range calls " + std::to_string(Ranges() - R0);
}

std::string Hex(uint32_t V)
{
    // The longest result, "0xFFFFFFFF", takes 11 characters with its terminator.
    char B[16];
    wsprintfA(B, "0x%X", V);
    return B;
}

std::string UndoProtect()
{
    auto Create = Export<TEkView* (*)(uint32_t, const char* const*, int)>(L"coreide140.bpl", "StandInCreateView");
    auto Seen = Export<uint32_t (*)()>(L"coreide140.bpl", "StandInLastEvalFlags");
    TEkView* View = Create(0x841, nullptr, 0);
    TEdCmd Cmd{1, 0, 0, 0};
    // Routines with a mangled Delphi name go through HostCall, the plain StandIn exports through
    // an ordinary function pointer. The flags recorded during the call and those left on the
    // buffer are both reported, so a change made only for the length of the call shows up as two
    // different values.
    HostCall<uint16_t(TEkView*, TEdCmd*, uint32_t)>(
        Export<void*>(L"coreide140.bpl", "@Edkrnl@EkEval$qqrr10Ek@TEkViewr9Ek@TEdCmd10TUndoGroup"), View, &Cmd, 0u);
    return "seen " + Hex(Seen()) + ", after " + Hex(View->Buffer->Flags());
}

std::string CopyBlock()
{
    // The trailing blanks make the stream's size tell whether they were copied.
    const char* Lines[] = {"alpha   ", "beta"};
    TEkView* View = Export<TEkView* (*)(uint32_t, const char* const*, int)>(L"coreide140.bpl", "StandInCreateView")(0, Lines, 2);
    void* MS = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    Export<void (*)(TEkView*, void*)>(L"coreide140.bpl", "StandInCopyBlock")(View, MS);
    // Size and Position are read straight from the object's fields, so the text has to be built
    // before the stream is freed.
    auto* Rec = static_cast<TMemoryStreamRec*>(MS);
    std::string R = "size " + std::to_string(Rec->Size) + ", position " + std::to_string(Rec->Position);
    Rtl_TObject_Free(MS);
    return R;
}

std::string LineEndFont()
{
    wchar_t Tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, Tmp);
    std::wstring Dir = std::wstring(Tmp) + L"editorprobe";
    CreateDirectoryW(Dir.c_str(), nullptr);
    const std::wstring Font = Dir + L"\\EditorLineEnd.ttr";
    // A font left by an earlier run would read as "file written", so it goes first. The folder
    // must also be set before InitEditorKernel runs, or the check below would look in the wrong
    // place.
    DeleteFileW(Font.c_str());
    Export<void (*)(const wchar_t*)>(L"coreide140.bpl", "StandInSetLineEndFontDir")(Dir.c_str());
    HostCall<void()>(Export<void*>(L"coreide140.bpl", "@Edprocs@InitEditorKernel$qqrv"));
    const bool Exists = GetFileAttributesW(Font.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(Font.c_str());
    return Exists ? "file written" : "no file";
}

// Filled by the host through a pointer, so the two 32-bit fields must keep their order and size.
struct TPoint32 {
    int32_t X, Y;
};

std::string PointGuard()
{
    void* Control = Export<void* (*)(int, int)>(L"coreide140.bpl", "StandInCreateEditControl")(0, 0);
    Export<void (*)(void*, int)>(L"coreide140.bpl", "StandInTearDownEditControl")(Control, 1);
    void* Proc = Export<void*>(L"coreide140.bpl", "@Editorcontrol@TCustomEditControl@PointFromEdPos$qqrrx9Ek@TEdPosoo");
    TEdPos Pos{5, 3};
    // A start value that shows whether the routine wrote its result: "point 77,77" means it
    // returned without touching the point.
    TPoint32 P{77, 77};
    THostException E;
    if (!HostTryExcept([&] { HostCall<void(void*, const TEdPos*, uint32_t, uint32_t, TPoint32*)>(Proc, Control, &Pos, 0u, 0u, &P); },
                       &E)) {
        // The class name is copied before Release gives up the exception object it comes from.
        const std::string Class = E.ClassName();
        E.Release();
        return "raised " + Class;
    }
    return "point " + std::to_string(P.X) + "," + std::to_string(P.Y);
}

std::string StreamedSource()
{
    std::string Text;
    // Every tenth character takes two bytes in UTF-8, so 1000 characters make 100 * 2 + 900 = 1100
    // bytes. A stream sized by characters instead of bytes would come out 100 short.
    for (int I = 0; I < 1000; ++I) Text += I % 10 ? "x" : "\xC3\xA4";
    void* H = Export<void* (*)(const char*, int, int)>(L"delphicoreide140.bpl", "StandInCreateModuleHandler")(
        Text.data(), static_cast<int>(Text.size()), 0);
    void* MS = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    HostCall<void(void*, void*)>(
        Export<void*>(L"delphicoreide140.bpl",
                      "@Delphimodule@TPascalCodeMgrModHandler@WriteStreamedSource$qqrp15Classes@TStream"),
        H, MS);
    std::string R = std::to_string(static_cast<TMemoryStreamRec*>(MS)->Size) + " of " + std::to_string(Text.size()) + " bytes";
    Rtl_TObject_Free(MS);
    return R;
}

std::string FocusHook()
{
    return "hooks " + std::to_string(Export<int (*)()>(L"vcl140.bpl", "StandInWindowHookCount")());
}

// Gives the host a valid address to call at unload, as the probe has nothing to undo.
void Nothing() {}

} // namespace

extern "C" BOOL __stdcall EditorProbeInit(void* Services, void* RegisterProc, void (**Terminate)())
{
    *Terminate = &Nothing;
    const std::string Report = "paren: " + Paren() + "\nundo: " + Undo() + "\nundo protect: " + UndoProtect() +
                               "\ncopy: " + CopyBlock() + "\nfont: " + LineEndFont() + "\npoint: " + PointGuard() +
                               "\nstreamed: " + StreamedSource() + "\nfocus: " + FocusHook();
    MessageBoxA(nullptr, Report.c_str(), "EditorProbe", MB_OK);
    return TRUE;
}
