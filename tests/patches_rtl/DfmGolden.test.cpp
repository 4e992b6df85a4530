// Form text with the binary form stream written out by hand, one row per value kind: the stand-in's
// ObjectTextToBinary and the replacement must both give exactly these bytes.
#include "tests/patches_rtl/DfmFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace dfmtest;

namespace {

// The writer's format, spelled out (independent of both converters).
struct B {
    // Each builder begins with the stream's signature, so the rows add only what follows it.
    std::string S = "TPF0";
    B& Raw(const std::string& X) { S += X; return *this; }
    B& Byte(int V) { S += char(uint8_t(V)); return *this; }
    // The type argument sets the width: Le<int16_t>(128) appends 80 00. The value's bytes are
    // copied as they lie in memory, which is little-endian on Windows.
    template <typename T>
    B& Le(T V) { char C[sizeof V]; std::memcpy(C, &V, sizeof V); S.append(C, sizeof V); return *this; }
    // A length byte and the text, so X may have at most 255 bytes; Byte would cut a longer length
    // to its low eight bits. An empty X gives a single zero, the same byte as End.
    B& Short(const std::string& X) { return Byte(int(X.size())).Raw(X); }
    B& Head(const std::string& Class, const std::string& Name) { return Short(Class).Short(Name); }
    B& Prop(const std::string& Name) { return Short(Name); }
    B& Int8(int V) { return Byte(2).Byte(V); }
    B& Str(const std::string& X) { return Byte(6).Short(X); }
    // The same zero closes property lists, child lists, sets, lists, items and collections. An
    // object therefore ends in two of them: the first after its properties, the second after its
    // children.
    B& End() { return Byte(0); }
};

struct TGolden {
    const char* Name;
    std::string Text;
    std::string Bytes;
};

// The length 10 is given because the literal starts with zero bytes. The value is 1.1 in binary:
// significand C0 00..., exponent 3FFF, lowest byte first.
const std::string kExt15("\x00\x00\x00\x00\x00\x00\x00\xC0\xFF\x3F", 10);  // 1.5 as Extended
const std::string kExtM125e2("\x00\x00\x00\x00\x00\x00\x00\xFA\x05\xC0", 10); // -125 (-1.25E2)

std::string Form(const std::string& Props) { return "object Form1: TForm1\n" + Props + "end\n"; }
// The byte counterpart of Form, left open: a row adds its properties and then the two End calls
// that close Form1.
B FormBytes() { return B().Head("TForm1", "Form1"); }

std::string Rep(const std::string& S, int N)
{
    std::string R;
    for (int I = 0; I < N; ++I) R += S;
    return R;
}

std::vector<TGolden> Rows()
{
    std::vector<TGolden> R;
    R.push_back({"HeaderClassOnly", "object TForm1\nend", B().Head("TForm1", "").End().End().S});
    R.push_back({"HeaderNameClass", "object Form1: TForm1 end", FormBytes().End().End().S});
    // The prefix byte combines flags in its low bits: 1 for inherited, 2 for a given index, 4 for
    // inline. F3 is thus inherited with an index, and the rows below use F4 for inline and F6 for
    // inline with an index.
    R.push_back({"InheritedIndex2", "inherited Form1: TForm1 [2]\nend",
                 B().Byte(0xF3).Int8(2).Head("TForm1", "Form1").End().End().S});
    R.push_back({"Inline", "INLINE Frame1: TFrame1\nend", B().Byte(0xF4).Head("TFrame1", "Frame1").End().End().S});
    R.push_back({"KeywordsAnyCase", "ObJeCt A: TA\n  oBjEcT B: TB eNd\nEND",
                 B().Head("TA", "A").End().Head("TB", "B").End().End().End().S});
    R.push_back({"ShortenedKeywordsAreNames", Form("EN = 1\nOBJ = 2\nINH = 3\nINL = 4\n"),
                 FormBytes().Prop("EN").Int8(1).Prop("OBJ").Int8(2).Prop("INH").Int8(3).Prop("INL").Int8(4).End().End().S});
    // The smallest size that holds the signed value is chosen: kind 2 has one byte, 3 two, 4 four
    // and 19 eight. So 127 fits kind 2, while 128 needs kind 3.
    R.push_back({"IntegerSizes", Form("A = 127\nB = -128\nC = 128\nD = -32768\nE = 32768\nF = 2147483647\nG = 2147483648\nH = -2147483649\n"),
                 FormBytes().Prop("A").Int8(127).Prop("B").Int8(-128)
                     .Prop("C").Byte(3).Le<int16_t>(128).Prop("D").Byte(3).Le<int16_t>(-32768)
                     .Prop("E").Byte(4).Le<int32_t>(32768).Prop("F").Byte(4).Le<int32_t>(2147483647)
                     .Prop("G").Byte(19).Le<int64_t>(2147483648LL).Prop("H").Byte(19).Le<int64_t>(-2147483649LL)
                     .End().End().S});
    R.push_back({"HexInteger", Form("Color = $FF\nMask = $7F\n"),
                 FormBytes().Prop("Color").Byte(3).Le<int16_t>(255).Prop("Mask").Int8(127).End().End().S});
    // The suffix picks the kind: s a single, d a double, c a 64-bit integer that takes 12345 as it
    // stands, without scaling. With no suffix, or with f, the value is an Extended.
    R.push_back({"Floats", Form("A = 1.5\nB = -1.25E2\nC = 1.5s\nD = 12345c\nE = 2d\nF = 1.5f\n"),
                 FormBytes().Prop("A").Byte(5).Raw(kExt15).Prop("B").Byte(5).Raw(kExtM125e2)
                     .Prop("C").Byte(15).Le<float>(1.5f).Prop("D").Byte(16).Le<int64_t>(12345)
                     .Prop("E").Byte(17).Le<double>(2.0).Prop("F").Byte(5).Raw(kExt15).End().End().S});
    R.push_back({"ShortAndLongStrings", Form("A = 'abc'\nB = ''\nC = '" + Rep("x", 300) + "'\n"),
                 FormBytes().Prop("A").Str("abc").Prop("B").Str("").Prop("C").Byte(12).Le<int32_t>(300).Raw(Rep("x", 300))
                     .End().End().S});
    R.push_back({"JoinedString", Form("Hint = 'It''s' + #13#10 +\n  'next'\n"),
                 FormBytes().Prop("Hint").Str("It's\r\nnext").End().End().S});
    R.push_back({"Code200BeforeLetter", Form("A = #200'x'\nB = 'x'#65\n"),
                 FormBytes().Prop("A").Byte(20).Le<int32_t>(3).Raw("\xC3\x88x").Prop("B").Str("xA").End().End().S});
    // Text outside ASCII becomes UTF-8 (kind 20, length in bytes) only if that is shorter than
    // UTF-16 (kind 18, length in 16-bit units). A takes 2 bytes either way and goes to UTF-16; B
    // takes 6 against 10 and goes to UTF-8.
    R.push_back({"AnsiNonAscii", Form("A = '\xE9'\nB = 'caf\xE9s'\n"), // code page 1252
                 FormBytes().Prop("A").Byte(18).Le<int32_t>(1).Raw(std::string("\xE9\x00", 2))
                     .Prop("B").Byte(20).Le<int32_t>(6).Raw("caf\xC3\xA9s").End().End().S});
    R.push_back({"Utf8Text", "\xEF\xBB\xBF" + Form("A = '\xC3\xA9t\xC3\xA9'\nB = '\xE2\x82\xAC'\n"),
                 FormBytes().Prop("A").Byte(20).Le<int32_t>(5).Raw("\xC3\xA9t\xC3\xA9")
                     .Prop("B").Byte(18).Le<int32_t>(1).Le<uint16_t>(0x20AC).End().End().S});
    R.push_back({"Utf8Names", "\xEF\xBB\xBFobject F\xC3\xA9: TF\xC3\xA9\n  N\xC3\xA9 = 1\nend",
                 B().Head("TF\xC3\xA9", "F\xC3\xA9").Prop("N\xC3\xA9").Int8(1).End().End().S});
    // True, False, Null and nil are a bare kind byte in any letter case; other identifiers are
    // kind 7 with their text. Null's byte is zero like End, and only its place after a property
    // name tells them apart.
    R.push_back({"Identifiers", Form("A = True\nB = false\nC = NULL\nD = Nil\nE = clBlack\nF = Form1.Menu1\n"),
                 FormBytes().Prop("A").Byte(9).Prop("B").Byte(8).Prop("C").Byte(0).Prop("D").Byte(13)
                     .Prop("E").Byte(7).Short("clBlack").Prop("F").Byte(7).Short("Form1.Menu1").End().End().S});
    R.push_back({"IdentifierOver255Bytes", Form("A = " + Rep("a", 300) + "\n"),
                 FormBytes().Prop("A").Byte(7).Short(Rep("a", 255)).End().End().S});
    R.push_back({"DottedPropertyName", Form("Font.Style = []\n"), FormBytes().Prop("Font.Style").Byte(11).End().End().End().S});
    // Elements are short strings up to an empty one. A character element is written as # and its
    // code, so 'a' becomes #97.
    R.push_back({"Sets", Form("A = [fsBold, fsItalic]\nB = [0, 3]\nC = ['a', #200]\n"),
                 FormBytes().Prop("A").Byte(11).Short("fsBold").Short("fsItalic").End()
                     .Prop("B").Byte(11).Short("0").Short("3").End()
                     .Prop("C").Byte(11).Short("#97").Short("#200").End().End().End().S});
    R.push_back({"Lists", Form("Lines.Strings = (\n  'a'\n  'b')\nE = ()\n"),
                 FormBytes().Prop("Lines.Strings").Byte(1).Str("a").Str("b").End().Prop("E").Byte(1).End().End().End().S});
    // Each item is an optional index, a byte 1, its properties and a zero; one more zero closes
    // the collection.
    R.push_back({"Collections", Form("Cols = <\n  item\n    W = 1\n  end\n  item [2]\n    W = 2\n  end>\nNone = <>\n"),
                 FormBytes().Prop("Cols").Byte(14).Byte(1).Prop("W").Int8(1).End().Int8(2).Byte(1).Prop("W").Int8(2).End().End()
                     .Prop("None").Byte(14).End().End().End().S});
    R.push_back({"BinaryOneLine", Form("Data = {0A0B ff}\nEmpty = {}\n"),
                 FormBytes().Prop("Data").Byte(10).Le<int32_t>(3).Raw("\x0A\x0B\xFF").Prop("Empty").Byte(10).Le<int32_t>(0)
                     .End().End().S});
    R.push_back({"ChildObjects", Form("  object B1: TButton\n    Left = 1\n  end\n  inline F: TF [0]\n  end\n"),
                 FormBytes().End().Head("TButton", "B1").Prop("Left").Int8(1).End().End()
                     .Byte(0xF6).Int8(0).Head("TF", "F").End().End().End().S});
    {
        // Multi-line binary across buffer refills and 1024-byte chunks.
        std::string Text = "object A: TA\n  Data = {\n", Data;
        // 300 lines of 32 bytes make 9,600 bytes of data from over 20,000 characters of text.
        // Neighbouring lines hold different bytes, and the line ends alternate between LF and
        // CRLF, so a refill has to cope with both.
        for (int L = 0; L < 300; ++L) {
            Text += "    ";
            for (int I = 0; I < 32; ++I) {
                const int V = (L * 31 + I * 7) & 0xFF;
                static const char kHex[] = "0123456789abcdef";
                Text += kHex[V >> 4];
                Text += kHex[V & 15];
                Data += char(V);
            }
            Text += L % 2 ? "\r\n" : "\n";
        }
        Text += "  }\nend\n";
        R.push_back({"BinaryAcrossRefills", Text,
                     B().Head("TA", "A").Prop("Data").Byte(10).Le<int32_t>(int32_t(Data.size())).Raw(Data).End().End().S});
    }
    return R;
}

} // namespace

TEST(DfmGolden, HostAndReplacementWriteTheHandWrittenBytes)
{
    for (const TGolden& G : Rows()) {
        for (const void* Proc : {HostConverter(), NewConverter()}) {
            const char* Side = Proc == HostConverter() ? "host" : "replacement";
            TConversion C = Convert(Proc, G.Text);
            EXPECT_TRUE(C.Ok) << G.Name << " " << Side << ": " << C.Class << " " << C.Message;
            // Compared as hexadecimal so that a difference can be read in the failure output.
            EXPECT_EQ(Hex(C.Bytes), Hex(G.Bytes)) << G.Name << " " << Side;
        }
    }
}

TEST(DfmGolden, InputStandsAtTheTokenAfterTheFinalEnd)
{
    const std::string Text = "object A: TA\nend  \r\n  object B: TB end";
    for (const void* Proc : {HostConverter(), NewConverter()}) {
        TConversion C = Convert(Proc, Text);
        ASSERT_TRUE(C.Ok) << C.Message;
        EXPECT_EQ(C.InputPos, int64_t(Text.find("object B")));
    }
    // Past the first refill too.
    const std::string Long = "object A: TA\n" + Rep("  Tag = 1\n", 1000) + "end\nobject B: TB end";
    // The header and 1,000 lines of 10 characters come before the final end, so the position has
    // to count from the start of the stream, not from the start of the current buffer.
    for (const void* Proc : {HostConverter(), NewConverter()}) {
        TConversion C = Convert(Proc, Long);
        ASSERT_TRUE(C.Ok) << C.Message;
        EXPECT_EQ(C.InputPos, int64_t(Long.find("object B")));
    }
}
