// Stand-in for the framework's C# compiler csc.exe: reads the response file named by its "@"
// argument ("/out:<assembly>" and the source file, its last argument), and writes an "assembly"
// derived from the source's bytes. A source holding "#error" fails: exit 1, no output.
//
// Each run appends "csc <source file name>" to the file named by STANDIN_CSC_LOG, when set.
// STANDIN_CSC_DELETE_SOURCE=1 deletes the source after a successful run (a caller that cleans up
// before anyone copies it).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const std::wstring& Path, bool& Ok)
{
    std::string Out;
    HANDLE F = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // Tells a file that can't be opened from an empty one, since both return an empty string.
    Ok = F != INVALID_HANDLE_VALUE;
    if (!Ok) return Out;
    char Buf[65536];
    DWORD Got = 0;
    while (ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got) Out.append(Buf, Got);
    CloseHandle(F);
    return Out;
}

std::wstring Wide(const std::string& S)
{
    std::wstring W(S.size(), L'\0');
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of S.size() is
    // enough; the resize then trims it to the count actually written.
    W.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, S.data(), int(S.size()), W.data(), int(W.size()))));
    return W;
}

// Cuts the text at characters up to 32, except inside quotes. Quotes toggle that state and are
// dropped wherever they stand, so /out:"C:\a b\x.dll" comes out as the single argument /out:C:\a
// b\x.dll.
std::vector<std::wstring> Split(const std::wstring& Text)
{
    std::vector<std::wstring> Out;
    size_t I = 0;
    while (I < Text.size()) {
        while (I < Text.size() && Text[I] <= 32) ++I;
        if (I >= Text.size()) break;
        std::wstring A;
        bool Quoted = false;
        while (I < Text.size() && (Quoted || Text[I] > 32)) {
            if (Text[I] == L'"') Quoted = !Quoted;
            else A += Text[I];
            ++I;
        }
        Out.push_back(A);
    }
    return Out;
}

void Log(const std::wstring& Source)
{
    wchar_t Path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"STANDIN_CSC_LOG", Path, MAX_PATH)) return;
    // Append access puts the write at the end of the file, and the share flags let other runs and
    // readers hold the log open meanwhile.
    HANDLE F = CreateFileW(Path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return;
    const size_t Slash = Source.find_last_of(L"\\/");
    const std::wstring Name = Slash == std::wstring::npos ? Source : Source.substr(Slash + 1);
    std::string Line = "csc ";
    for (wchar_t C : Name) Line += C < 128 ? char(C) : '?';
    // csclog::Runs counts these line feeds, so each run must write exactly one.
    Line += "\r\n";
    DWORD Put = 0;
    WriteFile(F, Line.data(), DWORD(Line.size()), &Put, nullptr);
    CloseHandle(F);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring Rsp;
    for (int I = 1; I < argc; ++I)
        if (argv[I][0] == L'@') Rsp = argv[I] + 1;
    if (Rsp.empty()) {
        std::printf("error CS2008: No inputs specified\n");
        return 2;
    }
    bool Ok = false;
    std::string RspText = ReadAll(Rsp, Ok);
    if (!Ok) {
        std::printf("error CS2011: Error opening response file\n");
        return 2;
    }
    // A byte order mark decodes to a character above 32, so Split would glue it to the first
    // argument and a leading /out: would not be recognised.
    if (RspText.rfind("\xEF\xBB\xBF", 0) == 0) RspText.erase(0, 3);
    std::wstring Out, Source;
    for (const std::wstring& A : Split(Wide(RspText))) {
        if (A.rfind(L"/out:", 0) == 0) Out = A.substr(5);
        else if (A[0] != L'/') Source = A;
    }
    // Logged before the source is read, so runs that fail from here on count too.
    Log(Source);
    const std::string Text = ReadAll(Source, Ok);
    if (!Ok || Out.empty()) {
        std::printf("error CS2001: Source file could not be found\n");
        return 1;
    }
    if (Text.find("#error") != std::string::npos) {
        std::printf("error CS1029: #error in source\n");
        return 1;
    }
    // 32-bit FNV-1a with wrapping multiplication: equal sources give equal output, and an empty
    // source keeps the start value, printed as 811C9DC5.
    uint32_t Hash = 2166136261u;
    for (unsigned char C : Text) Hash = (Hash ^ C) * 16777619u;
    char Body[128];
    const int N = std::snprintf(Body, sizeof Body, "MZ stand-in assembly %08X of %u source bytes\r\n", Hash,
                                unsigned(Text.size()));
    // Opened only after the source checks, so a failed compile leaves an earlier output file as it
    // was.
    HANDLE F = CreateFileW(Out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) {
        std::printf("error CS0016: Could not write to output file\n");
        return 1;
    }
    DWORD Put = 0;
    WriteFile(F, Body, DWORD(N), &Put, nullptr);
    CloseHandle(F);
    wchar_t Flag[4];
    if (GetEnvironmentVariableW(L"STANDIN_CSC_DELETE_SOURCE", Flag, 4) && Flag[0] == L'1') DeleteFileW(Source.c_str());
    std::printf("Microsoft (R) Visual C# 2005 Compiler (stand-in)\n");
    return 0;
}
