// Native fuzzing of the IL patch script parser (built with the host compiler and sanitizers): seed
// scripts go through a deterministic mutator (drop, duplicate or swap lines, flip digits, truncate,
// random bytes), a bounded number of rounds. Every input must parse or fail with one of the
// parser's own messages; a crash, a leak, a hang (CTest's timeout) or a sanitizer report fails.
//   ILScriptFuzz <shipped script> [rounds]
#include "dotnet/ILMethodPatch.h"
#include "dotnet/ILScript.h"
#include "tests/dotnet/ScriptMutator.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using scriptfuzz::Mutate;
using scriptfuzz::TRandom;

namespace {

// Feeds mutated scripts to the parser and to ComposePatch, and fails on an unlisted message, a
// composed span longer than the body or a parsed record out of range. main derives three seeds
// from the shipped script and a small one of its own; Run takes each mutated text as it is and, in
// one round of eight, also packed with one bit flipped. The counters are shared at file level, and
// Failures decides the exit code once the rounds start. The fixed messages are compared word for
// word, so a changed error text must be changed here too.
const std::set<std::string> kKnown = {
    "=>Label(name) syntax can be used only in new code (\"+\")",
    "Too many opcode bytes. Max: 2",
    "Too many parameter bytes. Max: 4",
    "switch OpCode is not supported yet",
    "\"// HEX:\" without a \"} // end handler\"",
    "\"// HEX:\" and \"} // end handler\" must have the same diff-prefix (\"+\", \"-\")",
    "No byte sequence for \"// HEX:\"",
    "\"// HEX:\" byte sequence size differs from fat exception block",
    "\"=>Label(name):\" declaration must be prefixed with \"+\"",
    "\"=>Label(name):\" declaration must end with a \":\"",
    "\"} end handler\" must be followed by a \"// HEX:\"",
    "Odd number of hexadecimal digits",
    "Instruction without opcode bytes",
    "Branch opcode and branch target disagree",
    "Branch operand size does not fit its opcode",
    "IL patch script resource is damaged",
    "IL patch script is too large",
    "Unknown parameter size",
    "Branch displacement out of range",
    "finally/catch without a \".try\"",
    "\"} end .try\" without a \".try\"",
    "\"} end handler\" without a \".try\"",
    "\".try\" without a \"} end .try\"",
    "\"} end handler\" without a finally/catch",
    "try/finally/catch block is missing a \"} end handler\"",
    "Patch must have the exact same method size",
    "The number of exception blocks differs from the original code",
    "Small exception block cannot handle the Try-Offset",
    "Small exception block cannot handle the Try-Length",
    "Small exception block cannot handle the Handler-Offset",
    "Small exception block cannot handle the Handler-Length",
};

// Conversion errors quote the bad text, as in '$1G', so only their two ends are compared, and the
// list is not consulted for them. An unknown label's name varies too, hence the prefix test.
bool Known(const EHookError& E)
{
    const std::string M = E.what();
    if (E.ErrorKind == EHookError::Kind::ConvertError)
        return M.starts_with("'$") && M.ends_with("' is not a valid integer value");
    return kKnown.count(M) != 0 || M.starts_with("Unknown label ");
}

// The length in front is true here: a text of 300 bytes starts with 2C 01 00 00. Damage is left to
// the caller.
std::string Pack(const std::string& Text)
{
    uLongf N = compressBound(Text.size());
    std::string Out(4 + N, '\0');
    compress(reinterpret_cast<Bytef*>(&Out[4]), &N, reinterpret_cast<const Bytef*>(Text.data()), Text.size());
    Out.resize(4 + N);
    for (int K = 0; K < 4; ++K) Out[K] = static_cast<char>(Text.size() >> (8 * K));
    return Out;
}

int Failures = 0;
std::vector<uint8_t> Body; // stands in for a method body and what follows it
int Parsed = 0;
int Rejected = 0;

// Packed input is only inflated and parsed; plain input is also composed and has its records
// checked. A known message is a normal rejection. Only EHookError is caught, so an exception of
// another type ends the program.
void Run(const std::string& Input, bool Packed)
{
    try {
        if (Packed) {
            const std::string Text =
                InflateScript(reinterpret_cast<const uint8_t*>(Input.data()), Input.size());
            TMethodPatches P(Text);
        } else {
            TMethodPatches P(Input);
            // The patcher's passes and composition over a body of arbitrary bytes: reads stay
            // within the bytes given.
            for (auto& M : P.Items) {
                std::vector<uint8_t> Span;
                try {
                    if (ComposePatch(*M, Body.data(), Body.size(), Span) && !Span.empty() &&
                        Span.size() > Body.size()) {
                        std::fprintf(stderr, "span beyond the body\n");
                        ++Failures;
                    }
                } catch (const EHookError& E) {
                    // Caught inside the loop, so a refused entry does not keep the next ones from
                    // being composed, and the input still counts as parsed.
                    if (!Known(E)) {
                        std::fprintf(stderr, "unknown message: %s\n", E.what());
                        ++Failures;
                    }
                }
            }
            // The records are checked on a fresh parse, not on the patches ComposePatch has worked
            // with. A negative Clause stands for no clause; other values must index the entry's
            // own Clauses.
            TMethodPatches Again(Input);
            for (const auto& M : Again.Items)
                for (const TOpCode& Op : M->Lines)
                    if (Op.OpcodeSize > 2 || Op.ParamSize > 4 ||
                        (Op.Clause >= 0 && static_cast<std::size_t>(Op.Clause) >= M->Clauses.size())) {
                        std::fprintf(stderr, "record out of range\n");
                        ++Failures;
                    }
        }
        ++Parsed;
    } catch (const EHookError& E) {
        ++Rejected;
        if (!Known(E)) {
            std::fprintf(stderr, "unknown message: %s\n", E.what());
            ++Failures;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // 2 means that the run could not start, apart from 1 for failures found.
    if (argc < 2) return 2;
    std::ifstream F(argv[1], std::ios::binary);
    const std::string Shipped((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    if (Shipped.empty()) return 2;
    const int Rounds = argc > 2 ? std::atoi(argv[2]) : 4000;

    // The shipped entries enabled, plus entries with labels and handlers of our own.
    std::string Enabled = Shipped;
    for (std::size_t P; (P = Enabled.find("DISABLED\n")) != std::string::npos;) Enabled.erase(P, 9);
    // The clause bytes fit the listing: flags 2, try at 3 for 2 bytes (leave.s), handler at 5 for
    // 1 byte (endfinally). The added br.s and the removed brfalse.s are both 2 bytes long, so the
    // method keeps its size.
    const std::string Own =
        "==============\nNAME: own\n\n.method\n{\n"
        "+ IL_0000:  /* 2B   | 00 */ br.s =>Label(A)\n- IL_0000:  /* 2C   | 01 */ brfalse.s IL_0003\n"
        "  IL_0002:  /* 00   |    */ nop\n+ Label(A):\n  .try\n  {\n  IL_0003:  /* DE | 01 */ leave.s IL_0006\n"
        "  }  // end .try\n  finally\n  {\n  IL_0005:  /* DC | */ endfinally\n  }  // end handler\n"
        "  // HEX: 02 00 00 00 03 00 00 00 02 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00\n"
        "  IL_0006:  /* 2A   |    */ ret\n}\n";
    const std::vector<std::string> Seeds = {Shipped, Enabled, Own};

    // With a fixed start value, the same script and round count repeat the same inputs. Body draws
    // from this generator first, so a new Body size changes the mutations that follow.
    TRandom R{0x5EED1234ull};
    Body.resize(300);
    for (uint8_t& B : Body) B = static_cast<uint8_t>(R.Next());
    Body[12] = 0x01; // a small section header where a 12-byte body's would be
    Body[13] = 16;
    for (int I = 0; I < Rounds; ++I) {
        const std::string& Seed = Seeds[static_cast<std::size_t>(I) % Seeds.size()];
        std::string Input = Mutate(Seed, R);
        Run(Input, false);
        // 8 and 3 share no factor, so packed rounds reach the three seeds in turn: rounds 0, 8 and
        // 16 use seeds 0, 2 and 1.
        if (I % 8 == 0) {
            std::string Packed = Pack(Input);
            // The flipped bit can fall in the length as well as in the compressed data.
            if (!Packed.empty()) Packed[R.Below(Packed.size())] ^= static_cast<char>(1u << R.Below(8));
            Run(Packed, true);
        }
    }
    std::printf("%d rounds: %d parsed, %d rejected with a known message, %d failures\n", Rounds, Parsed,
                Rejected, Failures);
    return Failures == 0 ? 0 : 1;
}
