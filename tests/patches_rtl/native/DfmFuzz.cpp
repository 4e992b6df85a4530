// Native fuzz run of the form converter under AddressSanitizer and UndefinedBehaviorSanitizer
// (scripts/fuzz-dfm builds it): seed forms, truncated at every position, with single bytes
// replaced by NUL, 0x80..0xFF, quotes and braces, bits flipped, and deeply nested text. Every run
// must end in a conversion or a parse/number error, within a time bound; the sanitizers stop the
// run at the first memory fault. Built with -DDFM_LIBFUZZER it is a libFuzzer target instead.
#include "tests/patches_rtl/native/DfmReference.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void RunOne(const std::string& Text, long& Converted, long& Failed)
{
    std::string Out, Error;
    if (dfmref::Convert(Text, Out, Error)) ++Converted;
    else ++Failed;
}

} // namespace

#ifdef DFM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    long C = 0, F = 0;
    RunOne(std::string(reinterpret_cast<const char*>(Data), Size), C, F);
    return 0;
}
#else

namespace {

std::string Rep(const std::string& S, int N)
{
    std::string R;
    for (int I = 0; I < N; ++I) R += S;
    return R;
}

std::vector<std::string> Seeds()
{
    std::string Hex;
    for (int L = 0; L < 90; ++L) Hex += "    " + Rep("0123456789ABCDEF", 4) + (L % 2 ? "\r\n" : "\n");
    const std::string Body =
        "  Caption = 'It''s' + #13#10 + 'x'#200'y'\n"
        "  Left = -12\n  Tag = $7FFFFFFFFFFFFFFF\n  Ratio = -1.5E3\n  S = 1.5s\n  C = 123c\n  D = 2d\n"
        "  Font.Style = [fsBold, 0, 'a', #200]\n  Empty = []\n  Ref = Form1.Button1\n  B = True\n  N = nil\n"
        "  Lines.Strings = (\n    'a'\n    'b')\n"
        "  Items = <\n    item\n      W = 1\n    end\n    item [2]\n      W = 2\n    end>\n"
        "  Data = {\n" + Hex + "    0A0B}\n"
        "  object Child: TChild [0]\n    X = 1\n  end\n  inline F: TF\n  end\n";
    return {
        "object Form1: TForm1\n" + Body + "end\n",
        "\xEF\xBB\xBFobject F\xC3\xA9: TF\xC3\xA9\n  N\xC3\xA9\xCC\x81 = '\xC3\xA9t\xC3\xA9'#300\n" + Body + "end\n",
        "inherited Form1: TForm1 [2]\n  A = '" + Rep("x", 4000) + "'\nend\n",
        "object A: TA\n  V = " + Rep("\xC3\xA9", 200) + "\nend",
    };
}

} // namespace

int main(int Argc, char** Argv)
{
    const auto Start = std::chrono::steady_clock::now();
    double Slowest = 0;
    long Converted = 0, Failed = 0, Runs = 0;
    auto Run = [&](const std::string& Text) {
        const auto T0 = std::chrono::steady_clock::now();
        RunOne(Text, Converted, Failed);
        const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
        if (S > Slowest) Slowest = S;
        ++Runs;
    };
    const int Stride = Argc > 1 ? std::atoi(Argv[1]) : 1;
    static const uint8_t kBytes[] = {0, 0x80, 0xBF, 0xC3, 0xE2, 0xF0, 0xFF, '\'', '#', '{', '}', '(', '<', '>', '[', '\n', '\r', ' ', '$', '.'};
    for (const std::string& Seed : Seeds()) {
        Run(Seed);
        for (size_t At = 0; At <= Seed.size(); At += size_t(Stride)) {
            Run(Seed.substr(0, At));
            std::string T = Seed;
            if (At < T.size()) {
                for (uint8_t B : kBytes) {
                    T[At] = char(B);
                    Run(T);
                }
                T[At] = char(Seed[At] ^ 0x40);
                Run(T);
            }
        }
    }
    // Deep nesting of objects, lists and collections; a long run of "#" codes; NULs.
    Run(Rep("object A: TA\n", 100000));
    Run("object A: TA\n  L = " + Rep("(", 100000));
    Run("object A: TA\n  C = " + Rep("<item X = ", 50000));
    Run("object A: TA\n  S = " + Rep("#65", 1300) + "\nend");
    Run("object A: TA\n  S = #99999999999999999999\nend");
    Run(std::string("object A: TA\n  S = 'a\0b'\nend", 26));
    Run(Rep(std::string(1, '\0'), 9000));
    const double Total = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::printf("dfm fuzz: %ld runs, %ld converted, %ld failed with a parse or number error, slowest %.3f s, total %.1f s\n",
                Runs, Converted, Failed, Slowest, Total);
    return Slowest < 5.0 ? 0 : 1;
}
#endif
