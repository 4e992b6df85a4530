// The compiler's file-name comparison and file tests:
//   "Compiler.CompareFileName"                the comparison of file names, without conversion for ASCII
//   "Compiler.SourceOutdated" (group, ignored) with
//     "Compiler.SourceOutdated.1"             no age query for a unit's own source in the include loop
//     "Compiler.SourceOutdated.2"             no age query once the answer is known
//   "Compiler.BackgroundCompilerFileExists"   the file test through FileExistsProc: the IDE's answer on
//                                             the main thread, the in-memory files and the disk elsewhere
//   "Compiler.FileExists"                     FileExists answers "yes" at once; opening the file decides
// Everything written stays for good.
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DccFind.h"

#include "delphi/DccStructs.h"
#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <vector>

TFileExistsProc FileExistsProc = nullptr;

namespace {

constexpr int16_t __ = SigAny;

// ---- Main thread and counters ---------------------------------------------------------------------

DWORD g_mainThread = 0;
TFileCheckStats g_stats{};

// ---- CompareFileName ------------------------------------------------------------------------------

// push ebx/esi/edi/ebp; add esp,-8; xor esi,esi; mov edi,eax; mov [esp],edx; mov eax,[esp];
// mov bl,[edi+esi]; test bl,bl; mov dl,[eax+esi]; mov [esp+4],dl; jnz; cmp byte [esp+4],0
const int16_t SigCompareFileName[] = {
    0x53, 0x56, 0x57, 0x55, 0x83, 0xC4, 0xF8, 0x33, 0xF6, 0x8B, 0xF8, 0x89, 0x14, 0x24, 0x8B, 0x04, 0x24, 0x8A,
    0x1C, 0x37, 0x84, 0xDB, 0x8A, 0x14, 0x30, 0x88, 0x54, 0x24, 0x04, 0x75, 0x0B, 0x80, 0x7C, 0x24, 0x04, 0x00};
static_assert(sizeof SigCompareFileName / sizeof(int16_t) == 36);

// A UTF-16 copy of a UTF-8 name: on the stack when short, else on our heap. Empty (Ok false) when
// the name is not valid UTF-8 or memory is short.
class TWideName {
public:
    explicit TWideName(const char* S)
    {
        const int N = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S, -1, nullptr, 0);
        if (N <= 0) return;
        Text_ = N <= kLocal ? Local_ : static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, N * sizeof(wchar_t)));
        if (!Text_) return;
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, S, -1, Text_, N) != N) return;
        Length_ = static_cast<size_t>(N - 1);
        Ok_ = true;
    }
    ~TWideName()
    {
        if (Text_ && Text_ != Local_) HeapFree(GetProcessHeap(), 0, Text_);
    }
    TWideName(const TWideName&) = delete;
    TWideName& operator=(const TWideName&) = delete;

    bool Ok() const { return Ok_; }
    wchar_t* Text() const { return Text_; }
    size_t Length() const { return Length_; }

private:
    static constexpr int kLocal = 520;
    wchar_t Local_[kLocal];
    wchar_t* Text_ = nullptr;
    size_t Length_ = 0;
    bool Ok_ = false;
};

// Both names byte by byte through the upper-case map (0 maps to 0: a name that ends first is smaller).
int CompareMappedBytes(const char* A, const char* B)
{
    const auto* P = reinterpret_cast<const uint8_t*>(A);
    const auto* Q = reinterpret_cast<const uint8_t*>(B);
    for (;; ++P, ++Q) {
        const uint8_t a = UpperMap[*P], b = UpperMap[*Q];
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

// The whole names as UTF-16, compared case-insensitively by the system (in chunks, any length); a
// name that does not convert is compared by its bytes instead, so no two names that differ turn equal.
int CompareFileNameUnicode(const char* A, const char* B)
{
    ++g_stats.UnicodeCompares;
    TWideName WA(A);
    TWideName WB(B);
    if (!WA.Ok() || !WB.Ok()) return CompareMappedBytes(A, B);
    return CompareWideTextNoCase(WA.Text(), WA.Length(), WB.Text(), WB.Length());
}

bool FindCompareFileName(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigCompareFileName, 0x10000, L"CompareFileName");
}

// ---- SourceOutdated ---------------------------------------------------------------------------------

// The loop over the files a unit was built from: +20 the age query (file search: no directory,
// kind 3, the record's name at +11, result buffer and 0 on the stack), +27 compared with U.Time.
const int16_t SigSourceOutdated1[] = {
    0x8B, 0x00, 0x85, 0xC0, 0x75, 0xF1, 0x85, 0xD2, 0x74, 0x3F, 0x54, 0x6A, 0x00, 0x8D, 0x4A, 0x0B,
    0x33, 0xC0, 0xB2, 0x03, 0xE8, __,   __,   __,   __,   0x8B, 0xF8, 0x3B, 0x7B, 0x18, 0x72, 0x29};
static_assert(sizeof SigSourceOutdated1 / sizeof(int16_t) == 32);

// A loop asking the age of every item (+15) and keeping the first non-zero one in ESI.
const int16_t SigSourceOutdated2[] = {
    0x33, 0xDB, 0x85, 0xDB, 0x0F, 0x84, 0x63, 0x01, 0x00, 0x00, 0x8B, 0x55, 0xD8, 0x8B, 0xC3,
    0xE8, __,   __,   __,   __,   0x85, 0xF6, 0x75, 0x1F, 0x85, 0xC0, 0x74, 0x1B, 0x8B, 0xF0};
static_assert(sizeof SigSourceOutdated2 / sizeof(int16_t) == 30);

bool FindSourceOutdated1(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigSourceOutdated1, 0x10000, L"unit files age loop");
}

bool FindSourceOutdated2(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigSourceOutdated2, 0x10000, L"first age loop");
}

// Whether the age query for Name, made for unit U, concerns the unit's own source: the file part
// is <unit name>.pas (ASCII case ignored). Its age was checked before the loop.
bool IsUnitSource(const TUnit* U, const char* Name)
{
    const char* unitName = UnitName(U);
    if (!unitName || !Name) return false;
    const char* part = ExtractFileNamePtr(Name);
    const char* ext = ExtractFileExtPtr(part);
    const size_t baseLength = static_cast<size_t>(ext - part);
    if (baseLength != std::strlen(unitName) || std::strlen(ext) != 4) return false;
    return SameTextLen(ext, ".pas", 4) && SameTextLen(part, unitName, static_cast<int>(baseLength));
}

}  // namespace

extern "C" {
void* CompilerFileChecks_AgeRoutine = nullptr;  // the compiler's file search, called for the age

int __cdecl CompilerFileChecks_SkipAge(const TUnit* U, const char* Name)
{
    if (!IsUnitSource(U, Name)) return 0;
    ++g_stats.AgeChecksSkipped;
    return 1;
}
// Put in place of the age query's target: the unit is in EBX, the name in ECX. Skips the query for
// the unit's own source (answers 0, removes the two stack arguments); otherwise jumps to the file
// search with registers and stack as they came.
void CompilerFileChecks_AgeGate();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_CompilerFileChecks_AgeGate:
    push eax
    push ecx
    push edx
    push ecx
    push ebx
    call _CompilerFileChecks_SkipAge
    add esp, 8
    test eax, eax
    pop edx
    pop ecx
    pop eax
    jnz 1f
    jmp dword ptr [_CompilerFileChecks_AgeRoutine]
1:  xor eax, eax
    ret 8
    .att_syntax prefix
)");

namespace {

// ---- BackgroundCompilerFileExists and FileExists ----------------------------------------------------

// The file-age routine: +7 the address of the variable holding the IDE's callback table.
const int16_t SigFileAge[] = {0x53, 0x56, 0x83, 0xC4, 0xD0, 0x8B, 0x15, __,   __,   __,   __,
                              0x85, 0xD2, 0x74, 0x08, 0x50, 0xFF, 0x52, 0x20, 0xEB, 0x55};
static_assert(sizeof SigFileAge / sizeof(int16_t) == 21);

// The end of the routine adding an in-memory file: +15 the address of the list's head.
const int16_t SigMemoryFiles[] = {0x83, 0xE1, 0x03, 0xF3, 0xA4, 0x5F, 0x5E, 0x89, 0x7B, 0x04, 0x89,
                                  0x6B, 0x08, 0x8B, 0x0D, __,   __,   __,   __,   0x89, 0x0B, 0x89,
                                  0x1D, __,   __,   __,   __,   0x5D, 0x5F, 0x5E, 0x5B, 0xC3};
static_assert(sizeof SigMemoryFiles / sizeof(int16_t) == 32);

// FileExists: push ebx/esi; mov ebx,eax; mov eax,ebx; call FileAge; test eax,eax; jz; mov esi,1; jmp
const int16_t SigFileExists[] = {0x53, 0x56, 0x8B, 0xD8, 0x8B, 0xC3, 0xE8, __,   __,   __,   __,
                                 0x85, 0xC0, 0x74, 0x07, 0xBE, 0x01, 0x00, 0x00, 0x00, 0xEB, 0x21};
static_assert(sizeof SigFileExists / sizeof(int16_t) == 22);

struct TFileAgeTargets {
    void* FileAge;
    TFileSystemCallbacks** Callbacks;
    TMemoryFile** MemoryFiles;
};

bool FindBackgroundFileExists(TFindContext& Ctx, TFileAgeTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    auto* age = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigFileAge, 0x10000)), L"file age routine");
    auto* list = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigMemoryFiles, 0x10000)), L"in-memory file list");
    if (!Ctx.Complete()) return false;
    T.FileAge = age;
    std::memcpy(&T.Callbacks, age + 7, 4);
    std::memcpy(&T.MemoryFiles, list + 15, 4);
    return true;
}

bool FindFileExists(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigFileExists, 0x10000, L"FileExists");
}

TFileSystemCallbacks** g_callbacks = nullptr;
TMemoryFile** g_memoryFiles = nullptr;

// The compiler's own check: the file's DOS date and time (local), 0 when it is not there.
uint32_t DiskFileAge(const wchar_t* Name)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Name, GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
    return (static_cast<uint32_t>(date) << 16) | time;
}

constexpr int kWideName = 520;  // code units, the zero included

// Name in UTF-16 into Out; false when it is not valid UTF-8 or does not fit.
bool WideName(const char* Name, wchar_t (&Out)[kWideName])
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name, -1, Out, kWideName) > 0;
}

// What the compiler asked before: the IDE's callback, or with no callback table the compiler's own
// check (also for a name too long for our buffer).
uint32_t HostFileAge(const char* Name)
{
    TFileSystemCallbacks* table = g_callbacks ? *g_callbacks : nullptr;
    if (table && table->FileAge) return table->FileAge(Name);
    wchar_t wide[kWideName];
    if (WideName(Name, wide)) return DiskFileAge(wide);
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name, -1, nullptr, 0);
    if (n <= 0) return 0;
    std::vector<wchar_t> big(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name, -1, big.data(), n);
    return DiskFileAge(big.data());
}

bool InMemory(const char* Name)
{
    const char* part = ExtractFileNamePtr(Name);
    const uint8_t first = UpperMap[static_cast<uint8_t>(*part)];
    for (const TMemoryFile* F = g_memoryFiles ? *g_memoryFiles : nullptr; F; F = F->Next)
        if (UpperMap[static_cast<uint8_t>(F->Name[0])] == first && CompareFileName(F->Name, part) == 0) return true;
    return false;
}

// The file test behind FileExistsProc: on the main thread the IDE decides (it knows the editor's
// buffers there); on the background compilation's thread a file the compiler holds in memory exists,
// and any other only when it is on disk, where the IDE's answer is taken.
uint32_t BackgroundFileExists(const char* Name)
{
    if (!Name) return 0;
    if (OnMainThread()) return HostFileAge(Name);
    if (InMemory(Name)) return 1;
    wchar_t wide[kWideName];
    if (!WideName(Name, wide)) return HostFileAge(Name);
    if (GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES) return 0;
    return HostFileAge(Name);
}

HOST_REGISTER uint32_t FileAgeForwarder(const char* Name)
{
    return HostBoundary([&] {
        TFileExistsProc proc = FileExistsProc;
        return proc ? proc(Name) : BackgroundFileExists(Name);
    });
}

const TPatchFinder kFinders[] = {
    {L"Compiler.CompareFileName", &ReportFind<TDccSite, &FindCompareFileName>},
    {L"Compiler.SourceOutdated.1", &ReportFind<TDccSite, &FindSourceOutdated1>},
    {L"Compiler.SourceOutdated.2", &ReportFind<TDccSite, &FindSourceOutdated2>},
    {L"Compiler.BackgroundCompilerFileExists", &ReportFind<TFileAgeTargets, &FindBackgroundFileExists>},
    {L"Compiler.FileExists", &ReportFind<TDccSite, &FindFileExists>},
};

}  // namespace

__attribute__((regparm(3))) int CompareFileName(const char* A, const char* B)
{
    return CompareAnsiTextUsing(A, B, &CompareFileNameUnicode);
}

DWORD MainThreadId() { return g_mainThread; }
bool OnMainThread() { return GetCurrentThreadId() == g_mainThread; }
TFileCheckStats GetFileCheckStats() { return g_stats; }
TFileCheckStats& FileCheckCounters() { return g_stats; }

namespace CompilerFileChecks {

void NoteMainThread() { g_mainThread = GetCurrentThreadId(); }

void InstallCompareFileName(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.CompareFileName";
    if (!RegisterPatch(id, L"Compiler optimizations (FastCompare)")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!Dcc || !FindCompareFileName(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Site, ProcPtr(&CompareFileName));
    CommitPatch(id, W);
}

namespace {

void InstallSourceOutdated1(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.SourceOutdated.1";
    if (!RegisterPatch(id, L"Compiler optimizations (Less FileAge calls)")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!Dcc || !FindSourceOutdated1(Ctx, T)) return;
    CompilerFileChecks_AgeRoutine = GetCallTargetAddress(T.Site + 20);
    TPatchWrites W;
    W.CallOperand(T.Site + 21, ProcPtr(&CompilerFileChecks_AgeGate));
    CommitPatch(id, W);
}

void InstallSourceOutdated2(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.SourceOutdated.2";
    if (!RegisterPatch(id, L"Compiler optimizations (No useless FileAge calls)")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!Dcc || !FindSourceOutdated2(Ctx, T)) return;
    // The known-result test (test esi,esi; jnz +55) moved in front of the age call, which keeps its target.
    uint8_t code[30] = {0x33, 0xDB, 0x85, 0xDB, 0x0F, 0x84, 0x63, 0x01, 0x00, 0x00, 0x85, 0xF6, 0x75, 0x29, 0x8B,
                        0x55, 0xD8, 0x8B, 0xC3, 0xE8, 0,    0,    0,    0,    0x85, 0xC0, 0x74, 0x1B, 0x8B, 0xF0};
    const auto* age = static_cast<const uint8_t*>(GetCallTargetAddress(T.Site + 15));
    const auto disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(age) - reinterpret_cast<intptr_t>(T.Site + 24));
    std::memcpy(code + 20, &disp, 4);
    TPatchWrites W;
    W.Bytes(T.Site, code, sizeof code);
    CommitPatch(id, W);
}

void InstallFileExists(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.FileExists";
    if (!RegisterPatch(id, L"Compiler I/O optimizations (FileExists)")) return;
    TDccModules Ctx(Dcc);
    TDccSite T{};
    if (!FindFileExists(Ctx, T)) return;
    static const uint8_t kCode[4] = {0x83, 0xC8, 0xFF, 0xC3};  // or eax,-1; ret
    TPatchWrites W;
    W.Bytes(T.Site, kCode, sizeof kCode);
    CommitPatch(id, W);
}

}  // namespace

void InstallSourceOutdated(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.SourceOutdated";
    if (!RegisterPatch(id, L"Compiler optimizations - FileSearch")) return;
    InstallSourceOutdated1(Dcc);
    InstallSourceOutdated2(Dcc);
    SetPatchIgnored(id);
}

void InstallBackgroundCompilerFileExists(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.BackgroundCompilerFileExists";
    if (!RegisterPatch(id, L"Compiler optimizations (Restore FileExists)")) return;
    TDccModules Ctx(Dcc);
    TFileAgeTargets T{};
    if (!Dcc || !FindBackgroundFileExists(Ctx, T)) return;  // "Compiler.FileExists" stays unregistered
    g_callbacks = T.Callbacks;
    g_memoryFiles = T.MemoryFiles;
    TPatchWrites W;
    W.EntryJump(T.FileAge, ProcPtr(&FileAgeForwarder));
    FileExistsProc = &BackgroundFileExists;
    if (!CommitPatch(id, W)) {
        FileExistsProc = nullptr;
        return;
    }
    InstallFileExists(Dcc);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

const TPatchFinder* AllFinders(std::size_t& Count)
{
    static const std::vector<TPatchFinder> all = [] {
        std::vector<TPatchFinder> list;
        auto add = [&](const TPatchFinder* F, std::size_t N) { list.insert(list.end(), F, F + N); };
        std::size_t n = 0;
        const TPatchFinder* own = Finders(n);
        add(own, 1);  // CompareFileName
        const TPatchFinder* buffers = CompilerOutputBuffers::Finders(n);
        add(buffers, n);
        add(own + 1, 4);  // SourceOutdated.1/.2, BackgroundCompilerFileExists, FileExists
        const TPatchFinder* order = CompilerCheckReordering::Finders(n);
        add(order, n);
        return list;
    }();
    Count = all.size();
    return all.data();
}

}  // namespace CompilerFileChecks
