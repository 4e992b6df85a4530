// The file-search workload of the stand-in IDE's "filesearch" script command, on the real file
// system: 8 directories of 150 files, 120 unit names (some only in the last directories, every
// eighth missing), kinds 1 and 5 the unit paths, 3 the includes, 0 the output folder. Per unit its
// .dcu then its .pas, then its two includes; outputs of some units are created through the two
// creation routines; between builds an include is aged and SetCompState called. One unit is only
// in the editor, never saved. Everything found
// goes into one checksum of (name, path with ASCII case folded and the folder left out, time).
#include "delphi/DccStructs.h"
#include "delphi/Utf8.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
__attribute__((regparm(3), stdcall)) uint32_t FileSearch(const char* Dir, int Kind, const char* Name, int Arg,
                                                          char* Result);
__attribute__((regparm(3))) void AddSearchPath(int Kind, const char* Path);
__attribute__((regparm(3))) void ClearSearchPaths();
__attribute__((regparm(3))) intptr_t CreateOutputFile(const char* Name);
__attribute__((regparm(3))) intptr_t CreateOutputFile2(const char* Name);
void __cdecl SetCompState(int State);
}

namespace {

constexpr int kDirs = 8, kFiles = 150, kUnits = 120;

struct TChecksum {
    uint32_t Value = 2166136261u;
    void Add(const std::string& S)
    {
        for (unsigned char c : S) Value = (Value ^ c) * 16777619u;
        Value = (Value ^ 0xFF) * 16777619u;
    }
    void Add(uint32_t V) { Add(std::to_string(V)); }
};

std::string Fold(std::string S)
{
    for (char& c : S)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return S;
}

// A fixed time for the file behind H: 2021-03-01 plus Seconds.
void SetAge(HANDLE H, int Seconds) { StandInSetWriteTime(H, SYSTEMTIME{2021, 3, 0, 1, 8, 0, 0, 0}, Seconds); }

void Touch(const std::string& Path, int Seconds)
{
    HANDLE h = CreateFileW(WideFromUtf8(Path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    SetAge(h, Seconds);
    CloseHandle(h);
}

std::string Unit(int I)
{
    char b[16];
    std::snprintf(b, sizeof b, "W%03d", I);
    return b;
}

// The directory of unit I (-1: missing), the later ones for every third unit.
int UnitDir(int I) { return I % 8 == 7 ? -1 : I % 3 == 2 ? kDirs - 1 - I % 2 : I % (kDirs - 2); }

}  // namespace

extern "C" __declspec(dllexport) int __stdcall StandInFileSearchWorkload(const wchar_t* Dir, wchar_t* Summary, int Length)
{
    const std::string root = Utf8FromWide(Dir);
    auto dir = [&](const std::string& Name) { return root + "\\" + Name; };
    for (int d = 0; d < kDirs; ++d) CreateDirectoryW(WideFromUtf8(dir("D" + std::to_string(d))).c_str(), nullptr);
    for (const char* d : {"inc", "out"}) CreateDirectoryW(WideFromUtf8(dir(d)).c_str(), nullptr);
    int files[kDirs] = {};
    for (int i = 0; i < kUnits; ++i) {
        Touch(dir("inc\\" + Unit(i) + ".inc"), 3 * i);
        if (i % 5 == 0) Touch(dir("inc\\" + Unit(i) + "_b.inc"), 3 * i + 1);
        const int d = UnitDir(i);
        if (d < 0) continue;
        Touch(dir("D" + std::to_string(d) + "\\" + Unit(i) + ".pas"), 2 * i);
        Touch(dir("D" + std::to_string(d) + "\\" + Unit(i) + ".dcu"), 2 * i + 2);
        files[d] += 2;
    }
    for (int d = 0; d < kDirs; ++d)
        for (int f = files[d]; f < kFiles; ++f) Touch(dir("D" + std::to_string(d) + "\\X" + std::to_string(f) + ".txt"), f);
    SetCurrentDirectoryW(Dir);
    // A unit open in the editor and never saved, with a buffer of a fixed date (the IDE's module
    // services and file callbacks know it; the disk does not).
    HMODULE core = GetModuleHandleW(L"coreide140.bpl");
    auto open = core ? reinterpret_cast<void (*)(const char*, int)>(GetProcAddress(core, "StandInOpenModule")) : nullptr;
    auto modify = core ? reinterpret_cast<void (*)(const char*, uint32_t)>(GetProcAddress(core, "StandInModifyModule")) : nullptr;
    auto close = core ? reinterpret_cast<void (*)(const char*)>(GetProcAddress(core, "StandInCloseModule")) : nullptr;
    const std::string unsaved = dir("D2\\" + Unit(900) + ".pas");
    if (open && modify && close) {
        open(unsaved.c_str(), 0);
        modify(unsaved.c_str(), (static_cast<uint32_t>((41 << 9) | (5 << 5) | 7) << 16) | (9 << 11));
    }

    ClearSearchPaths();
    AddSearchPath(0, dir("out").c_str());
    AddSearchPath(1, "out");
    for (int kind : {1, 5})
        for (int d = 0; d < kDirs; ++d) AddSearchPath(kind, (d % 2 ? "D" + std::to_string(d) : dir("D" + std::to_string(d))).c_str());
    AddSearchPath(3, dir("inc").c_str());
    AddSearchPath(3, "inc\\");

    TChecksum sum;
    int found = 0;
    uint32_t builds[3] = {};
    uint32_t unsavedTime = 0;
    char result[260];
    auto ask = [&](const char* In, int Kind, const std::string& Name) {
        const uint32_t time = FileSearch(In, Kind, Name.c_str(), 0, result);
        sum.Add(Name);
        // The folder differs per run: paths count from it.
        const std::string path = Fold(result), base = Fold(root);
        sum.Add(path.compare(0, base.size(), base) == 0 ? "<root>" + path.substr(base.size()) : path);
        sum.Add(time);
        found += time != 0;
    };
    for (int build = 0; build < 3; ++build) {
        SetCompState(build + 1);
        ask(nullptr, 1, Unit(900) + ".pas");
        unsavedTime |= FileSearch(nullptr, 1, (Unit(900) + ".pas").c_str(), 0, result);
        for (int i = 0; i < kUnits; ++i) {
            ask(nullptr, build == 2 ? 5 : 1, Unit(i) + ".dcu");
            ask(nullptr, 1, Unit(i) + ".pas");
            ask(nullptr, 3, Unit(i) + ".inc");
            ask(nullptr, 3, Unit(i) + "_b.inc");
            ask(dir("out").c_str(), 0, Unit(i) + ".dcu");
            // The first build writes some units' output, which the next searches find first.
            if (build == 0 && i % 4 == 1) {
                const std::string out = dir("out\\" + Unit(i) + ".dcu");
                const intptr_t h = i % 8 == 1 ? CreateOutputFile(out.c_str()) : CreateOutputFile2(out.c_str());
                if (h != -1) {
                    SetAge(reinterpret_cast<HANDLE>(h), 50000 + i);  // not the time of the run
                    CloseHandle(reinterpret_cast<HANDLE>(h));
                }
                ask(nullptr, 1, Unit(i) + ".dcu");
            }
        }
        if (build == 0) Touch(dir("inc\\" + Unit(10) + ".inc"), 100000);  // aged before the next build
        builds[build] = sum.Value;
    }
    if (close) close(unsaved.c_str());
    ClearSearchPaths();
    // The tree goes again (the caller removes the empty folder).
    for (const std::string& sub : {std::string("inc"), std::string("out")}) {
        WIN32_FIND_DATAW fd;
        const std::string folder = dir(sub);
        HANDLE h = FindFirstFileW(WideFromUtf8(folder + "\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) continue;
        do DeleteFileW((WideFromUtf8(folder + "\\") + fd.cFileName).c_str());
        while (FindNextFileW(h, &fd));
        FindClose(h);
        RemoveDirectoryW(WideFromUtf8(folder).c_str());
    }
    for (int d = 0; d < kDirs; ++d) {
        const std::string folder = dir("D" + std::to_string(d));
        for (int i = 0; i < kUnits; ++i)
            for (const char* ext : {".pas", ".dcu"}) DeleteFileW(WideFromUtf8(folder + "\\" + Unit(i) + ext).c_str());
        for (int f = 0; f < kFiles; ++f) DeleteFileW(WideFromUtf8(folder + "\\X" + std::to_string(f) + ".txt").c_str());
        RemoveDirectoryW(WideFromUtf8(folder).c_str());
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    SetCurrentDirectoryW(temp);
    _snwprintf(Summary, static_cast<size_t>(Length), L"checksum=%08X found=%d unsaved=%08X builds=%08X,%08X,%08X", sum.Value,
               found, unsavedTime, builds[0], builds[1], builds[2]);
    return 0;
}
