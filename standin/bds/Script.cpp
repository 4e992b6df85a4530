#include "standin/bds/Script.h"

#include <windows.h>

#include <cwchar>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "delphi/ComponentRegistration.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "standin/bds/DebugEndScript.h"
#include "standin/bds/DebuggerWorkloads.h"
#include "standin/bds/DesignerScripts.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/ModuleScripts.h"
#include "standin/bds/PaletteScripts.h"
#include "standin/bds/CommandScripts.h"
#include "standin/bds/CompilerWorkloads.h"
#include "standin/bds/ParserScripts.h"
#include "standin/bds/LockScripts.h"
#include "standin/bds/GdiScripts.h"
#include "standin/bds/CollectionScripts.h"
#include "standin/bds/Personalities.h"
#include "standin/bds/ResourceScripts.h"
#include "standin/bds/Services.h"
#include "standin/bds/Transcript.h"

namespace bds {

// Splits at runs of white space, so no empty words come out and blank input gives an empty vector.
// There is no quoting: an argument with spaces becomes several words.
std::vector<std::wstring> Words(const std::wstring& s)
{
    std::vector<std::wstring> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && iswspace(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !iswspace(s[i])) ++i;
        // Trailing white space leaves start at the end of the text, and then there is no word to
        // add.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A whole decimal number in [0, max]; false for anything else.
bool ParseCount(const std::wstring& s, int max, int& value)
{
    // Nine digits at most keep v within a 32-bit long. Leading zeros count as digits, so
    // 0000000005 is refused. Signs and spaces fail the digit test below, and value is left
    // unchanged on every failure.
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
    // Removed entries stay in the list with a flag, so both loops have to skip them. The count
    // needs its own pass because it is printed ahead of the titles.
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
    // The word count comes first in the condition because w[0] and w[1] may not exist.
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
        // Nothing in the module has been called yet, so it can be released here, unlike after a
        // run.
        FreeLibrary(dcc);
        return false;
    }
    // Emptied before each run because the buffer is static and would otherwise still hold the
    // previous summary.
    static wchar_t summary[1024];
    summary[0] = L'\0';
    // Stays -1 if the call is cut short before it returns a code.
    int rc = -1;
    std::wstring what;
    bool ok = Guarded([&] { rc = compile(units, uses, summary, 1024); }, what);
    // Ends the text inside the buffer even if the module filled it to the last character.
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

// symbols <units> <lookups>: the compiler module's symbol look-ups (over uses lists of 30 units,
// one unit of 20,000 symbols, 20% misses) and as many directive look-ups (80% hits), with the
// checksums of their answers.
bool CmdSymbols(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int units = 0, lookups = 0;
    if (w.size() != 2 || !ParseCount(w[0], 100000, units) || !ParseCount(w[1], 100000000, lookups) || units < 2) {
        TranscriptLine("symbols: error: usage: symbols <units> <lookups> (units at least 2)");
        return false;
    }
    std::wstring path = ide.BinDir() + L"\\dcc140.dll";
    HMODULE dcc = LoadLibraryW(path.c_str());
    if (!dcc) {
        TranscriptLine(L"symbols: error: cannot load " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
        return false;
    }
    using TSymbols = uint32_t (*)(int, int, int, int, int, uint32_t);
    using TDirectives = uint32_t (*)(int, int, uint32_t);
    auto symbols = reinterpret_cast<TSymbols>(GetProcAddress(dcc, "StandInSymbolWorkload"));
    auto directives = reinterpret_cast<TDirectives>(GetProcAddress(dcc, "StandInDirectiveWorkload"));
    if (!symbols || !directives) {
        TranscriptLine("symbols: error: dcc140.dll exports no symbol workloads");
        FreeLibrary(dcc);
        return false;
    }
    uint32_t s = 0, d = 0;
    std::wstring what;
    // The compiler module stays loaded, as in the IDE: patches may have hooked it.
    if (!Guarded([&] { s = symbols(units, 20000, lookups, 30, 20, 1); d = directives(lookups, 80, 1); }, what)) {
        TranscriptLine(L"symbols: error: " + what);
        return false;
    }
    wchar_t line[160];
    std::swprintf(line, 160, L"symbols: units=%d lookups=%d checksum=%08X directives=%08X", units, lookups, s, d);
    TranscriptLine(line);
    return true;
}

// Runs Call(workload) on the compiler module's checksum workload export Export and prints
// "<Label>: <Sizes> checksum=<sum>", or "<Label>: error: ..." on failure. The module stays loaded,
// as in the IDE: patches may have hooked it.
template <class TWorkload, class TCall>
bool RunChecksumWorkload(TIde& ide, const std::wstring& Label, const char* Export, const std::wstring& Sizes, TCall Call)
{
    std::wstring path = ide.BinDir() + L"\\dcc140.dll";
    HMODULE dcc = LoadLibraryW(path.c_str());
    if (!dcc) {
        TranscriptLine(Label + L": error: cannot load " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
        return false;
    }
    auto workload = reinterpret_cast<TWorkload>(GetProcAddress(dcc, Export));
    if (!workload) {
        TranscriptLine(Label + L": error: dcc140.dll exports no " + std::wstring(Export, Export + strlen(Export)));
        FreeLibrary(dcc);
        return false;
    }
    uint32_t sum = 0;
    std::wstring what;
    if (!Guarded([&] { sum = Call(workload); }, what)) {
        TranscriptLine(Label + L": error: " + what);
        return false;
    }
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%08X", sum);
    TranscriptLine(Label + L": " + Sizes + L" checksum=" + hex);
    return true;
}

// fileindex <files> <lookups>: the compiler module's debug file-table look-ups (a table of <files>
// source files, look-ups of its names in other case, of known base names in other folders and of new
// files), printed as a checksum of the answers.
bool CmdFileIndex(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int files = 0, lookups = 0;
    if (w.size() != 2 || !ParseCount(w[0], 1000000, files) || !ParseCount(w[1], 100000000, lookups) || files < 1) {
        TranscriptLine("fileindex: error: usage: fileindex <files> <lookups> (files at least 1)");
        return false;
    }
    using TWorkload = uint32_t (*)(int, int, uint32_t);
    return RunChecksumWorkload<TWorkload>(
        ide, L"fileindex", "StandInFileIndexWorkload",
        L"files=" + std::to_wstring(files) + L" lookups=" + std::to_wstring(lookups),
        [&](TWorkload workload) { return workload(files, lookups, 1); });
}

// owners <units> <lookups> <imports>: the compiler module's owner look-ups and symbol imports over
// <units> units in pools of their own (4 blocks each, some released and made again), printed as a
// checksum of the answers.
bool CmdOwners(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int units = 0, lookups = 0, imports = 0;
    if (w.size() != 3 || !ParseCount(w[0], 100000, units) || !ParseCount(w[1], 100000000, lookups) ||
        !ParseCount(w[2], 100000000, imports) || units < 1) {
        TranscriptLine("owners: error: usage: owners <units> <lookups> <imports> (units at least 1)");
        return false;
    }
    using TWorkload = uint32_t (*)(int, int, int, uint32_t);
    return RunChecksumWorkload<TWorkload>(
        ide, L"owners", "StandInOwnersWorkload",
        L"units=" + std::to_wstring(units) + L" lookups=" + std::to_wstring(lookups) + L" imports=" + std::to_wstring(imports),
        [&](TWorkload workload) { return workload(units, lookups, imports, 1); });
}

// packages <packages> <units> <lookups>: the compiler module's package look-ups (a list of
// <packages> packages of <units> units each, <lookups> contains look-ups and a fifth as many by
// name, with packages appended, flagged, removed, a clear and a reload), printed as a checksum.
bool CmdPackages(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int packages = 0, units = 0, lookups = 0;
    if (w.size() != 3 || !ParseCount(w[0], 5000, packages) || !ParseCount(w[1], 1000, units) ||
        !ParseCount(w[2], 10000000, lookups) || packages < 1 || units < 1) {
        TranscriptLine("packages: error: usage: packages <packages> <units> <lookups> (packages and units at least 1)");
        return false;
    }
    using TWorkload = uint32_t (*)(int, int, int, int, uint32_t);
    return RunChecksumWorkload<TWorkload>(
        ide, L"packages", "StandInPackageWorkload",
        L"packages=" + std::to_wstring(packages) + L" units=" + std::to_wstring(units) + L" lookups=" + std::to_wstring(lookups),
        [&](TWorkload workload) { return workload(packages, units, lookups, lookups / 5, 1); });
}

// lookup <unit>: what error insight does with a unit: CompilerGetUnit, then
// SetKibitzedSinceCompiled(True) of delphicoreide140.bpl. Prints whether the unit is loaded and
// whether the marking reached the IDE routine.
bool CmdLookup(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    if (w.size() != 1) {
        TranscriptLine("lookup: error: usage: lookup <unit>");
        return false;
    }
    HMODULE dcc = LoadLibraryW((ide.BinDir() + L"\\dcc140.dll").c_str());
    HMODULE core = LoadLibraryW((ide.BinDir() + L"\\delphicoreide140.bpl").c_str());
    using TGetUnit = void*(__stdcall*)(int, int, int, const char*);
    using TMark = void(HOST_REGISTER*)(uint32_t);
    using TCount = LONG (*)();
    auto getUnit = dcc ? reinterpret_cast<TGetUnit>(GetProcAddress(dcc, "CompilerGetUnit")) : nullptr;
    auto mark = core ? reinterpret_cast<TMark>(GetProcAddress(core, "SetKibitzedSinceCompiled")) : nullptr;
    auto marks = core ? reinterpret_cast<TCount>(GetProcAddress(core, "StandInSetKibitzedSinceCompiledCalls")) : nullptr;
    if (!getUnit || !mark || !marks) {
        TranscriptLine("lookup: error: dcc140.dll or delphicoreide140.bpl is missing or lacks its exports");
        return false;
    }
    std::string name(w[0].begin(), w[0].end());
    void* unit = nullptr;
    LONG before = 0, after = 0;
    std::wstring what;
    // Both modules stay loaded, as in the IDE: patches may have hooked them.
    if (!Guarded([&] { before = marks(); unit = getUnit(0, 0, 0, name.c_str()); mark(1); after = marks(); }, what)) {
        TranscriptLine(L"lookup: error: " + what);
        return false;
    }
    TranscriptLine(L"lookup: " + w[0] + (unit ? L" loaded" : L" not loaded") + (after > before ? L", marked" : L", not marked"));
    return true;
}

// The compiler module's log of what its compilations reported, as counts by kind ("E0=249 E1=1 W=2
// G=1 F=0 end=250:1"): errors by kind, warnings, units with code, main units finalized, the end.
std::wstring CompileLogSummary(HMODULE Dcc)
{
    using TLog = const char* (*)();
    auto take = reinterpret_cast<TLog>(GetProcAddress(Dcc, "StandInTakeCompileLog"));
    if (!take) return L"(no log)";
    std::vector<std::pair<std::string, int>> counts;
    std::string end = "-";
    const std::string log = take();
    size_t at = 0;
    while (at < log.size()) {
        size_t next = log.find(' ', at);
        if (next == std::string::npos) next = log.size();
        const std::string t = log.substr(at, next - at);
        at = next + 1;
        if (t.empty()) continue;
        if (t.rfind("end", 0) == 0) {
            end = t.substr(3);
            continue;
        }
        const std::string key = t[0] == 'E' ? t.substr(0, t.find(':')) : t.substr(0, 1);
        bool found = false;
        for (auto& c : counts)
            if (c.first == key) found = ++c.second;
        if (!found) counts.emplace_back(key, 1);
    }
    std::string r;
    for (const auto& c : counts) r += c.first + "=" + std::to_string(c.second) + " ";
    r += "end=" + end;
    return std::wstring(r.begin(), r.end());
}

HMODULE CompilerModule(TIde& ide) { return LoadLibraryW((ide.BinDir() + L"\\dcc140.dll").c_str()); }

// source <unit> <errors> <warnings> [main]: the unit's source as the stand-in compiler will compile
// it (errors and warnings it reports; main: the project's main unit).
bool CmdSource(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int errors = 0, warnings = 0;
    if ((w.size() != 3 && !(w.size() == 4 && w[3] == L"main")) || !ParseCount(w[1], 100000, errors) ||
        !ParseCount(w[2], 100000, warnings)) {
        TranscriptLine("source: error: usage: source <unit> <errors> <warnings> [main]");
        return false;
    }
    HMODULE dcc = CompilerModule(ide);
    using TSet = void (*)(const char*, int, int, int);
    auto set = dcc ? reinterpret_cast<TSet>(GetProcAddress(dcc, "StandInSetUnitSource")) : nullptr;
    if (!set) {
        TranscriptLine("source: error: dcc140.dll is missing or lacks StandInSetUnitSource");
        return false;
    }
    const std::string unit(w[0].begin(), w[0].end());
    set(unit.c_str(), errors, warnings, w.size() == 4);
    return true;
}

// build: the compiler's CompilerCompileCmdLine over the project's sources; prints the log counts.
bool CmdBuild(TIde& ide, const std::wstring&)
{
    HMODULE dcc = CompilerModule(ide);
    using TBuild = int (*)();
    auto build = dcc ? reinterpret_cast<TBuild>(GetProcAddress(dcc, "CompilerCompileCmdLine")) : nullptr;
    if (!build) {
        TranscriptLine("build: error: dcc140.dll is missing or lacks CompilerCompileCmdLine");
        return false;
    }
    std::wstring what;
    if (!Guarded([&] { build(); }, what)) {
        TranscriptLine(L"build: error: " + what);
        return false;
    }
    TranscriptLine(L"build: " + CompileLogSummary(dcc));
    return true;
}

using TKibitz = int(__stdcall*)(int, int, int, const char* const*, int, int, const char*);
struct TKibitzJob {
    TKibitz Kibitz;
    const char* const* Units;
    bool Ok;
    std::wstring What;
};

// The IDE's background parser: one thread for the process, which runs one job at a time and waits
// for the next (it ends with the process).
bool RunOnParserThread(TKibitzJob& Job)
{
    static HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    static HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    static TKibitzJob* current = nullptr;
    struct TRun {
        static DWORD WINAPI Thread(void*)
        {
            for (;;) {
                WaitForSingleObject(go, INFINITE);
                TKibitzJob* j = current;
                j->Ok = Guarded([&] { j->Kibitz(0, 0, 0, j->Units, 0, 0, "Project1"); }, j->What);
                SetEvent(done);
            }
        }
    };
    static HANDLE thread = go && done ? CreateThread(nullptr, 0, &TRun::Thread, nullptr, 0, nullptr) : nullptr;
    if (!thread) return false;
    current = &Job;
    SetEvent(go);
    WaitForSingleObject(done, INFINITE);
    return true;
}

// kibitz <unit>[,<unit>...]: a code-insight compilation of those units (KibitzCompiler) on the
// background parser thread, as the IDE runs it; prints the log counts.
bool CmdKibitz(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    HMODULE dcc = CompilerModule(ide);
    auto kibitz = dcc ? reinterpret_cast<TKibitz>(GetProcAddress(dcc, "KibitzCompiler")) : nullptr;
    if (w.size() != 1 || !kibitz) {
        TranscriptLine(kibitz ? "kibitz: error: usage: kibitz <unit>[,<unit>...]" : "kibitz: error: dcc140.dll lacks KibitzCompiler");
        return false;
    }
    std::vector<std::string> names;
    std::string all(w[0].begin(), w[0].end());
    for (size_t at = 0; at <= all.size();) {
        size_t comma = all.find(',', at);
        if (comma == std::string::npos) comma = all.size();
        if (comma > at) names.push_back(all.substr(at, comma - at));
        at = comma + 1;
    }
    std::vector<const char*> units;
    for (const std::string& n : names) units.push_back(n.c_str());
    units.push_back(nullptr);
    TKibitzJob job{kibitz, units.data(), false, L""};
    if (!RunOnParserThread(job)) {
        TranscriptLine("kibitz: error: no thread");
        return false;
    }
    if (!job.Ok) {
        TranscriptLine(L"kibitz: error: " + job.What);
        return false;
    }
    TranscriptLine(L"kibitz: " + CompileLogSummary(dcc));
    return true;
}

// The standard reflected CRC-32, one bit at a time with no table. The register starts as all ones
// and is inverted at the end: no input gives 0, and the nine characters 123456789 give CBF43926.
uint32_t Crc32(const uint8_t* P, size_t N)
{
    uint32_t C = 0xFFFFFFFFu;
    for (size_t I = 0; I < N; ++I) {
        C ^= P[I];
        // 0u - (C & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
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
    // rtl140.bpl has to be loaded already; GetModuleHandleW does not load it. A missing module
    // leaves both pointers null and ends in the same error as a missing export.
    HMODULE rtl = GetModuleHandleW(L"rtl140.bpl");
    auto generate = rtl ? reinterpret_cast<void* (*)(int, int, int)>(GetProcAddress(rtl, "StandInGenerateForm")) : nullptr;
    const void* convert = rtl ? reinterpret_cast<const void*>(
                                    GetProcAddress(rtl, "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1"))
                              : nullptr;
    if (!generate || !convert) {
        TranscriptLine("dfm: error: rtl140.bpl exports no form generator or ObjectTextToBinary");
        return false;
    }
    // The generated stream is owned by this command from here on and is freed below with the
    // output stream.
    void* input = generate(kilobytes, seed, 1);
    void* output = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    std::wstring what;
    bool ok = Guarded([&] { HostCall<void(void*, void*)>(convert, input, output); }, what);
    const auto* in = static_cast<const TMemoryStreamRec*>(input);
    const auto* out = static_cast<const TMemoryStreamRec*>(output);
    char line[128];
    // The sizes and the checksum are read from the stream objects, so the line must be built
    // before they are freed. After a failed conversion it is built as well but not printed.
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
    // Zero classes are refused, so the high bound passed below is never negative.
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
    // The class references are all null; only their number varies with the argument.
    std::vector<void*> list(static_cast<size_t>(count), nullptr);
    std::wstring what;
    // A Delphi open array is passed as a pointer and its highest index, not its length: for 3
    // classes the last argument is 2.
    if (!Guarded([&] { reg(L"Samples", list.data(), count - 1); }, what)) {
        TranscriptLine(L"register: error: " + what);
        return false;
    }
    // The counters are printed as they stand after the call, not as a difference from before it.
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
    // Drops what earlier runs left behind, so that this one counts as a first run even when the
    // script repeats the command.
    forget();
    // The method gets a four-element array; the two slots the command does not use are 0.
    const int argv[4] = {a, b, 0, 0};
    int result = 0;
    const int status = run(method, argv, &result);
    std::wstring head = L"ilrun: method " + w[0] + L" (" + w[1] + L", " + w[2] + L")";
    // A status other than 0 is printed in place of the result and does not stop the script. For
    // "ilrun 3 4 5" the line begins "ilrun: method 3 (4, 5)".
    TranscriptLine(status == 0 ? head + L" = " + std::to_wstring(result) : head + L": status " + std::to_wstring(status));
    return true;
}

// xmlserializer <type> <variant> [error|pipes]: the framework's serializer compile for <type>
// through the managed assembly, with the stand-in tree's csc.exe, in %TEMP%\BrevantoXmlSerializer.
bool CmdXmlSerializer(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int variant = 0, flags = 0;
    // The type name may hold letters, digits and underscores, up to 64 characters. With fewer than
    // two words typeOk is false, which also keeps w[1] from being read in the usage check.
    bool typeOk = w.size() >= 2 && w.size() <= 3 && !w[0].empty() && w[0].size() <= 64;
    for (size_t i = 0; typeOk && i < w[0].size(); ++i) typeOk = iswalnum(w[0][i]) || w[0][i] == L'_';
    // No third word leaves flags at 0. An unknown one gives -1, which the next test turns into the
    // usage error.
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
    // A result of MAX_PATH or more is the size that would have been needed, and temp then holds no
    // usable path.
    if (n == 0 || n >= MAX_PATH) {
        TranscriptLine("xmlserializer: error: no temporary folder");
        return false;
    }
    // GetTempPathW returns a path ending in a backslash, so the folder name is appended directly.
    std::wstring work = std::wstring(temp) + L"BrevantoXmlSerializer";
    // The result is not checked because the folder normally exists after the first run.
    CreateDirectoryW(work.c_str(), nullptr);
    std::wstring bin = ide.BinDir();
    // The framework folder is a sibling of the program folder: with a BinDir of C:\Ide\Bin the
    // part kept is C:\Ide.
    std::wstring framework = bin.substr(0, bin.find_last_of(L'\\')) + L"\\Microsoft.NET\\Framework\\v2.0.50727";
    uint32_t hash = 0;
    int code = compile(framework.c_str(), work.c_str(), w[0].c_str(), variant, 0, flags, &hash);
    wchar_t hex[16];
    // Padded to eight digits, so 0x1A is printed as 0000001A.
    swprintf(hex, 16, L"%08X", hash);
    // The compiler's exit code is part of the output, and the command succeeds whatever the code
    // is.
    TranscriptLine(L"xmlserializer: " + w[0] + L" exit " + std::to_wstring(code) + L", output " + hex);
    return true;
}

// filechecks: the compiler module's file-check workload (file names, map and resource files, age
// checks, file tests) in a fresh folder under the temporary directory; prints its checksum. The IDE's
// file-system callbacks (coreide140.bpl) are put into the compiler first, as the IDE does.
// Runs the compiler module's workload export Export(folder, summary, size) in a fresh temporary
// folder, with the IDE's file callbacks installed; "<Label>: <summary>" or "<Label>: error: ...".
bool RunDccWorkload(TIde& ide, const char* Export, const std::wstring& Label)
{
    std::wstring path = ide.BinDir() + L"\\dcc140.dll";
    HMODULE dcc = LoadLibraryW(path.c_str());
    if (!dcc) {
        TranscriptLine(Label + L": error: cannot load " + path);
        return false;
    }
    using TWorkload = int(__stdcall*)(const wchar_t*, wchar_t*, int);
    auto workload = reinterpret_cast<TWorkload>(GetProcAddress(dcc, Export));
    if (!workload) {
        TranscriptLine(Label + L": error: dcc140.dll exports no " + std::wstring(Export, Export + strlen(Export)));
        return false;
    }
    if (HMODULE core = GetModuleHandleW((ide.BinDir() + L"\\coreide140.bpl").c_str())) {
        using TInstall = int (*)(HMODULE);
        if (auto install = reinterpret_cast<TInstall>(GetProcAddress(core, "StandInInstallFileCallbacks"))) install(dcc);
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"bds-" + Label + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    static wchar_t summary[512];
    summary[0] = L'\0';
    int rc = -1;
    std::wstring what;
    bool ok = Guarded([&] { rc = workload(dir.c_str(), summary, 512); }, what);
    RemoveDirectoryW(dir.c_str());
    summary[511] = L'\0';
    if (!ok || rc != 0) {
        TranscriptLine(Label + L": error: " + (ok ? std::to_wstring(rc) : what));
        return false;
    }
    TranscriptLine(Label + L": " + std::wstring(summary));
    return true;
}

bool CmdFileChecks(TIde& ide, const std::wstring&) { return RunDccWorkload(ide, "StandInFileChecksWorkload", L"filechecks"); }

// The file searches of three builds over a tree of search directories (the directory cache's workload).
bool CmdFileSearch(TIde& ide, const std::wstring&) { return RunDccWorkload(ide, "StandInFileSearchWorkload", L"filesearch"); }
// inspectorhelp <keyword>: F1 in the object inspector: "help: <topic>", or "help: none" when the
// personality has no inspector help trait.
bool CmdInspectorHelp(TIde&, const std::wstring& args)
{
    const std::wstring Topic = InspectorHelp(args);
    TranscriptLine(L"help: " + (Topic.empty() ? std::wstring(L"none") : Topic));
    return true;
}

// Run receives the rest of the line without the blanks around it, and returns false to stop the
// script after writing its own error line.
struct TCommand {
    const wchar_t* Name;
    bool (*Run)(TIde&, const std::wstring& args);
};

const TCommand kCommands[] = {
    {L"echo", CmdEcho},
    {L"about", CmdAbout},
    {L"compile", CmdCompile},
    {L"symbols", CmdSymbols},
    {L"fileindex", CmdFileIndex},
    {L"owners", CmdOwners},
    {L"packages", CmdPackages},
    {L"lookup", CmdLookup},
    {L"source", CmdSource},
    {L"build", CmdBuild},
    {L"kibitz", CmdKibitz},
    {L"open", CmdOpen},
    {L"edit", CmdEdit},
    {L"rename", CmdRename},
    {L"close", CmdClose},
    {L"project-switch", CmdProjectSwitch},
    {L"versions", CmdVersions},
    {L"filechecks", CmdFileChecks},
    {L"filesearch", CmdFileSearch},
    {L"dfm", CmdDfm},
    {L"register", CmdRegister},
    {L"ilrun", CmdIlRun},
    {L"xmlserializer", CmdXmlSerializer},
    {L"debugger", CmdDebugger},
    {L"helpinsight", CmdHelpInsight},
    {L"gotodecl", CmdGotoDecl},
    {L"closemodule", CmdCloseModule},
    {L"addico", CmdAddIco},
    {L"palette", CmdPalette},
    {L"filltabs", CmdFillTabs},
    {L"packagecache", CmdPackageCache},
    {L"gdi", CmdGdi},
    {L"collections", CmdCollections},
    {L"inspectorhelp", CmdInspectorHelp},
    {L"completion", CmdCompletion},
    {L"methodexists", CmdMethodExists},
    {L"rootstream", CmdRootStream},
    {L"searchfiles", CmdSearchFiles},
    {L"swapview", CmdSwapView},
    {L"refactorkey", CmdRefactorKey},
    {L"link", CmdLink},
    {L"cppcompile", CmdCppCompile},
    {L"lockdir", CmdLockDir},
    {L"parserlock", CmdParserLock},
    {L"debug-end", CmdDebugEnd},
};

}  // namespace

// Returns true when every line ran. At the first unknown or failing command it stops; what earlier
// lines did stays done.
bool RunScript(TIde& ide, const std::wstring& text)
{
    size_t pos = 0;
    int lineNo = 0;
    // pos ends up one past the text after the last line, which ends the loop. Text that ends in a
    // newline gives one more, empty line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so error messages give the line's
        // position in the script text.
        ++lineNo;
        // Also removes the carriage return left over from CRLF line ends, which would otherwise
        // become part of the last argument.
        while (!line.empty() && (line.back() == L'\r' || line.back() == L' ' || line.back() == L'\t'))
            line.pop_back();
        size_t first = line.find_first_not_of(L" \t");
        // A # starts a comment only as the first visible character; later in a line it belongs to
        // the arguments.
        if (first == std::wstring::npos || line[first] == L'#') continue;
        line = line.substr(first);
        size_t space = line.find_first_of(L" \t");
        // When the line is a bare command, space is npos and substr takes the whole line.
        std::wstring name = line.substr(0, space);
        std::wstring args;
        if (space != std::wstring::npos) {
            // Only the blanks between name and arguments are dropped; spacing inside the arguments
            // reaches the command as written.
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
