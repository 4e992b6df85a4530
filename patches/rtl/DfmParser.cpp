// The form text tokenizer and converter: raw bytes scanned in place, one table lookup per ASCII
// character, narrow strings decoded into the buffer itself, hexadecimal pairs converted by one
// lookup each. Every token lies within the complete lines the buffer holds (the sentinel at
// LinesEnd), so no scan ever needs bytes beyond it.
#include "patches/rtl/DfmParser.h"

#include <cstring>
#include <mutex>

namespace dfm {

// Class of each ASCII character: 1 starts an identifier (letters and "_"), 3 is a digit, 4 "#", 5
// the quote, 6 "$", 7 "-", and 0 the rest, including the zero sentinel. Class 2, a character that
// may only continue an identifier, comes from ClassOfCategory alone.
uint8_t CharClassTable[128];
// Value of two hexadecimal digits, indexed by the pair read as a little-endian word minus 0x3030.
// The highest index is "ff": 0x6666 - 0x3030 = 0x3636, hence the size. Entries that are no digit
// pair stay 0, the same value as the pair "00" at index 0.
uint8_t HexPairTable[0x3637];

namespace {

// TUnicodeCategory values (the run-time library's order).
enum : uint8_t {
    ucFormat = 1, ucLowercaseLetter = 5, ucModifierLetter = 6, ucOtherLetter = 7, ucTitlecaseLetter = 8,
    ucUppercaseLetter = 9, ucCombiningMark = 10, ucNonSpacingMark = 12, ucDecimalNumber = 13, ucLetterNumber = 14,
    ucConnectPunctuation = 16,
};

// Maps a host category to the classes of CharClassTable for characters above ASCII. A non-ASCII
// decimal digit gets 2, not 3, so it can continue an identifier but does not start a number.
int ClassOfCategory(uint8_t Category)
{
    switch (Category) {
    case ucUppercaseLetter: case ucLowercaseLetter: case ucTitlecaseLetter: case ucModifierLetter:
    case ucOtherLetter: case ucLetterNumber:
        return 1;
    case ucFormat: case ucCombiningMark: case ucNonSpacingMark: case ucDecimalNumber: case ucConnectPunctuation:
        return 2;
    default:
        return 0;
    }
}

// The -1 for a non-digit also covers the zero sentinel, so the "$" scan in Advance stops at the
// end of the lines without a bounds check.
int HexValue(int C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }

std::u16string Widen(const char* Text)
{
    std::u16string S;
    while (*Text) S.push_back(char16_t(uint8_t(*Text++)));
    return S;
}

// Only a to z are folded, by subtracting 32; bytes from 0x80 up must match exactly. The length
// test comes first, so a mere prefix does not match.
bool SameAscii(const uint8_t* P, size_t Len, const char* Text)
{
    if (std::strlen(Text) != Len) return false;
    for (size_t I = 0; I < Len; ++I) {
        uint8_t A = P[I], B = uint8_t(Text[I]);
        if (A >= 'a' && A <= 'z') A = uint8_t(A - 32);
        if (B >= 'a' && B <= 'z') B = uint8_t(B - 32);
        if (A != B) return false;
    }
    return true;
}

bool SameAscii(const std::u16string& S, const char* Text)
{
    if (S.size() != std::strlen(Text)) return false;
    for (size_t I = 0; I < S.size(); ++I) {
        char16_t A = S[I], B = char16_t(uint8_t(Text[I]));
        if (A >= 'a' && A <= 'z') A = char16_t(A - 32);
        if (B >= 'a' && B <= 'z') B = char16_t(B - 32);
        if (A != B) return false;
    }
    return true;
}

} // namespace

namespace {

void Build()
{
    // Each table is tested by its own probe entry, so one that is already filled is left alone.
    if (CharClassTable[unsigned('a')] == 0) {
        uint8_t T[128] = {};
        for (int C = 'A'; C <= 'Z'; ++C) T[C] = T[C + 32] = 1;
        T[unsigned('_')] = 1;
        for (int C = '0'; C <= '9'; ++C) T[C] = 3;
        T[unsigned('#')] = 4;
        T[unsigned('\'')] = 5;
        T[unsigned('$')] = 6;
        T[unsigned('-')] = 7;
        for (int C = 0; C < 128; ++C)
            if (C != 'a') CharClassTable[C] = T[C];
        // The release store pairs with the acquire load in BuildTables: a thread that sees this
        // entry set also sees the other entries. Filling "a" inside the loop above would let a
        // reader use a half-built table.
        __atomic_store_n(&CharClassTable[unsigned('a')], uint8_t(1), __ATOMIC_RELEASE); // the probe last
    }
    if (HexPairTable[1] == 0) {
        static const char kHex[] = "0123456789ABCDEFabcdef";
        for (const char* A = kHex; *A; ++A)
            for (const char* B = kHex; *B; ++B) {
                // The first character goes into the low byte because DecodeHexRun loads the pair
                // that way. "4F" gives ((0x46 - 0x30) << 8) | (0x34 - 0x30) = 0x1604, which holds
                // 0x4F.
                const int Index = ((*B - 0x30) << 8) | (*A - 0x30);
                if (Index != 1) HexPairTable[Index] = uint8_t(HexValue(*A) * 16 + HexValue(*B));
            }
        __atomic_store_n(&HexPairTable[1], uint8_t(0x10), __ATOMIC_RELEASE); // "10", the probe last
    }
}

} // namespace

// Built once per process: the probes say whether a table is there; two first parsers on two
// threads build it once between them.
void BuildTables()
{
    if (__atomic_load_n(&CharClassTable[unsigned('a')], __ATOMIC_ACQUIRE) &&
        __atomic_load_n(&HexPairTable[1], __ATOMIC_ACQUIRE))
        return;
    static std::once_flag Once;
    std::call_once(Once, Build);
}

// Longest prefix of at most Max bytes that does not split a character. With 256 bytes, Max 255 and
// a two-byte character at 254 and 255, Utf8[255] is a continuation byte, so the result steps back
// to 254.
size_t Utf8CutLength(const std::string& Utf8, size_t Max)
{
    if (Utf8.size() <= Max) return Utf8.size();
    size_t N = Max;
    while (N > 0 && (uint8_t(Utf8[N]) & 0xC0) == 0x80) --N; // Utf8[N] starts the first character left out
    return N;
}

// ---- Parser ------------------------------------------------------------------------------------

TParser::TParser(TByteSource& Input, THostServices& Host) : Input(Input), Host(Host)
{
    // The tables must be there before Advance below classifies its first character.
    BuildTables();
    Buffer.assign(kBufferSize + kSpareBytes, 0);
    try {
        Refill();
        // The byte-order mark, tested within what was read.
        const uint8_t* B = Buffer.data();
        if (Filled >= 3 && B[0] == 0xEF && B[1] == 0xBB && B[2] == 0xBF) {
            IsUtf8 = true;
            ScanPos = 3;
        } else if (Filled >= 2 && ((B[0] == 0xFF && B[1] == 0xFE) || (B[0] == 0xFE && B[1] == 0xFF))) {
            Fail(TMessage::AnsiUTF8Expected);
        }
        // Loads the first token, so a constructed parser has a current token from the start.
        Advance();
    } catch (...) {
        // The destructor does not run for a constructor that threw, so the stream is moved back
        // here, by everything the buffer holds.
        TokenStart = 0;
        try {
            Input.SeekCurrent(int64_t(TokenStart) - Filled);
        } catch (...) {
        }
        throw;
    }
}

TParser::~TParser()
{
    try {
        // The stream was read ahead by whole buffers. Moving back by Filled - TokenStart leaves it
        // at the start of the current token, which after a complete conversion is the one
        // following the final END.
        Input.SeekCurrent(int64_t(TokenStart) - Filled);
    } catch (...) {
        // a stream that cannot seek back keeps its position; the conversion's own outcome stands
    }
}

void TParser::Fail(TMessage Message, std::u16string Arg) const
{
    throw EConversionError{Message, std::move(Arg), LineNo};
}

// Moves the unscanned rest to the front of the buffer, fills up behind it and places the sentinel
// anew. Positions and pointers into the old contents are void afterwards, so token text has to be
// fetched before the next Advance.
void TParser::Refill()
{
    uint8_t* B = Buffer.data();
    // The sentinel overwrote a real byte, the first of the incomplete line; it must be back before
    // the rest is moved.
    B[LinesEnd] = SavedByte;
    const int Rest = Filled - ScanPos;
    if (Rest > 0) std::memmove(B, B + ScanPos, size_t(Rest));
    // This can go negative when a binary block spans refills. TokenStart - Filled still gives the
    // right distance for the seek in the destructor.
    TokenStart -= ScanPos;
    Filled = Rest > 0 ? Rest : 0;
    // A stream may return less than asked for, so reading goes on until the buffer is full or Read
    // gives nothing. A full buffer is then the sign that more input may follow.
    while (Filled < ReadLimit) {
        const int N = Input.Read(B + Filled, ReadLimit - Filled);
        if (N <= 0) break;
        Filled += N > ReadLimit - Filled ? ReadLimit - Filled : N;
    }
    ScanPos = 0;
    LinesEnd = Filled;
    if (Filled == ReadLimit) {
        // The incomplete last line waits for the next refill.
        int P = Filled - 1;
        while (P > 0 && B[P - 1] != 10) --P;
        // The search starts one byte before the last, so a line feed in the very last byte is not
        // seen and that line waits too. LinesEnd 0 means the buffer holds no complete line to work
        // on.
        LinesEnd = P;
        if (LinesEnd == 0) {
            SavedByte = B[0];
            B[0] = 0;
            Fail(TMessage::LineTooLong);
        }
    }
    SavedByte = B[LinesEnd];
    B[LinesEnd] = 0;
}

// Moves ScanPos to the next byte that is neither a blank nor a control character, refilling as
// needed. Line feeds are counted only here, which is enough because no token can contain one.
void TParser::SkipBlanks()
{
    for (;;) {
        const uint8_t* B = Buffer.data();
        int P = ScanPos;
        while (B[P] == ' ') ++P;
        while (B[P] >= 1 && B[P] <= 32) {
            if (B[P] == 10) ++LineNo;
            ++P;
        }
        ScanPos = P;
        if (B[P] != 0) return;
        // A zero is normally the sentinel. If the byte is still zero after the refill, nothing
        // follows; otherwise the loop goes on, as the new lines may begin with blanks.
        Refill();
        if (Buffer[ScanPos] == 0) return; // the input is exhausted (or holds a NUL)
    }
}

// Classifies the character at Pos and moves Pos behind it, even when the class is not wanted.
// Callers therefore scan with a copy and take it over only once the character belongs to the
// token.
int TParser::CharClassAt(int& Pos) const
{
    const uint8_t* B = Buffer.data();
    const uint8_t Lead = B[Pos];
    if (Lead < 0x80) {
        ++Pos;
        return CharClassTable[Lead];
    }
    // Without a UTF-8 mark a byte from 0x80 up has class 0, so it cannot be part of an identifier.
    if (!IsUtf8) {
        ++Pos;
        return 0;
    }
    int Len;
    uint32_t Cp;
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Len = 2;
        Cp = Lead & 0x1F;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Len = 3;
        Cp = Lead & 0x0F;
    } else if (Lead >= 0xF0 && Lead <= 0xF7) {
        Len = 4;
        Cp = Lead & 0x07;
    } else {
        Fail(TMessage::InvalidUtf8);
    }
    // A sequence cut off by the end of the complete lines is rejected before its bytes are read.
    if (Pos + Len > LinesEnd) Fail(TMessage::InvalidUtf8);
    for (int I = 1; I < Len; ++I) {
        const uint8_t C = B[Pos + I];
        if ((C & 0xC0) != 0x80) Fail(TMessage::InvalidUtf8);
        // Each continuation byte adds six bits: C3 A9 starts with 0x03, and (0x03 << 6) | 0x29
        // gives 0xE9.
        Cp = (Cp << 6) | (C & 0x3F);
    }
    Pos += Len;
    return ClassOfCategory(Host.GeneralCategory(Cp));
}

// Makes the next token current and returns its kind: one of the tk values, or the character's lead
// byte for anything else, such as "=" or "[". The token is the range from TokenStart to ScanPos;
// its text is built only on request.
uint16_t TParser::Advance()
{
    SkipBlanks();
    TokenStart = ScanPos;
    FloatSuffix = 0;
    const uint8_t* B = Buffer.data();
    int P = ScanPos;
    const int Class = CharClassAt(P);
    switch (Class) {
    case 1: {
        for (;;) {
            const uint8_t C = B[P];
            if (C < 0x80) {
                const uint8_t K = CharClassTable[C];
                if (K != 1 && K != 3) break;
                ++P;
                continue;
            }
            int Q = P;
            const int K = CharClassAt(Q);
            // Classes 4 to 7 end the identifier like class 0; letters, marks and digits continue
            // it.
            if (K < 1 || K > 3) break;
            P = Q;
        }
        ScanPos = P;
        TokenKind = tkSymbol;
        break;
    }
    case 3:
    case 7: {
        while (IsDigit(B[P])) ++P;
        TokenKind = tkInteger;
        auto InExp = [](uint8_t C) { return C == '+' || C == '-' || C == '.' || C == 'E' || C == 'e'; };
        // Any mix of signs, points and exponent letters is taken, as in "1.5E+3". Whether it forms
        // a number is left to the host's StrToFloat.
        if (InExp(B[P])) {
            TokenKind = tkFloat;
            while (InExp(B[P]) || IsDigit(B[P])) ++P;
        }
        // A suffix makes a float even of plain digits: "12345c" is tkFloat with suffix "c". The
        // letter stays within the token, and TokenAsFloat drops it.
        switch (B[P]) {
        case 'c': case 'C': case 'd': case 'D': case 's': case 'S': case 'f': case 'F':
            TokenKind = tkFloat;
            FloatSuffix = char16_t(B[P]);
            ++P;
            break;
        default:
            break;
        }
        ScanPos = P;
        break;
    }
    // The "$" stays in the token text, which is how StrToInt64 recognizes hexadecimal: "$FF" gives
    // 255.
    case 6:
        while (HexValue(B[P]) >= 0) ++P;
        ScanPos = P;
        TokenKind = tkInteger;
        break;
    case 4:
    case 5:
        ScanString();
        break;
    default:
        // ScanPos stays on the zero, so a further Advance reports tkEnd again instead of running
        // past the sentinel.
        if (B[TokenStart] == 0) {
            TokenKind = tkEnd;
        } else {
            TokenKind = B[TokenStart];
            ScanPos = P;
        }
        break;
    }
    return TokenKind;
}

// A run of "#" codes and quoted segments. Counting pass first (checks, wide or not), then the
// writing pass: narrow strings in place over their own source, wide ones into WideValue.
void TParser::ScanString()
{
    uint8_t* B = Buffer.data();
    bool Wide = false;
    int P = TokenStart;
    for (;;) {
        if (B[P] == '#') {
            ++P;
            uint32_t Code = 0;
            while (IsDigit(B[P])) {
                Code = Code * 10 + uint32_t(B[P] - '0');
                // Testing after each digit keeps Code from overflowing: it is at most 65535 before
                // the next digit is added. A "#" without digits counts as code 0.
                if (Code > 0xFFFF) Fail(TMessage::InvalidString);
                ++P;
            }
            // Codes up to 127 are the same single byte in the ANSI code pages and in UTF-8, so
            // they can stand among the raw bytes and be decoded with them later. Higher codes are
            // UTF-16 units and need WideValue.
            if (Code > 127) Wide = true;
        } else if (B[P] == '\'') {
            ++P;
            for (;;) {
                const uint8_t C = B[P];
                // A quoted segment must close on its own line; the zero catches one that runs into
                // the sentinel.
                if (C == 0 || C == 10 || C == 13) Fail(TMessage::InvalidString);
                if (C == '\'') {
                    if (B[P + 1] != '\'') break;
                    ++P;
                }
                ++P;
            }
            ++P;
        } else {
            break;
        }
    }
    const int End = P;

    // W cannot overtake P, since each "#" code and each quoted segment takes more source bytes
    // than it yields. The ten source characters 'it''s'#33 become the five bytes it's! at
    // TokenStart, so StringEnd is TokenStart + 5 while ScanPos is TokenStart + 10. The source is
    // gone after this pass, so a token can be scanned only once.
    int W = TokenStart;
    std::string Run;
    if (Wide) WideValue.clear();
    // Quoted bytes are collected and decoded as one run, so a multi-byte character is not torn
    // apart. The run has to be flushed before a "#" code is appended, or the characters would
    // change order.
    auto FlushRun = [&] {
        if (Run.empty()) return;
        bool Ascii = true;
        for (char C : Run) Ascii = Ascii && uint8_t(C) < 0x80;
        if (Ascii)
            for (char C : Run) WideValue.push_back(char16_t(uint8_t(C)));
        else
            WideValue += Host.Decode(reinterpret_cast<const uint8_t*>(Run.data()), Run.size(), IsUtf8);
        Run.clear();
    };
    for (P = TokenStart; P < End;) {
        if (B[P] == '#') {
            ++P;
            uint32_t Code = 0;
            while (IsDigit(B[P])) Code = Code * 10 + uint32_t(B[P++] - '0');
            if (Wide) {
                FlushRun();
                WideValue.push_back(char16_t(Code));
            } else {
                B[W++] = uint8_t(Code);
            }
        } else {
            ++P;
            for (;;) {
                if (B[P] == '\'') {
                    if (B[P + 1] != '\'') break;
                    ++P;
                }
                if (Wide)
                    Run.push_back(char(B[P]));
                else
                    B[W++] = B[P];
                ++P;
            }
            ++P;
        }
    }
    if (Wide) FlushRun();
    ScanPos = End;
    StringEnd = W;
    TokenKind = Wide ? tkWString : tkString;
}

// Pure ASCII is widened directly; the host's decoder is called only when a byte from 0x80 up
// occurs.
std::u16string TParser::Range(int From, int To) const
{
    const uint8_t* B = Buffer.data();
    std::u16string S;
    bool Ascii = true;
    for (int I = From; I < To; ++I) Ascii = Ascii && B[I] < 0x80;
    if (!Ascii) return Host.Decode(B + From, size_t(To - From), IsUtf8);
    S.resize(size_t(To - From));
    for (int I = From; I < To; ++I) S[size_t(I - From)] = char16_t(B[I]);
    return S;
}

// For tkString this is the decoded value up to StringEnd, because the bytes between there and
// ScanPos are leftovers of the source. For other kinds it is the source text itself.
std::u16string TParser::TokenText() const
{
    return Range(TokenStart, TokenKind == tkString ? StringEnd : ScanPos);
}

// Valid only for the two string kinds: with any other token WideValue still holds an earlier
// string or nothing.
std::u16string TParser::TokenAsWide() const { return TokenKind == tkString ? TokenText() : WideValue; }

int64_t TParser::TokenAsInt64() const { return Host.StrToInt64(TokenText()); }

long double TParser::TokenAsFloat() const
{
    std::u16string S = TokenText();
    if (FloatSuffix && !S.empty()) S.pop_back();
    return Host.StrToFloat(S);
}

// Extends the current identifier over ".name" parts by moving ScanPos, so that TokenText returns
// the whole of it, as in "Form1.Button1". No blanks are allowed around these dots, unlike in
// property names, where EmitProperty reads each dot as a token.
std::u16string TParser::TokenDottedIdent()
{
    ExpectToken(tkSymbol);
    const uint8_t* B = Buffer.data();
    int P = ScanPos;
    while (B[P] == '.') {
        int Q = P + 1;
        if (CharClassAt(Q) != 1) Fail(TMessage::IdentifierExpected);
        P = Q;
        for (;;) {
            Q = P;
            const int K = CharClassAt(Q);
            if (K < 1 || K > 3) break;
            P = Q;
        }
    }
    ScanPos = P;
    return TokenText();
}

bool TParser::IsKeyword(const char* Text) const
{
    return TokenKind == tkSymbol && SameAscii(Buffer.data() + TokenStart, size_t(ScanPos - TokenStart), Text);
}

// Kinds are compared exactly, so a tkWString token does not pass for tkString; callers that accept
// both test them first. Fail throws, so no case runs into the next.
void TParser::ExpectToken(uint16_t Kind) const
{
    if (TokenKind == Kind) return;
    switch (Kind) {
    case tkSymbol: Fail(TMessage::IdentifierExpected);
    case tkString: case tkWString: Fail(TMessage::StringExpected);
    case tkInteger: case tkFloat: Fail(TMessage::NumberExpected);
    default: Fail(TMessage::CharExpected, std::u16string(1, char16_t(Kind)));
    }
}

void TParser::ExpectKeyword(const char* Text) const
{
    if (!IsKeyword(Text)) Fail(TMessage::SymbolExpected, Widen(Text));
}

int TParser::DecodeHexRun(const uint8_t* Text, uint8_t* Out, int Max)
{
    int N = 0;
    while (N < Max) {
        // If the first character is below "0", the subtraction borrows and the low byte becomes
        // 0xD0 or more, where the table has only zeros. If the second is below "0", the result
        // wraps beyond 0x3636. Blanks, "}" and the sentinel thus end the run without tests of
        // their own.
        const uint32_t Index = uint32_t(Text[0] | (Text[1] << 8)) - 0x3030u;
        if (Index > 0x3636) break;
        const uint8_t V = HexPairTable[Index];
        if (V == 0 && Index != 0) break; // not two hexadecimal digits
        Out[N++] = V;
        Text += 2;
    }
    return N;
}

// Entered with "{" as the current token and ScanPos just behind it. Blanks and line ends may
// separate pairs but not the two digits of one.
void TParser::ReadBinary(TBinarySink& Out)
{
    uint8_t Chunk[1024];
    int Fill = 0;
    SkipBlanks();
    while (Buffer[ScanPos] != '}') {
        const int N = DecodeHexRun(Buffer.data() + ScanPos, Chunk + Fill, int(sizeof Chunk) - Fill);
        // Chunk has room for at least one byte here, so 0 can only mean that no digit pair
        // follows. The end of the input inside the block is reported this way too.
        if (N == 0) Fail(TMessage::InvalidBinary);
        Fill += N;
        ScanPos += 2 * N;
        if (Fill == int(sizeof Chunk)) {
            Out.Write(Chunk, Fill);
            Fill = 0;
        }
        SkipBlanks();
    }
    if (Fill) Out.Write(Chunk, Fill);
    // Makes "}" the current token; the Advance at the end of EmitValue then steps past it.
    Advance();
}

// ---- Converter ---------------------------------------------------------------------------------

namespace {

// Recursive descent over the parser's current token, writing to W as it reads. Apart from
// EmitValue's string case, a method for a bracketed value leaves the closing bracket current, and
// EmitValue moves on.
class TConverter final : TBinaryProducer {
public:
    TConverter(TParser& P, TFormWriter& W, THostServices& H) : P(P), W(W), H(H) {}

    void Run()
    {
        W.WriteSignature();
        EmitObject();
    }

private:
    // Counts the nested objects, lists and collections being converted, so that deeply nested
    // input ends in a parse error rather than in stack overflow.
    struct TDepth {
        TConverter& C;
        explicit TDepth(TConverter& C) : C(C)
        {
            if (++C.Depth > kMaxDepth) C.P.Fail(TMessage::NestingTooDeep);
        }
        ~TDepth() { --C.Depth; }
    };

    bool AtObjectKeyword() const
    {
        return P.IsKeyword("END") || P.IsKeyword("OBJECT") || P.IsKeyword("INHERITED") || P.IsKeyword("INLINE");
    }

    // The binary form needs two list ends per object: one closes the properties, the other the
    // child objects. A missing END cannot loop forever, as tkEnd fails in EmitProperty or in
    // ExpectKeyword.
    void EmitObject()
    {
        TDepth D(*this);
        uint8_t Flags = 0;
        if (P.IsKeyword("INHERITED"))
            Flags = ffInherited;
        else if (P.IsKeyword("INLINE"))
            Flags = ffInline;
        else
            P.ExpectKeyword("OBJECT");
        P.Advance();
        EmitHeader(Flags);
        while (!AtObjectKeyword()) EmitProperty();
        W.WriteListEnd();
        while (!P.IsKeyword("END")) EmitObject();
        W.WriteListEnd();
        P.Advance();
    }

    // Reads an optional "[n]". The result -1 stands for no index, so a written "[-1]" is treated
    // as if it were absent.
    int32_t ReadOrderIndex()
    {
        if (P.Kind() != '[') return -1;
        P.Advance();
        P.ExpectToken(tkInteger);
        const int32_t Index = int32_t(P.TokenAsInt64());
        P.Advance();
        P.ExpectToken(']');
        P.Advance();
        return Index;
    }

    void EmitHeader(uint8_t Flags)
    {
        P.ExpectToken(tkSymbol);
        std::u16string ClassName = P.TokenText(), ObjectName;
        P.Advance();
        // In "Button1: TButton" the first name is the object's. Without the colon it is the class,
        // and an empty object name is written.
        if (P.Kind() == ':') {
            P.Advance();
            P.ExpectToken(tkSymbol);
            ObjectName = std::move(ClassName);
            ClassName = P.TokenText();
            P.Advance();
        }
        const int32_t Index = ReadOrderIndex();
        // The flag tells the reader of the form stream that a child position is present.
        if (Index >= 0) Flags |= ffChildPos;
        W.WritePrefix(Flags, Index);
        WriteShortUtf8(ClassName);
        WriteShortUtf8(ObjectName);
    }

    void EmitProperty()
    {
        P.ExpectToken(tkSymbol);
        std::u16string Name = P.TokenText();
        while (P.Advance() == '.') {
            P.Advance();
            P.ExpectToken(tkSymbol);
            Name += u'.';
            Name += P.TokenText();
        }
        WriteShortUtf8(Name);
        P.ExpectToken('=');
        P.Advance();
        EmitValue();
    }

    void EmitValue()
    {
        switch (P.Kind()) {
        case tkString:
        case tkWString: {
            std::u16string Value = P.TokenAsWide();
            while (P.Advance() == '+') {
                P.Advance();
                // ExpectToken is called here only to raise the "string expected" error, as neither
                // string kind is current.
                if (P.Kind() != tkString && P.Kind() != tkWString) P.ExpectToken(tkString);
                Value += P.TokenAsWide();
            }
            W.WriteString(Value);
            // The loop has already advanced past the last part, so the common Advance below must
            // not run.
            return;
        }
        case tkSymbol:
            WriteIdentValue(P.TokenDottedIdent());
            break;
        case tkInteger:
            W.WriteInteger64(P.TokenAsInt64());
            break;
        case tkFloat: {
            const long double V = P.TokenAsFloat();
            switch (P.Suffix()) {
            case 's': case 'S': W.WriteSingle(float(V)); break;
            // The text holds the amount in ten-thousandths: "12345c" is written as 1.2345.
            case 'c': case 'C': W.WriteCurrency(V / 10000); break;
            case 'd': case 'D': W.WriteDate(double(V)); break;
            default: W.WriteFloat(V); break;
            }
            break;
        }
        case '[':
            EmitSet();
            break;
        case '(': {
            TDepth D(*this);
            P.Advance();
            W.WriteListBegin();
            while (P.Kind() != ')') EmitValue();
            W.WriteListEnd();
            break;
        }
        case '{':
            W.WriteBinary(*this);
            break;
        case '<':
            EmitCollection();
            break;
        default:
            P.Fail(TMessage::InvalidProperty);
        }
        P.Advance();
    }

    // Elements are written as short strings, and an empty one ends the set, so "[]" yields only
    // the terminator. A comma before "]" fails, because an element is expected after it.
    void EmitSet()
    {
        P.Advance();
        W.WriteValue(vaSet);
        if (P.Kind() != ']') {
            for (;;) {
                std::u16string Element;
                if (P.Kind() == tkInteger) {
                    Element = P.TokenText();
                } else if (P.Kind() == tkString || P.Kind() == tkWString) {
                    const std::u16string S = P.TokenAsWide();
                    if (S.empty()) P.Fail(TMessage::InvalidString);
                    // A quoted element becomes a character code, and only its first UTF-16 unit
                    // counts: 'A' is written as "#65".
                    const std::string Code = "#" + std::to_string(unsigned(S[0]));
                    Element.assign(Code.begin(), Code.end());
                } else {
                    P.ExpectToken(tkSymbol);
                    Element = P.TokenText();
                }
                WriteShortUtf8(Element);
                if (P.Advance() == ']') break;
                P.ExpectToken(',');
                P.Advance();
            }
        }
        WriteShortUtf8({});
    }

    // Each item is an optional index followed by its own property list; the last list end closes
    // the collection.
    void EmitCollection()
    {
        TDepth D(*this);
        P.Advance();
        W.WriteValue(vaCollection);
        while (P.Kind() != '>') {
            P.ExpectKeyword("item");
            P.Advance();
            const int32_t Index = ReadOrderIndex();
            if (Index != -1) W.WriteInteger32(Index);
            W.WriteListBegin();
            while (!P.IsKeyword("end")) EmitProperty();
            W.WriteListEnd();
            P.Advance();
        }
        W.WriteListEnd();
    }

    void Produce(TBinarySink& Out) override { P.ReadBinary(Out); }

    // Writes a length byte and at most 255 bytes of UTF-8, cut at a character boundary. Empty text
    // is the single byte 0.
    void WriteShortUtf8(const std::u16string& Text)
    {
        uint8_t Out[256];
        size_t N = 0;
        if (!Text.empty()) {
            const std::string U = H.EncodeUtf8(Text);
            N = Utf8CutLength(U, 255);
            std::memcpy(Out + 1, U.data(), N);
        }
        Out[0] = uint8_t(N);
        W.Write(Out, int(N + 1));
    }

    void WriteIdentValue(const std::u16string& Name)
    {
        if (SameAscii(Name, "False")) return W.WriteValue(vaFalse);
        if (SameAscii(Name, "True")) return W.WriteValue(vaTrue);
        if (SameAscii(Name, "Null")) return W.WriteValue(vaNull);
        if (SameAscii(Name, "nil")) return W.WriteValue(vaNil);
        // Room for the value code, the length byte and 255 bytes of name.
        uint8_t Out[257];
        const std::string U = H.EncodeUtf8(Name);
        const size_t N = Utf8CutLength(U, 255);
        Out[0] = vaIdent;
        Out[1] = uint8_t(N);
        std::memcpy(Out + 2, U.data(), N);
        W.Write(Out, int(N + 2));
    }

    TParser& P;
    TFormWriter& W;
    THostServices& H;
    int Depth = 0;
};

} // namespace

void ConvertTextToBinary(TByteSource& Input, TWriterSession& Writer, THostServices& Host)
{
    // The parser comes first: if reading the first token fails, no writer has been opened on the
    // output. It is also destroyed last, so the input is repositioned after the writer is closed.
    TParser Parser(Input, Host);
    TFormWriter& W = Writer.Open();
    try {
        TConverter(Parser, W, Host).Run();
    } catch (...) {
        // Closing with true keeps a second failure from replacing the one being rethrown.
        Writer.Close(true);
        throw;
    }
    // Outside the try block, so an error while closing reaches the caller and does not lead to a
    // second Close.
    Writer.Close(false);
}

} // namespace dfm
