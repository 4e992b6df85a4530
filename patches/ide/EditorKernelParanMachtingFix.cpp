// "IDE.Editor.ParanMatching": the editor's bracket matcher no longer pairs brackets inside string
// literals, Pascal ('...', '' for a quote) and C-style ("...", backslash escapes) alike.
//
// Three call sites of the matcher in boreditu.dll are pointed at entry stubs: the per-line setup
// call (LineScanSetup decides whether and how the line is scanned and presets the literal state),
// and the two comparison calls (CompareFirstToken tracks literals per position, CompareSecondToken
// reads that state). Positions inside a literal compare as unequal.
#include "patches/ide/EditorPatches.h"

#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.Editor.ParanMatching";

// 89 4D D8 mov [ebp-28],ecx; 89 45 D4 mov [ebp-2C],eax; 8D 46 2C lea eax,[esi+2C]; 50 push eax;
// E8 call setup; 59 pop ecx; 89 45 D0 mov [ebp-30],eax; 0F BF 4D DE movsx ecx,[ebp-22];
// 01 4D D8 add [ebp-28],ecx; 8B 4D D8; 3B 4D D4; 77 05 ja; 3B 7D D8 cmp edi,[ebp-28]; 76 58 jbe
const int16_t ParanSiteSetup[] = {
    0x89, 0x4D, 0xD8, 0x89, 0x45, 0xD4, 0x8D, 0x46, 0x2C, 0x50, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x59, 0x89,
    0x45, 0xD0, 0x0F, 0xBF, 0x4D, 0xDE, 0x01, 0x4D, 0xD8, 0x8B, 0x4D, 0xD8, 0x3B, 0x4D, 0xD4, 0x77, 0x05, 0x3B,
    0x7D, 0xD8, 0x76, 0x58};
// EB A8 jmp; 0F BF C3 movsx eax,bx; 50; 8B 55 E8 mov edx,[ebp-18]; 52; 8B 4D D8; 51; E8 call compare;
// 83 C4 0C add esp,12; 85 C0 test; 75 1D jnz
const int16_t ParanSiteFirst[] = {0xEB, 0xA8, 0x0F, 0xBF, 0xC3, 0x50, 0x8B, 0x55, 0xE8, 0x52, 0x8B, 0x4D, 0xD8,
                                  0x51, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x83, 0xC4, 0x0C, 0x85, 0xC0, 0x75, 0x1D};
// E9 jmp back; 80 7D E3 00 cmp byte [ebp-1D],0; 0F 84 je; 0F BF C3; 50; 8B 55 EC mov edx,[ebp-14]; 52;
// 8B 4D D8; 51; E8 call compare; 83 C4 0C; 85 C0; 0F 85 jnz
const int16_t ParanSiteSecond[] = {0xE9, 0x5F, 0xFF, 0xFF, 0xFF, 0x80, 0x7D, 0xE3, 0x00, 0x0F, 0x84, 0x55, 0xFF, 0xFF, 0xFF,
                                   0x0F, 0xBF, 0xC3, 0x50, 0x8B, 0x55, 0xEC, 0x52, 0x8B, 0x4D, 0xD8, 0x51, 0xE8, SigAny,
                                   SigAny, SigAny, SigAny, 0x83, 0xC4, 0x0C, 0x85, 0xC0, 0x0F, 0x85, 0x39, 0xFF, 0xFF, 0xFF};
static_assert(sizeof ParanSiteSetup / 2 == 39 && sizeof ParanSiteFirst / 2 == 26 && sizeof ParanSiteSecond / 2 == 43);

// Process-wide scan state; a line scan (setup, then its comparisons) finishes before the next one.
bool SkipStringCheck = false;
bool InSingleQuote = false;
bool InDoubleQuote = false;
bool SkipNext = false;

using TLineSetupProc = int(__cdecl*)(void* Arg);
using TCompareProc = int(__cdecl*)(const char* Text, const char* Token, int Len);
TLineSetupProc OrgLineSetup = nullptr;
TCompareProc OrgCompare = nullptr;

constexpr char kSingle = 0x27, kDouble = 0x22, kBackslash = 0x5C;

// The comparison the host's routine makes; zero means equal.
int CompareToken(const char* P, const char* Token, int Len, bool UseHostForLong)
{
    if (Len == 1) return static_cast<uint8_t>(*P) - static_cast<uint8_t>(*Token);
    if (Len == 2) {
        int16_t A, B;
        std::memcpy(&A, P, 2);
        std::memcpy(&B, Token, 2);
        return A - B;
    }
    if (UseHostForLong) return OrgCompare(P, Token, Len);
    return std::strncmp(P, Token, static_cast<size_t>(Len)); // the run-time library's StrLComp
}

} // namespace

extern "C" {

int __cdecl ParanLineScanSetup(void* Arg, char** P, const char* LineStart, const char* LineEnd, int Dir)
{
    const char* At = *P;
    const char C = *At;
    SkipStringCheck = C == '*' || C == '/' || C == '{' || C == '}' || (C == '(' && At + 1 <= LineEnd && At[1] == '*');
    if (SkipStringCheck) {
        InSingleQuote = InDoubleQuote = SkipNext = false;
        return OrgLineSetup(Arg);
    }

    // The literal state in front of P.
    bool S = false, D = false;
    const char* Q = LineStart;
    while (Q < At) {
        switch (*Q) {
        case kDouble:
            if (!S) D = !D;
            break;
        case kSingle:
            if (D) break;
            if (S && Q < LineEnd && Q[1] == kSingle)
                ++Q; // a doubled quote inside the literal
            else
                S = !S;
            break;
        case kBackslash:
            if (D) ++Q; // an escaped character
            break;
        }
        ++Q;
    }

    bool Scan;
    if (Q == At) {
        const bool Outside = !S && !D;
        if (C == kSingle) {
            if (Outside) {
                InSingleQuote = Dir > 0, InDoubleQuote = false, Scan = Dir > 0;
            } else if (S) {
                const bool Doubled = At < LineEnd && At[1] == kSingle;
                InSingleQuote = true, InDoubleQuote = false, Scan = !Doubled && Dir < 0;
            } else {
                InSingleQuote = false, InDoubleQuote = true, Scan = false;
            }
        } else if (C == kDouble) {
            if (Outside) {
                InSingleQuote = false, InDoubleQuote = Dir > 0, Scan = Dir > 0;
            } else if (D) {
                InSingleQuote = false, InDoubleQuote = true, Scan = Dir < 0;
            } else {
                InSingleQuote = true, InDoubleQuote = false, Scan = false;
            }
        } else {
            InSingleQuote = S, InDoubleQuote = D, Scan = Outside;
        }
    } else {
        // P was the second byte of a pair: the state in front of it stands.
        InSingleQuote = S, InDoubleQuote = D, Scan = !S && !D;
    }
    SkipNext = false;

    if (!Scan) {
        *P = const_cast<char*>(Dir > 0 ? LineEnd : LineStart);
        return 0;
    }
    return OrgLineSetup(Arg);
}

int __cdecl ParanCompareFirstToken(int Len, const char* Token, int Dir, const char* P, const char* LineStart,
                                   const char* LineEnd)
{
    if (SkipNext) {
        SkipNext = false;
        return 1;
    }
    const int R = CompareToken(P, Token, Len, false);
    if (SkipStringCheck) return R;

    switch (*P) {
    case kDouble:
        if (InSingleQuote) break;
        if (Dir < 0) {
            int Backslashes = 0;
            for (const char* B = P - 1; B >= LineStart && *B == kBackslash; --B) ++Backslashes;
            if (Backslashes % 2 == 0) InDoubleQuote = !InDoubleQuote;
        } else if (Dir > 0) {
            InDoubleQuote = !InDoubleQuote;
        }
        break;
    case kSingle:
        if (InDoubleQuote) break;
        // One decision: a quote inside the literal either is half of a doubled quote or closes it;
        // outside it opens one.
        if (InSingleQuote) {
            const bool Doubled = Dir < 0 ? (P > LineStart && P[-1] == kSingle) : (P < LineEnd && P[1] == kSingle);
            if (Doubled)
                SkipNext = true;
            else
                InSingleQuote = false;
        } else {
            InSingleQuote = true;
        }
        break;
    case kBackslash:
        if (InDoubleQuote && Dir > 0) SkipNext = true;
        break;
    }
    return (InSingleQuote || InDoubleQuote || SkipNext) ? 1 : R;
}

int __cdecl ParanCompareSecondToken(int Len, const char* Token, const char* P, const char* LineStart,
                                    const char* LineEnd)
{
    if (InSingleQuote || InDoubleQuote || SkipNext) return 1;
    return CompareToken(P, Token, Len, true);
}

// Entry stubs. Each replaces one call instruction of the matcher: the host's pushed arguments are
// at [esp+4]..., its frame is EBP, LineStart is EDI. They return with the routine's result in EAX;
// the host removes its own arguments as before.
void ParanSetupStub();
void ParanFirstCompareStub();
void ParanSecondCompareStub();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_ParanSetupStub:
    movsx eax, word ptr [ebp-0x22]
    push eax                        /* Dir */
    push dword ptr [ebp-0x2C]       /* LineEnd */
    push edi                        /* LineStart */
    lea eax, [ebp-0x28]
    push eax                        /* var P */
    push dword ptr [esp+20]         /* the host's argument */
    call _ParanLineScanSetup
    add esp, 20
    ret

    .balign 16
_ParanFirstCompareStub:
    push dword ptr [ebp-0x2C]       /* LineEnd */
    push edi                        /* LineStart */
    push dword ptr [esp+12]         /* P */
    movsx eax, word ptr [ebp-0x22]
    push eax                        /* Dir */
    push dword ptr [esp+24]         /* Token */
    push dword ptr [esp+32]         /* Len */
    call _ParanCompareFirstToken
    add esp, 24
    ret

    .balign 16
_ParanSecondCompareStub:
    push dword ptr [ebp-0x2C]       /* LineEnd */
    push edi                        /* LineStart */
    push dword ptr [esp+12]         /* P */
    push dword ptr [esp+20]         /* Token */
    push dword ptr [esp+28]         /* Len */
    call _ParanCompareSecondToken
    add esp, 20
    ret
    .att_syntax prefix
)");

namespace {

struct TParanTargets {
    uint8_t* Setup;  // match of ParanSiteSetup
    uint8_t* First;  // match of ParanSiteFirst
    uint8_t* Second; // match of ParanSiteSecond
};

bool FindTargets(TFindContext& Ctx, TParanTargets& T)
{
    HMODULE Editor = Ctx.Need(Ctx.Module(L"boreditu.dll"), L"boreditu.dll");
    if (!Editor) return false;
    T.Setup = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Editor, ParanSiteSetup, 0)), L"line setup call");
    if (!T.Setup) return false;
    T.First = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.Setup, ParanSiteFirst, 128)), L"first compare call");
    if (!T.First) return false;
    T.Second = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.First, ParanSiteSecond, 64)), L"second compare call");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TParanTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace EditorKernelParanMachtingFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Parenthese mismatching in string literals fix")) return;
    TProcessModules Ctx;
    TParanTargets T{};
    if (!FindTargets(Ctx, T)) return;

    OrgLineSetup = reinterpret_cast<TLineSetupProc>(GetCallTargetAddress(T.Setup + 10));
    OrgCompare = reinterpret_cast<TCompareProc>(GetCallTargetAddress(T.First + 14));
    TPatchWrites W;
    W.CallOperand(T.Setup + 11, ProcPtr(&ParanSetupStub));
    W.CallOperand(T.First + 15, ProcPtr(&ParanFirstCompareStub));
    W.CallOperand(T.Second + 28, ProcPtr(&ParanSecondCompareStub));
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace EditorKernelParanMachtingFix
