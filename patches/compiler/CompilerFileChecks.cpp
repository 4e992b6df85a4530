// The compiler's file-name comparison and file tests:
//   "Compiler.CompareFileName"   the compiler's comparison of file names, without conversion for ASCII
// Redirects are permanent.
#include "patches/compiler/CompilerFileChecks.h"

#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

TFileExistsProc FileExistsProc = nullptr;

namespace {

constexpr int16_t __ = SigAny;
const wchar_t kDcc[] = L"dcc140.dll";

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

struct TUnicodeString {
    USHORT Length;  // bytes
    USHORT MaximumLength;
    PWSTR Buffer;
};
using TRtlCompareUnicodeString = LONG(WINAPI*)(const TUnicodeString*, const TUnicodeString*, BOOLEAN);

TRtlCompareUnicodeString RtlCompare()
{
    static const auto Proc = reinterpret_cast<TRtlCompareUnicodeString>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlCompareUnicodeString"));
    return Proc;
}

constexpr size_t kChunk = 32752;  // code units: a counted string's 16-bit byte length holds it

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

// The whole names as UTF-16, compared case-insensitively by the system in chunks of at most 32752
// units; a name that does not convert is compared by its bytes instead, so no two names that differ
// turn equal.
int CompareFileNameUnicode(const char* A, const char* B)
{
    ++g_stats.UnicodeCompares;
    TRtlCompareUnicodeString compare = RtlCompare();
    TWideName WA(A);
    TWideName WB(B);
    if (!compare || !WA.Ok() || !WB.Ok()) return CompareMappedBytes(A, B);
    size_t pos = 0;
    for (;;) {
        const size_t restA = WA.Length() - pos, restB = WB.Length() - pos;
        if (restA == 0 || restB == 0) return restA == restB ? 0 : restA < restB ? -1 : 1;
        const size_t n = std::min(kChunk, std::min(restA, restB));
        const auto bytes = static_cast<USHORT>(n * sizeof(wchar_t));
        TUnicodeString UA{bytes, bytes, WA.Text() + pos};
        TUnicodeString UB{bytes, bytes, WB.Text() + pos};
        const LONG r = compare(&UA, &UB, TRUE);
        if (r != 0) return r < 0 ? -1 : 1;
        pos += n;
    }
}

struct TCompareFileNameTargets {
    void* Routine;
};

bool FindCompareFileName(TFindContext& Ctx, TCompareFileNameTargets& T)
{
    HMODULE dcc = Ctx.Need(Ctx.Module(kDcc), kDcc);
    if (!dcc) return false;
    T.Routine = Ctx.Need(FindMethodPtr(dcc, SigCompareFileName, 0x10000), L"CompareFileName");
    return Ctx.Complete();
}

template <typename TTargets, bool (*FindProc)(TFindContext&, TTargets&)>
void ReportFind(TFindContext& Ctx)
{
    TTargets T{};
    FindProc(Ctx, T);
}

const TPatchFinder kFinders[] = {
    {L"Compiler.CompareFileName", &ReportFind<TCompareFileNameTargets, &FindCompareFileName>},
};

// The find phase of a patch against the installer's compiler module.
struct TDccModules : TProcessModules {
    explicit TDccModules(HMODULE Dcc) { Provide(kDcc, Dcc); }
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
    TCompareFileNameTargets T{};
    if (!Dcc || !FindCompareFileName(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Routine, ProcPtr(&CompareFileName));
    CommitPatch(id, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

}  // namespace CompilerFileChecks
