/*
 * Three script commands call routines exported by delphicoreide140.bpl and designide140.bpl and
 * write the results to the transcript. Each looks up its entry points first and stops with an
 * error line if one is null, before any routine has run. Exports named StandIn... are called
 * through plain function pointers; the other routines are held as void* and go through HostCall.
 */
#include "standin/bds/DesignerScripts.h"

#include <windows.h>

#include <string>

#include "delphi/ClassCompletion.h"
#include "delphi/ComponentRoot.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

const wchar_t kCoreIde[] = L"delphicoreide140.bpl";
const wchar_t kDesignIde[] = L"designide140.bpl";

// Finds only a module the process has already mapped: nothing is loaded and no reference is taken.
// Null means that either the module or the export is absent.
template <typename F>
F Export(const wchar_t* Module, const char* Name)
{
    HMODULE M = GetModuleHandleW(Module);
    return M ? reinterpret_cast<F>(GetProcAddress(M, Name)) : nullptr;
}

bool Missing(const std::wstring& Command, const char* What)
{
    TranscriptLine(Command + L": error: " + std::wstring(What, What + strlen(What)) + L" missing");
    return false;
}

// Splits at line feeds only. Two in a row give a line with just the prefix, while one at the very
// end adds no line and empty text prints nothing.
void Lines(const std::wstring& Prefix, const std::wstring& Text)
{
    size_t Pos = 0;
    while (Pos < Text.size()) {
        size_t End = Text.find(L'\n', Pos);
        if (End == std::wstring::npos) End = Text.size();
        TranscriptLine(Prefix + Text.substr(Pos, End - Pos));
        Pos = End + 1;
    }
}

// R starts null because the RTL routine releases whatever string its destination held. The caller
// owns the result and must clear it with Rtl_UStrClr.
wchar_t* HostString(const std::wstring& S)
{
    wchar_t* R = nullptr;
    Rtl_UStrFromPWCharLen(&R, S.c_str(), int(S.size()));
    return R;
}

}  // namespace

bool CmdCompletion(TIde&, const std::wstring&)
{
    auto Ensure = Export<int (*)(const wchar_t*, int, bool, wchar_t*, int)>(kCoreIde, "StandInEnsureSection");
    auto Complete = Export<int (*)(const wchar_t*, const wchar_t*, wchar_t*, int)>(kCoreIde, "StandInCompleteClass");
    if (!Ensure || !Complete) return Missing(L"completion", "delphicoreide140.bpl's class completion");
    wchar_t Out[4096];
    int N = Ensure(L"  TForm1 = class(TForm)\n    Button1: TButton;\n  end;", 2, true, Out, 4096);
    if (N >= 0) Lines(L"completion: ", std::wstring(Out, size_t(N)));
    N = Complete(L"TSet", L"class operator In(const A: Integer; const B: TSet): Boolean;\nfunction &In: Integer;\n", Out, 4096);
    if (N >= 0) Lines(L"completion: ", std::wstring(Out, size_t(N)));
    return true;
}

bool CmdMethodExists(TIde&, const std::wstring& args)
{
    auto SetMethods = Export<void (*)(const wchar_t*, const wchar_t*)>(kCoreIde, "StandInSetFormMethods");
    auto Exists = Export<void*>(kCoreIde, classcompletion::kMethodExists);
    if (!SetMethods || !Exists) return Missing(L"methodexists", "delphicoreide140.bpl's form updater");
    SetMethods(L"FormCreate", L"FormDestroy");
    size_t Pos = 0;
    // For "A,,B" Pos goes 0, 2, 3, 5: the empty name at 2 is skipped, and 5 is past the size of 4,
    // which ends the loop. Empty args make one pass and print nothing.
    while (Pos <= args.size()) {
        size_t End = args.find(L',', Pos);
        if (End == std::wstring::npos) End = args.size();
        const std::wstring Name = args.substr(Pos, End - Pos);
        Pos = End + 1;
        if (Name.empty()) continue;
        wchar_t* S = HostString(Name);
        const bool R = HostCall<bool(void*, const wchar_t*)>(Exists, nullptr, S);
        Rtl_UStrClr(&S);
        TranscriptLine(L"methodexists: " + Name + (R ? L" 1" : L" 0"));
    }
    return true;
}

bool CmdRootStream(TIde&, const std::wstring&)
{
    auto NewRoot = Export<void* (*)(const wchar_t*)>(kDesignIde, "StandInNewRoot");
    auto FreeRoot = Export<void (*)(void*)>(kDesignIde, "StandInFreeRoot");
    auto Unload = Export<void (*)(void*)>(kDesignIde, "StandInUnloadAncestorPackage");
    auto AncestorName = Export<const wchar_t* (*)(void*)>(kDesignIde, "StandInRootAncestorName");
    auto GetRootStream = Export<void*>(kDesignIde, componentroot::kGetRootStream);
    auto SetCreateInfo = Export<void*>(kDesignIde, componentroot::kSetCreateInfo);
    if (!NewRoot || !FreeRoot || !Unload || !AncestorName || !GetRootStream || !SetCreateInfo)
        return Missing(L"rootstream", "designide140.bpl's component root");
    void* Root = NewRoot(L"Form1");
    void* Stream = HostCall<void*(void*)>(GetRootStream, Root);
    // Seeking to the end (origin 2) returns the size in bytes; the second seek goes back, as
    // reading starts at the current position. 10 bytes make 5 UTF-16 characters.
    const int Size = Rtl_TStream_Seek(Stream, 0, 2);
    Rtl_TStream_Seek(Stream, 0, 0);
    std::wstring Text(size_t(Size) / 2, L'\0');
    if (Size) Rtl_TStream_ReadBuffer(Stream, Text.data(), Size);
    Rtl_TObject_Free(Stream);
    for (wchar_t& C : Text)
        if (C == L'\r') C = L' ';
    Lines(L"rootstream: ", Text);

    wchar_t* Info = HostString(L"Ancestor=TForm1");
    HostCall<void(void*, const wchar_t*)>(SetCreateInfo, Root, Info);
    // Copied before the unload, so the later line compares two separate readings. Info serves both
    // SetCreateInfo calls and is therefore cleared only after the second.
    const std::wstring Before = AncestorName(Root);
    Unload(Root);
    HostCall<void(void*, const wchar_t*)>(SetCreateInfo, Root, Info);
    Rtl_UStrClr(&Info);
    TranscriptLine(L"ancestor: " + Before + L" -> " + AncestorName(Root));
    FreeRoot(Root);
    return true;
}

}  // namespace bds
