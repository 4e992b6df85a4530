/*
 * Runs bds.exe as a child process for a test and turns what it prints into lines that can be
 * searched. RunBds first replaces the registry key, because the process reads its setup from
 * there, then hands over to RunBdsProcess, which builds the command line, the script file and the
 * environment block. A second thread drains the output pipe into a TReader while the main one
 * waits for exit or timeout. The collected bytes become TBdsResult::Transcript, which the query
 * methods split again on each call. A key or script that cannot be written, or a process that
 * cannot start, throws std::runtime_error, while a timeout is only flagged in the result.
 */
#include "tests/support/BdsRunner.h"

#include "delphi/Utf8.h"

#include <stdexcept>

namespace testsupport {
namespace {

std::wstring Quote(const std::wstring& arg)
{
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    // CommandLineToArgvW rules: backslashes are literal unless they precede a quote.
    std::wstring out = L"\"";
    // Counts backslashes held back until the next character shows whether they need doubling.
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote after one backslash gets 1 * 2 + 1 = 3 backslashes: two stand for the literal
        // one, the third escapes the quote.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool SameName(const std::wstring& a, const std::wstring& b)
{
    // CompareStringW returns 0 on failure and nonzero for less and greater as well, so only
    // CSTR_EQUAL means a match.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// The current environment with the overrides applied, as a CreateProcessW block.
std::wstring EnvironmentBlock(const TNamedValues& overrides)
{
    std::vector<std::wstring> vars;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings ended by an empty one, which is where *p
        // stops the loop.
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) vars.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    // Old entries go before the new one is added, so a name given twice in overrides ends with its
    // last value, and an empty value leaves the variable unset.
    for (const auto& [name, value] : overrides) {
        for (auto it = vars.begin(); it != vars.end();) {
            // "=C:=C:\..." entries have a leading '=' that belongs to the name.
            size_t eq = it->find(L'=', 1);
            if (eq != std::wstring::npos && SameName(it->substr(0, eq), name)) it = vars.erase(it);
            else ++it;
        }
        if (!value.empty()) vars.push_back(name + L"=" + value);
    }
    std::wstring block;
    for (const std::wstring& v : vars) block += v + L'\0';
    // This second null in a row marks the end of the block for CreateProcessW.
    block += L'\0';
    return block;
}

// Registry functions return their error code instead of setting the last error, so rc is tested
// and reported directly.
void Check(LONG rc, const char* what)
{
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(rc));
}

void SetString(HKEY key, const std::wstring& name, const std::wstring& value)
{
    // The byte count of a REG_SZ includes its terminator: "14" is stored as (2 + 1) * 2 = 6 bytes.
    Check(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
          "RegSetValueExW");
}

// Opens the key if it exists and creates missing levels in between, so a path such as "Known
// Packages\X" works in one call. The caller closes the handle.
HKEY CreateKey(HKEY parent, const std::wstring& path)
{
    HKEY key = nullptr;
    Check(RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr),
          "RegCreateKeyExW");
    return key;
}

// With 0 as its unique number GetTempFileNameW also creates the file, which reserves the name. The
// caller has to delete it.
std::wstring TempFile(const wchar_t* prefix)
{
    wchar_t dir[MAX_PATH + 1], file[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, prefix, 0, file))
        throw std::runtime_error("cannot make a temporary file");
    return file;
}

// The stand-in IDE's services name <RootDir>\ObjRepos as the folder of DefProject.bdsproj.
void WriteDefProject(const TIdeKey& k)
{
    if (k.RootDir.empty()) {
        if (!k.DefProject.empty())
            throw std::runtime_error("a DefProject.bdsproj needs a RootDir of the test's own");
        return;
    }
    const std::wstring dir = k.RootDir + L"\\ObjRepos", file = dir + L"\\DefProject.bdsproj";
    if (k.DefProject.empty()) {
        DeleteFileW(file.c_str());
        return;
    }
    // The result is ignored because the folder may already exist; any other failure shows up when
    // the file is opened. Only the last level is made, so RootDir itself must exist.
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::string bytes = Utf8FromWide(k.DefProject);
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = f != INVALID_HANDLE_VALUE &&
                    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    if (!ok) throw std::runtime_error("cannot write DefProject.bdsproj");
}

// Shared between RunBdsProcess, which owns the pipe handle and the struct, and the ReadAll thread,
// which appends to Data. Data is meant to be read after the thread has been waited for.
struct TReader {
    HANDLE Pipe;
    std::string Data;
};

// Thread body that reads until ReadFile fails, which happens once every write handle of the pipe
// is closed. It has to run while the process does: a pipe holds a limited amount, and a child
// writing to a full one blocks.
DWORD WINAPI ReadAll(void* p)
{
    auto* r = static_cast<TReader*>(p);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(r->Pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->Data.append(buf, n);
    return 0;
}

}  // namespace

std::string Utf8(std::wstring_view text) { return Utf8FromWide(text); }

std::vector<std::wstring> DefaultKnownPackages()
{
    static const wchar_t* const kPackages[] = {
        L"vclx140.bpl",          L"vclactnband140.bpl",   L"xmlrtl140.bpl",
        L"vclide140.bpl",        L"delphicoreide140.bpl", L"Borland.Studio.Delphi.dll",
        L"win32debugide140.bpl", L"dbkdebugide140.bpl",   L"comptoolbar140.bpl",
        L"refactoride140.bpl",   L"codetemplates140.bpl", L"bccide.dll",
    };
    // Only the modules the build has made: a package not built yet is not this list's concern.
    std::vector<std::wstring> out;
    // Keeps the table's order, which is also the order in which WriteIdeKey writes the values.
    for (const wchar_t* p : kPackages) {
        std::wstring path = IdeModule(p);
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) out.push_back(path);
    }
    return out;
}

// Removes only the 7.0 subtree of the named key. A key that is not there counts as success, so the
// first run in a fresh registry works.
void DeleteIdeKey(const std::wstring& key)
{
    LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\CodeGear\\" + key + L"\\7.0").c_str());
    if (rc != ERROR_FILE_NOT_FOUND) Check(rc, "RegDeleteTreeW");
}

void WriteIdeKey(const TIdeKey& k)
{
    // Starting from nothing keeps values of an earlier test from leaking into this one.
    DeleteIdeKey(k.Key);
    HKEY root = CreateKey(HKEY_CURRENT_USER, L"Software\\CodeGear\\" + k.Key + L"\\7.0");
    SetString(root, L"RootDir", k.RootDir.empty() ? ParentOf(IdeBinDir()) : k.RootDir);
    SetString(root, L"App", k.App.empty() ? IdeBinDir() + L"\\bds.exe" : k.App);
    SetString(root, L"ProductVersion", k.ProductVersion);
    // This key and "Experts" are created even when their lists are empty, unlike the optional
    // ones, which are then left out.
    HKEY packages = CreateKey(root, L"Known IDE Packages");
    for (const std::wstring& p : k.KnownPackages) SetString(packages, p, k.PackageDescription);
    RegCloseKey(packages);
    if (!k.DisabledPackages.empty()) {
        HKEY disabled = CreateKey(root, L"Disabled Packages");
        for (const std::wstring& p : k.DisabledPackages) SetString(disabled, p, k.PackageDescription);
        RegCloseKey(disabled);
    }
    if (!k.Globals.empty()) {
        HKEY globals = CreateKey(root, L"Globals");
        for (const auto& [name, value] : k.Globals) SetString(globals, name, value);
        RegCloseKey(globals);
    }
    HKEY experts = CreateKey(root, L"Experts");
    for (const auto& [name, file] : k.Experts) SetString(experts, name, file);
    RegCloseKey(experts);
    // Writes one optional subkey below root in list order; an empty list creates no key at all.
    auto values = [&](const std::wstring& subkey, const TNamedValues& list) {
        if (list.empty()) return;
        HKEY key = CreateKey(root, subkey);
        for (const auto& [name, data] : list) SetString(key, name, data);
        RegCloseKey(key);
    };
    values(L"Known Packages", k.DesignPackages);
    for (const auto& [personality, list] : k.PersonalityPackages) values(L"Known Packages\\" + personality, list);
    for (const auto& [personality, list] : k.PersonalityIdePackages)
        values(L"Known IDE Packages\\" + personality, list);
    values(L"Known Assemblies", k.KnownAssemblies);
    RegCloseKey(root);
    WriteDefProject(k);
}

std::vector<std::wstring> RegistryValueOrder(HKEY root, const std::wstring& subkey)
{
    std::vector<std::wstring> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW takes the buffer size in len and overwrites it with the name's length, so
        // it must be reset for each value. 16384 fits the longest name the registry allows, 16383
        // characters, plus the terminator.
        DWORD len = 16384;
        if (RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, len);
    }
    RegCloseKey(key);
    return out;
}

TBdsResult RunBds(const TIdeKey& key, const TBdsOptions& options)
{
    WriteIdeKey(key);
    TBdsOptions o = options;
    bool hasKey = false;
    // Both "-r" alone and "-rBDS" count as a key argument; "--script" does not, since its second
    // character is a dash. The key described by the caller is written in either case.
    for (const std::wstring& a : o.Args)
        if (a.size() >= 2 && a[0] == L'-' && (a[1] == L'r' || a[1] == L'R')) hasKey = true;
    if (!hasKey) o.Args.insert(o.Args.begin(), L"-r" + key.Key);
    return RunBdsProcess(o);
}

TBdsResult RunBdsProcess(const TBdsOptions& o)
{
    std::wstring exe = o.BdsExe.empty() ? IdeBinDir() + L"\\bds.exe" : o.BdsExe;
    std::wstring cmd = Quote(exe);
    for (const std::wstring& a : o.Args) cmd += L" " + Quote(a);

    std::wstring scriptFile;
    if (!o.Script.empty()) {
        scriptFile = TempFile(L"bds");
        std::string bytes = Utf8(o.Script);
        HANDLE f = CreateFileW(scriptFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = f != INVALID_HANDLE_VALUE &&
                  WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
        // The file was opened without sharing, so it must be closed before bds.exe starts or the
        // child could not open it.
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        if (!ok) throw std::runtime_error("cannot write the script file");
        cmd += L" --script " + Quote(scriptFile);
    }

    // Pipe handles are created inheritable so the child can get the write end. The read end is
    // then taken out of inheritance, as it belongs to this process alone.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);  // Wine's own noise stays out of the transcript
    PROCESS_INFORMATION pi = {};
    std::wstring env = EnvironmentBlock(o.Env);
    // CreateProcessW may modify the command line in place, hence the writable cmd.data().
    // Inheritance is on because the standard handles reach the child that way, and the flag tells
    // it that the environment is UTF-16.
    BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, env.data(),
                                  o.CurrentDir.empty() ? nullptr : o.CurrentDir.c_str(), &si, &pi);
    // Saved at once, since the CloseHandle calls below may change the last error.
    DWORD startError = GetLastError();
    // Our own copy of the write end has to go, or ReadAll would never see the end of the pipe
    // after the child exits.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        if (!scriptFile.empty()) DeleteFileW(scriptFile.c_str());
        throw std::runtime_error("cannot start bds.exe (error " + std::to_string(startError) + ")");
    }

    TReader reader{readEnd, {}};
    HANDLE thread = CreateThread(nullptr, 0, ReadAll, &reader, 0, nullptr);
    TBdsResult r;
    if (WaitForSingleObject(pi.hProcess, o.TimeoutMs) == WAIT_TIMEOUT) {
        r.TimedOut = true;
        TerminateProcess(pi.hProcess, 0xDEAD);
        // TerminateProcess only starts the termination, so wait for it before asking for the exit
        // code.
        WaitForSingleObject(pi.hProcess, 10000);
    }
    GetExitCodeProcess(pi.hProcess, &r.ExitCode);
    // The pipe ends when the last writer is gone; a stray child holding it must not hang us.
    if (thread && WaitForSingleObject(thread, 10000) == WAIT_TIMEOUT) CancelSynchronousIo(thread);
    if (thread) {
        // Returns at once if the reader has finished; after a cancelled read it gives the thread
        // time to leave ReadAll before the pipe handle is closed.
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    CloseHandle(readEnd);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!scriptFile.empty()) DeleteFileW(scriptFile.c_str());

    for (char c : reader.Data)
        if (c != '\r') r.Transcript += c;
    return r;
}

// Splits at each newline, with or without one at the end: "a\n\nb\n" and "a\n\nb" both give "a",
// "" and "b". An empty transcript gives no lines.
std::vector<std::string> TBdsResult::Lines() const
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < Transcript.size()) {
        size_t end = Transcript.find('\n', start);
        if (end == std::string::npos) end = Transcript.size();
        out.push_back(Transcript.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool TBdsResult::HasLine(std::string_view line) const { return LineIndex(line) >= 0; }

int TBdsResult::LineIndex(std::string_view line) const
{
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
    return -1;
}

// A line shorter than prefix is compared whole and so cannot match. An empty prefix matches the
// first line.
int TBdsResult::LineStartingWith(std::string_view prefix) const
{
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::string_view(lines[i]).substr(0, prefix.size()) == prefix) return static_cast<int>(i);
    return -1;
}

// Counts lines, not occurrences: a line holding text twice adds one.
int TBdsResult::CountContaining(std::string_view text) const
{
    int n = 0;
    for (const std::string& l : Lines())
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

// A block runs from its head to the next line that is exactly "---", or to the end of the
// transcript. The lines "--- x", "p", "---", "--- x", "---" give {"p"} and an empty block for head
// x.
std::vector<std::vector<std::string>> TBdsResult::Blocks(std::string_view head) const
{
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> lines = Lines();
    std::string want = "--- " + std::string(head);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != want) continue;
        std::vector<std::string> block;
        size_t j = i + 1;
        while (j < lines.size() && lines[j] != "---") block.push_back(lines[j++]);
        out.push_back(block);
        // Leaves i on the closing line, which the loop's ++i then steps over.
        i = j;
    }
    return out;
}

TBdsResult RunScriptWithPlugin(const std::wstring& Script, const wchar_t* Disabled)
{
    TIdeKey key;
    key.KnownPackages = DefaultKnownPackages();
    key.Experts = {{L"Brevanto", OutDir() + L"\\Brevanto.dll"}};
    TBdsOptions options;
    // A null Disabled leaves any inherited variable as it is, whereas an empty string removes it
    // from the child's environment.
    if (Disabled) options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    options.Script = Script;
    return RunBds(key, options);
}

TProbeRun RunWithProbe(const std::wstring& Probe, const wchar_t* Disabled)
{
    TIdeKey key;
    key.KnownPackages = DefaultKnownPackages();
    // Written in this order, the plugin ahead of the probe.
    key.Experts = {{L"Brevanto", OutDir() + L"\\Brevanto.dll"}, {Probe, TestBinDir() + L"\\" + Probe + L".dll"}};
    TBdsOptions options;
    if (Disabled) options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    TProbeRun r{RunBds(key, options), {}, {}};
    auto about = r.Bds.Blocks("about: Brevanto 2010 5.71");
    // Several entries leave About empty just as none does, so a test that expects text also
    // notices duplicates.
    if (about.size() == 1) r.About = about[0];
    auto report = r.Bds.Blocks("message: " + Utf8(Probe) + " (flags 0)");
    if (report.size() == 1) r.Probe = report[0];
    return r;
}

}  // namespace testsupport
