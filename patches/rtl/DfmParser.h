// The form text tokenizer (TParser) and the text-to-binary converter of DfmOptimization.
//
// Free of <windows.h> so it also builds natively (sanitizers, fuzzing). It meets the world through
// three seams: the byte source (the input stream), the writer operations (the form-stream writer)
// and the host services (number conversion, text decoding, general category). The plug-in binds
// them to the run-time library; a native build binds them to a reference writer.
//
// Failures are C++ exceptions: EConversionError for the converter's own errors (message and line:
// the binding raises them as the run-time library's EParserError), and whatever a seam throws for
// its own (a bad number, a failed write), passed on unchanged. Nothing here holds a resource that
// a C++ exception would not release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dfm {

// The messages the converter fails with; the binding supplies their texts (the run-time library's
// resource strings, formatted with Arg where the text takes one).
enum class TMessage : uint8_t {
    LineTooLong,
    AnsiUTF8Expected,
    InvalidString,
    IdentifierExpected,
    StringExpected,
    NumberExpected,
    CharExpected,   // Arg: the expected character
    SymbolExpected, // Arg: the expected keyword
    InvalidBinary,
    InvalidProperty,
    InvalidUtf8,    // "Invalid UTF8 Character"
    NestingTooDeep, // beyond kMaxDepth nested objects, lists and collections
};

struct EConversionError {
    TMessage Message;
    std::u16string Arg;
    int Line;
};

class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Up to Count bytes into Buffer; the number read, 0 at the end.
    virtual int Read(void* Buffer, int Count) = 0;
    // Moves the position by Offset from the current one.
    virtual void SeekCurrent(int64_t Offset) = 0;
};

// A stream the writer hands to the binary callback.
class TBinarySink {
public:
    virtual void Write(const void* Data, int Count) = 0;

protected:
    ~TBinarySink() = default;
};

class TBinaryProducer {
public:
    virtual void Produce(TBinarySink& Out) = 0;

protected:
    ~TBinaryProducer() = default;
};

// The form-stream writer's operations (their byte encodings are the writer's).
class TFormWriter {
public:
    virtual ~TFormWriter() = default;
    virtual void WriteSignature() = 0;
    virtual void WritePrefix(uint8_t Flags, int32_t ChildPos) = 0;
    virtual void WriteValue(uint8_t Code) = 0;
    virtual void WriteInteger64(int64_t Value) = 0;
    virtual void WriteInteger32(int32_t Value) = 0;
    virtual void WriteFloat(long double Value) = 0;
    virtual void WriteSingle(float Value) = 0;
    virtual void WriteCurrency(long double Value) = 0; // in currency units
    virtual void WriteDate(double Value) = 0;
    virtual void WriteString(const std::u16string& Value) = 0;
    virtual void WriteListBegin() = 0;
    virtual void WriteListEnd() = 0;
    virtual void WriteBinary(TBinaryProducer& Producer) = 0;
    virtual void Write(const void* Data, int Count) = 0;
};

class THostServices {
public:
    virtual ~THostServices() = default;
    // Signed decimal or "$" hexadecimal; throws the run-time library's conversion error.
    virtual int64_t StrToInt64(const std::u16string& Text) = 0;
    // Under the decimal separator "." (never the process-wide one); throws the conversion error.
    virtual long double StrToFloat(const std::u16string& Text) = 0;
    // Bytes in the input's encoding (UTF-8 or the system ANSI code page) as UTF-16.
    virtual std::u16string Decode(const uint8_t* Bytes, size_t Count, bool Utf8) = 0;
    virtual std::string EncodeUtf8(const std::u16string& Text) = 0;
    // The general category of a code point of 0x80 and above, in the run-time library's order
    // (TUnicodeCategory, delphi/HostText.h).
    virtual uint8_t GeneralCategory(uint32_t CodePoint) = 0;
};

constexpr int kBufferSize = 4096;
constexpr int kReadLimit = kBufferSize - 1;
constexpr int kSpareBytes = 8; // zeros after the buffer: a pair read at the sentinel stays inside
constexpr int kMaxDepth = 1000;

// Token kinds; any other value is a single-character token of that byte.
enum : uint16_t { tkEnd = 0, tkSymbol = 1, tkString = 2, tkInteger = 3, tkFloat = 4, tkWString = 5 };

// Value codes and object flags the converter writes itself.
enum : uint8_t { vaNull = 0, vaIdent = 7, vaFalse = 8, vaTrue = 9, vaSet = 11, vaNil = 13, vaCollection = 14 };
enum : uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

// The two tables, process-wide, built by the first parser (probes: CharClassTable['a'],
// HexPairTable[1]). A HexPairTable entry is the byte of a pair of hexadecimal characters read as
// one little-endian word minus 0x3030; entry 0 ("00") is the only valid pair whose value is 0.
extern uint8_t CharClassTable[128];
extern uint8_t HexPairTable[0x3637];
void BuildTables();

class TParser {
public:
    TParser(TByteSource& Input, THostServices& Host);
    // Repositions Input at the current token's first byte.
    ~TParser();
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;

    uint16_t Advance();
    uint16_t Kind() const { return TokenKind; }
    std::u16string TokenText() const;
    std::u16string TokenAsWide() const;
    int64_t TokenAsInt64() const;
    long double TokenAsFloat() const;
    char16_t Suffix() const { return FloatSuffix; }
    std::u16string TokenDottedIdent();
    bool IsKeyword(const char* Text) const;
    void ExpectToken(uint16_t Kind) const;
    void ExpectKeyword(const char* Text) const;
    [[noreturn]] void Fail(TMessage Message, std::u16string Arg = {}) const;

    bool Utf8() const { return IsUtf8; }
    int Line() const { return LineNo; }
    // The binary run after "{": decodes hexadecimal pairs into Out in 1024-byte chunks up to "}".
    void ReadBinary(TBinarySink& Out);

    // Decodes pairs at Text into Out, at most Max bytes; stops at the first pair that is not two
    // hexadecimal digits. The number of bytes produced.
    static int DecodeHexRun(const uint8_t* Text, uint8_t* Out, int Max);

private:
    void Refill();
    void SkipBlanks();
    int CharClassAt(int& Pos) const;
    void ScanString();
    std::u16string Range(int From, int To) const;

    TByteSource& Input;
    THostServices& Host;
    std::vector<uint8_t> Buffer; // kBufferSize + kSpareBytes
    int Filled = 0;
    int ReadLimit = kReadLimit;
    int ScanPos = 0;
    int LinesEnd = 0;
    int TokenStart = 0;
    int StringEnd = 0;
    int LineNo = 1;
    uint8_t SavedByte = 0;
    uint16_t TokenKind = tkEnd;
    char16_t FloatSuffix = 0;
    std::u16string WideValue;
    bool IsUtf8 = false;
};

// Where the writer comes from: opened once the parser stands on the first token, closed (freed,
// which flushes it) before the parser goes. Close(true) runs on the way out of a failure and must
// not throw.
class TWriterSession {
public:
    virtual TFormWriter& Open() = 0;
    virtual void Close(bool Failing) = 0;

protected:
    ~TWriterSession() = default;
};

// Converts the form text of Input into the binary form stream (TextToBinaryConverter without its
// bindings). The writer is closed and the parser destroyed, repositioning Input, also on failure.
void ConvertTextToBinary(TByteSource& Input, TWriterSession& Writer, THostServices& Host);

// UTF-8 cut to at most Max bytes at a character boundary.
size_t Utf8CutLength(const std::string& Utf8, size_t Max);

} // namespace dfm
