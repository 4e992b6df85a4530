// What the token prefetch routines (TokenPrefetch.S) call: the compiler's scanner over a source
// text, the current token (delphi/DccTokens.h), the token allocator (a heap allocation per token
// saved, the slow way) and the copies in and out of a saved token's block. Their strlen is the
// compiler's one (FileNameStrings.cpp).
//
// The scanner keeps Length at the length scanned. A string literal's text is then rewritten in
// place (quotes taken out, a doubled quote made single), which marks the token and leaves Length
// stale, so only a strlen of such a text answers its length.
#include "standin/dcc140/Compiler.h"
#include "standin/kit/StandIn.h"

#include "delphi/DccTokens.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

STANDIN_COUNTER(TokenHeapAllocs)
STANDIN_COUNTER(TokenHeapFrees)

namespace {

constexpr uint32_t kMaxTokenText = 8192;  // longer tokens are cut there
char TokenText[kMaxTokenText + 1];
std::string Source;
uint8_t* LastBlock = nullptr;
uint32_t LastRequest = 0;

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

extern "C" {

TDccToken CurScanToken;  // the scanner's current token
extern unsigned DccStrLenCalls;  // the compiler's strlen (FileNameStrings.cpp)

DCC_REGISTER void* DccTokenAlloc(uint32_t Size)
{
    StandInCount(TokenHeapAllocs);
    return HeapAlloc(GetProcessHeap(), 0, Size);
}

DCC_REGISTER void DccTokenFree(void* Block)
{
    if (!Block) return;
    StandInCount(TokenHeapFrees);
    HeapFree(GetProcessHeap(), 0, Block);
}

// A saved token: the record, the text's length, the text and its terminator (Len + 53 bytes).
DCC_REGISTER void DccTokenCopyOut(uint8_t* Block, const TDccToken* Token, uint32_t Len)
{
    std::memcpy(Block, Token, sizeof(TDccToken));
    std::memcpy(Block + 48, &Len, 4);
    std::memcpy(Block + 52, Token->Text, Len + 1);
    LastBlock = Block;
    LastRequest = Len + 53;
}

DCC_REGISTER void DccTokenCopyIn(const uint8_t* Block, TDccToken* Token)
{
    uint32_t Len;
    std::memcpy(Token, Block, sizeof(TDccToken));
    std::memcpy(&Len, Block + 48, 4);
    std::memcpy(TokenText, Block + 52, Len + 1);
    Token->Text = TokenText;
}

DCC_REGISTER void DccMoveName(char* Dest, const char* Text, uint32_t Len)
{
    std::memcpy(Dest, Text, Len);
    Dest[Len] = 0;
}

// The next token of the source into CurScanToken.
DCC_REGISTER void DccScanToken()
{
    TDccToken& T = CurScanToken;
    uint32_t P = T.Position;
    const uint32_t End = static_cast<uint32_t>(Source.size());
    while (P < End && (Source[P] == ' ' || Source[P] == '\t' || Source[P] == '\r' || Source[P] == '\n')) {
        if (Source[P] == '\n') {
            ++T.Line;
            T.Column = 0;
        } else {
            ++T.Column;
        }
        ++P;
    }
    const uint32_t Start = P;
    T.Rewritten = 0;
    if (P >= End) {
        T.Kind = kDccTokenEnd;
    } else if (IsLetter(Source[P])) {
        T.Kind = kDccTokenIdent;
        while (P < End && (IsLetter(Source[P]) || IsDigit(Source[P]))) ++P;
    } else if (IsDigit(Source[P])) {
        T.Kind = kDccTokenNumber;
        while (P < End && IsDigit(Source[P])) ++P;
    } else if (Source[P] == '\'') {
        T.Kind = kDccTokenString;
        ++P;
        while (P < End) {
            if (Source[P] == '\'' && !(P + 1 < End && Source[P + 1] == '\'')) {
                ++P;
                break;
            }
            P += Source[P] == '\'' ? 2 : 1;
        }
    } else {
        T.Kind = kDccTokenSymbol;
        ++P;
    }
    uint32_t Len = P - Start;
    if (Len > kMaxTokenText) Len = kMaxTokenText;
    std::memcpy(TokenText, Source.data() + Start, Len);
    TokenText[Len] = 0;
    T.Text = TokenText;
    T.Length = Len;
    T.Hash = 0;
    for (uint32_t I = 0; I < Len; ++I) T.Hash = T.Hash * 31 + static_cast<uint8_t>(TokenText[I]);
    T.Start = Start;
    T.Position = P;
    T.Column += P - Start;
    if (T.Kind == kDccTokenString) {  // the literal's value in place of its spelling
        uint32_t W = 0;
        for (uint32_t R = 1; R < Len; ++R) {
            if (TokenText[R] == '\'') {
                if (R + 1 < Len && TokenText[R + 1] == '\'') ++R;
                else break;
            }
            TokenText[W++] = TokenText[R];
        }
        TokenText[W] = 0;
        T.Rewritten = 1;
    }
}

DCC_REGISTER uint32_t StandInTokenPrefetch(int32_t Count);
DCC_REGISTER uint32_t StandInTokenCopyText(char* Dest, int32_t Room);

// A new source; its first token is current.
__declspec(dllexport) void StandInSetTokenSource(const char* Text)
{
    Source = Text;
    CurScanToken = TDccToken{};
    CurScanToken.Line = 1;
    DccScanToken();
}
__declspec(dllexport) uint32_t StandInNextToken()
{
    DccScanToken();
    return CurScanToken.Kind;
}
__declspec(dllexport) uint32_t StandInPrefetchToken(int32_t Count) { return StandInTokenPrefetch(Count); }
__declspec(dllexport) uint32_t StandInTokenText(char* Dest, int32_t Room) { return StandInTokenCopyText(Dest, Room); }
__declspec(dllexport) unsigned StandInStrLenCalls() { return DccStrLenCalls; }
__declspec(dllexport) TDccToken* StandInCurrentToken() { return &CurScanToken; }
// The block the last prefetch saved the token in, and the size it asked for.
__declspec(dllexport) void* StandInLastTokenBlock(uint32_t* Request)
{
    *Request = LastRequest;
    return LastBlock;
}

}  // extern "C"
