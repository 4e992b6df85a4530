// System.Pos (the UnicodeString overload) and Classes.ExtractStrings replaced for the whole
// process: Pos looks for the substring's last character first and checks the rest in 32-bit units;
// ExtractStrings scans the content once. Installed at load without registering; permanent.
#include "patches/rtl/HostResult.h"
#include "patches/rtl/RtlPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"

#include <cstdint>
#include <cstring>

using hostresult::Len;

namespace {

// The preceding M characters of a candidate equal Sub's, compared two characters at a time.
inline bool SameHead(const wchar_t* A, const wchar_t* B, int M)
{
    int I = 0;
    for (; I + 2 <= M; I += 2) {
        uint32_t X, Y;
        std::memcpy(&X, A + I, 4);
        std::memcpy(&Y, B + I, 4);
        if (X != Y) return false;
    }
    return I == M || A[I] == B[I];
}

HOST_REGISTER int FastPos(const wchar_t* Sub, const wchar_t* S)
{
    const int M = Len(Sub), L = Len(S);
    if (!M || M > L) return 0;
    const wchar_t Last = Sub[M - 1];
    const wchar_t* P = S + M - 1; // where the last character could first stand
    const wchar_t* End = S + L;
    while (P < End) {
        // Several positions per step before the full check.
        if (P + 4 <= End && P[0] != Last && P[1] != Last && P[2] != Last && P[3] != Last) {
            P += 4;
            continue;
        }
        if (*P == Last && SameHead(P - (M - 1), Sub, M - 1)) return int(P - S) - M + 2;
        ++P;
    }
    return 0;
}

inline bool InSet(const uint8_t* Set, wchar_t C) { return C < 256 && (Set[C >> 3] >> (C & 7) & 1); }
inline void Include(uint8_t* Set, wchar_t C) { Set[C >> 3] |= uint8_t(1u << (C & 7)); }

int FastExtractStrings(const uint8_t* SeparatorsIn, const uint8_t* WhiteSpaceIn, const wchar_t* Content, void* Strings)
{
    if (!Content || !*Content || !Strings) return 0;
    uint8_t Sep[32], Ws[32]; // the caller's sets stay as they are
    std::memcpy(Sep, SeparatorsIn, 32);
    std::memcpy(Ws, WhiteSpaceIn, 32);
    Include(Ws, L'\r');
    Include(Ws, L'\n');
    for (wchar_t C : {L'\0', L'\r', L'\n', L'\'', L'"'}) Include(Sep, C);
    const void* Add = static_cast<const void* const*>(*static_cast<const void* const*>(Strings))[tstrings_slot::Add];
    int Count = 0;
    wchar_t* Item = nullptr;
    Rtl_TStrings_BeginUpdate(Strings);
    HostTryFinally(
        [&] {
            const wchar_t* Tail = Content;
            wchar_t Quote = 0;
            bool Eos;
            do {
                while (InSet(Ws, *Tail)) ++Tail;
                const wchar_t* Head = Tail;
                for (;;) {
                    while ((Quote && *Tail != Quote && *Tail) || !InSet(Sep, *Tail)) ++Tail;
                    if (*Tail != L'\'' && *Tail != L'"') break;
                    if (!Quote)
                        Quote = *Tail;
                    else if (Quote == *Tail)
                        Quote = 0;
                    ++Tail;
                }
                Eos = *Tail == 0;
                if (Tail != Head && *Head) {
                    Rtl_UStrFromPWCharLen(&Item, Head, int(Tail - Head));
                    HostCall<int(void*, const wchar_t*)>(Add, Strings, Item);
                    ++Count;
                }
                ++Tail;
            } while (!Eos);
        },
        [&] {
            Rtl_UStrClr(&Item);
            Rtl_TStrings_EndUpdate(Strings);
        });
    return Count;
}

struct TTargets {
    void* Pos;
    void* ExtractStrings;
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    T.Pos = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::Pos), L"System.Pos");
    T.ExtractStrings = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::ExtractStrings), L"Classes.ExtractStrings");
    return Ctx.Complete();
}

} // namespace

namespace StringOptimizations {

void Install()
{
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Pos, ProcPtr(&FastPos));
    W.EntryJump(T.ExtractStrings, RegisterEntry<&FastExtractStrings>());
    if (!W.Commit()) return;
}

void Initialize() { Install(); }
void Finalize() {}

} // namespace StringOptimizations
