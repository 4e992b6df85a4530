// The XML serializer's compile, as the framework does it: a generated C# source, a response file,
// "<framework>\csc.exe" /noconfig @"<rsp>" with its output going to files (or pipes), a wait on
// the process handle, its exit code, both handles closed.
#include <windows.h>

#include <cstdint>
#include <string>

namespace {

enum : int { kFlagError = 1, kFlagPipes = 2 };

bool WriteAll(const std::wstring& Path, const std::string& Text)
{
    HANDLE F = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return false;
    DWORD Put = 0;
    const bool Ok = WriteFile(F, Text.data(), DWORD(Text.size()), &Put, nullptr) && Put == Text.size();
    CloseHandle(F);
    return Ok;
}

std::string Utf8(const std::wstring& W)
{
    std::string S(W.size() * 3, '\0');
    S.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, W.data(), int(W.size()), S.data(), int(S.size()), nullptr, nullptr)));
    return S;
}

uint32_t HashFile(const std::wstring& Path)
{
    HANDLE F = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return 0;
    uint32_t Hash = 2166136261u;
    unsigned char Buf[4096];
    DWORD Got = 0;
    while (ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got)
        for (DWORD I = 0; I < Got; ++I) Hash = (Hash ^ Buf[I]) * 16777619u;
    CloseHandle(F);
    return Hash;
}

} // namespace

extern "C" {

// Compiles a serializer for TypeName in WorkDir with the csc.exe of FrameworkDir. Variant changes
// the generated code, Padding adds that many bytes of generated members after the first 4 KB.
// Returns the compiler's exit code (negative: the driver itself failed), *OutputHash the FNV-1a
// hash of the output assembly (0 when there is none).
__declspec(dllexport) int StandInCompileSerializer(const wchar_t* FrameworkDir, const wchar_t* WorkDir,
                                                   const wchar_t* TypeName, int Variant, int Padding, int Flags,
                                                   uint32_t* OutputHash)
{
    const std::wstring Base = std::wstring(WorkDir) + L"\\" + TypeName;
    const std::wstring Cs = Base + L".cs", Rsp = Base + L".cmdline", Dll = Base + L".dll", Out = Base + L".out";
    const std::string Type = Utf8(TypeName);
    std::string Source = "#if _DYNAMIC_XMLSERIALIZER_COMPILATION\r\n[assembly:System.Security.AllowPartiallyTrustedCallers()]\r\n"
                         "#endif\r\nnamespace Microsoft.Xml.Serialization.GeneratedAssembly {\r\n"
                         "    public class XmlSerializationWriter" + Type + " : System.Xml.Serialization.XmlSerializationWriter {\r\n"
                         "        public void Write1_" + Type + "(object o) {\r\n"
                         "            WriteStartDocument(); // variant " + std::to_string(Variant) + "\r\n"
                         "        }\r\n";
    if (Flags & kFlagError) Source += "#error generated code does not compile\r\n";
    for (int I = 0; int(Source.size()) < 4096 + Padding; ++I)
        Source += "        void Write" + std::to_string(I + 2) + "_Member(object o) { WriteValue(o); }\r\n";
    Source += "    }\r\n}\r\n";
    const std::string Response = "/noconfig /fullpaths /nologo /D:_DYNAMIC_XMLSERIALIZER_COMPILATION /out:\"" + Utf8(Dll) +
                                 "\" /debug- /optimize+ \"" + Utf8(Cs) + "\"\r\n";
    if (!WriteAll(Cs, Source) || !WriteAll(Rsp, Response)) return -1;

    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    HANDLE Write = INVALID_HANDLE_VALUE, Read = INVALID_HANDLE_VALUE;
    if (Flags & kFlagPipes) {
        if (!CreatePipe(&Read, &Write, &Inherit, 0)) return -2;
        SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    } else {
        Write = CreateFileW(Out.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Inherit,
                            CREATE_ALWAYS, 0, nullptr);
        if (Write == INVALID_HANDLE_VALUE) return -2;
    }
    STARTUPINFOW Si{};
    Si.cb = sizeof Si;
    Si.dwFlags = STARTF_USESTDHANDLES;
    Si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    Si.hStdOutput = Write;
    Si.hStdError = Write;
    std::wstring Cmd = L"\"" + std::wstring(FrameworkDir) + L"\\csc.exe\" /noconfig @\"" + Rsp + L"\"";
    PROCESS_INFORMATION Pi{};
    const BOOL Started = CreateProcessW(nullptr, Cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        WorkDir, &Si, &Pi);
    CloseHandle(Write);
    if (Read != INVALID_HANDLE_VALUE) {
        char Buf[512];
        DWORD Got = 0;
        while (Started && ReadFile(Read, Buf, sizeof Buf, &Got, nullptr) && Got) {
        }
        CloseHandle(Read);
    }
    if (!Started) return -3;
    WaitForSingleObject(Pi.hProcess, INFINITE);
    DWORD Code = 0xFFFFFFFF;
    if (!GetExitCodeProcess(Pi.hProcess, &Code)) Code = 0xFFFFFFFE;
    if (Pi.hThread) CloseHandle(Pi.hThread);
    CloseHandle(Pi.hProcess);
    if (OutputHash) *OutputHash = HashFile(Dll);
    return int(Code);
}
}
