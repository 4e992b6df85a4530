// The C++ side of the compiler's file tests and file search (FileSearch.S): its variables (the IDE's
// callback table, the in-memory files, the eight search lists), its own file check, and workload
// exports: an age-check project on disk, in-memory files, sources opened after FileExists.
#include "standin/dcc140/Compiler.h"

#include "delphi/DccStructs.h"
#include "delphi/Utf8.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(OwnFileChecks)
STANDIN_COUNTER(FileSearchCalls)
STANDIN_COUNTER(ItemAgeCalls)

void CompilerDiagnostic(const std::string& Text);  // OutputFiles.cpp

extern "C" {
TFileSystemCallbacks* FileSystemCallbacks = nullptr;
TMemoryFile* MemoryFiles = nullptr;
TSearchPathEntry* SearchLists[8] = {};
struct TModifiedUnit {
    TModifiedUnit* Next;
    void* Reserved;
    TUnit* Unit;
};
TModifiedUnit* ModifiedUnits = nullptr;

DCC_REGISTER uint32_t FileAge(const char* Name);
DCC_REGISTER int FileExists(const char* Name);
DCC_REGISTER void AddMemoryFile(const char* Name, void* Data, int Size);
__attribute__((regparm(3), stdcall)) uint32_t FileSearch(const char* Dir, int Kind, const char* Name, int Arg,
                                                          char* Result);
DCC_REGISTER void AddSearchPath(int Kind, const char* Path);
DCC_REGISTER void ClearSearchPaths();
DCC_REGISTER int SourceOutdated(TUnit* U, void* Files);
DCC_REGISTER uint32_t FirstAge(void* Items, int Arg);
DCC_REGISTER intptr_t CreateOutputFile(const char* Name);
DCC_REGISTER intptr_t CreateOutputFile2(const char* Name);
}

namespace {

// DOS date and time (local) of a file, 0 when it is not there or is a directory.
uint32_t DiskAge(const char* Name)
{
    std::wstring w = WideFromUtf8(Name);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (w.empty() || !GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
    return (static_cast<uint32_t>(date) << 16) | time;
}

char* CopyString(const char* S)
{
    char* p = static_cast<char*>(std::malloc(std::strlen(S) + 1));
    std::strcpy(p, S);
    return p;
}

bool Absolute(const char* Name)
{
    return Name[0] == '\\' || Name[0] == '/' || (Name[0] && Name[1] == ':');
}

// Dir + Name with a delimiter between (Dir "" is the current directory: Name alone).
std::string Join(const char* Dir, const char* Name)
{
    std::string p = Dir;
    if (!p.empty() && p.back() != '\\' && p.back() != '/') p += '\\';
    return p + Name;
}

uint32_t Probe(const std::string& Path, char* Result)
{
    const uint32_t age = FileAge(Path.c_str());
    if (age) lstrcpynA(Result, Path.c_str(), 260);
    return age;
}

}  // namespace

extern "C" {

DCC_REGISTER uint32_t OwnFileAge(const char* Name)
{
    StandInCount(OwnFileChecks);
    return DiskAge(Name);
}

DCC_REGISTER int NameSizeWithZero(const char* Name) { return static_cast<int>(std::strlen(Name)) + 1; }
DCC_REGISTER void* AllocMemoryFile(int Size) { return std::calloc(1, static_cast<size_t>(Size)); }

void __stdcall CheckSearchDir(const char* /*Dir*/) {}

__attribute__((regparm(3), stdcall)) uint32_t SearchAlongPaths(const char* Dir, int Kind, const char* Name, char* Result)
{
    StandInCount(FileSearchCalls);
    uint32_t age = 0;
    if (Absolute(Name)) age = Probe(Name, Result);
    else if (Dir) age = Probe(Join(Dir, Name), Result);
    else
        for (TSearchPathEntry* E = SearchLists[Kind & 7]; E && !age; E = E->Next) {
            age = Probe(Join(E->Path, Name), Result);
            if (!age && E->SecondPath) age = Probe(Join(E->SecondPath, Name), Result);
        }
    if (!age) lstrcpynA(Result, Name, 260);
    return age;
}

// The compiler's own creation of an output file: a handle, -1 when it cannot be created.
DCC_REGISTER intptr_t OwnCreateFile(const char* Name)
{
    std::wstring w = WideFromUtf8(Name);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(h);
}

// KibitzGetValidSymbols: "Unit;Unit;..." of the .pas files in the kind's relative search directories
// (as seen from the current directory); the number of names. Reserved 1 makes the query fault (an
// access violation), as a host routine that raises.
int __stdcall ValidSymbolsAlongRelativePaths(char* Buffer, int Size, int Kind, int Reserved)
{
    if (Reserved == 1) *static_cast<volatile int*>(nullptr) = 0;
    std::string names;
    int count = 0;
    for (TSearchPathEntry* E = SearchLists[Kind & 7]; E; E = E->Next) {
        if (!E->Path || Absolute(E->Path)) continue;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(Join(E->Path, "*.pas").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            std::string n = fd.cFileName;
            names += n.substr(0, n.size() - 4) + ";";
            ++count;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    if (Buffer && Size > 0) lstrcpynA(Buffer, names.c_str(), Size);
    return count;
}

DCC_REGISTER void CopySearchPath(const char* Source, char* Buffer) { lstrcpynA(Buffer, Source, 520); }

DCC_REGISTER void AppendSearchPath(int Kind, const char* Path)
{
    auto* E = static_cast<TSearchPathEntry*>(std::calloc(1, sizeof(TSearchPathEntry)));
    E->Path = CopyString(Path);
    TSearchPathEntry** at = &SearchLists[Kind & 7];
    while (*at) at = &(*at)->Next;
    *at = E;
}

DCC_REGISTER void FreeSearchEntry(TSearchPathEntry* E)
{
    std::free(E->Path);
    std::free(E->SecondPath);
    std::free(E);
}

// The unit's main source (<name>.pas along the unit paths) is not older than the unit.
DCC_REGISTER int MainSourceOutdated(TUnit* U)
{
    if (!UnitName(U)) return 0;
    char result[260];
    const std::string name = std::string(UnitName(U)) + ".pas";
    return FileSearch(nullptr, 1, name.c_str(), 0, result) >= U->Time;
}

struct TAgeItem {
    TAgeItem* Next;
    uint32_t Age;
};

DCC_REGISTER uint32_t ItemAge(TAgeItem* Item, int /*Arg*/)
{
    StandInCount(ItemAgeCalls);
    return Item->Age;
}

// ---- Workload exports --------------------------------------------------------------------------------

__declspec(dllexport) TFileSystemCallbacks** StandInFileSystemCallbacksVariable() { return &FileSystemCallbacks; }
__declspec(dllexport) uint32_t StandInFileAge(const char* Name) { return FileAge(Name); }
__declspec(dllexport) uint32_t StandInDiskAge(const char* Name) { return DiskAge(Name); }

__declspec(dllexport) void StandInAddMemoryFile(const char* Name) { AddMemoryFile(Name, nullptr, 0); }
__declspec(dllexport) void StandInClearMemoryFiles()
{
    while (MemoryFiles) {
        TMemoryFile* next = MemoryFiles->Next;
        std::free(MemoryFiles);
        MemoryFiles = next;
    }
}

// Creates an output file through the first (Which 1) or second (2) creation routine; the handle or -1.
__declspec(dllexport) intptr_t StandInCreateOutputFile(int Which, const char* Name)
{
    return Which == 2 ? CreateOutputFile2(Name) : CreateOutputFile(Name);
}

__declspec(dllexport) void StandInAddSearchPath(int Kind, const char* Path) { AddSearchPath(Kind, Path); }
__declspec(dllexport) void StandInClearSearchPaths() { ClearSearchPaths(); }

// Opens a source file as the compiler does after FileExists: 1 when it was read; "not found" when the
// test says no or the file cannot be opened.
__declspec(dllexport) int StandInOpenSource(const char* Name)
{
    if (FileExists(Name)) {
        std::wstring w = WideFromUtf8(Name);
        HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return 1;
        }
    }
    CompilerDiagnostic(std::string("F1026 File not found: '") + Name + "'");
    return 0;
}

// The first non-zero age among Items items whose ages are 0 before FirstNonZero and i + 1 from it.
__declspec(dllexport) uint32_t StandInFirstAge(int Items, int FirstNonZero)
{
    std::vector<TAgeItem> items(static_cast<size_t>(Items > 0 ? Items : 1));
    for (int i = 0; i < Items; ++i) {
        items[i].Next = i + 1 < Items ? &items[i + 1] : nullptr;
        items[i].Age = i >= FirstNonZero ? static_cast<uint32_t>(i + 1) : 0;
    }
    return FirstAge(Items > 0 ? items.data() : nullptr, 0);
}

}  // extern "C"

// ---- The age-check project ----------------------------------------------------------------------------

namespace {

struct TAgeUnit {
    TUnit* Unit;
    std::vector<char*> Files;  // records: Next, then the name at +11
};
std::vector<TAgeUnit> g_ageUnits;
std::string g_ageDir;

std::string AgeUnitName(int I) { char b[32]; std::snprintf(b, sizeof b, I % 10 == 3 ? "U%04dExt" : "U%04d", I); return b; }

void WriteFile(const std::string& Path)
{
    HANDLE h = CreateFileA(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    ::WriteFile(h, "unit;\r\n", 7, &n, nullptr);
    CloseHandle(h);
}

char* FileRecord(const std::string& Name, char* Next)
{
    char* r = static_cast<char*>(std::calloc(1, UnitFileNameOffset + Name.size() + 1));
    std::memcpy(r, &Next, sizeof Next);
    std::strcpy(r + UnitFileNameOffset, Name.c_str());
    return r;
}

}  // namespace

extern "C" {

// Units units in Dir (an existing directory), each with its source and three includes: one named
// like the unit ("U0020.inc"), one shared, one of its own. Every tenth unit is named "U0023Ext" and
// includes "U0023.inc", the include of a unit with a shorter name. Dir is the unit and include path;
// each unit is as new as its files. Returns the number of units.
__declspec(dllexport) int StandInMakeAgeProject(const char* Dir, int Units)
{
    g_ageDir = Dir;
    ClearSearchPaths();
    AddSearchPath(1, Dir);
    AddSearchPath(3, Dir);
    uint32_t newest = 0;
    for (int i = 0; i < Units; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "U%04d", i);
        const std::string name = AgeUnitName(i);
        const std::string files[4] = {name + ".pas", std::string(base) + ".inc", "Common" + std::to_string(i % 7) + ".inc",
                                      "I" + std::string(base + 1) + ".inc"};
        TAgeUnit u{NewUnit(name.c_str(), i), {}};
        char* next = nullptr;
        for (int k = 3; k >= 0; --k) {
            WriteFile(Join(Dir, files[k].c_str()));
            next = FileRecord(files[k], next);
            u.Files.insert(u.Files.begin(), next);
        }
        g_ageUnits.push_back(u);
    }
    for (TAgeUnit& u : g_ageUnits)
        for (char* f : u.Files) newest = std::max(newest, DiskAge(Join(Dir, f + UnitFileNameOffset).c_str()));
    for (TAgeUnit& u : g_ageUnits) u.Unit->Time = newest + 1;  // two seconds newer than every file
    return Units;
}

// Makes a file of the project an hour newer.
__declspec(dllexport) void StandInTouchAgeFile(const char* Name)
{
    std::wstring w = WideFromUtf8(Join(g_ageDir.c_str(), Name));
    HANDLE h = CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += 36000000000ull;
    ft = {t.LowPart, t.HighPart};
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

// One character per unit into Out ("1" outdated, "0" not); the number outdated.
__declspec(dllexport) int StandInAgeDecisions(char* Out, int Size)
{
    int outdated = 0, i = 0;
    for (TAgeUnit& u : g_ageUnits) {
        const int r = SourceOutdated(u.Unit, u.Files.empty() ? nullptr : u.Files.front());
        outdated += r != 0;
        if (i + 1 < Size) Out[i++] = r ? '1' : '0';
    }
    if (Size > 0) Out[i] = 0;
    return outdated;
}

__declspec(dllexport) void StandInClearAgeProject()
{
    for (TAgeUnit& u : g_ageUnits) {
        for (char* f : u.Files) {
            DeleteFileA(Join(g_ageDir.c_str(), f + UnitFileNameOffset).c_str());
            std::free(f);
        }
        ResetUnit(u.Unit);
    }
    g_ageUnits.clear();
    ClearSearchPaths();
}

void* StandInFileSearchRoutine(const char* Name)
{
    extern char AddMemoryFileTail asm("_AddMemoryFile_Tail");
    extern char SourceOutdatedLoop asm("_SourceOutdated_Loop");
    extern char FirstAgeLoop asm("_FirstAge_Loop");
    struct { const char* Name; void* Address; } const table[] = {
        {"FileAge", reinterpret_cast<void*>(&FileAge)},
        {"FileExists", reinterpret_cast<void*>(&FileExists)},
        {"AddMemoryFile", &AddMemoryFileTail},
        {"FileSearch", reinterpret_cast<void*>(&FileSearch)},
        {"AddSearchPath", reinterpret_cast<void*>(&AddSearchPath)},
        {"ClearSearchPaths", reinterpret_cast<void*>(&ClearSearchPaths)},
        {"SourceOutdated", &SourceOutdatedLoop},
        {"FirstAge", &FirstAgeLoop},
        {"CreateOutputFile", reinterpret_cast<void*>(&CreateOutputFile)},
        {"CreateOutputFile2", reinterpret_cast<void*>(&CreateOutputFile2)},
    };
    for (const auto& e : table)
        if (std::strcmp(e.Name, Name) == 0) return e.Address;
    return nullptr;
}

}  // extern "C"
