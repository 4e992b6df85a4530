#include "standin/bds/Script.h"

#include <windows.h>

#include <cwchar>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "delphi/ComponentRegistration.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "standin/bds/DebuggerWorkloads.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/CommandScripts.h"
#include "standin/bds/ParserScripts.h"
#include "standin/bds/Personalities.h"
#include "standin/bds/ResourceScripts.h"
#include "standin/bds/Services.h"
#include "standin/bds/Transcript.h"

namespace bds {

std::vector<std::wstring> Words(const std::wstring& s)
{
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && iswspace(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !iswspace(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A whole decimal number in [0, max]; false for anything else.
bool ParseCount(const std::wstring& s, int max, int& value)
{
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c - L'0');
    }
    if (v > max) return false;
    value = static_cast<int>(v);
    return true;
}

namespace {

bool CmdEcho(TIde&, const std::wstring& args)
{
    TranscriptLine(args);
    return true;
}

// about: the about-box entries present now, one line each.
bool CmdAbout(TIde&, const std::wstring&)
{
    int present = 0;
    for (const TAboutEntry& e : AboutEntries())
        if (!e.Removed) ++present;
    TranscriptLine("about entries: " + std::to_string(present));
    for (const TAboutEntry& e : AboutEntries())
        if (!e.Removed) TranscriptLine(L"about entry: " + e.Title);
    return true;
}

// compile <units> <usesPerUnit>: the compiler module's generated-project workload. dcc140.dll
// is taken from bds.exe's own folder by full path, never through the search path.
bool CmdCompile(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int units = 0, uses = 0;
    if (w.size() != 2 || !ParseCount(w[0], 1000000, units) || !ParseCount(w[1], 10000, uses)) {
        TranscriptLine("compile: error: usage: compile <units> <usesPerUnit>");
        return false;
    }
    std::wstring path = ide.BinDir() + L"\\dcc140.dll";
    HMODULE dcc = LoadLibraryW(path.c_str());
    if (!dcc) {
        TranscriptLine(L"compile: error: cannot load " + path + L" (error " +
                       std::to_wstring(GetLastError()) + L")");
        return false;
    }
    using TCompile = int(__stdcall*)(int, int, wchar_t*, int);
    auto compile = reinterpret_cast<TCompile>(GetProcAddress(dcc, "StandInCompileProject"));
    if (!compile) {
        TranscriptLine("compile: error: dcc140.dll exports no StandInCompileProject");
        FreeLibrary(dcc);
        return false;
    }
    static wchar_t summary[1024];
    summary[0] = L'\0';
    int rc = -1;
    std::wstring what;
    bool ok = Guarded([&] { rc = compile(units, uses, summary, 1024); }, what);
    summary[1023] = L'\0';
    // The compiler module stays loaded, as in the IDE: patches may have hooked it.
    if (!ok) {
        TranscriptLine(L"compile: error: " + what);
        return false;
    }
    if (rc != 0) {
        TranscriptLine(L"compile: error " + std::to_wstring(rc) + L": " + summary);
        return false;
    }
    TranscriptLine(L"compile: " + std::wstring(summary));
    return true;
}

uint32_t Crc32(const uint8_t* P, size_t N)
{
    uint32_t C = 0xFFFFFFFFu;
    for (size_t I = 0; I < N; ++I) {
        C ^= P[I];
        for (int K = 0; K < 8; ++K) C = (C >> 1) ^ (0xEDB88320u & (0u - (C & 1u)));
    }
    return ~C;
}

// dfm <kilobytes> <seed>: a generated UTF-8 form (rtl140's StandInGenerateForm) converted through
// rtl140's ObjectTextToBinary export, whatever serves it now; prints the sizes and the output's CRC-32.
bool CmdDfm(TIde&, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int kilobytes = 0, seed = 0;
    if (w.size() != 2 || !ParseCount(w[0], 1000000, kilobytes) || !ParseCount(w[1], 1000000000, seed) || kilobytes == 0) {
        TranscriptLine("dfm: error: usage: dfm <kilobytes> <seed>");
        return false;
    }
    HMODULE rtl = GetModuleHandleW(L"rtl140.bpl");
    auto generate = rtl ? reinterpret_cast<void* (*)(int, int, int)>(GetProcAddress(rtl, "StandInGenerateForm")) : nullptr;
    const void* convert = rtl ? reinterpret_cast<const void*>(
                                    GetProcAddress(rtl, "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1"))
                              : nullptr;
    if (!generate || !convert) {
        TranscriptLine("dfm: error: rtl140.bpl exports no form generator or ObjectTextToBinary");
        return false;
    }
    void* input = generate(kilobytes, seed, 1);
    void* output = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    std::wstring what;
    bool ok = Guarded([&] { HostCall<void(void*, void*)>(convert, input, output); }, what);
    const auto* in = static_cast<const TMemoryStreamRec*>(input);
    const auto* out = static_cast<const TMemoryStreamRec*>(output);
    char line[128];
    std::snprintf(line, sizeof line, "dfm: %d -> %d bytes, crc %08x", in->Size, out->Size,
                  Crc32(static_cast<const uint8_t*>(out->Memory), size_t(out->Size)));
    Rtl_TObject_Free(input);
    Rtl_TObject_Free(output);
    if (!ok) {
        TranscriptLine(L"dfm: error: " + what);
        return false;
    }
    TranscriptLine(line);
    return true;
}

// register <classes>: a package's Register procedure, RegisterComponents("Samples", [classes])
// through rtl140, as the designer package records it.
bool CmdRegister(TIde&, const std::wstring& args)
{
    int count = 0;
    if (!ParseCount(args, 1000, count) || count == 0) {
        TranscriptLine("register: error: usage: register <classes>");
        return false;
    }
    HMODULE rtl = GetModuleHandleW(kClassesModule);
    HMODULE design = GetModuleHandleW(L"designide140.bpl");
    auto reg = rtl ? reinterpret_cast<TRegisterComponentsProc>(GetProcAddress(rtl, kRegisterComponentsName)) : nullptr;
    using TCounter = LONG (*)();
    auto registrations = design ? reinterpret_cast<TCounter>(GetProcAddress(design, "StandInComponentRegistrations")) : nullptr;
    auto classes = design ? reinterpret_cast<TCounter>(GetProcAddress(design, "StandInRegisteredClasses")) : nullptr;
    if (!reg || !registrations || !classes) {
        TranscriptLine("register: error: RegisterComponents or the designer's recorder missing");
        return false;
    }
    std::vector<void*> list(static_cast<size_t>(count), nullptr);
    std::wstring what;
    if (!Guarded([&] { reg(L"Samples", list.data(), count - 1); }, what)) {
        TranscriptLine(L"register: error: " + what);
        return false;
    }
    TranscriptLine("register: registrations " + std::to_string(registrations()) + ", classes " +
                   std::to_string(classes()));
    return true;
}

// ilrun <method> <a> <b>: a first run of a method of the managed assembly (already loaded as an
// IDE package) through the stand-in's interpreter.
bool CmdIlRun(TIde&, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int method = 0, a = 0, b = 0;
    if (w.size() != 3 || !ParseCount(w[0], 100, method) || !ParseCount(w[1], 1000000, a) ||
        !ParseCount(w[2], 1000000, b)) {
        TranscriptLine("ilrun: error: usage: ilrun <method> <a> <b>");
        return false;
    }
    HMODULE assembly = GetModuleHandleW(L"Borland.Studio.Delphi.dll");
    using TRun = int (*)(int, const int*, int*);
    using TForget = void (*)();
    auto run = assembly ? reinterpret_cast<TRun>(GetProcAddress(assembly, "StandInRunMethod")) : nullptr;
    auto forget = assembly ? reinterpret_cast<TForget>(GetProcAddress(assembly, "StandInForgetMethods")) : nullptr;
    if (!run || !forget) {
        TranscriptLine("ilrun: error: Borland.Studio.Delphi.dll is not loaded");
        return false;
    }
    forget();
    const int argv[4] = {a, b, 0, 0};
    int result = 0;
    const int status = run(method, argv, &result);
    std::wstring head = L"ilrun: method " + w[0] + L" (" + w[1] + L", " + w[2] + L")";
    TranscriptLine(status == 0 ? head + L" = " + std::to_wstring(result) : head + L": status " + std::to_wstring(status));
    return true;
}

// xmlserializer <type> <variant> [error|pipes]: the framework's serializer compile for <type>
// through the managed assembly, with the stand-in tree's csc.exe, in %TEMP%\BrevantoXmlSerializer.
bool CmdXmlSerializer(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int variant = 0, flags = 0;
    bool typeOk = w.size() >= 2 && w.size() <= 3 && !w[0].empty() && w[0].size() <= 64;
    for (size_t i = 0; typeOk && i < w[0].size(); ++i) typeOk = iswalnum(w[0][i]) || w[0][i] == L'_';
    if (w.size() == 3) flags = w[2] == L"error" ? 1 : w[2] == L"pipes" ? 2 : -1;
    if (!typeOk || !ParseCount(w[1], 1000000, variant) || flags < 0) {
        TranscriptLine("xmlserializer: error: usage: xmlserializer <type> <variant> [error|pipes]");
        return false;
    }
    HMODULE assembly = GetModuleHandleW(L"Borland.Studio.Delphi.dll");
    using TCompile = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int, int, int, uint32_t*);
    auto compile = assembly ? reinterpret_cast<TCompile>(GetProcAddress(assembly, "StandInCompileSerializer")) : nullptr;
    if (!compile) {
        TranscriptLine("xmlserializer: error: Borland.Studio.Delphi.dll is not loaded");
        return false;
    }
    wchar_t temp[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) {
        TranscriptLine("xmlserializer: error: no temporary folder");
        return false;
    }
    std::wstring work = std::wstring(temp) + L"BrevantoXmlSerializer";
    CreateDirectoryW(work.c_str(), nullptr);
    std::wstring bin = ide.BinDir();
    std::wstring framework = bin.substr(0, bin.find_last_of(L'\\')) + L"\\Microsoft.NET\\Framework\\v2.0.50727";
    uint32_t hash = 0;
    int code = compile(framework.c_str(), work.c_str(), w[0].c_str(), variant, 0, flags, &hash);
    wchar_t hex[16];
    swprintf(hex, 16, L"%08X", hash);
    TranscriptLine(L"xmlserializer: " + w[0] + L" exit " + std::to_wstring(code) + L", output " + hex);
    return true;
}

// filechecks: the compiler module's file-check workload (file names, map and resource files, age
// checks, file tests) in a fresh folder under the temporary directory; prints its checksum. The IDE's
// file-system callbacks (coreide140.bpl) are put into the compiler first, as the IDE does.
bool CmdFileChecks(TIde& ide, const std::wstring&)
{
    std::wstring path = ide.BinDir() + L"\\dcc140.dll";
    HMODULE dcc = LoadLibraryW(path.c_str());
    if (!dcc) {
        TranscriptLine(L"filechecks: error: cannot load " + path);
        return false;
    }
    using TWorkload = int(__stdcall*)(const wchar_t*, wchar_t*, int);
    auto workload = reinterpret_cast<TWorkload>(GetProcAddress(dcc, "StandInFileChecksWorkload"));
    if (!workload) {
        TranscriptLine("filechecks: error: dcc140.dll exports no StandInFileChecksWorkload");
        return false;
    }
    if (HMODULE core = GetModuleHandleW((ide.BinDir() + L"\\coreide140.bpl").c_str())) {
        using TInstall = int (*)(HMODULE);
        if (auto install = reinterpret_cast<TInstall>(GetProcAddress(core, "StandInInstallFileCallbacks"))) install(dcc);
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"bds-filechecks-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    static wchar_t summary[512];
    summary[0] = L'\0';
    int rc = -1;
    std::wstring what;
    bool ok = Guarded([&] { rc = workload(dir.c_str(), summary, 512); }, what);
    RemoveDirectoryW(dir.c_str());
    summary[511] = L'\0';
    if (!ok || rc != 0) {
        TranscriptLine(L"filechecks: error: " + (ok ? std::to_wstring(rc) : what));
        return false;
    }
    TranscriptLine(L"filechecks: " + std::wstring(summary));
    return true;
}

// inspectorhelp <keyword>: F1 in the object inspector: "help: <topic>", or "help: none" when the
// personality has no inspector help trait.
bool CmdInspectorHelp(TIde&, const std::wstring& args)
{
    const std::wstring Topic = InspectorHelp(args);
    TranscriptLine(L"help: " + (Topic.empty() ? std::wstring(L"none") : Topic));
    return true;
}

struct TCommand {
    const wchar_t* Name;
    bool (*Run)(TIde&, const std::wstring& args);
};

const TCommand kCommands[] = {
    {L"echo", CmdEcho},
    {L"about", CmdAbout},
    {L"compile", CmdCompile},
    {L"filechecks", CmdFileChecks},
    {L"dfm", CmdDfm},
    {L"register", CmdRegister},
    {L"ilrun", CmdIlRun},
    {L"xmlserializer", CmdXmlSerializer},
    {L"debugger", CmdDebugger},
    {L"helpinsight", CmdHelpInsight},
    {L"gotodecl", CmdGotoDecl},
    {L"closemodule", CmdCloseModule},
    {L"addico", CmdAddIco},
    {L"inspectorhelp", CmdInspectorHelp},
    {L"searchfiles", CmdSearchFiles},
    {L"swapview", CmdSwapView},
    {L"refactorkey", CmdRefactorKey},
};

}  // namespace

bool RunScript(TIde& ide, const std::wstring& text)
{
    size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        while (!line.empty() && (line.back() == L'\r' || line.back() == L' ' || line.back() == L'\t'))
            line.pop_back();
        size_t first = line.find_first_not_of(L" \t");
        if (first == std::wstring::npos || line[first] == L'#') continue;
        line = line.substr(first);
        size_t space = line.find_first_of(L" \t");
        std::wstring name = line.substr(0, space);
        std::wstring args;
        if (space != std::wstring::npos) {
            size_t a = line.find_first_not_of(L" \t", space);
            if (a != std::wstring::npos) args = line.substr(a);
        }
        const TCommand* cmd = nullptr;
        for (const TCommand& c : kCommands)
            if (name == c.Name) cmd = &c;
        if (!cmd) {
            TranscriptLine(L"script error: line " + std::to_wstring(lineNo) +
                           L": unknown command '" + name + L"'");
            return false;
        }
        if (!cmd->Run(ide, args)) {
            TranscriptLine(L"script error: line " + std::to_wstring(lineNo) + L": " + name +
                           L" failed");
            return false;
        }
    }
    return true;
}

}  // namespace bds
