// boreditu.dll: the editor kernel's bracket matcher and multi-line undo, with the routines they call
// and StandIn drivers so a test can run both the way the editor does, before and after patching.
#include "delphi/HostCall.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(LineSetupCalls)
STANDIN_COUNTER(CompareCalls)
STANDIN_COUNTER(UndoLineCalls)
STANDIN_COUNTER(UndoRangeCalls)
STANDIN_COUNTER(ViewNotifications)

// ---- Bracket matcher ----------------------------------------------------------------------------

struct TLineArg {
    int32_t LineIndex;
    int32_t SetupCalls;
};

#pragma pack(push, 1)
struct TBracketScan {
    const char* Text;          // +00
    const int32_t* LineStarts; // +04 offsets into Text
    const int32_t* LineLengths; // +08
    int32_t LineCount;         // +0C
    int32_t StartLine;         // +10
    int32_t StartCol;          // +14
    const char* Token;         // +18
    const char* Counterpart;   // +1C
    int32_t Len;               // +20
    int32_t Dir;               // +24
    int32_t ResultLine;        // +28
    TLineArg LineArg;          // +2C
    int32_t ResultCol;         // +34
};
#pragma pack(pop)
static_assert(offsetof(TBracketScan, LineArg) == 0x2C && offsetof(TBracketScan, ResultCol) == 0x34);

extern "C" int __cdecl EdMatchBracket(TBracketScan* Scan);

// Per-line setup: the kernel prepares the line's attributes; the matcher keeps the result.
extern "C" int __cdecl EdLineSetup(TLineArg* Arg)
{
    StandInCount(LineSetupCalls);
    ++Arg->SetupCalls;
    return Arg->LineIndex + 1;
}

// The kernel's text comparison: 0 when the Len bytes at P equal those of Token.
extern "C" int __cdecl EdCompareText(const char* P, const char* Token, int Len)
{
    StandInCount(CompareCalls);
    for (int i = 0; i < Len; ++i)
        if (P[i] != Token[i]) return static_cast<unsigned char>(P[i]) - static_cast<unsigned char>(Token[i]);
    return 0;
}

namespace {

struct TBracketPair {
    const char* Open;
    const char* Close;
};
const TBracketPair kPairs[] = {{"(*", "*)"}, {"/*", "*/"}, {"(", ")"}, {"[", "]"}, {"{", "}"}};

} // namespace

// Finds the bracket matching the one at (Line, Col) of Text (lines separated by '\n'), as the editor
// does for its "match bracket" command. 1 found (*OutLine, *OutCol), 0 no match, -1 no bracket there.
extern "C" __declspec(dllexport) int StandInMatchBracket(const char* Text, int Line, int Col, int* OutLine,
                                                         int* OutCol)
{
    // The kernel's buffer: every line followed by '\n', and one '\n' before the first.
    std::string Buffer = "\n";
    std::vector<int32_t> Starts, Lengths;
    for (const char* P = Text;;) {
        const char* E = std::strchr(P, '\n');
        size_t N = E ? static_cast<size_t>(E - P) : std::strlen(P);
        Starts.push_back(static_cast<int32_t>(Buffer.size()));
        Lengths.push_back(static_cast<int32_t>(N));
        Buffer.append(P, N);
        Buffer.push_back('\n');
        if (!E) break;
        P = E + 1;
    }
    Buffer.append(4, '\n');
    if (Line < 0 || Line >= static_cast<int>(Starts.size()) || Col < 0 || Col >= Lengths[Line]) return -1;

    const char* At = Buffer.c_str() + Starts[Line] + Col;
    TBracketScan Scan{};
    for (const TBracketPair& Pair : kPairs) {
        size_t N = std::strlen(Pair.Open);
        if (static_cast<size_t>(Lengths[Line] - Col) < N) continue;
        if (std::memcmp(At, Pair.Open, N) == 0) {
            Scan.Token = Pair.Open, Scan.Counterpart = Pair.Close, Scan.Dir = 1;
        } else if (std::memcmp(At, Pair.Close, N) == 0) {
            Scan.Token = Pair.Close, Scan.Counterpart = Pair.Open, Scan.Dir = -1;
        } else {
            continue;
        }
        Scan.Len = static_cast<int32_t>(N);
        break;
    }
    if (!Scan.Token) return -1;
    Scan.Text = Buffer.c_str();
    Scan.LineStarts = Starts.data();
    Scan.LineLengths = Lengths.data();
    Scan.LineCount = static_cast<int32_t>(Starts.size());
    Scan.StartLine = Line;
    Scan.StartCol = Col;
    if (!EdMatchBracket(&Scan)) return 0;
    if (OutLine) *OutLine = Scan.ResultLine;
    if (OutCol) *OutCol = Scan.ResultCol;
    return 1;
}

// ---- Multi-line undo ----------------------------------------------------------------------------

struct TEdLine {
    int32_t Text;  // stands for the line's text reference
    int32_t State; // 1 = restored by an undo
};

struct TEdLineStore {
    int32_t LineCount; // +00
    int32_t ViewCount; // +04 views showing the buffer, each notified of a change
    int32_t* ViewStamps; // +08
    TEdLine* Lines;    // +0C
};
static_assert(offsetof(TEdLineStore, Lines) == 0x0C);

struct TEdUndoTarget {
    TEdLineStore* Store;
};

#pragma pack(push, 1)
struct TEdUndoItem {
    int16_t Kind;
    int32_t Index;
};
#pragma pack(pop)
static_assert(sizeof(TEdUndoItem) == 6);

constexpr size_t kUndoTargetOffset = 0x210;
constexpr size_t kUndoActiveOffset = 0x8610;

extern "C" HOST_REGISTER void EdUndoLines(void* Self, int First, int Last);

namespace {

int32_t LastRangeFirst = -1;
int32_t LastRangeEnd = -1;

// Tells every view of the buffer that lines [First, End) changed.
void NotifyViews(TEdLineStore* Store, int First, int End)
{
    for (int V = 0; V < Store->ViewCount; ++V) {
        Store->ViewStamps[V] += End - First;
        StandInCount(ViewNotifications);
    }
}

} // namespace

// The per-line undo routine: restores one line and tells the views.
extern "C" HOST_REGISTER void EdUndoLine(TEdUndoTarget* Target, const TEdUndoItem* Item)
{
    StandInCount(UndoLineCalls);
    TEdLineStore* Store = Target->Store;
    if (Item->Kind != 1 || Item->Index < 0 || Item->Index >= Store->LineCount) return;
    Store->Lines[Item->Index].State = 1;
    NotifyViews(Store, Item->Index, Item->Index + 1);
}

// Called by the range routine after it restored [First, End).
extern "C" HOST_REGISTER void EdRangeUndone(TEdLineStore* Store, int First, int End)
{
    StandInCount(UndoRangeCalls);
    LastRangeFirst = First;
    LastRangeEnd = End;
    if (End > First) NotifyViews(Store, First, End);
}

// An undo owner with LineCount lines shown in ViewCount views, undo active.
extern "C" __declspec(dllexport) void* StandInCreateUndoBuffer(int LineCount, int ViewCount)
{
    auto* Store = new TEdLineStore{LineCount, ViewCount, new int32_t[ViewCount > 0 ? ViewCount : 1]{},
                                   new TEdLine[LineCount > 0 ? LineCount : 1]{}};
    auto* Self = static_cast<uint8_t*>(::operator new(kUndoActiveOffset + 16));
    std::memset(Self, 0, kUndoActiveOffset + 16);
    reinterpret_cast<TEdUndoTarget*>(Self + kUndoTargetOffset)->Store = Store;
    Self[kUndoActiveOffset] = 1;
    return Self;
}

extern "C" __declspec(dllexport) void StandInFreeUndoBuffer(void* Self)
{
    TEdLineStore* Store = reinterpret_cast<TEdUndoTarget*>(static_cast<uint8_t*>(Self) + kUndoTargetOffset)->Store;
    delete[] Store->Lines;
    delete[] Store->ViewStamps;
    delete Store;
    ::operator delete(Self);
}

// Undoes lines First..Last (inclusive) through the kernel's undo loop.
extern "C" __declspec(dllexport) void StandInUndo(void* Self, int First, int Last)
{
    EdUndoLines(Self, First, Last);
}

// The state of one line: 1 restored, 0 not; -1 out of range.
extern "C" __declspec(dllexport) int StandInUndoLineState(void* Self, int Index)
{
    TEdLineStore* Store = reinterpret_cast<TEdUndoTarget*>(static_cast<uint8_t*>(Self) + kUndoTargetOffset)->Store;
    if (Index < 0 || Index >= Store->LineCount) return -1;
    return Store->Lines[Index].State;
}

// The arguments of the last range routine call.
extern "C" __declspec(dllexport) void StandInLastRange(int* First, int* End)
{
    *First = LastRangeFirst;
    *End = LastRangeEnd;
}

// The kernel's version, asked by the IDE core package when it starts (coreide140.bpl binds the
// editor kernel at load, as the IDE's does).
extern "C" __declspec(dllexport) int EditorKernelVersion() { return 0x0700; }
