// The file-check workload of the stand-in IDE's "filechecks" script command: file-name comparisons,
// a map file and a resource file, the age checks of a project on disk, the discard decisions, symbol
// searches, file tests and sources opened, all folded into one checksum; the call-stack line (which
// "Compiler.InterfaceToClassName" shortens on purpose) is reported beside it.
#include "delphi/Utf8.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
int StandInCompareFileName(const char* A, const char* B);
int StandInWriteMapFile(const wchar_t* Path, const char* Text, int Length);
int StandInWriteResourceFile(const char* Path, const char* Text, int Length);
int StandInTakeDiagnostics(char* Buffer, int Size);
int StandInMakeAgeProject(const char* Dir, int Units);
void StandInTouchAgeFile(const char* Name);
int StandInAgeDecisions(char* Out, int Size);
void StandInClearAgeProject();
int StandInDiscardDecision(int Flag, int Value, const char* A, const char* B);
int StandInSymbolSearches(int Which, int Candidates, int PassPercent, uint32_t Seed, int* Results, int MaxResults);
void StandInSetCallStackService(int On);
void StandInCallStackLine(char* Out, const char* ClassName, int Address, int UnitId, int Line);
uint32_t StandInFileAge(const char* Name);
int StandInOpenSource(const char* Name);
void StandInAddMemoryFile(const char* Name);
void StandInClearMemoryFiles();
void __cdecl SetCompState(int State);
}

namespace {

// 32-bit FNV-1a over the bytes in the order added, wrapping on overflow. Order counts, so moving a
// step of the workload changes the result even when each step returns the same.
struct TChecksum {
    uint32_t Value = 2166136261u;
    void Add(const void* Data, size_t Size)
    {
        for (size_t i = 0; i < Size; ++i) Value = (Value ^ static_cast<const uint8_t*>(Data)[i]) * 16777619u;
    }
    void Add(int V) { Add(&V, sizeof V); }
    // Neither length nor terminator is added: an empty string leaves Value unchanged.
    void Add(const std::string& S) { Add(S.data(), S.size()); }
};

// A file that cannot be opened reads as empty, so it adds nothing to the checksum.
std::string ReadAll(const std::wstring& Path)
{
    std::string out;
    HANDLE h = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    CloseHandle(h);
    return out;
}

// The diagnostics since the last call, the workload's folder (which differs per run) left out.
std::string Diagnostics(const std::string& Dir)
{
    char buf[4096];
    StandInTakeDiagnostics(buf, sizeof buf);
    std::string text = buf;
    // Each search starts again at the front, so repeated mentions of the folder are all replaced.
    for (size_t at; (at = text.find(Dir)) != std::string::npos;) text.replace(at, Dir.size(), "<dir>");
    return text;
}

}  // namespace

// Runs the workload in Dir (an existing, writable directory); 0 on success. Summary receives
// "checksum=<hex> stackline=<the line>".
extern "C" __declspec(dllexport) int __stdcall StandInFileChecksWorkload(const wchar_t* Dir, wchar_t* Summary, int Length)
{
    TChecksum sum;
    const std::string dir = Utf8FromWide(Dir);

    const char* const names[] = {"C:\\Src\\Unit1.pas", "c:\\src\\UNIT1.PAS", "\xC3\x9Cnit.pas", "\xC3\xBCnit.pas",
                                 "Lib\\Forms.pas", "lib\\Forms.dcu", "", "a\xFF" "b"};
    for (const char* a : names)
        for (const char* b : names) sum.Add(StandInCompareFileName(a, b));

    std::string map;
    for (int i = 0; map.size() < 400000; ++i) map += " 0001:" + std::to_string(i * 16) + "  Unit" + std::to_string(i % 90) + ".Proc\n";
    const std::wstring mapPath = std::wstring(Dir) + L"\\project.map";
    sum.Add(StandInWriteMapFile(mapPath.c_str(), map.data(), static_cast<int>(map.size())));
    sum.Add(ReadAll(mapPath));
    DeleteFileW(mapPath.c_str());

    std::string drc;
    for (int i = 0; drc.size() < 200000; ++i) drc += "RES_" + std::to_string(i) + " = \"text " + std::to_string(i) + "\"\n";
    const std::string drcPath = dir + "\\project.drc";
    sum.Add(StandInWriteResourceFile(drcPath.c_str(), drc.data(), static_cast<int>(drc.size())));
    sum.Add(ReadAll(WideFromUtf8(drcPath)));
    DeleteFileA(drcPath.c_str());
    sum.Add(StandInWriteResourceFile((dir + "\\missing\\x.drc").c_str(), drc.data(), 100));
    sum.Add(Diagnostics(dir));

    const std::string tree = dir + "\\age";
    CreateDirectoryA(tree.c_str(), nullptr);
    StandInMakeAgeProject(tree.c_str(), 300);
    char decisions[400];
    for (const char* touched : {"", "U0010.pas", "U0020.inc", "U0033.inc"}) {
        if (*touched) StandInTouchAgeFile(touched);
        SetCompState(1);  // each round of decisions is a compilation, which the IDE starts so
        sum.Add(StandInAgeDecisions(decisions, sizeof decisions));
        sum.Add(std::string(decisions));
    }
    StandInClearAgeProject();
    RemoveDirectoryA(tree.c_str());

    // The decisions the patch keeps: an empty string only where the tested value is not 0.
    const char* const strings[] = {nullptr, "", "x", "y"};
    for (int flag : {0, 1})
        for (int value : {0, 1})
            for (const char* a : strings)
                for (const char* b : strings)
                    if (value || ((!a || *a) && (!b || *b))) sum.Add(StandInDiscardDecision(flag, value, a, b));

    int found[64];
    for (int which : {0, 1})
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            int n = StandInSymbolSearches(which, 1000, 5, seed, found, 64);
            sum.Add(found, sizeof(int) * static_cast<size_t>(n));
        }

    const std::string onDisk = dir + "\\OnDisk.pas";
    CloseHandle(CreateFileA(onDisk.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    StandInAddMemoryFile("InMemory.pas");
    for (const std::string& n : {onDisk, dir + "\\InMemory.pas", dir + "\\Nowhere.pas"}) {
        sum.Add(StandInFileAge(n.c_str()) != 0);
        sum.Add(StandInOpenSource(n.c_str()));
    }
    StandInClearMemoryFiles();
    sum.Add(Diagnostics(dir));
    DeleteFileA(onDisk.c_str());

    char line[160];
    StandInSetCallStackService(1);
    StandInCallStackLine(line, "TProjectModule", 0x401000, 7, 12);
    StandInSetCallStackService(0);

    char text[256];
    std::snprintf(text, sizeof text, "checksum=%08X stackline=%s", sum.Value, line);
    MultiByteToWideChar(CP_UTF8, 0, text, -1, Summary, Length);
    return 0;
}
