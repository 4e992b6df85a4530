// Classes.ObjectTextToBinary of the stand-in run-time library: the stock conversion of form text
// to the binary form stream, as the host does it. Written on its own (it shares nothing with the
// plug-in's converter): a character-by-character tokenizer that makes a string for every token,
// hexadecimal decoded per character pair, and the process-wide DecimalSeparator set to "." for
// the conversion and restored afterwards.
//
// Errors are C++ exceptions inside this unit; ObjectTextToBinary frees what it made, restores the
// separator and raises them the host's way (EParserError "<message> on line <n>", EConvertError).
#include "Rtl.h"

#include "delphi/HostText.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rtl;

// Converts form text in one pass by recursive descent. SysObjectTextToBinary sets up a
// TStockParser over the input and a writer over the output; TStockConverter pulls tokens from the
// one and writes to the other as it goes. The parser holds one current token, and ConvertObject,
// ConvertHeader, ConvertProperty and ConvertValue start on the first token of their construct and
// leave the token after it current. Errors travel as TStockError to the entry function, which
// cleans up before raising them in the host's form.
extern "C" wchar_t RtlDecimalSeparator;
extern "C" HOST_REGISTER void SysTWriterWrite(void* Self, const void* Data, int Count);
extern "C" HOST_REGISTER void SysTWriterWriteSignature(void* Self);
extern "C" HOST_REGISTER void SysTWriterWritePrefix(void* Self, uint32_t Flags, int ChildPos);
extern "C" HOST_REGISTER void SysTWriterWriteValue(void* Self, uint32_t Code);
extern "C" HOST_REGISTER void SysTWriterWriteInteger32(void* Self, int Value);
extern "C" HOST_REGISTER void SysTWriterWriteListBegin(void* Self);
extern "C" HOST_REGISTER void SysTWriterWriteListEnd(void* Self);
extern "C" HOST_REGISTER void SysTWriterWriteString(void* Self, const wchar_t* Value);
extern "C" HOST_REGISTER void SysTWriterDestroy(void* Self, uint32_t Outermost);
// The first three parameters go in EAX, EDX and ECX and the fourth on the stack, removed by the
// callee. The asm name replaces the decorated name stdcall would give.
extern "C" void* __attribute__((regparm(3), stdcall)) SysTWriterCreate(const void*, uint32_t, void*, int) asm("_SysTWriterCreate");
// The two uint32_t parameters only occupy EDX and ECX, which pushes the value onto the stack;
// callers pass 0 for both. Without them a 64-bit integer could travel in those registers.
#define STACK_DECL(Name, Type) \
    extern "C" void __attribute__((regparm(3), stdcall)) Name(void*, uint32_t, uint32_t, Type) asm("_" #Name);
STACK_DECL(SysTWriterWriteInteger64, int64_t)
STACK_DECL(SysTWriterWriteFloat, long double)
STACK_DECL(SysTWriterWriteSingle, float)
STACK_DECL(SysTWriterWriteCurrency, int64_t)
STACK_DECL(SysTWriterWriteDate, double)

namespace {

// Class is the host exception class to raise, and Message is its finished text.
struct TStockError {
    const void* Class;
    std::wstring Message;
};

// A host string that this unit owns for the length of a scope.
struct THostStr {
    wchar_t* P = nullptr;
    THostStr() = default;
    explicit THostStr(const std::wstring& S) { UStrFromChars(&P, S.data(), int(S.size())); }
    // Copying is barred because both copies would release the same P.
    THostStr(const THostStr&) = delete;
    THostStr& operator=(const THostStr&) = delete;
    ~THostStr() { UStrRelease(P); }
    std::wstring Str() const { return std::wstring(P ? P : L"", size_t(UStrLen(P))); }
};

// These codes share the Token field with single-character tokens, which use the character's own
// code, such as '[' or '='.
enum : uint16_t { toEOF = 0, toSymbol = 1, toString = 2, toInteger = 3, toFloat = 4, toWString = 5 };

// Keywords and the identifier values compare ASCII letters without regard to case.
bool SameText(const std::wstring& A, const wchar_t* B)
{
    size_t I = 0;
    for (; I < A.size() && B[I]; ++I) {
        wchar_t X = A[I], Y = B[I];
        if (X >= L'a' && X <= L'z') X = wchar_t(X - 32);
        if (Y >= L'a' && Y <= L'z') Y = wchar_t(Y - 32);
        if (X != Y) return false;
    }
    // Both must end together, so "END" does not match "ENDS".
    return I == A.size() && !B[I];
}

bool IsLetter(uint8_t C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; }
bool IsDigit(uint8_t C) { return C >= '0' && C <= '9'; }
bool IsHex(uint8_t C) { return IsDigit(C) || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }
// C must have passed IsHex. Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', and 'f' -
// 'a' + 10 is 15.
int HexVal(uint8_t C) { return C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10; }

class TStockParser {
public:
    TStockParser(void* Stream) : Stream(Stream)
    {
        Buf = static_cast<uint8_t*>(GetMem(4096 + 8));
        std::memset(Buf, 0, 4096 + 8);
        try {
            Start();
        } catch (...) {
            // The destructor does not run when a constructor throws, so the buffer is freed here.
            // With TokenPtr 0 the stream goes back to the start of the buffered bytes.
            TokenPtr = 0;
            Close();
            throw;
        }
    }
    void Start()
    {
        ReadBuffer();
        // The UTF-8 mark is the sole thing that switches Utf8 on; text without it is read in the
        // ANSI code page. UTF-16 marks are refused.
        if (BufEnd >= 3 && Buf[0] == 0xEF && Buf[1] == 0xBB && Buf[2] == 0xBF) {
            Utf8 = true;
            Src = 3;
        } else if (BufEnd >= 2 && ((Buf[0] == 0xFF && Buf[1] == 0xFE) || (Buf[0] == 0xFE && Buf[1] == 0xFF))) {
            Error(rtlres::SAnsiUTF8Expected);
        }
        NextToken();
    }
    ~TStockParser() { Close(); }
    // Puts the stream at the current token and frees the buffer.
    void Close()
    {
        if (Buf) {
            // The stream stands after the last byte read, at BufEnd, so the move is relative and
            // normally negative: with BufEnd 1000 and TokenPtr 400 it goes back 600 bytes.
            HostCall<int64_t(void*, int64_t, uint32_t)>(Virtual(Stream, 4 * 6), Stream, int64_t(TokenPtr - BufEnd), 1u);
            FreeMem(Buf);
            Buf = nullptr;
        }
    }

    [[noreturn]] void Error(int Res, const std::wstring& Arg = {}) const { ErrorText(FormatRes(Res, Arg)); }
    [[noreturn]] void ErrorText(const std::wstring& Msg) const
    {
        std::wstring F = ResText(rtlres::SParseError);
        std::wstring Out;
        for (size_t I = 0; I < F.size(); ++I) {
            if (F[I] == L'%' && I + 1 < F.size() && F[I + 1] == L's') Out += Msg, ++I;
            else if (F[I] == L'%' && I + 1 < F.size() && F[I + 1] == L'd') Out += std::to_wstring(Line), ++I;
            else Out += F[I];
        }
        throw TStockError{EParserErrorClass(), Out};
    }
    static std::wstring FormatRes(int Res, const std::wstring& Arg)
    {
        std::wstring F = ResText(Res);
        size_t At = F.find(L"%s");
        if (At != std::wstring::npos) F.replace(At, 2, Arg);
        return F;
    }

    void ReadBuffer()
    {
        // Puts back the byte that the end mark replaced, before the unread rest is moved to the
        // front; otherwise a zero would stay in the middle of the text.
        Buf[SourceEnd] = SaveChar;
        int Rest = BufEnd - Src;
        if (Rest > 0) std::memmove(Buf, Buf + Src, size_t(Rest));
        else Rest = 0;
        // Keeps TokenPtr on the same byte of the stream. It can become negative when the token has
        // left the buffer, and the distance used by Close still holds.
        TokenPtr -= Src;
        BufEnd = Rest;
        // A stream may deliver fewer bytes than asked, so reading goes on until the buffer is full
        // or nothing more comes.
        while (BufEnd < 4095) {
            int N = VCall<int(void*, void*, int)>(Stream, 3, static_cast<void*>(Buf + BufEnd), 4095 - BufEnd);
            if (N <= 0) break;
            BufEnd += N;
        }
        Src = 0;
        SourceEnd = BufEnd;
        // A full buffer may end inside a token, so the usable part ends after a line feed. If the
        // last one is at index 4000, SourceEnd becomes 4001 and the 94 bytes from there wait for
        // the next call.
        if (BufEnd == 4095) {
            // LineStart(Buffer, BufEnd - 1)
            int P = BufEnd - 1;
            while (P > 0 && Buf[P - 1] != 10) --P;
            SourceEnd = P;
            // No line feed was found to cut at, so the line does not fit the buffer.
            if (P == 0) {
                SaveChar = Buf[0];
                Buf[0] = 0;
                Error(rtlres::SLineTooLong);
            }
        }
        SaveChar = Buf[SourceEnd];
        // This zero is the end mark the scanning loops stop at, which spares them a bounds check.
        Buf[SourceEnd] = 0;
    }

    void SkipBlanks()
    {
        for (;;) {
            const uint8_t C = Buf[Src];
            // A zero means the end of the usable part or of the whole text; if it is still there
            // after a refill, the text has ended. The refill moves the buffer, so positions taken
            // before this call no longer hold.
            if (C == 0) {
                ReadBuffer();
                if (Buf[Src] == 0) return;
                continue;
            }
            // Tokens cannot contain a line feed, so counting here is enough to keep Line right for
            // error messages.
            if (C == 10) ++Line;
            if (C > ' ') return;
            ++Src;
        }
    }

    // The character at P: its class (0 other, 1 letter, 2 mark/digit-like, 3 ASCII digit) and
    // length. Non-ASCII is a letter only in UTF-8 text.
    int CharAt(int P, int& Len) const
    {
        const uint8_t C = Buf[P];
        Len = 1;
        if (C < 0x80) return IsLetter(C) ? 1 : IsDigit(C) ? 3 : 0;
        if (!Utf8) return 0;
        uint32_t Cp;
        // The lead byte gives the length and the top bits. For C3 A9, Len is 2 and Cp starts as 3;
        // the next byte adds 0x29, giving 3 * 64 + 41 = 233, a lower-case letter. Stray
        // continuation bytes and C0 or C1 fall through to the error.
        if (C >= 0xC2 && C <= 0xDF) Len = 2, Cp = C & 0x1Fu;
        else if (C >= 0xE0 && C <= 0xEF) Len = 3, Cp = C & 0x0Fu;
        else if (C >= 0xF0 && C <= 0xF7) Len = 4, Cp = C & 0x07u;
        else ErrorText(L"Invalid UTF8 Character");
        for (int I = 1; I < Len; ++I) {
            if (P + I >= SourceEnd || (Buf[P + I] & 0xC0) != 0x80) ErrorText(L"Invalid UTF8 Character");
            Cp = (Cp << 6) | (Buf[P + I] & 0x3Fu);
        }
        switch (UnicodeCategory(Cp)) {
        case ucUppercaseLetter: case ucLowercaseLetter: case ucTitlecaseLetter: case ucModifierLetter:
        case ucOtherLetter: case ucLetterNumber:
            return 1;
        // These may continue an identifier but not begin one: NextToken asks for class 1 at the
        // start and accepts any nonzero class after that.
        case ucFormat: case ucCombiningMark: case ucNonSpacingMark: case ucDecimalNumber: case ucConnectPunctuation:
            return 2;
        default:
            return 0;
        }
    }

    std::wstring Decode(const std::string& Bytes) const
    {
        if (Bytes.empty()) return {};
        const UINT Cp = Utf8 ? CP_UTF8 : CP_ACP;
        // The first call measures, the second fills a string of exactly that size.
        int N = MultiByteToWideChar(Cp, 0, Bytes.data(), int(Bytes.size()), nullptr, 0);
        std::wstring W(size_t(N), L'\0');
        MultiByteToWideChar(Cp, 0, Bytes.data(), int(Bytes.size()), W.data(), N);
        return W;
    }

    uint16_t NextToken()
    {
        SkipBlanks();
        // Taken after SkipBlanks, which may have moved the text within the buffer.
        TokenPtr = Src;
        // Must be reset for each token, because TokenString cuts the last character of a float
        // when it is set.
        FloatType = 0;
        int Len;
        const int Class = CharAt(Src, Len);
        const uint8_t C = Buf[Src];
        if (Class == 1) {
            Src += Len;
            for (;;) {
                const int K = CharAt(Src, Len);
                if (K == 0) break;
                Src += Len;
            }
            Token = toSymbol;
        } else if (C == '#' || C == '\'') {
            ReadString();
        } else if (C == '$') {
            // The "$" stays in the token's text, so the number parser sees that the digits are
            // hexadecimal.
            ++Src;
            while (IsHex(Buf[Src])) ++Src;
            Token = toInteger;
        } else if (C == '-' || IsDigit(C)) {
            ++Src;
            while (IsDigit(Buf[Src])) ++Src;
            Token = toInteger;
            auto Exp = [](uint8_t X) { return X == '+' || X == '-' || X == '.' || X == 'E' || X == 'e'; };
            // The scan is loose: any run of digits, signs, points and E is taken, and TokenFloat
            // rejects what is not a number. "1.5E+3" becomes one float token.
            if (Exp(Buf[Src])) {
                Token = toFloat;
                while (Exp(Buf[Src]) || IsDigit(Buf[Src])) ++Src;
            }
            // The second test is needed because strchr also finds the string's own terminator, so
            // the end mark would count as a suffix. A suffix turns an integer into a float:
            // "15000c" is a toFloat token with FloatType 'c'.
            if (std::strchr("cCdDsSfF", Buf[Src]) && Buf[Src]) {
                Token = toFloat;
                FloatType = wchar_t(Buf[Src]);
                ++Src;
            }
        } else if (C == 0) {
            Token = toEOF;
        } else {
            Token = C;
            Src += Len;
        }
        return Token;
    }

    void ReadString()
    {
        std::string Narrow, Run;
        std::wstring Wide;
        bool IsWide = false;
        // The pieces are collected first because a later code above 127 changes how the earlier
        // ones are treated, and that is known only at the end of the literal.
        std::vector<std::pair<int, std::string>> Parts; // code (-1 for a quoted run) and bytes
        for (;;) {
            if (Buf[Src] == '#') {
                ++Src;
                long Code = 0;
                while (IsDigit(Buf[Src])) {
                    Code = Code * 10 + (Buf[Src++] - '0');
                    // Tested after each digit, so Code cannot overflow however many digits follow:
                    // it is at most 65535 before the next multiplication.
                    if (Code > 0xFFFF) Error(rtlres::SInvalidString);
                }
                if (Code > 127) IsWide = true;
                Parts.push_back({int(Code), {}});
            } else if (Buf[Src] == '\'') {
                ++Src;
                std::string Q;
                for (;;) {
                    const uint8_t X = Buf[Src];
                    if (X == 0 || X == 10 || X == 13) Error(rtlres::SInvalidString);
                    if (X == '\'') {
                        ++Src;
                        // A quote followed by another stands for one quote: the first is skipped
                        // and the second appended below. 'It''s' gives It's.
                        if (Buf[Src] != '\'') break;
                    }
                    Q += char(Buf[Src]);
                    ++Src;
                }
                Parts.push_back({-1, Q});
            } else {
                break;
            }
        }
        if (IsWide) {
            // In a wide literal each code is a character by itself and only the quoted runs are
            // decoded. In a narrow one, codes and runs are joined as bytes and decoded together.
            for (auto& P : Parts) Wide += P.first >= 0 ? std::wstring(1, wchar_t(P.first)) : Decode(P.second);
            Token = toWString;
        } else {
            for (auto& P : Parts) Narrow += P.first >= 0 ? std::string(1, char(P.first)) : P.second;
            Wide = Decode(Narrow);
            Token = toString;
        }
        TokenStr = Wide;
    }

    // The token's text, a new string each time.
    std::wstring TokenString() const
    {
        // The buffer holds the literal with its quotes and codes, so the decoded text is returned
        // instead.
        if (Token == toString || Token == toWString) return TokenStr;
        int End = Src;
        // Leaves out the type suffix: "1.5s" yields "1.5", which the number parser can read.
        if (Token == toFloat && FloatType) --End;
        std::string B(reinterpret_cast<const char*>(Buf + TokenPtr), size_t(End - TokenPtr));
        THostStr S(Decode(B));
        return S.Str();
    }
    std::wstring TokenComponentIdent()
    {
        CheckToken(toSymbol);
        // Extends the current token by moving Src while TokenPtr stays, so TokenString returns the
        // whole of "Form1.Button1". Blanks around the dot are not accepted here.
        while (Buf[Src] == '.') {
            int Len;
            if (CharAt(Src + 1, Len) != 1) Error(rtlres::SIdentifierExpected);
            Src += 1 + Len;
            while (CharAt(Src, Len) != 0) Src += Len;
        }
        return TokenString();
    }
    bool TokenSymbolIs(const wchar_t* S) const
    {
        if (Token != toSymbol) return false;
        return SameText(TokenString(), S);
    }
    void CheckToken(uint16_t T) const
    {
        if (Token == T) return;
        // The cases need no break because Error does not return.
        switch (T) {
        case toSymbol: Error(rtlres::SIdentifierExpected);
        case toString: case toWString: Error(rtlres::SStringExpected);
        case toInteger: case toFloat: Error(rtlres::SNumberExpected);
        default: Error(rtlres::SCharExpected, std::wstring(1, wchar_t(T)));
        }
    }
    void CheckTokenSymbol(const wchar_t* S) const
    {
        if (!TokenSymbolIs(S)) Error(rtlres::SSymbolExpected, S);
    }
    int64_t TokenInt() const
    {
        THostStr S(TokenString());
        int64_t V;
        if (!ParseInt64(S.P, UStrLen(S.P), V))
            throw TStockError{EConvertErrorClass(), L"'" + S.Str() + L"' is not a valid integer value"};
        return V;
    }
    long double TokenFloat() const
    {
        THostStr S(TokenString());
        long double V;
        // Relies on the separator being "." for the conversion, as SysObjectTextToBinary sets it.
        if (!ParseFloat(S.P, UStrLen(S.P), RtlDecimalSeparator, V))
            throw TStockError{EConvertErrorClass(), L"'" + S.Str() + L"' is not a valid floating point value"};
        return V;
    }

    void* Stream;
    uint8_t* Buf = nullptr;
    // Src is the next byte to read, SourceEnd the position of the zero mark, and BufEnd the end of
    // the bytes read. The current token's bytes run from TokenPtr to Src and are lost with the
    // next refill.
    int BufEnd = 0, Src = 0, SourceEnd = 0, TokenPtr = 0;
    int Line = 1;
    uint8_t SaveChar = 0;
    uint16_t Token = 0;
    wchar_t FloatType = 0;
    bool Utf8 = false;
    std::wstring TokenStr;
};

class TStockConverter {
public:
    TStockConverter(TStockParser& P, void* W) : P(P), W(W) {}

    void ConvertObject()
    {
        uint32_t Flags = 0;
        // Flag bits: 1 for inherited and 4 for inline here, and 2 is added in ConvertHeader when a
        // position is given.
        if (P.TokenSymbolIs(L"INHERITED")) Flags = 1;
        else if (P.TokenSymbolIs(L"INLINE")) Flags = 4;
        else P.CheckTokenSymbol(L"OBJECT");
        P.NextToken();
        ConvertHeader(Flags);
        while (!P.TokenSymbolIs(L"END") && !P.TokenSymbolIs(L"OBJECT") && !P.TokenSymbolIs(L"INHERITED") &&
               !P.TokenSymbolIs(L"INLINE"))
            ConvertProperty();
        // Ends the property list; the second list end below closes the nested objects. An object
        // without children still writes both.
        SysTWriterWriteListEnd(W);
        while (!P.TokenSymbolIs(L"END")) ConvertObject();
        SysTWriterWriteListEnd(W);
        P.NextToken();
    }

private:
    int ConvertOrder()
    {
        // The position is optional, and -1 stands for none; "[3]" gives 3.
        if (P.Token != '[') return -1;
        P.NextToken();
        P.CheckToken(toInteger);
        int V = int(P.TokenInt());
        P.NextToken();
        P.CheckToken(']');
        P.NextToken();
        return V;
    }
    void ConvertHeader(uint32_t Flags)
    {
        P.CheckToken(toSymbol);
        std::wstring ClassName = P.TokenString(), ObjectName;
        P.NextToken();
        if (P.Token == ':') {
            P.NextToken();
            P.CheckToken(toSymbol);
            // The first name is the class unless a colon follows. In "Button1: TButton" it turns
            // out to be the object's name, and the class comes second.
            ObjectName = ClassName;
            ClassName = P.TokenString();
            P.NextToken();
        }
        int Pos = ConvertOrder();
        if (Pos >= 0) Flags |= 2;
        SysTWriterWritePrefix(W, Flags, Pos);
        WriteUTF8Str(ClassName);
        WriteUTF8Str(ObjectName);
    }
    // Length byte and the UTF-8 bytes, cut to 255 bytes.
    void WriteUTF8Str(const std::wstring& S)
    {
        uint8_t Out[256] = {};
        std::string U = Utf8FromWide(S);
        // The length has to fit in one byte. "Left" is written as the byte 4 and four characters,
        // five bytes in all.
        size_t N = U.size() > 255 ? 255 : U.size();
        Out[0] = uint8_t(N);
        std::memcpy(Out + 1, U.data(), N);
        SysTWriterWrite(W, Out, int(N + 1));
    }
    static std::string Utf8FromWide(const std::wstring& S)
    {
        if (S.empty()) return {};
        int N = WideCharToMultiByte(CP_UTF8, 0, S.data(), int(S.size()), nullptr, 0, nullptr, nullptr);
        std::string U(size_t(N), '\0');
        WideCharToMultiByte(CP_UTF8, 0, S.data(), int(S.size()), U.data(), N, nullptr, nullptr);
        return U;
    }
    void ConvertProperty()
    {
        P.CheckToken(toSymbol);
        std::wstring Name = P.TokenString();
        P.NextToken();
        // A dotted name such as Font.Name is joined and written as a single name.
        while (P.Token == '.') {
            P.NextToken();
            P.CheckToken(toSymbol);
            Name += L"." + P.TokenString();
            P.NextToken();
        }
        WriteUTF8Str(Name);
        P.CheckToken('=');
        P.NextToken();
        ConvertValue();
    }
    void ConvertValue()
    {
        switch (P.Token) {
        case toString:
        case toWString: {
            std::wstring S = P.TokenString();
            // Pieces joined by "+" become one value. The loop ends with the token after the
            // literal already current, so this case returns instead of reaching the NextToken at
            // the end, which would skip a token.
            while (P.NextToken() == '+') {
                P.NextToken();
                if (P.Token != toString && P.Token != toWString) P.CheckToken(toString);
                S += P.TokenString();
            }
            THostStr H(S);
            SysTWriterWriteString(W, H.P);
            return;
        }
        case toSymbol: {
            std::wstring Name = P.TokenComponentIdent();
            auto Is = [&](const wchar_t* T) { return SameText(Name, T); };
            if (Is(L"False")) SysTWriterWriteValue(W, formval::False);
            else if (Is(L"True")) SysTWriterWriteValue(W, formval::True);
            else if (Is(L"Null")) SysTWriterWriteValue(W, formval::Null);
            else if (Is(L"nil")) SysTWriterWriteValue(W, formval::Nil);
            else {
                // Any other name, dotted ones included, is written as an identifier and not
                // resolved here.
                SysTWriterWriteValue(W, formval::Ident);
                WriteUTF8Str(Name);
            }
            break;
        }
        case toInteger:
            SysTWriterWriteInteger64(W, 0, 0, P.TokenInt());
            break;
        case toFloat: {
            const long double V = P.TokenFloat();
            switch (P.FloatType) {
            case 's': case 'S': SysTWriterWriteSingle(W, 0, 0, float(V)); break;
            // The text gives currency in ten-thousandths: 15000c stands for 1.5.
            case 'c': case 'C': SysTWriterWriteCurrency(W, 0, 0, CurrencyFromExtended(V / 10000)); break;
            case 'd': case 'D': SysTWriterWriteDate(W, 0, 0, double(V)); break;
            default: SysTWriterWriteFloat(W, 0, 0, V); break;
            }
            break;
        }
        case '[':
            P.NextToken();
            SysTWriterWriteValue(W, formval::Set);
            if (P.Token != ']') {
                for (;;) {
                    if (P.Token == toInteger) {
                        WriteUTF8Str(P.TokenString());
                    } else if (P.Token == toString || P.Token == toWString) {
                        std::wstring S = P.TokenString();
                        if (S.empty()) P.Error(rtlres::SInvalidString);
                        // A character in a set is written as its code, and only the first
                        // character of the literal counts: 'A' becomes "#65".
                        WriteUTF8Str(L"#" + std::to_wstring(unsigned(S[0])));
                    } else {
                        P.CheckToken(toSymbol);
                        WriteUTF8Str(P.TokenString());
                    }
                    if (P.NextToken() == ']') break;
                    P.CheckToken(',');
                    P.NextToken();
                }
            }
            // An empty name, a single zero byte, ends the set; an empty set consists of the value
            // code and this byte.
            WriteUTF8Str({});
            break;
        case '(':
            P.NextToken();
            SysTWriterWriteListBegin(W);
            while (P.Token != ')') ConvertValue();
            SysTWriterWriteListEnd(W);
            break;
        case '{':
            ConvertBinary();
            break;
        case '<':
            P.NextToken();
            SysTWriterWriteValue(W, formval::Collection);
            while (P.Token != '>') {
                P.CheckTokenSymbol(L"item");
                P.NextToken();
                int Order = ConvertOrder();
                // The order number comes before the item's list and is left out when the text has
                // none.
                if (Order != -1) SysTWriterWriteInteger32(W, Order);
                SysTWriterWriteListBegin(W);
                while (!P.TokenSymbolIs(L"end")) ConvertProperty();
                SysTWriterWriteListEnd(W);
                P.NextToken();
            }
            // Ends the collection itself; each item's list was closed inside the loop.
            SysTWriterWriteListEnd(W);
            break;
        default:
            P.Error(rtlres::SInvalidProperty);
        }
        P.NextToken();
    }
    // Pairs of hexadecimal characters up to "}", blanks and line ends between runs.
    void ConvertBinary()
    {
        std::vector<uint8_t> Data;
        // The data is read straight from the buffer, since NextToken would split the digits into
        // numbers and names. Src already stands after the "{".
        P.SkipBlanks();
        while (P.Buf[P.Src] != '}') {
            size_t Before = Data.size();
            while (IsHex(P.Buf[P.Src]) && IsHex(P.Buf[P.Src + 1])) {
                // "1F" gives 1 * 16 + 15 = 31.
                Data.push_back(uint8_t(HexVal(P.Buf[P.Src]) * 16 + HexVal(P.Buf[P.Src + 1])));
                P.Src += 2;
            }
            // A round without a pair means a lone digit, a foreign character or the end of the
            // text. Without this test the loop would not end.
            if (Data.size() == Before) P.Error(rtlres::SInvalidBinary);
            P.SkipBlanks();
        }
        // Makes "}" the current token; ConvertValue then steps past it as it does for the other
        // closing marks.
        P.NextToken();
        SysTWriterWriteValue(W, formval::Binary);
        const int32_t Size = int32_t(Data.size());
        // The byte count comes first, so empty data is written as a zero size with nothing after
        // it.
        SysTWriterWrite(W, &Size, 4);
        if (Size) SysTWriterWrite(W, Data.data(), Size);
    }

    TStockParser& P;
    void* W;
};

} // namespace

// ObjectTextToBinary(Input, Output: TStream): EAX = Input, EDX = Output.
extern "C" HOST_REGISTER void SysObjectTextToBinary(void* Input, void* Output)
{
    const void* ErrClass = nullptr;
    wchar_t* ErrMsg = nullptr;
    const wchar_t SaveSeparator = RtlDecimalSeparator;
    RtlDecimalSeparator = L'.';
    try {
        // Made before the writer, so a failure on the first token leaves no writer to destroy. Its
        // destructor positions Input when the block is left, with or without an error.
        TStockParser Parser(Input);
        void* Writer = SysTWriterCreate(TWriterClass(), 1, Output, 4096);
        try {
            SysTWriterWriteSignature(Writer);
            TStockConverter(Parser, Writer).ConvertObject();
        } catch (...) {
            // The writer is a host object without a C++ destructor, so it has to be destroyed by
            // hand on both paths.
            SysTWriterDestroy(Writer, 1);
            throw;
        }
        SysTWriterDestroy(Writer, 1);
    } catch (TStockError& E) {
        ErrClass = E.Class;
        // E ends with the handler, so the message is copied into a host string that outlives it.
        UStrFromChars(&ErrMsg, E.Message.data(), int(E.Message.size()));
    }
    // The separator is process-wide, so it is restored before the host exception is raised; code
    // after the raise would not run.
    RtlDecimalSeparator = SaveSeparator;
    if (ErrClass) {
        void* Obj = SysExceptionCreate(ErrClass, 1, ErrMsg);
        UStrRelease(ErrMsg);
        // Raised outside the handler, when the parser and writer are already gone. The address
        // passed is the place in the caller this function would return to.
        RaiseObject(Obj, __builtin_return_address(0));
    }
}
