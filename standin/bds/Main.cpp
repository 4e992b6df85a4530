// bds.exe, the stand-in IDE process:
//   bds.exe [-r<key>] [-p<personalities>] [--script <file>] [--no-splash]
//           [--splash-capture <folder>] [--splash-hold <ms>]
// Reads HKCU\Software\CodeGear\<key>\7.0 (key "BDS" by default), loads its own modules, shows
// its splash screen, loads the "Known IDE Packages" in registry order, the "Experts"
// (INITWIZARD0001 with BorlandIDEServices) and the design packages, frees the splash screen, runs
// the script, then shuts down as the IDE does. Everything it sees goes to the transcript on
// standard output.
// Exit status: 0; 1 when the registry key or the script file cannot be read; 2 for a bad
// command line; 3 when a script command failed.
#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/IdeRegistry.h"
#include "standin/bds/MessageBoxes.h"
#include "standin/bds/Script.h"
#include "standin/bds/Services.h"
#include "standin/bds/Splash.h"
#include "standin/bds/Transcript.h"

namespace {

struct TOptions {
    std::wstring Key = L"BDS";
    std::vector<std::wstring> Personalities;
    std::wstring ScriptFile;
    bool Splash = true;
    std::wstring SplashCapture;  // folder of the splash captures, empty: none
    unsigned SplashHoldMs = 0;
};

int Usage(const std::wstring& problem)
{
    bds::TranscriptLine(L"bds: error: " + problem);
    bds::TranscriptLine("usage: bds.exe [-r<key>] [-p<personalities>] [--script <file>] [--no-splash] "
                        "[--splash-capture <folder>] [--splash-hold <ms>]");
    return 2;
}

std::vector<std::wstring> SplitList(const std::wstring& s)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find_first_of(L",;", start);
        if (end == std::wstring::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

const wchar_t* KnownPersonality(const std::wstring& name)
{
    for (const bds::TPersonality& p : bds::Personalities())
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, p.Name, -1) ==
            CSTR_EQUAL)
            return p.Name;
    return nullptr;
}

// Returns 0, or the exit status of a bad command line (after saying what is wrong).
int ParseArgs(int argc, wchar_t** argv, TOptions& o)
{
    bool personalitiesGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = argv[i];
        if (a.size() > 2 && (a[0] == L'-' || a[0] == L'/') && (a[1] == L'r' || a[1] == L'R')) {
            o.Key = a.substr(2);
            if (o.Key.find_first_of(L"\\/") != std::wstring::npos)
                return Usage(L"registry key names no subkey: " + o.Key);
        } else if (a.size() > 2 && (a[0] == L'-' || a[0] == L'/') && (a[1] == L'p' || a[1] == L'P')) {
            personalitiesGiven = true;
            for (const std::wstring& p : SplitList(a.substr(2))) {
                const wchar_t* known = KnownPersonality(p);
                if (!known) return Usage(L"unknown personality: " + p);
                o.Personalities.push_back(known);
            }
        } else if (a == L"--script") {
            if (i + 1 >= argc) return Usage(L"--script needs a file");
            o.ScriptFile = argv[++i];
        } else if (a == L"--no-splash") {
            o.Splash = false;
        } else if (a == L"--splash-capture") {
            if (i + 1 >= argc) return Usage(L"--splash-capture needs a folder");
            o.SplashCapture = argv[++i];
            if (GetFileAttributesW(o.SplashCapture.c_str()) == INVALID_FILE_ATTRIBUTES)
                return Usage(L"--splash-capture: no folder " + o.SplashCapture);
        } else if (a == L"--splash-hold") {
            std::wstring ms = i + 1 < argc ? argv[++i] : L"";
            if (ms.empty() || ms.size() > 6 || ms.find_first_not_of(L"0123456789") != std::wstring::npos)
                return Usage(L"--splash-hold needs milliseconds (0 to 999999)");
            o.SplashHoldMs = static_cast<unsigned>(std::stoul(ms));
        } else {
            return Usage(L"unknown argument: " + a);
        }
    }
    if (personalitiesGiven && o.Personalities.empty()) return Usage(L"-p names no personality");
    if (!personalitiesGiven)
        for (const bds::TPersonality& p : bds::Personalities()) o.Personalities.push_back(p.Name);
    return 0;
}

// The script as text: UTF-8 (with or without a byte-order mark), or UTF-16 LE with its mark.
bool ReadScript(const std::wstring& file, std::wstring& text)
{
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart <= (16 << 20);
    std::string bytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = bytes.empty() || (ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                                        nullptr) && read == bytes.size());
    }
    CloseHandle(h);
    if (!ok) return false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return true;
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text = WideFromUtf8(bytes);
    return true;
}

std::wstring ExeFolder()
{
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

int Run(int argc, wchar_t** argv)
{
    TOptions opt;
    if (int rc = ParseArgs(argc, argv, opt)) return rc;

    std::wstring script;
    if (!opt.ScriptFile.empty() && !ReadScript(opt.ScriptFile, script)) {
        bds::TranscriptLine(L"bds: error: cannot read script " + opt.ScriptFile);
        return 1;
    }
    auto settings = bds::ReadIdeSettings(opt.Key);
    if (!settings) {
        bds::TranscriptLine(L"bds: error: registry key HKCU\\Software\\CodeGear\\" + opt.Key +
                            L"\\7.0 not found");
        return 1;
    }

    // No dialog of any kind may wait for a person: message boxes are recorded and answered,
    // and the system's own error boxes are off.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    bds::InstallMessageBoxRecorder();

    std::wstring names;
    for (const std::wstring& p : opt.Personalities) names += (names.empty() ? L"" : L";") + p;
    bds::TranscriptLine(L"bds: registry key " + opt.Key);
    bds::TranscriptLine(L"bds: personalities " + names);

    // IOTAServices: the base registry key (with the leading backslash the IDE gives it) and the folder of DefProject.bdsproj.
    bds::SetServiceStrings(L"\\" + settings->KeyPath, settings->RootDir + L"\\ObjRepos\\");
    const std::wstring bin = ExeFolder();
    bds::TIde ide(bin, std::move(*settings), opt.Personalities);
    ide.LoadCoreModules();
    std::optional<bds::TSplash> splash;
    if (opt.Splash) splash.emplace(bin + L"\\vcl140.bpl", opt.SplashCapture);
    ide.LoadPackages();
    ide.InitializeEditor();
    ide.CreateMainForm();
    ide.LoadExperts();
    ide.LoadDesignPackages([&] {
        if (splash) splash->Capture();
    });
    if (splash) {
        splash->Hold(opt.SplashHoldMs);
        std::wstring what;
        if (!bds::Guarded([&] { splash->Free(); }, what)) bds::TranscriptLine(L"splash failed: " + what);
        splash.reset();
    }
    bool scriptOk = script.empty() || bds::RunScript(ide, script);
    ide.Shutdown();
    return scriptOk ? 0 : 3;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    int rc = Run(argc, argv);
    LocalFree(argv);
    bds::TranscriptLine("bds: exit " + std::to_string(rc));
    return rc;
}
