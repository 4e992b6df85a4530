// The stand-in compiler's scanner as the body skipper (SkipBody.S) uses it: a token array ending in
// the end token 94, the current-token pointer, the position variables and the scanner state; and the
// compiler's walk over a body's tokens. Its one defect: a nested construct opened by token 44 or 52
// is not told apart, so that construct's closing 22 ends the body too early.
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <cstdio>
#include <string>
#include <vector>

STANDIN_COUNTER(NextTokenCalls)
STANDIN_COUNTER(ScannerFailures)

extern "C" {
volatile int32_t SkipBodyOff = 0;  // V: non-zero keeps every body
TToken* CurToken = nullptr;
uint8_t* ScanPos = nullptr;        // P: the scanner's buffer pointer
uint8_t* ScanBuffer = nullptr;     // Q: the buffer's start
int32_t ScanOffset = 1000;         // R: the buffer's offset in the file
int32_t ScanStateValue = 0;
volatile uint8_t SkipBodyRefusedFlag = 0;

int SkipBody();
void NextToken();
}

namespace {

std::vector<TToken> g_tokens;

}  // namespace

extern "C" {

// F1: true when this body must be compiled.
DCC_REGISTER uint32_t SkipBodyRefused() { return SkipBodyRefusedFlag; }
// F2: the scanner state to restore.
DCC_REGISTER int32_t ScannerState() { return ScanStateValue; }
// F3: the skip failed.
DCC_REGISTER void ScannerFailed() { StandInCount(ScannerFailures); }
// F4: the scanner back at a saved state, position and buffer.
DCC_REGISTER void ScannerRestore(int32_t State, int32_t Position, uint8_t* Buffer)
{
    ScanStateValue = State;
    ScanPos = ScanBuffer + (Position - ScanOffset);
    CurToken = reinterpret_cast<TToken*>(Buffer);
}

// The walk from the current token: 1 when the body ended (the token that ended it current), 0 at
// an error token 93 (the caller restores the scanner).
DCC_REGISTER int SkipBodyTokens(TToken*)
{
    int depth = 0, nest = 0;
    for (;;) {
        uint8_t k = CurToken->Kind;
        if (k == 11 || k == 12 || k == 35 || k == 62) {
            if (nest == 0) ++depth;
        } else if (k == 22) {
            if (nest == 0) --depth;
        } else if (k == 94) {
            depth = -1;
        } else if (k == 81) {
            ++nest;
        } else if (k == 82) {
            if (nest > 0) --nest;
        } else if (k == 10 && nest == 0) {
            int32_t mark = 0;
            for (;;) {
                NextToken();
                k = CurToken->Kind;
                if (k == 93 || k == 94 || (k == 22 && CurToken->Value - 1 != mark)) break;
                if (k == 92) mark = CurToken->Value;
            }
            if (k == 93 || k == 94) continue;
        } else if (k == 93) {
            return 0;
        }
        if (depth < 0) return 1;
        NextToken();
    }
}

// ---- For tests ------------------------------------------------------------------------------------

// The scanner at the first of Count tokens (kinds and values), the end token 94 after them.
__declspec(dllexport) void StandInSetTokens(const uint8_t* Kinds, const int32_t* Values, int Count)
{
    g_tokens.assign(static_cast<size_t>(Count) + 1, TToken{});
    for (int i = 0; i < Count; ++i) g_tokens[i] = TToken{Kinds[i], {}, Values ? Values[i] : 0};
    g_tokens[Count].Kind = 94;
    ScanBuffer = reinterpret_cast<uint8_t*>(g_tokens.data());
    ScanPos = ScanBuffer;
    CurToken = g_tokens.data();
    ScanStateValue = 0;
}

// SkipBody run once: "<answer> at <index of the current token> state <scanner state> failures <n>".
__declspec(dllexport) const char* StandInRunSkipBody(int Refused, int Off)
{
    SkipBodyRefusedFlag = static_cast<uint8_t>(Refused);
    SkipBodyOff = Off;
    const LONG failures = StandInCounter_ScannerFailures;
    const int answer = SkipBody();
    static char text[96];
    const long index = static_cast<long>(CurToken - g_tokens.data());
    const long pos = static_cast<long>((ScanPos - ScanBuffer) / static_cast<long>(sizeof(TToken)));
    std::snprintf(text, sizeof text, "%d at %ld/%ld state %ld failures %ld", answer, index, pos,
                  static_cast<long>(ScanStateValue), static_cast<long>(StandInCounter_ScannerFailures - failures));
    return text;
}

}  // extern "C"
