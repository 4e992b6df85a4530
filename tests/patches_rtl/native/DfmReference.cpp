/*
 * Runs the form converter on text in memory and records what it would write, with no host library
 * behind it. Convert builds a source, a writer and a service object for each call, so one run
 * leaves no state for the next. The converter pulls bytes from the source, asks the services for
 * number and character conversions, and sends its output to the writer, which appends each
 * operation to one string. Conversion and service errors become a false result with a message.
 */
#include "tests/patches_rtl/native/DfmReference.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace dfmref {

namespace {

class TMemorySource final : public dfm::TByteSource {
public:
    explicit TMemorySource(const std::string& Text) : Text(Text) {}
    int Read(void* Buffer, int Count) override
    {
        // Near the end the count shrinks to what is left, and at the end it is 0, which tells the
        // converter that the input is exhausted.
        const size_t N = Pos < Text.size() ? std::min(size_t(Count), Text.size() - Pos) : 0;
        std::memcpy(Buffer, Text.data() + Pos, N);
        Pos += N;
        return int(N);
    }
    void SeekCurrent(int64_t Offset) override
    {
        const int64_t P = int64_t(Pos) + Offset;
        // The end itself is a valid position. With 10 bytes and Pos 8, an offset of -3 gives 5 and
        // 2 gives 10, while 3 gives 11 and throws.
        if (P < 0 || P > int64_t(Text.size())) throw TServiceError{"seek outside the stream"};
        Pos = size_t(P);
    }

private:
    const std::string& Text;
    size_t Pos = 0;
};

// One object plays all three roles: Open returns it as the writer and WriteBinary hands it to the
// producer as the sink, so everything lands in Out in call order.
class TRecordingWriter final : public dfm::TFormWriter, public dfm::TWriterSession, public dfm::TBinarySink {
public:
    std::string Out;
    dfm::TFormWriter& Open() override { return *this; }
    void Close(bool) override {}
    void WriteSignature() override { Out += "TPF0"; }
    void WritePrefix(uint8_t Flags, int32_t ChildPos) override { Put('P'), Put(Flags), Put(ChildPos); }
    void WriteValue(uint8_t Code) override { Put('V'), Put(Code); }
    void WriteInteger64(int64_t V) override { Put('I'), Put(V); }
    void WriteInteger32(int32_t V) override { Put('i'), Put(V); }
    // Narrowed to double before recording, because the raw bytes of a long double can include
    // padding with no defined value.
    void WriteFloat(long double V) override { Put('F'), Put(double(V)); }
    void WriteSingle(float V) override { Put('S'), Put(V); }
    void WriteCurrency(long double V) override { Put('C'), Put(double(V)); }
    void WriteDate(double V) override { Put('D'), Put(V); }
    void WriteString(const std::u16string& V) override
    {
        Put('W');
        // The length counts UTF-16 units, not bytes: a two-character string records 'W', 2 as four
        // bytes, then four bytes of text.
        Put(uint32_t(V.size()));
        Out.append(reinterpret_cast<const char*>(V.data()), V.size() * 2);
    }
    void WriteListBegin() override { Put('('); }
    void WriteListEnd() override { Put(')'); }
    void WriteBinary(dfm::TBinaryProducer& P) override
    {
        Put('B');
        P.Produce(*this);
        Put('b');
    }
    void Write(const void* Data, int Count) override
    {
        // Checked before the cast, which would turn a negative count into a huge size.
        if (Count < 0) throw TServiceError{"negative count"};
        Out.append(static_cast<const char*>(Data), size_t(Count));
    }

private:
    // The deduced type fixes how many bytes are recorded, in native byte order: a char takes one,
    // an int32_t four. Changing an argument's type therefore changes the record.
    template <typename T>
    void Put(T V)
    {
        Out.append(reinterpret_cast<const char*>(&V), sizeof V);
    }
};

class TPlainServices final : public dfm::THostServices {
public:
    // Accepts a sign, then an optional $ for hexadecimal: "-$10" sets Neg, switches to base 16,
    // reads 16 and returns -16.
    int64_t StrToInt64(const std::u16string& Text) override
    {
        std::string S = Narrow(Text);
        int Base = 10;
        const char* P = S.c_str();
        std::string Digits;
        bool Neg = false;
        if (*P == '-' || *P == '+') Neg = *P++ == '-';
        if (*P == '$') Base = 16, ++P;
        Digits = P;
        // strtoull would leave End on the terminator for empty text and so pass it as 0.
        if (Digits.empty()) throw TServiceError{"not a valid integer: " + S};
        errno = 0;
        char* End = nullptr;
        const unsigned long long V = std::strtoull(Digits.c_str(), &End, Base);
        // strtoull takes a sign of its own, so without the last two tests "--5" would be accepted.
        // errno catches values beyond 64 bits.
        if (*End || errno || Digits[0] == '-' || Digits[0] == '+') throw TServiceError{"not a valid integer: " + S};
        // Negating while still unsigned lets a magnitude of 2^63 become the lowest int64_t without
        // signed overflow.
        return Neg ? int64_t(0 - V) : int64_t(V);
    }
    long double StrToFloat(const std::u16string& Text) override
    {
        const std::string S = Narrow(Text);
        char* End = nullptr;
        const long double V = std::strtold(S.c_str(), &End);
        if (S.empty() || *End) throw TServiceError{"not a valid float: " + S};
        return V;
    }
    std::u16string Decode(const uint8_t* B, size_t N, bool Utf8) override
    {
        std::u16string Out;
        for (size_t I = 0; I < N;) {
            if (!Utf8 || B[I] < 0x80) {
                Out += char16_t(B[I++]);
                continue;
            }
            int Len = B[I] >= 0xF0 ? 4 : B[I] >= 0xE0 ? 3 : B[I] >= 0xC0 ? 2 : 1;
            // The mask strips the length bits of the lead byte. For C3 A9, Len is 2, C3 & 1F gives
            // 3, and 3 << 6 | 29 gives E9.
            uint32_t Cp = B[I] & (0x7F >> Len);
            // Len 1 here means a stray continuation byte. The length test comes before the loop so
            // that a truncated sequence is not read past N.
            bool Bad = Len == 1 || I + size_t(Len) > N;
            for (int K = 1; !Bad && K < Len; ++K) {
                Bad = (B[I + size_t(K)] & 0xC0) != 0x80;
                Cp = (Cp << 6) | (B[I + size_t(K)] & 0x3F);
            }
            if (Bad) {
                Out += u'\uFFFD';
                // Skips one byte, not Len, so a valid character after a broken lead byte is still
                // decoded.
                ++I;
                continue;
            }
            if (Cp >= 0x10000) {
                // Splits into a surrogate pair: 1F600 less 10000 is F600, whose upper bits 3D give
                // D83D and lower ten bits 200 give DE00.
                Cp -= 0x10000;
                Out += char16_t(0xD800 + (Cp >> 10));
                Out += char16_t(0xDC00 + (Cp & 0x3FF));
            } else {
                Out += char16_t(Cp);
            }
            I += size_t(Len);
        }
        return Out;
    }
    std::string EncodeUtf8(const std::u16string& T) override
    {
        std::string Out;
        for (size_t I = 0; I < T.size(); ++I) {
            uint32_t C = T[I];
            if (C >= 0xD800 && C < 0xDC00 && I + 1 < T.size() && T[I + 1] >= 0xDC00 && T[I + 1] < 0xE000)
                C = 0x10000 + ((C - 0xD800) << 10) + (T[++I] - 0xDC00);
            if (C < 0x80) Out += char(C);
            else if (C < 0x800) Out += char(0xC0 | C >> 6), Out += char(0x80 | (C & 0x3F));
            else if (C < 0x10000) Out += char(0xE0 | C >> 12), Out += char(0x80 | (C >> 6 & 0x3F)), Out += char(0x80 | (C & 0x3F));
            else Out += char(0xF0 | C >> 18), Out += char(0x80 | (C >> 12 & 0x3F)), Out += char(0x80 | (C >> 6 & 0x3F)), Out += char(0x80 | (C & 0x3F));
        }
        return Out;
    }
    uint8_t GeneralCategory(uint32_t Cp) override
    {
        if (Cp >= 0x300 && Cp < 0x370) return 12; // combining marks: continue a symbol
        if (Cp < 0xC0 || (Cp >= 0x2000 && Cp < 0x3000)) return 26; // symbols and punctuation
        return 7;                                                   // letters
    }

private:
    static std::string Narrow(const std::u16string& T)
    {
        std::string S;
        // Replacing instead of truncating keeps the number parsers honest: U+0131 cut to its low
        // byte would read as the digit 1.
        for (char16_t C : T) S += C < 128 ? char(C) : '?';
        return S;
    }
};

} // namespace

bool Convert(const std::string& Text, std::string& Output, std::string& Error)
{
    TMemorySource Source(Text);
    TRecordingWriter Writer;
    TPlainServices Services;
    try {
        dfm::ConvertTextToBinary(Source, Writer, Services);
        Output = std::move(Writer.Out);
        return true;
    } catch (const dfm::EConversionError& E) {
        Error = "conversion error " + std::to_string(int(E.Message)) + " on line " + std::to_string(E.Line);
    } catch (const TServiceError& E) {
        Error = E.What;
    }
    // The failed run's output is kept too, holding the operations recorded before the error.
    Output = std::move(Writer.Out);
    return false;
}

} // namespace dfmref
