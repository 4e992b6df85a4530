// The compiler modules' build workloads (CompilerWorkloads.h). Every step calls the modules' own
// routines through their exports, whatever serves them now (the host's code or a patch), and
// prints what they answered as counts and checksums, so a run with patches and one without can be
// compared line by line. The modules are taken from bds.exe's folder by full path and stay loaded,
// as in the IDE.
#include "standin/bds/CompilerWorkloads.h"

#include "delphi/DccUnitRead.h"
#include "delphi/HostCall.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/Script.h"
#include "standin/bds/Transcript.h"
#include "standin/kit/Checksum.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bds {
namespace {

std::string Hex(uint32_t V)
{
    char s[12];
    std::snprintf(s, sizeof s, "%08X", V);
    return s;
}

HMODULE LoadFromBin(TIde& ide, const wchar_t* File) { return LoadLibraryW((ide.BinDir() + L"\\" + File).c_str()); }

template <typename F>
bool Resolve(HMODULE M, const char* Name, F& Proc)
{
    Proc = M ? reinterpret_cast<F>(GetProcAddress(M, Name)) : nullptr;
    return Proc != nullptr;
}

// ---- link ---------------------------------------------------------------------------------------------

using TLenProc = int32_t(HOST_REGISTER*)(const char*, int32_t);
using TStartProc = char*(HOST_REGISTER*)(char*);
using TCopyProc = char*(HOST_REGISTER*)(const char*, char*);
using TReadNameProc = void(HOST_REGISTER*)(TDccUnitReader*, char*);
using TWarnProc = void(HOST_REGISTER*)(const void*);

// The compiler's and the resource linker's routines the link drives.
struct TLinker {
    TLenProc ExtensionPosition, PathLength;
    TStartProc ExtensionStart;
    TCopyProc PathCopy;
    TReadNameProc ReadName;
    TWarnProc Warn47, Warn46;
    void (*SetWarningSwitch)(int, int);
    void (*SetWarningState)(int, int, int);
    const char* (*TakeLog)();
    const char* (*TakeReported)();
    int (*LinkGenerics)(const char* const*, int, int*);
    const char* (*LinkOutput)(const char*, int32_t);
    const char* (*WriteMap)(const uint32_t*, int32_t, int);
    int32_t(HOST_REGISTER* LinkResources)(int32_t);
    int32_t (*LinkerError)();
    void (*ResetLinkerError)();
    uint32_t (*ResourceEntryLimit)();

    bool Load(HMODULE Dcc, HMODULE Rlink)
    {
        return Resolve(Dcc, "StandInExtensionPosition", ExtensionPosition) && Resolve(Dcc, "StandInPathLength", PathLength) &&
               Resolve(Dcc, "StandInExtensionStart", ExtensionStart) && Resolve(Dcc, "StandInPathCopy", PathCopy) &&
               Resolve(Dcc, "StandInReadName", ReadName) && Resolve(Dcc, "StandInWarn47", Warn47) &&
               Resolve(Dcc, "StandInWarn46", Warn46) && Resolve(Dcc, "StandInSetWarningSwitch", SetWarningSwitch) &&
               Resolve(Dcc, "StandInSetWarningState", SetWarningState) && Resolve(Dcc, "StandInTakeCompileLog", TakeLog) &&
               Resolve(Dcc, "StandInTakeReportedWarnings", TakeReported) && Resolve(Dcc, "StandInLinkGenerics", LinkGenerics) &&
               Resolve(Dcc, "StandInLinkOutput", LinkOutput) && Resolve(Dcc, "StandInWriteMap", WriteMap) &&
               Resolve(Rlink, "StandInLinkResources", LinkResources) && Resolve(Rlink, "StandInLinkerError", LinkerError) &&
               Resolve(Rlink, "StandInResetLinkerError", ResetLinkerError) &&
               Resolve(Rlink, "StandInResourceEntryLimit", ResourceEntryLimit);
    }
};

// The unit's source file, in one of the shapes a project names them (drive, "/" and "\", a "." in a
// folder's name, no extension).
std::string SourceFileName(int Unit)
{
    const std::string u = "Unit" + std::to_string(Unit);
    switch (Unit % 5) {
    case 0: return "C:\\Projects\\App.v2\\src\\" + u + ".pas";
    case 1: return "lib/win32/" + u + ".dcu";
    case 2: return u;
    case 3: return "D:" + u + ".inc";
    default: return "..\\shared.dir\\" + u;
    }
}

// The file-name routines' answers for every unit's file: extension position, path length, extension
// start, the path copied into another buffer and in place.
uint32_t FileNames(const TLinker& L, int Units)
{
    TChecksum sum;
    for (int i = 0; i < Units; ++i) {
        const std::string name = SourceFileName(i);
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back(0);
        std::vector<char> copy(name.size() + 8, '#');
        sum.Add(static_cast<uint32_t>(L.ExtensionPosition(buf.data(), int32_t(name.size()))));
        sum.Add(static_cast<uint32_t>(L.PathLength(buf.data(), int32_t(name.size()))));
        sum.Add(static_cast<uint32_t>(L.ExtensionStart(buf.data()) - buf.data()));
        sum.Add(static_cast<uint32_t>(L.PathCopy(buf.data(), copy.data()) - copy.data()));
        sum.Add(std::string(copy.data()));
        sum.Add(static_cast<uint32_t>(L.PathCopy(buf.data(), buf.data()) - buf.data()));
        sum.Add(std::string(buf.data()));
    }
    return sum.Value;
}

// A name as a unit file holds it: a length byte, or 255 and a 32-bit length; then its bytes.
void PutName(std::vector<uint8_t>& File, const std::string& Name, bool Long)
{
    const uint32_t n = static_cast<uint32_t>(Name.size());
    if (Long) {
        File.push_back(kDccLongNameLength);
        File.insert(File.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
    } else {
        File.push_back(static_cast<uint8_t>(n));
    }
    File.insert(File.end(), Name.begin(), Name.end());
}

// The names of every unit's unit file read with ReadName: the names and the reader's position after
// each; Names counts them, InStep whether each file was read to its end exactly.
uint32_t UnitNames(const TLinker& L, int Units, int& Names, bool& InStep)
{
    TChecksum sum;
    Names = 0;
    InStep = true;
    for (int i = 0; i < Units; ++i) {
        std::vector<uint8_t> file;
        int count = 0;
        auto put = [&](const std::string& N, bool Long) { PutName(file, N, Long), ++count; };
        put("System", false);
        put("Unit" + std::to_string(i), false);
        put(std::string(size_t(i % 9), char('a' + i % 26)), false);  // 0 to 8 bytes
        put("Generics.Collections", true);
        if (i % 16 == 0) {
            put(std::string(254, 'S'), false);
            put(std::string(255, 'L'), true);
        }
        TDccUnitReader reader{file.data(), file.data() + file.size()};
        char room[kDccNameRoom];
        for (int k = 0; k < count; ++k) {
            std::memset(room, 0x7E, sizeof room);
            L.ReadName(&reader, room);
            sum.Add(std::string(room, strnlen(room, sizeof room)));
            sum.Add(static_cast<uint32_t>(reader.Position - file.data()));
        }
        InStep = InStep && reader.Position == reader.End;
        Names += count;
    }
    return sum.Value;
}

// A symbol record as the warning about it reads it: +4 its kind byte, then its name.
struct TWarnSymbol {
    uint32_t Header;
    char KindAndName[28];
};

// Every unit's warnings 47 (a message text, twice for every fifth unit) and 46 (a message symbol and
// a named one) under the unit's options, switches and errors, as a build reports them: how many of
// each showed and a checksum of the texts of those that showed.
uint32_t Warnings(const TLinker& L, int Units, int& Shown47, int& Shown46)
{
    TChecksum sum;
    Shown47 = Shown46 = 0;
    const TWarnSymbol message = {0, "\x01"};
    TWarnSymbol named = {0, ""};
    auto warn = [&](TWarnProc Proc, const void* Arg, const char* Tag, int& Shown) {
        L.TakeLog();
        L.TakeReported();
        Proc(Arg);
        const std::string log = L.TakeLog(), reported = L.TakeReported();
        if (log.find(Tag) == std::string::npos) return;
        ++Shown;
        sum.Add(reported);
    };
    L.TakeLog();
    for (int i = 0; i < Units; ++i) {
        L.SetWarningSwitch(47, i % 3 != 0);
        L.SetWarningSwitch(46, i % 4 != 1);
        L.SetWarningState(i % 13 == 7 ? 0 : 0x40, i % 11 == 5 ? 1 : 0, 1);
        std::snprintf(named.KindAndName, sizeof named.KindAndName, "TUnit%d", i);
        const void* id = reinterpret_cast<const void*>(static_cast<uintptr_t>(100 + i % 7));
        for (int k = i % 5 == 0 ? 2 : 1; k > 0; --k) warn(L.Warn47, id, "W47 ", Shown47);
        warn(L.Warn46, &message, "W46 ", Shown46);
        warn(L.Warn46, &named, "W46 ", Shown46);
    }
    L.SetWarningState(0x40, 0, 1);
    L.SetWarningSwitch(47, 1);
    L.SetWarningSwitch(46, 1);
    L.TakeReported();
    return sum.Value;
}

// The generic instances the units use: one of their own, one all share, one shared by ten units, and
// every seventh unit the shared one spelt in other case.
std::vector<std::string> GenericNames(int Units)
{
    std::vector<std::string> names;
    for (int i = 0; i < Units; ++i) {
        names.push_back("TList<Unit" + std::to_string(i) + ".TItem>.Add");
        names.push_back("TList<System.Integer>.Add");
        names.push_back("TDictionary<System.string,Unit" + std::to_string(i / 10 * 10) + ".TKey>.TryGetValue");
        if (i % 7 == 3) names.push_back("tlist<system.integer>.add");
    }
    return names;
}

// The image: 256 bytes a unit, no zero byte.
std::string Image(int Units)
{
    std::string image;
    for (int i = 0; i < Units; ++i) {
        std::string part = "Unit" + std::to_string(i) + ":";
        for (size_t k = part.size(); k < 256; ++k) part += static_cast<char>('a' + (i * 31 + k * 7) % 26);
        image += part;
    }
    return image;
}

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < Text.size()) {
        size_t end = Text.find('\n', at);
        if (end == std::string::npos) end = Text.size();
        if (end > at) lines.push_back(Text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// What the link prints; the modules' answers as they came.
struct TLinkRun {
    uint32_t FileNames = 0, UnitNames = 0, WarningTexts = 0, Matches = 0, ImageSum = 0, MapRest = 0;
    int Names = 0, Shown47 = 0, Shown46 = 0, Found = 0;
    bool InStep = false, Intact = false;
    std::vector<std::string> Map;
    int32_t Resources = 0, LinkerError = 0;
    uint32_t ResourceLimit = 0;
};

void RunLink(const TLinker& L, int Units, int Resources, const std::vector<const char*>& Generics, std::vector<int>& Match,
             const std::string& Image, const std::vector<uint32_t>& Symbols, TLinkRun& R)
{
    R.FileNames = FileNames(L, Units);
    R.UnitNames = UnitNames(L, Units, R.Names, R.InStep);
    R.WarningTexts = Warnings(L, Units, R.Shown47, R.Shown46);
    R.Found = L.LinkGenerics(Generics.data(), int(Generics.size()), Match.data());
    TChecksum matches;
    for (int m : Match) matches.Add(static_cast<uint32_t>(m));
    R.Matches = matches.Value;
    const std::string written = L.LinkOutput(Image.data(), int32_t(Image.size()));
    R.Intact = written == Image;
    TChecksum image;
    image.Add(written);
    R.ImageSum = image.Value;
    R.Map = SplitLines(L.WriteMap(Symbols.data(), int32_t(Symbols.size() / 3), 1));
    TChecksum rest;
    for (size_t k = 3; k < R.Map.size(); ++k) rest.Add(R.Map[k]);
    R.MapRest = rest.Value;
    L.ResetLinkerError();
    R.Resources = L.LinkResources(Resources);
    R.LinkerError = L.LinkerError();
    R.ResourceLimit = L.ResourceEntryLimit();
}

}  // namespace

bool CmdLink(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    int units = 0, resources = 0;
    if (w.size() != 2 || !ParseCount(w[0], 1000, units) || !ParseCount(w[1], 1000000, resources) || units == 0) {
        TranscriptLine("link: error: usage: link <units> <resources> (1 to 1000 units)");
        return false;
    }
    TLinker L{};
    if (!L.Load(LoadFromBin(ide, L"dcc140.dll"), LoadFromBin(ide, L"rlink32.dll"))) {
        TranscriptLine("link: error: dcc140.dll or rlink32.dll is missing or lacks its linker exports");
        return false;
    }
    // Everything the modules are handed is made before they run (a fault in them runs no destructor).
    const std::vector<std::string> generics = GenericNames(units);
    std::vector<const char*> genericNames;
    for (const std::string& g : generics) genericNames.push_back(g.c_str());
    std::vector<int> match(generics.size());
    const std::string image = Image(units);
    std::vector<uint32_t> symbols;
    for (int i = 0; i < units; ++i) symbols.insert(symbols.end(), {uint32_t(i + 1), uint32_t(i % 3 + 1), uint32_t(i) * 256});
    TLinkRun r;
    std::wstring what;
    if (!Guarded([&] { RunLink(L, units, resources, genericNames, match, image, symbols, r); }, what)) {
        TranscriptLine(L"link: error: " + what);
        return false;
    }
    TranscriptLine("link: compile " + std::to_string(units) + " units, file names " + Hex(r.FileNames) + ", unit names " +
                   std::to_string(r.Names) + " " + Hex(r.UnitNames) + (r.InStep ? " in step" : " out of step") +
                   ", warnings shown 47=" + std::to_string(r.Shown47) + " 46=" + std::to_string(r.Shown46) + " texts " +
                   Hex(r.WarningTexts));
    TranscriptLine("link: generics " + std::to_string(generics.size()) + " symbols, " + std::to_string(r.Found) +
                   " found, matches " + Hex(r.Matches));
    TranscriptLine("link: image " + std::to_string(image.size()) + " bytes " + Hex(r.ImageSum) + (r.Intact ? " intact" : " damaged"));
    for (size_t k = 0; k < 3 && k < r.Map.size(); ++k)
        TranscriptLine((k == 0 ? std::string("link: map header: ") : "link: map line " + std::to_string(k) + ": ") + r.Map[k]);
    TranscriptLine("link: map " + std::to_string(r.Map.size()) + " lines, after line 2 " + Hex(r.MapRest));
    const std::string limit = ", limit " + std::to_string(r.ResourceLimit);
    TranscriptLine(r.Resources == resources ? "link: resources " + std::to_string(resources) + " linked" + limit
                                            : "link: resources " + std::to_string(resources) + ": linker error " +
                                                  std::to_string(r.LinkerError) + limit);
    return true;
}

// ---- cppcompile -----------------------------------------------------------------------------------------

namespace {

using TStricmp = int(__cdecl*)(const char*, const char*);
using TLowerSuffix = int(__cdecl*)(const uint8_t*, int, uint8_t*);

// The identifiers of one generated C++ source: mixed case, digits, "_" and the characters between
// "Z" and "a", bytes of the upper half.
std::vector<std::string> Identifiers(int File)
{
    const std::string f = std::to_string(File);
    return {"Main" + f,      "MAIN_" + f,     "_start" + f,   "std_abs" + f, "Value" + f,     "value_" + f,
            "Z" + f,         "a[" + f,        "x`" + f,       "a^b" + f,     "a\\b" + f,      "a]b" + f,
            "\xC4rger" + f,  "\xE4rger" + f,  "count9" + f,   "Count_9" + f, "[index]" + f,   "__" + f};
}

std::string Source(int File)
{
    std::string text = "// source " + std::to_string(File) + "\n";
    for (const std::string& id : Identifiers(File))
        text += "long " + id + " = " + std::to_string(File * 7 + 10) + "L + 20l + 0x3UL + 7lu; // \xC4\xE4 [`_]\n";
    return text;
}

// Asymmetric ASCII upper case: the look-up key for a name, in other case.
std::string Upper(std::string S)
{
    for (char& c : S)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return S;
}

struct TCppRun {
    int Compiled = 0, Cancelled = -1, Found = 0, Missing = 0, Suffixes = 0, Steps = 0, Identifiers = 0;
    uint32_t Order = 0, Lower = 0;
};

struct TCppCompiler {
    TStricmp Stricmp;
    TLowerSuffix LowerSuffix;
    int32_t (*Progress)();
    void (*SetCanceled)(uint32_t);
};

void RunCppCompile(const TCppCompiler& C, const std::vector<std::string>& Sources, std::vector<std::string>& Table,
                   std::vector<uint8_t>& Lowered, TCppRun& R)
{
    TChecksum lower;
    const int files = int(Sources.size());
    for (int f = 0; f < files; ++f) {
        if (files > 1 && f == files - 1) C.SetCanceled(1);  // the user cancels during the last file
        ++R.Steps;
        const int32_t go = C.Progress();
        C.SetCanceled(0);
        if (go < 0) {
            R.Cancelled = f;
            break;
        }
        const std::string& text = Sources[size_t(f)];
        R.Suffixes += C.LowerSuffix(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), Lowered.data());
        lower.Add(Lowered.data(), text.size());
        for (const std::string& id : Identifiers(f)) Table.push_back(id);
        ++R.Compiled;
    }
    R.Lower = lower.Value;
    R.Identifiers = int(Table.size());
    auto less = [&](const std::string& A, const std::string& B) { return C.Stricmp(A.c_str(), B.c_str()) < 0; };
    std::stable_sort(Table.begin(), Table.end(), less);
    TChecksum order;
    for (const std::string& id : Table) order.Add(id);
    R.Order = order.Value;
    for (int f = 0; f < R.Compiled; ++f) {
        for (const std::string& id : Identifiers(f)) R.Found += std::binary_search(Table.begin(), Table.end(), Upper(id), less);
        R.Missing += !std::binary_search(Table.begin(), Table.end(), "Missing" + std::to_string(f), less);
    }
}

}  // namespace

bool CmdCppCompile(TIde& ide, const std::wstring& args)
{
    int files = 0;
    if (!ParseCount(args, 10000, files) || files == 0) {
        TranscriptLine("cppcompile: error: usage: cppcompile <files> (1 to 10000)");
        return false;
    }
    if (!GetModuleHandleW(L"bccide.dll")) {
        TranscriptLine("cppcompile: error: the C++ personality (bccide.dll) is not loaded");
        return false;
    }
    TCppCompiler C{};
    const HMODULE comp = LoadFromBin(ide, L"comp32x.dll");
    if (!Resolve(comp, "StandInStricmp", C.Stricmp) || !Resolve(comp, "StandInLowerSuffix", C.LowerSuffix) ||
        !Resolve(GetModuleHandleW(L"delphicoreide140.bpl"), "StandInCallKibitzProgress", C.Progress) ||
        !Resolve(GetModuleHandleW(L"coreide140.bpl"), "StandInSetKibitzCanceled", C.SetCanceled)) {
        TranscriptLine("cppcompile: error: comp32x.dll, or code insight's progress in delphicoreide140.bpl and coreide140.bpl, "
                       "is missing");
        return false;
    }
    std::vector<std::string> sources;
    size_t longest = 0;
    for (int f = 0; f < files; ++f) {
        sources.push_back(Source(f));
        longest = std::max(longest, sources.back().size());
    }
    std::vector<std::string> table;
    table.reserve(size_t(files) * Identifiers(0).size());
    std::vector<uint8_t> lowered(longest);
    TCppRun r;
    std::wstring what;
    if (!Guarded([&] { RunCppCompile(C, sources, table, lowered, r); }, what)) {
        C.SetCanceled(0);
        TranscriptLine(L"cppcompile: error: " + what);
        return false;
    }
    TranscriptLine("cppcompile: " + std::to_string(files) + " files, " + std::to_string(r.Compiled) + " compiled" +
                   (r.Cancelled >= 0 ? " (cancelled at file " + std::to_string(r.Cancelled) + ")" : "") + ", progress " +
                   std::to_string(r.Steps) + ", identifiers " + std::to_string(r.Identifiers) + " order " + Hex(r.Order) +
                   ", found " + std::to_string(r.Found) + " missing " + std::to_string(r.Missing) + ", lower " + Hex(r.Lower) +
                   " suffixes " + std::to_string(r.Suffixes));
    return true;
}

}  // namespace bds
