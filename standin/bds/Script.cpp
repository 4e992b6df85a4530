#include "standin/bds/Script.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/ParserScripts.h"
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

struct TCommand {
    const wchar_t* Name;
    bool (*Run)(TIde&, const std::wstring& args);
};

const TCommand kCommands[] = {
    {L"echo", CmdEcho},
    {L"about", CmdAbout},
    {L"compile", CmdCompile},
    {L"helpinsight", CmdHelpInsight},
    {L"gotodecl", CmdGotoDecl},
    {L"closemodule", CmdCloseModule},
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
