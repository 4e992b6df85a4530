/*
 * Turns a compressed resource into text, and text into entries of instructions, labels, block
 * marks and exception clauses. InflateScript only yields the text; TMethodPatches splits it into
 * lines and lends each TMethodPatch constructor its line index, which the constructor moves to the
 * last line it consumed. That constructor reads the header, then the body, counting offsets in the
 * unpatched code and leaving added instructions for later placement. The helpers decode one line
 * or column each, and a format error leaves as an exception, so no half-parsed script is returned.
 */
#include "dotnet/ILScript.h"

#include <zlib.h>

#include <cwctype>

namespace {

const char kMsgLabelOnlyNew[] = "=>Label(name) syntax can be used only in new code (\"+\")";
const char kMsgTooManyOpcode[] = "Too many opcode bytes. Max: 2";
const char kMsgTooManyParams[] = "Too many parameter bytes. Max: 4";
const char kMsgSwitch[] = "switch OpCode is not supported yet";
const char kMsgHexWithoutEnd[] = "\"// HEX:\" without a \"} // end handler\"";
const char kMsgHexDiff[] = "\"// HEX:\" and \"} // end handler\" must have the same diff-prefix (\"+\", \"-\")";
const char kMsgHexEmpty[] = "No byte sequence for \"// HEX:\"";
const char kMsgHexSize[] = "\"// HEX:\" byte sequence size differs from fat exception block";
const char kMsgLabelDeclNew[] = "\"=>Label(name):\" declaration must be prefixed with \"+\"";
const char kMsgLabelDeclColon[] = "\"=>Label(name):\" declaration must end with a \":\"";
const char kMsgPendingEnd[] = "\"} end handler\" must be followed by a \"// HEX:\"";
const char kMsgOddDigits[] = "Odd number of hexadecimal digits";
const char kMsgNoOpcode[] = "Instruction without opcode bytes";
const char kMsgBranchTarget[] = "Branch opcode and branch target disagree";
const char kMsgBranchSize[] = "Branch operand size does not fit its opcode";
const char kMsgDamaged[] = "IL patch script resource is damaged";
const char kMsgTooLarge[] = "IL patch script is too large";

constexpr std::size_t kHexPairs = 24;

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and get
// trimmed as blanks.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string_view Trim(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

std::string_view TrimLeft(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    return S;
}

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; }

bool StartsWithNoCase(std::string_view S, std::string_view Prefix)
{
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (Lower(S[I]) != Lower(Prefix[I])) return false;
    return true;
}

bool IsSeparator(std::string_view Line) { return Line.starts_with("============="); }

int HexDigit(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    C = Lower(C);
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

bool IsHex(std::string_view S)
{
    for (char C : S)
        if (HexDigit(C) < 0) return false;
    return !S.empty();
}

// A pair of hex digits the way the run-time library converts "$" + pair; anything else is its
// conversion error.
uint8_t HexPair(std::string_view Pair)
{
    const int Hi = Pair.size() == 2 ? HexDigit(Pair[0]) : -1;
    const int Lo = Pair.size() == 2 ? HexDigit(Pair[1]) : -1;
    if (Hi < 0 || Lo < 0) {
        std::string Shown;
        for (char C : Pair) Shown += (static_cast<unsigned char>(C) < ' ') ? '?' : C;
        throw EHookError("'$" + Shown + "' is not a valid integer value", EHookError::Kind::ConvertError);
    }
    return static_cast<uint8_t>(Hi * 16 + Lo);
}

// Hex digits to bytes; an odd count is an error, not a dropped digit.
std::size_t HexBytes(std::string_view Digits, uint8_t* Out, std::size_t Max, const char* TooMany)
{
    PatchCheck(Digits.size() % 2 == 0, kMsgOddDigits);
    const std::size_t N = Digits.size() / 2;
    // Checked before the first write, so Out never receives more than Max bytes.
    PatchCheck(N <= Max, TooMany);
    for (std::size_t I = 0; I < N; ++I) Out[I] = HexPair(Digits.substr(2 * I, 2));
    return N;
}

// UTF-8 to UTF-16/32 (wchar_t); malformed sequences become U+FFFD.
std::wstring Wide(std::string_view S)
{
    std::wstring Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size();) {
        const unsigned char C = static_cast<unsigned char>(S[I]);
        // The lead byte tells how many bytes follow; -1 marks a byte that cannot start a sequence.
        // C3 A9 has one: 3 shifted left by 6, joined with 29 hex, gives E9.
        int Extra = C < 0x80 ? 0 : (C >> 5) == 6 ? 1 : (C >> 4) == 14 ? 2 : (C >> 3) == 30 ? 3 : -1;
        uint32_t Cp = Extra == 0 ? C : Extra == 1 ? (C & 0x1F) : Extra == 2 ? (C & 0x0F) : (C & 0x07);
        bool Ok = Extra >= 0 && I + Extra < S.size();
        for (int K = 1; Ok && K <= Extra; ++K) {
            const unsigned char D = static_cast<unsigned char>(S[I + K]);
            Ok = (D & 0xC0) == 0x80;
            Cp = (Cp << 6) | (D & 0x3F);
        }
        if (!Ok || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
            Out += wchar_t(0xFFFD);
            // Skip just one byte, so a valid character right after the bad byte is still decoded.
            ++I;
            continue;
        }
        I += Extra + 1;
        if (sizeof(wchar_t) == 2 && Cp >= 0x10000) {
            // U+1F600 leaves F600 here, which splits into D83D and DE00.
            Cp -= 0x10000;
            Out += wchar_t(0xD800 + (Cp >> 10));
            Out += wchar_t(0xDC00 + (Cp & 0x3FF));
        } else {
            Out += wchar_t(Cp);
        }
    }
    return Out;
}

// Branch opcodes: br.s .. blt.un.s (2B-37) and leave.s (DE) take one byte, br .. blt.un (38-44)
// and leave (DD) four.
int BranchOperandSize(const TOpCode& Op)
{
    // The ranges below hold for one-byte opcodes; a two-byte opcode is not a branch, which 0
    // reports.
    if (Op.OpcodeSize != 1) return 0;
    const uint8_t B = Op.Opcode[0];
    if ((B >= 0x2B && B <= 0x37) || B == 0xDE) return 1;
    if ((B >= 0x38 && B <= 0x44) || B == 0xDD) return 4;
    return 0;
}

// The operand column: blanks, tabs and parentheses removed; a metadata token "(tt)rrrrrr" is
// written most significant first and stored little-endian.
void ParseOperand(std::string_view Column, TOpCode& Op)
{
    std::string Digits;
    bool Token = false;
    for (char C : Column) {
        if (C == '(') Token = true;
        if (C == ' ' || C == '\t' || C == '(' || C == ')') continue;
        Digits += C;
    }
    Op.ParamSize = static_cast<uint8_t>(HexBytes(Digits, Op.Params, 4, kMsgTooManyParams));
    // "(0A)00001F" is read as 0A 00 00 1F and stored as 1F 00 00 0A. Operands without parentheses
    // are already in stream order.
    if (Token)
        for (int I = 0, J = Op.ParamSize - 1; I < J; ++I, --J) std::swap(Op.Params[I], Op.Params[J]);
}

// "IL_xxxx:  /* op | operand */ mnemonic target". Returns false for a line to ignore.
bool ParseInstruction(std::string_view Line, TOpCode& Op)
{
    const std::size_t Marker = Line.find(":  /*");
    if (Marker == std::string_view::npos) return false;
    const std::string_view Rest = Line.substr(Marker + 5);
    const std::size_t Close = Rest.find("*/");
    if (Close == std::string_view::npos) return false;
    const std::string_view Bytes = Trim(Rest.substr(0, Close));
    const std::size_t Bar = Bytes.find('|');
    if (Bar == std::string_view::npos) return false;

    // Only the operand after the mnemonic names a target: text inside a string operand never does.
    std::string_view After = Trim(Rest.substr(Close + 2));
    std::size_t Gap = 0;
    while (Gap < After.size() && !IsBlank(After[Gap])) ++Gap;
    const std::string_view Operand = Trim(After.substr(Gap));
    if (Operand.starts_with("=>")) {
        PatchCheck(Op.Diff == DiffAdded, kMsgLabelOnlyNew);
        Op.HasTarget = true;
        Op.LabelName = Wide(Trim(Operand.substr(2)));
    } else if (Operand.starts_with("IL_") && IsHex(Operand.substr(3))) {
        // Just the flag is set: the displacement itself comes from the operand column, not from
        // the number written here.
        Op.HasTarget = true;
    }

    const std::string_view Code = Trim(Bytes.substr(0, Bar));
    PatchCheck(!Code.empty(), kMsgNoOpcode);
    Op.OpcodeSize = static_cast<uint8_t>(HexBytes(Code, Op.Opcode, 2, kMsgTooManyOpcode));
    ParseOperand(Bytes.substr(Bar + 1), Op);
    // The jump table of a switch varies in length, and Params holds four bytes.
    PatchCheck(!(Op.OpcodeSize == 1 && Op.Opcode[0] == 0x45), kMsgSwitch);

    const int BranchSize = BranchOperandSize(Op);
    // Checked both ways, so HasTarget holds exactly for branches and Params can then be read as a
    // displacement.
    PatchCheck((BranchSize != 0) == Op.HasTarget, kMsgBranchTarget);
    // An added jump to a label needs operand bytes of the right width too: one after 2B, four
    // after 38.
    PatchCheck(BranchSize == 0 || BranchSize == Op.ParamSize, kMsgBranchSize);
    return true;
}

// The 24 bytes of a "// HEX:" line, written "xx xx ... xx".
void ParseClauseBytes(std::string_view Text, TPatchClause& Clause)
{
    PatchCheck(!Text.empty(), kMsgHexEmpty);
    // 71 characters: 24 pairs and the 23 blanks between them, at positions 2, 5 and so on up to
    // 68.
    bool Shape = Text.size() == kHexPairs * 3 - 1;
    for (std::size_t K = 1; Shape && K < kHexPairs; ++K) Shape = Text[3 * K - 1] == ' ';
    PatchCheck(Shape, kMsgHexSize);
    uint8_t Raw[kHexPairs * 1];
    for (std::size_t K = 0; K < kHexPairs; ++K) Raw[K] = HexPair(Text.substr(3 * K, 2));
    uint32_t Field[6];
    for (int F = 0; F < 6; ++F)
        Field[F] = uint32_t(Raw[4 * F]) | uint32_t(Raw[4 * F + 1]) << 8 | uint32_t(Raw[4 * F + 2]) << 16 |
                   uint32_t(Raw[4 * F + 3]) << 24;
    Clause.Flags = Field[0];
    Clause.TryOffset = Field[1];
    Clause.TryLength = Field[2];
    Clause.HandlerOffset = Field[3];
    Clause.HandlerLength = Field[4];
    Clause.ClassToken = Field[5];
}

} // namespace

void PatchCheck(bool Condition, const char* Message)
{
    if (!Condition) throw EHookError(Message);
}

bool TMethodPatch::HasOriginalClauses() const
{
    for (const TPatchClause& C : Clauses)
        if (C.Diff == DiffUnchanged || C.Diff == DiffRemoved) return true;
    return false;
}

// Script[Index] must exist and not be a separator, which TMethodPatches sees to; otherwise the
// closing I - 1 would point before the entry. A format error throws out of the constructor.
TMethodPatch::TMethodPatch(const std::vector<std::string>& Script, std::size_t& Index)
{
    const std::size_t N = Script.size();
    std::size_t I = Index;

    // Header, up to the first blank line.
    for (; I < N; ++I) {
        const std::string_view Line = Script[I];
        // A separator ends the header too, so an entry without a body cannot run into the next
        // one.
        if (Trim(Line).empty() || IsSeparator(Line)) break;
        // These keys must start in the first column, unlike ".method", which may be indented.
        std::wstring* Field = StartsWithNoCase(Line, "ASSEMBLY:") ? &AssemblyName
                              : StartsWithNoCase(Line, "METHOD:") ? &MethodName
                              : StartsWithNoCase(Line, "VERSION:") ? &Version
                              : StartsWithNoCase(Line, "NAME:")    ? &PatchName
                                                                   : nullptr;
        if (Field) {
            *Field = Wide(Trim(Line.substr(Line.find(':') + 1)));
        } else if (StartsWithNoCase(Line, "DISABLED")) {
            // Without changes the entry is dropped by TMethodPatches, which then skips the unread
            // rest while looking for the next separator.
            HasChanges = false;
            Lines.clear();
            Index = I;
            return;
        } else if (TrimLeft(Line).starts_with(".method")) {
            ++I;
            break;
        }
    }
    while (I < N && Trim(Script[I]).empty() && !IsSeparator(Script[I])) ++I;

    // Offset in the unpatched code, so added instructions do not advance it: sizes 1, +5, 2 put
    // the unpatched lines at 0 and 1.
    int32_t Running = 0;
    int PendingEnd = -1; // index into Lines of the end-of-handler line awaiting its "// HEX:"
    for (; I < N && !IsSeparator(Script[I]); ++I) {
        std::string_view Line = Script[I];
        // Also guarantees that front() below has a character to read.
        if (Trim(Line).empty()) continue;
        TOpCode Op;
        if (Line.front() == '-' || Line.front() == '+') {
            Op.Diff = Line.front() == '+' ? DiffAdded : DiffRemoved;
            // Any marked line counts as a change, even one the parser then ignores.
            HasChanges = true;
            Line.remove_prefix(1);
        }
        Line = Trim(Line);

        if (Line.starts_with("IL_")) {
            if (!ParseInstruction(Line, Op)) continue;
            if (Op.Diff != DiffAdded) {
                Op.Offset = Running;
                Running += Op.Size();
            }
            Lines.push_back(std::move(Op));
            continue;
        }

        TOpKind Kind;
        bool Block = true;
        // Apart from catch, these must match exactly, down to the two blanks after a brace; other
        // closing braces mark no block.
        if (Line == ".try") Kind = TOpKind::Try;
        else if (Line == "}  // end .try") Kind = TOpKind::EndTry;
        else if (Line == "finally") Kind = TOpKind::Finally;
        else if (Line == "}  // end handler") Kind = TOpKind::EndHandler;
        else if (StartsWithNoCase(Line, "catch ")) Kind = TOpKind::Catch;
        else Block = false;
        if (Block) {
            // A second end of handler before the first got its clause could never be applied.
            PatchCheck(!(Kind == TOpKind::EndHandler && PendingEnd >= 0), kMsgPendingEnd);
            Op.Kind = Kind;
            // Added block lines get an offset too: that of the next unpatched instruction.
            Op.Offset = Running;
            // Taken before the push, so it is the index this line is about to get.
            if (Kind == TOpKind::EndHandler) PendingEnd = static_cast<int>(Lines.size());
            Lines.push_back(std::move(Op));
            continue;
        }

        if (Line.starts_with("// HEX:")) {
            PatchCheck(PendingEnd >= 0, kMsgHexWithoutEnd);
            TOpCode& End = Lines[static_cast<std::size_t>(PendingEnd)];
            // Handler end and clause must be kept, added or removed together.
            PatchCheck(End.Diff == Op.Diff, kMsgHexDiff);
            TPatchClause Clause{};
            Clause.Diff = Op.Diff;
            ParseClauseBytes(Trim(Line.substr(7)), Clause);
            End.Clause = static_cast<int>(Clauses.size());
            Clauses.push_back(Clause);
            PendingEnd = -1;
            continue;
        }

        if (Line.starts_with("Label(")) {
            PatchCheck(Op.Diff == DiffAdded, kMsgLabelDeclNew);
            PatchCheck(Line.back() == ':', kMsgLabelDeclColon);
            Op.Kind = TOpKind::Label;
            // Without the colon the name equals what a jump stores: "=>Label(a)" and "Label(a):"
            // both give "Label(a)".
            Op.LabelName = Wide(Trim(Line.substr(0, Line.size() - 1)));
            Lines.push_back(std::move(Op));
            continue;
        }
        // Everything else (signature, braces, .maxstack, .locals, comments) carries no code.
    }
    PatchCheck(PendingEnd < 0, kMsgPendingEnd);
    Index = I - 1;
}

// Lines before the first separator belong to no entry and are passed over.
TMethodPatches::TMethodPatches(std::string_view Text)
{
    const std::vector<std::string> Lines = SplitScriptLines(Text);
    const std::size_t N = Lines.size();
    std::size_t I = 0;
    while (I < N) {
        if (!IsSeparator(Lines[I])) {
            ++I;
            continue;
        }
        ++I;
        while (I < N && Trim(Lines[I]).empty()) ++I;
        if (I >= N) break;
        if (IsSeparator(Lines[I])) continue; // an empty entry: the next separator starts over
        auto Entry = std::make_unique<TMethodPatch>(Lines, I);
        // An entry without changes is dropped only after parsing, so its format errors still
        // reject the script.
        if (Entry->HasChanges) Items.push_back(std::move(Entry));
        ++I;
    }
}

std::vector<std::string> SplitScriptLines(std::string_view Text)
{
    if (Text.starts_with("\xEF\xBB\xBF")) Text.remove_prefix(3);
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '\r' && Text[I] != '\n') continue;
        Lines.emplace_back(Text.substr(Start, I - Start));
        // CR LF is one line end, so "a\r\n\r\nb" gives "a", an empty line and "b".
        if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        Start = I + 1;
    }
    // Keeps a last line without a line end; a text that ends with one gets no extra empty line.
    if (Start < Text.size()) Lines.emplace_back(Text.substr(Start));
    return Lines;
}

std::string InflateScript(const uint8_t* Data, std::size_t Size)
{
    // At least 4 also keeps Size - 4 from wrapping around.
    PatchCheck(Data && Size >= 4, kMsgDamaged);
    const uint32_t Length = uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 |
                            uint32_t(Data[3]) << 24;
    // Checked before the allocation, since a damaged length could ask for almost 4 GB.
    PatchCheck(Length <= kMaxScriptSize, kMsgTooLarge);
    // avail_in is 32 bits wide; a larger size would be cut by the cast below.
    PatchCheck(Size - 4 <= 0xFFFFFFFFu, kMsgDamaged);

    // Allocated before inflateInit, so a failed allocation leaves no zlib state behind.
    std::string Text(Length, '\0');
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) throw EHookError(kMsgDamaged);
    Z.next_in = const_cast<Bytef*>(Data + 4);
    Z.avail_in = static_cast<uInt>(Size - 4);
    Z.next_out = reinterpret_cast<Bytef*>(Text.data());
    Z.avail_out = Length;
    // One byte more than announced would be room for a longer stream: none is given, so a stream
    // that goes on past Length stops with Z_BUF_ERROR or Z_OK instead of Z_STREAM_END.
    const int Rc = inflate(&Z, Z_FINISH);
    // The stream must have ended, filled Text exactly and used up the input; bytes after it count
    // as damage.
    const bool Whole = Rc == Z_STREAM_END && Z.total_out == Length && Z.avail_in == 0;
    // Released before the check, which may throw.
    inflateEnd(&Z);
    PatchCheck(Whole, kMsgDamaged);
    return Text;
}
