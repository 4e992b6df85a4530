// "Debugger.wsprintf.truncargs": the debugger kernel formats a program's command line with
// wsprintfA, which cuts its text at 1024 characters, so long argument lists reached the program
// cut short. The kernel's import cell of wsprintfA is pointed at FormatCommandLine, which builds
// that one format itself up to the kernel's buffer size and hands every other format on.
#include "patches/debugger/DebuggerPatches.h"

#include "delphi/DebugKernel.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/ImportHooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

const wchar_t kPatchId[] = L"Debugger.wsprintf.truncargs";
const wchar_t kKernel[] = L"bordbk140N.dll";

// Appends to Out (bounded at Capacity bytes including the zero); Len counts what is stored.
struct TBoundedText {
    char* Out;
    size_t Capacity;
    size_t Len = 0;

    void Add(const char* S, size_t N)
    {
        if (Len + 1 >= Capacity) return;
        if (N > Capacity - 1 - Len) N = Capacity - 1 - Len;
        std::memcpy(Out + Len, S, N);
        Len += N;
    }
    void AddNarrow(const char* S) { S ? Add(S, std::strlen(S)) : Add("(null)", 6); }
    // Wide text in the ANSI code page, as wsprintfA converts %S and %C; in stack-sized pieces (a
    // surrogate pair kept whole), so nothing here allocates or throws into the kernel.
    void AddWide(const wchar_t* S, int N)
    {
        if (!S) return Add("(null)", 6);
        if (N < 0) N = lstrlenW(S);
        while (N > 0 && Len + 1 < Capacity) {
            int Piece = N < 256 ? N : 256;
            if (Piece < N && S[Piece - 1] >= 0xD800 && S[Piece - 1] < 0xDC00) --Piece;
            char A[1024];
            int Bytes = WideCharToMultiByte(CP_ACP, 0, S, Piece, A, sizeof A, nullptr, nullptr);
            if (Bytes > 0) Add(A, Bytes);
            S += Piece;
            N -= Piece;
        }
    }
};

// "%c%s%c %s" in any case: the four conversions' letters (each c/C/s/S), else false.
bool IsCommandLineFormat(const char* F, char (&Conv)[4])
{
    if (!F || F[0] != '%') return false;
    static const char kShape[] = "%c%s%c %s";
    int K = 0;
    for (size_t I = 0; I < sizeof kShape - 1; ++I) {
        char C = F[I];
        if (kShape[I] == 'c' || kShape[I] == 's') {
            if (C != kShape[I] && C != kShape[I] - 32) return false;
            Conv[K++] = C;
        } else if (C != kShape[I]) {
            return false;
        }
    }
    return F[sizeof kShape - 1] == 0;
}

} // namespace

// cdecl with variable arguments, as the kernel calls wsprintfA; never throws.
extern "C" int __cdecl FormatCommandLine(char* Out, const char* Format, ...) noexcept
{
    va_list Args;
    va_start(Args, Format);
    char Conv[4];
    int Result;
    if (!Out || !IsCommandLineFormat(Format, Conv)) {
        Result = wvsprintfA(Out, Format, Args);
    } else {
        // Each conversion read as wsprintfA reads it: lower case narrow, upper case wide.
        TBoundedText T{Out, kDbkCommandLineBufferSize};
        for (int I = 0; I < 4; ++I) {
            if (I == 3) T.Add(" ", 1);
            switch (Conv[I]) {
            case 'c': { char C = static_cast<char>(va_arg(Args, int)); T.Add(&C, 1); break; }
            case 'C': { wchar_t C = static_cast<wchar_t>(va_arg(Args, int)); T.AddWide(&C, 1); break; }
            case 's': T.AddNarrow(va_arg(Args, const char*)); break;
            case 'S': T.AddWide(va_arg(Args, const wchar_t*), -1); break;
            }
        }
        Out[T.Len] = 0;
        Result = static_cast<int>(T.Len);
    }
    va_end(Args);
    return Result;
}

namespace {

struct TTruncArgsTargets {
    std::vector<void**> Cells;
};

bool FindTargets(TFindContext& Ctx, TTruncArgsTargets& T)
{
    HMODULE Kernel = Ctx.Need(Ctx.Module(kKernel), kKernel);
    void* Format = GetActualAddr(reinterpret_cast<const void*>(&wsprintfA));
    if (Kernel) T.Cells = FindDllImportCells(Kernel, L"user32.dll", Format);
    Ctx.Need(!T.Cells.empty() || !Kernel, L"bordbk140N.dll import of wsprintfA");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTruncArgsTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace DbgTruncArgsFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Cmdline args are truncated")) return;
    LoadIdeModule(kKernel); // the reference stays: its import table is changed for good
    TProcessModules Ctx;
    TTruncArgsTargets T{};
    if (!FindTargets(Ctx, T)) return;
    TPatchWrites W;
    for (void** Cell : T.Cells) W.Pointer(Cell, ProcPtr(&FormatCommandLine), TWriteKind::ImportCell);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace DbgTruncArgsFix
