// StandInGenerateForm: form text for tests and benchmarks, the same for the same arguments.
// Nested and inline objects, inherited headers with order indexes, sets, dotted references, joined
// strings with #codes, string lists, indexed collections, numbers of every kind and binary data
// in 64-character hexadecimal lines; UTF-8 with a byte-order mark (non-ASCII names and text) or
// ANSI (code page 1252 letters in strings only).
#include "Rtl.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Writes a pseudo-random form as text: a root object with eight properties, then components until
// the text reaches the target size. One generator state drives the choices, so adding or removing
// a draw changes everything after it. Component recurses for nested objects and closes what it
// opened, while Property and Str append their text to the shared buffer. An instance is meant for
// one Build, because buffer, counter and state carry on from where they stand.
class TFormText {
public:
    TFormText(uint32_t Seed, bool Utf8, size_t Target) : State(Seed * 2654435761u + 0x9E3779B9u), Utf8(Utf8), Target(Target) {}

    std::string Build()
    {
        if (Utf8) Out = "\xEF\xBB\xBF";
        Out += "object Form1: TForm1\n";
        // The size is tested between components and a started one is completed, so the text ends
        // up somewhat longer than Target.
        Properties(1, 8);
        while (Out.size() < Target) Component(1);
        Out += "end\n";
        return Out;
    }

private:
    uint32_t Next()
    {
        // A xorshift step: the three shifts must stay in this order to give the same sequence.
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    // Gives 0..N-1; N must not be 0.
    uint32_t Below(uint32_t N) { return Next() % N; }
    void Indent(int Depth) { Out.append(size_t(Depth) * 2, ' '); }

    std::string Name(const char* Stem)
    {
        std::string S = Stem;
        // The draw happens in UTF-8 mode only, so one seed yields different forms in the two
        // encodings, not one form encoded twice.
        if (Utf8 && Below(8) == 0) S += "\xC3\xA9t\xC3\xA9"; // "été"
        // The running number keeps names unique across the whole form, whatever the stem.
        return S + std::to_string(++Counter);
    }

    void Component(int Depth)
    {
        Indent(Depth);
        const uint32_t Kind = Below(10);
        if (Kind == 0)
            Out += "inherited " + Name("Base") + ": TBase [" + std::to_string(Below(5)) + "]\n";
        else if (Kind == 1)
            Out += "inline " + Name("Frame") + ": TFrame" + std::to_string(Below(9)) + "\n";
        else if (Kind == 2)
            Out += "object TAnonymous\n";
        else
            Out += "object " + Name("Control") + ": TControl" + std::to_string(Below(40)) + "\n";
        // From 8 to 24 properties.
        Properties(Depth + 1, 8 + Below(17));
        if (Depth < 6) {
            // Up to three children at depths 1 and 2, at most one at 3 to 5 and none at 6, which
            // bounds the recursion.
            const uint32_t Children = Depth < 3 ? Below(4) : Below(2);
            for (uint32_t I = 0; I < Children && Out.size() < Target; ++I) Component(Depth + 1);
        }
        Indent(Depth);
        Out += "end\n";
    }

    void Properties(int Depth, uint32_t Count)
    {
        for (uint32_t I = 0; I < Count; ++I) {
            Indent(Depth);
            Property(Depth);
        }
    }

    void Str()
    {
        switch (Below(6)) {
        case 0: Out += "'It''s a caption'"; break;
        case 1: Out += "'Line one'#13#10'Line two'"; break;
        // The literals are split before the e because a hexadecimal escape would take it as one
        // more digit.
        case 2: Out += Utf8 ? "'Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC'" : "'Gr\xFC\xDF" "e \x80'"; break;
        case 3: Out += "#200'x'#65"; break;
        case 4: Out += "''"; break;
        default: Out += "'Text " + std::to_string(Next() % 100000) + "'"; break;
        }
    }

    void Property(int Depth)
    {
        switch (Below(16)) {
        // The cast comes before the subtraction so that values run from -100 to 1899 instead of
        // wrapping.
        case 0: Out += "Left = " + std::to_string(int(Below(2000)) - 100) + "\n"; break;
        case 1: Out += "Width = " + std::to_string(Below(100000)) + "\n"; break;
        // Widened to 64 bits before multiplying, so most values exceed the 32-bit range.
        case 2: Out += "Tag = " + std::to_string(int64_t(Next()) * 1000003) + "\n"; break;
        case 3: Out += "Caption = "; Str(); Out += "\n"; break;
        case 4:
            Out += "Hint = ";
            Str();
            Out += " +\n";
            Indent(Depth + 1);
            Str();
            Out += "\n";
            break;
        case 5: Out += "Font.Style = [fsBold, fsItalic]\n"; break;
        case 6: Out += "Anchors = []\n"; break;
        case 7: Out += "Visible = " + std::string(Below(2) ? "True" : "False") + "\n"; break;
        case 8: Out += "PopupMenu = Form1.Menu" + std::to_string(Below(9)) + "\n"; break;
        case 9: Out += "Ratio = " + std::to_string(Below(1000)) + "." + std::to_string(Below(1000)) + "E-2\n"; break;
        case 10: Out += "Scale = 1.5s\n"; break;
        case 11: Out += "Price = 12345c\n"; break;
        // The number runs from 10 to 98, so two digits follow and the constant has a fixed width
        // of eight digits.
        case 12: Out += "Color = $00FF" + std::to_string(10 + Below(89)) + "\n"; break;
        case 13: {
            Out += "Lines.Strings = (\n";
            for (uint32_t I = 0, N = 1 + Below(5); I < N; ++I) {
                Indent(Depth + 1);
                Str();
                Out += "\n";
            }
            Indent(Depth + 1);
            Out += "'last')\n";
            break;
        }
        case 14: {
            Out += "Columns = <\n";
            // N can be 0, which gives an empty collection.
            for (uint32_t I = 0, N = Below(4); I < N; ++I) {
                Indent(Depth + 1);
                Out += Below(2) ? "item\n" : "item [" + std::to_string(I) + "]\n";
                Indent(Depth + 2);
                Out += "Width = " + std::to_string(Below(300)) + "\n";
                Indent(Depth + 2);
                Out += "Title.Caption = 'Col'\n";
                Indent(Depth + 1);
                Out += "end";
                Out += "\n";
            }
            Out += ">\n";
            // This case writes a second property, and Properties has indented just the first line.
            Indent(Depth);
            Out += "Keys = [0, 3, 'a', #200]\n";
            break;
        }
        default: {
            Out += "Picture.Data = {\n";
            static const char kHex[] = "0123456789ABCDEF";
            // Each full line holds 32 bytes and the closing line two more, so N = 3 makes 98
            // bytes.
            for (uint32_t L = 0, N = 1 + Below(40); L < N; ++L) {
                Indent(Depth + 1);
                for (int I = 0; I < 64; ++I) Out += kHex[Next() & 15];
                Out += "\n";
            }
            Indent(Depth + 1);
            Out += "0A0B}\n";
            break;
        }
        }
    }

    uint32_t State;
    bool Utf8;
    size_t Target;
    std::string Out;
    int Counter = 0;
};

} // namespace

// A new TMemoryStream holding the form text, positioned at 0 (free it with TObject.Free).
extern "C" __declspec(dllexport) void* StandInGenerateForm(int Kilobytes, int Seed, int Utf8Bom)
{
    // Sizes below 1 count as one kilobyte.
    const std::string Text = TFormText(uint32_t(Seed), Utf8Bom != 0, size_t(Kilobytes > 0 ? Kilobytes : 1) * 1024).Build();
    void* M = SysTObjectCreate(rtl::TMemoryStreamClass(), 1);
    HostCall<int(void*, const void*, int)>(rtl::Virtual(M, 4 * 4), M, static_cast<const void*>(Text.data()), int(Text.size()));
    // Writing moved the position to the end of the text; a reader has to start at the beginning.
    static_cast<TMemoryStreamRec*>(M)->Position = 0;
    return M;
}
