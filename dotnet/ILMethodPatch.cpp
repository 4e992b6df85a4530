/*
 * Turns one parsed method patch into the bytes that overwrite the method in place. Before
 * composing, BuildSearchPattern and BodyHeaderFits describe how the unpatched body and its header
 * must look, so that it can be located. ComposePatch then gives added lines their offsets, takes
 * removed lines out, resolves labels, checks the exception section against the clauses and emits
 * code plus section. Its passes rewrite the entry's Diff, offsets and operands, so the pattern and
 * the unpatched size must be taken before it runs. It writes only to Span and the entry; failed
 * checks throw EHookError.
 */
#include "dotnet/ILMethodPatch.h"

#include <cwctype>
#include <string>

namespace {

const char kMsgParamSize[] = "Unknown parameter size";
const char kMsgRange[] = "Branch displacement out of range";
const char kMsgHandlerNoTry[] = "finally/catch without a \".try\"";
const char kMsgEndTryNoTry[] = "\"} end .try\" without a \".try\"";
const char kMsgEndNoTry[] = "\"} end handler\" without a \".try\"";
const char kMsgTryNoEnd[] = "\".try\" without a \"} end .try\"";
const char kMsgEndNoHandler[] = "\"} end handler\" without a finally/catch";
const char kMsgOpenBlock[] = "try/finally/catch block is missing a \"} end handler\"";
const char kMsgNoClause[] = "\"} end handler\" must be followed by a \"// HEX:\"";
const char kMsgSize[] = "Patch must have the exact same method size";
const char kMsgClauseCount[] = "The number of exception blocks differs from the original code";
const char kMsgSmallTryOffset[] = "Small exception block cannot handle the Try-Offset";
const char kMsgSmallTryLength[] = "Small exception block cannot handle the Try-Length";
const char kMsgSmallHandlerOffset[] = "Small exception block cannot handle the Handler-Offset";
const char kMsgSmallHandlerLength[] = "Small exception block cannot handle the Handler-Length";

// The first two are bits of the section's kind byte; the other two belong to the flags word of the
// 12-byte fat method header.
constexpr uint8_t kSectEHTable = 0x01;
constexpr uint8_t kSectFatFormat = 0x40;
constexpr uint16_t kFatFormat = 0x3;
constexpr uint16_t kMoreSects = 0x8;

// True for lines whose bytes stand in the module now. This holds only before the passes, which
// turn added lines into unchanged ones and removed lines into taken-out ones.
bool Unpatched(const TOpCode& Op) { return Op.Diff == DiffUnchanged || Op.Diff == DiffRemoved; }

// Reads the little-endian operand with its sign, counted from the end of the instruction: the
// one-byte operand 0xFE is -2, which makes a two-byte branch jump to itself.
int32_t Displacement(const TOpCode& Op)
{
    switch (Op.ParamSize) {
    case 1: return static_cast<int8_t>(Op.Params[0]);
    case 2: return static_cast<int16_t>(Op.Params[0] | Op.Params[1] << 8);
    case 4:
        return static_cast<int32_t>(uint32_t(Op.Params[0]) | uint32_t(Op.Params[1]) << 8 |
                                    uint32_t(Op.Params[2]) << 16 | uint32_t(Op.Params[3]) << 24);
    default: throw EHookError(kMsgParamSize);
    }
}

// Stores D in the operand, after checking that it fits.
void SetDisplacement(TOpCode& Op, int64_t D)
{
    // The range is that of a signed operand, so one byte takes -128 to 127. A short branch pushed
    // from 127 to 130 by an insertion throws; it is not widened to the long form.
    const int64_t Limit = Op.ParamSize == 1 ? 0x80 : Op.ParamSize == 2 ? 0x8000 : Op.ParamSize == 4 ? 0x80000000ll : 0;
    PatchCheck(Limit != 0, kMsgParamSize);
    PatchCheck(D >= -Limit && D < Limit, kMsgRange);
    const uint32_t U = static_cast<uint32_t>(static_cast<int32_t>(D));
    for (int K = 0; K < Op.ParamSize; ++K) Op.Params[K] = static_cast<uint8_t>(U >> (8 * K));
}

// Label names match without regard to case, so IL_000A and il_000a are the same label.
bool SameLabel(const std::wstring& A, const std::wstring& B)
{
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (std::towlower(A[I]) != std::towlower(B[I])) return false;
    return true;
}

uint32_t Read32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }

void Put(std::vector<uint8_t>& Out, std::size_t At, uint32_t Value, int Bytes)
{
    for (int K = 0; K < Bytes; ++K) Out[At + K] = static_cast<uint8_t>(Value >> (8 * K));
}

// One open try block while RemovalPass walks the lines. The pointers go into Entry.Lines, so no
// line may be inserted or erased while frames exist.
struct TFrame {
    const TOpCode* Start = nullptr;
    const TOpCode* EndTry = nullptr;
    const TOpCode* Handler = nullptr;
};

// Step 3 of the passes: take removed lines out and recompute the clauses of the blocks that stay.
void RemovalPass(TMethodPatch& Entry)
{
    std::vector<TFrame> Frames;
    for (std::size_t I = 0; I < Entry.Lines.size(); ++I) {
        TOpCode& Op = Entry.Lines[I];
        if (Op.Diff == DiffRemoved) {
            Op.Diff = DiffTakenOut;
            // A removal shifts only the lines behind it. Everything up to the current line
            // therefore has its final offset, which lets the same loop compute clause ranges.
            ShiftForChange(Entry, I, -Op.Size());
        }
        if (Op.Diff != DiffUnchanged) continue;
        switch (Op.Kind) {
        case TOpKind::Try: Frames.push_back(TFrame{&Op}); break;
        case TOpKind::Finally:
        case TOpKind::Catch:
            PatchCheck(!Frames.empty(), kMsgHandlerNoTry);
            Frames.back().Handler = &Op;
            break;
        case TOpKind::EndTry:
            PatchCheck(!Frames.empty(), kMsgEndTryNoTry);
            Frames.back().EndTry = &Op;
            break;
        // The end of a handler completes the innermost open block and pops it, so nested blocks
        // close from the inside out. Each try block takes one handler.
        case TOpKind::EndHandler: {
            PatchCheck(!Frames.empty(), kMsgEndNoTry);
            const TFrame F = Frames.back();
            PatchCheck(F.EndTry != nullptr, kMsgTryNoEnd);
            PatchCheck(F.Handler != nullptr, kMsgEndNoHandler);
            PatchCheck(Op.Clause >= 0 && static_cast<std::size_t>(Op.Clause) < Entry.Clauses.size(), kMsgNoClause);
            TPatchClause& C = Entry.Clauses[static_cast<std::size_t>(Op.Clause)];
            C.Diff = DiffUnchanged;
            C.TryOffset = static_cast<uint32_t>(F.Start->Offset);
            // Both lengths run up to the offset of the closing line: a try starting at 2 and
            // closed at 9 has length 7.
            C.TryLength = static_cast<uint32_t>(F.EndTry->Offset - F.Start->Offset);
            C.HandlerOffset = static_cast<uint32_t>(F.Handler->Offset);
            C.HandlerLength = static_cast<uint32_t>(Op.Offset - F.Handler->Offset);
            Frames.pop_back();
            break;
        }
        default: break;
        }
    }
    PatchCheck(Frames.empty(), kMsgOpenBlock);
}

} // namespace

uint32_t UnpatchedSize(const TMethodPatch& Entry)
{
    uint32_t U = 0;
    for (const TOpCode& Op : Entry.Lines)
        if (Unpatched(Op)) U += static_cast<uint32_t>(Op.Size());
    return U;
}

std::vector<int16_t> BuildSearchPattern(const TMethodPatch& Entry)
{
    std::vector<int16_t> Pattern;
    for (const TOpCode& Op : Entry.Lines) {
        if (!Unpatched(Op)) continue;
        for (int K = 0; K < Op.OpcodeSize; ++K) Pattern.push_back(Op.Opcode[K]);
        for (int K = 0; K < Op.ParamSize; ++K) Pattern.push_back(Op.Params[K]);
    }
    // The exception section starts on a 4-byte boundary after the code, so the zero padding is
    // part of the match: 10 code bytes give a 12-byte pattern.
    if (Entry.HasOriginalClauses())
        while (Pattern.size() % 4 != 0) Pattern.push_back(0);
    return Pattern;
}

bool BodyHeaderFits(const uint8_t* Image, std::size_t Size, std::size_t At, uint32_t CodeSize, bool HasSection)
{
    // At is compared first so that Size - At cannot wrap around.
    if (!Image || At > Size || CodeSize > Size - At) return false;
    // A tiny header is a single byte holding 2 in its low two bits and the code size in the upper
    // six, so 10 code bytes need 0x2A. It cannot announce a section, hence the HasSection test.
    if (!HasSection && At >= 1 && CodeSize < 64) {
        const uint8_t Tiny = Image[At - 1];
        if ((Tiny & 3) == 2 && (Tiny >> 2) == CodeSize) return true;
    }
    // A fat header lies 12 bytes before the code, on a 4-byte boundary, and its top four flag bits
    // give its own size as three 4-byte units.
    if (At < 12 || (At - 12) % 4 != 0) return false;
    const uint8_t* H = Image + At - 12;
    const uint16_t Flags = static_cast<uint16_t>(H[0] | H[1] << 8);
    if ((Flags & 3) != kFatFormat || (Flags >> 12) != 3) return false;
    if (Read32(H + 4) != CodeSize) return false;
    return ((Flags & kMoreSects) != 0) == HasSection;
}

// Keeps unlabelled branches on their targets when line Changed brings in (Delta > 0) or gives up
// (Delta < 0) bytes, then moves the later lines. Added lines not yet placed are skipped, since
// they get their offset when the insertion pass reaches them.
void ShiftForChange(TMethodPatch& Entry, std::size_t Changed, int Delta)
{
    if (Delta == 0) return;
    const int64_t C = Entry.Lines[Changed].Offset;
    for (std::size_t I = 0; I < Entry.Lines.size(); ++I) {
        if (I == Changed) continue;
        TOpCode& Op = Entry.Lines[I];
        if (Op.Diff != DiffUnchanged && Op.Diff != DiffRemoved) continue;
        // Labelled branches are left alone because their displacement is computed from the final
        // offsets later.
        if (Op.HasTarget && Op.LabelName.empty()) {
            const int64_t B = Op.Offset;
            const int64_t E = B + Op.Size();
            const int64_t D = Displacement(Op);
            const int64_t T = E + D;
            // A forward branch grows only when the change lies strictly between it and its target.
            // With a two-byte branch at 10, displacement 8 and target 20, inserting 3 bytes at 15
            // gives 11 and target 23. A change exactly at the target leaves the displacement, so
            // the branch reaches the inserted line.
            if (T > B && B < C && C < T) SetDisplacement(Op, D + Delta);
            else if (T <= B && T <= C && C <= B) SetDisplacement(Op, D - Delta);
        }
        if (I > Changed) Op.Offset += Delta;
    }
}

// Returns true with an empty Span when nothing changes, and false when the bytes after the code
// are not a usable exception section. A throw can leave the entry partly converted.
bool ComposePatch(TMethodPatch& Entry, const uint8_t* Code, std::size_t Available, std::vector<uint8_t>& Span)
{
    Span.clear();
    if (!Entry.HasChanges) return true;
    // Whether the method has a section is the unpatched method's fact: taken before the passes
    // turn added clauses into kept ones.
    const bool HasSection = Entry.HasOriginalClauses();
    const uint32_t U = UnpatchedSize(Entry);

    // Insertion pass.
    int64_t Running = 0;
    for (std::size_t I = 0; I < Entry.Lines.size(); ++I) {
        TOpCode& Op = Entry.Lines[I];
        if (Unpatched(Op)) {
            Running += Op.Size();
        } else if (Op.Diff == DiffAdded) {
            // Running counts kept, removed and already inserted lines, so it matches the shifted
            // offsets: after 4 kept bytes, an added line of 3 gets offset 4 and the line behind it
            // moves to 7.
            Op.Offset = static_cast<int32_t>(Running);
            Op.Diff = DiffUnchanged;
            ShiftForChange(Entry, I, Op.Size());
            Running += Op.Size();
        }
    }
    RemovalPass(Entry);

    int64_t Final = 0;
    for (const TOpCode& Op : Entry.Lines)
        if (Op.Diff == DiffUnchanged) Final += Op.Size();
    // The body is overwritten where it stands, so added and removed bytes must balance; a shorter
    // replacement has to be filled up in the script.
    PatchCheck(Final == U, kMsgSize);

    // Labels.
    for (TOpCode& Op : Entry.Lines) {
        if (!Op.HasTarget || Op.Diff != DiffUnchanged || Op.LabelName.empty()) continue;
        const TOpCode* Target = nullptr;
        for (const TOpCode& L : Entry.Lines)
            if (L.Kind == TOpKind::Label && SameLabel(L.LabelName, Op.LabelName)) {
                Target = &L;
                break;
            }
        if (!Target) {
            std::string Name;
            for (wchar_t Ch : Op.LabelName) Name += (Ch < 0x80) ? static_cast<char>(Ch) : '?';
            throw EHookError("Unknown label " + Name);
        }
        // The distance counts from the end of the branch: a five-byte branch at 4 to a label at 20
        // stores 11.
        SetDisplacement(Op, int64_t(Target->Offset) - (int64_t(Op.Offset) + Op.Size()));
    }

    std::size_t Kept = 0;
    for (const TPatchClause& Cl : Entry.Clauses)
        if (Cl.Diff == DiffUnchanged) ++Kept;

    // Exception section.
    std::size_t Pad = 0, SectionSize = 0;
    bool Fat = false;
    if (HasSection) {
        // With 10 code bytes the padding is 2 and the section starts at 12; with 12 bytes there is
        // none.
        Pad = (4 - U % 4) % 4;
        const std::size_t Start = std::size_t(U) + Pad;
        if (Available < Start || Available - Start < 4) return false;
        const uint8_t Kind = Code[Start];
        if (!(Kind & kSectEHTable)) return false;
        Fat = (Kind & kSectFatFormat) != 0;
        // The size includes the section's 4-byte header, so a small section of 28 bytes holds (28
        // - 4) / 12 = 2 clauses.
        SectionSize = Fat ? (Code[Start + 1] | Code[Start + 2] << 8 | std::size_t(Code[Start + 3]) << 16) : Code[Start + 1];
        if (SectionSize < 4 || Available - Start < SectionSize) return false;
        const std::size_t Count = (SectionSize - 4) / (Fat ? 24 : 12);
        // The section cannot grow or shrink, and an equal count also keeps the clause writes below
        // inside the copied bytes.
        PatchCheck(Kept == Count, kMsgClauseCount);
        if (!Fat)
            for (const TPatchClause& Cl : Entry.Clauses) {
                if (Cl.Diff != DiffUnchanged) continue;
                // The small format has two bytes for offsets and one for lengths; without these
                // checks Put would silently cut off the high bytes.
                PatchCheck(Cl.TryOffset < 0x10000, kMsgSmallTryOffset);
                PatchCheck(Cl.TryLength < 0x100, kMsgSmallTryLength);
                PatchCheck(Cl.HandlerOffset < 0x10000, kMsgSmallHandlerOffset);
                PatchCheck(Cl.HandlerLength < 0x100, kMsgSmallHandlerLength);
            }
    } else {
        // A block added to a method without a section would have nowhere to go.
        PatchCheck(Kept == 0, kMsgClauseCount);
    }

    // Compose: the code of the kept lines, the padding, the section with its header as it was.
    Span.reserve(U + Pad + SectionSize);
    for (const TOpCode& Op : Entry.Lines) {
        if (Op.Diff != DiffUnchanged) continue;
        Span.insert(Span.end(), Op.Opcode, Op.Opcode + Op.OpcodeSize);
        Span.insert(Span.end(), Op.Params, Op.Params + Op.ParamSize);
    }
    if (!HasSection) return true;
    Span.resize(std::size_t(U) + Pad, 0);
    Span.insert(Span.end(), Code + U + Pad, Code + U + Pad + SectionSize);
    // Skips the section header; each kept clause then overwrites one record, in the order of
    // Entry.Clauses.
    std::size_t At = std::size_t(U) + Pad + 4;
    for (const TPatchClause& Cl : Entry.Clauses) {
        if (Cl.Diff != DiffUnchanged) continue;
        if (Fat) {
            Put(Span, At, Cl.Flags, 4);
            Put(Span, At + 4, Cl.TryOffset, 4);
            Put(Span, At + 8, Cl.TryLength, 4);
            Put(Span, At + 12, Cl.HandlerOffset, 4);
            Put(Span, At + 16, Cl.HandlerLength, 4);
            Put(Span, At + 20, Cl.ClassToken, 4);
            At += 24;
        } else {
            Put(Span, At, Cl.Flags & 0xFFFF, 2);
            Put(Span, At + 2, Cl.TryOffset, 2);
            Put(Span, At + 4, Cl.TryLength, 1);
            Put(Span, At + 5, Cl.HandlerOffset, 2);
            Put(Span, At + 7, Cl.HandlerLength, 1);
            Put(Span, At + 8, Cl.ClassToken, 4);
            At += 12;
        }
    }
    return true;
}
