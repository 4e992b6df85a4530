// The mask matcher (MaskMatch.h). A run from (position, state) walks the states in order; at each
// skip state it advances to the first place the state could fit and records the place after it as
// a resume point for that state. A resume point is recorded once: running it again could only
// fail again and record the same points.
#include "patches/rtl/MaskMatch.h"

#include "delphi/MaskStates.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using maskstate::Fits;
using maskstate::Skip;

struct TResume {
    int Pos, State;
};

// The resume points still to run, and (once the plain search has run long) the ones already
// recorded: a bit per position and skip state. Small names and masks stay on the stack.
class TWork {
public:
    TWork() = default;
    ~TWork()
    {
        if (Seen_ && Seen_ != LocalSeen_) std::free(Seen_);
        if (Stack_ != LocalStack_) std::free(Stack_);
    }
    // From now on every resume point is recorded once; the stack starts empty.
    bool StartRecording(int Positions, int Skips)
    {
        Positions_ = Positions;
        Skips_ = Skips;
        size_t Words = (size_t(Positions_) * size_t(Skips_) + 63) / 64;
        if (Words > sizeof LocalSeen_ / 8) {
            Seen_ = static_cast<uint64_t*>(std::calloc(Words, 8));
            if (!Seen_) return false;
        } else {
            Seen_ = LocalSeen_;
            std::memset(LocalSeen_, 0, Words * 8);
        }
        Top_ = 0;
        return true;
    }
    bool Recording() const { return Seen_ != nullptr; }
    // Records (Pos, State) unless seen; false only when out of memory.
    bool Push(int Pos, int State, int Skip)
    {
        if (Seen_) {
            size_t Bit = size_t(Pos) * size_t(Skips_) + size_t(Skip);
            if (Seen_[Bit / 64] >> (Bit % 64) & 1) return true;
            Seen_[Bit / 64] |= uint64_t(1) << (Bit % 64);
        }
        if (Top_ == Capacity_) {
            int NewCapacity = Capacity_ * 2;
            auto* New = static_cast<TResume*>(std::malloc(sizeof(TResume) * size_t(NewCapacity)));
            if (!New) return false;
            std::memcpy(New, Stack_, sizeof(TResume) * size_t(Top_));
            if (Stack_ != LocalStack_) std::free(Stack_);
            Stack_ = New;
            Capacity_ = NewCapacity;
        }
        Stack_[Top_++] = {Pos, State};
        return true;
    }
    bool Pop(TResume& R)
    {
        if (!Top_) return false;
        R = Stack_[--Top_];
        return true;
    }

private:
    int Positions_ = 0, Skips_ = 1;
    uint64_t LocalSeen_[64];
    uint64_t* Seen_ = nullptr;
    TResume LocalStack_[64];
    TResume* Stack_ = LocalStack_;
    int Top_ = 0, Capacity_ = 64;
};

} // namespace

// Plain backtracking first (its stack never holds more entries than there are skip states); when
// it has run more than a few times the name's length, the search restarts recording resume points,
// which bounds it by length times skip states. Both give the same answer.
TMaskResult MaskMatchStates(const wchar_t* Name, int Len, const TMaskState* States, int Count)
{
    if (!Name || Len < 0) Len = 0;
    const wchar_t* Base = Name ? Name : L"";
    const wchar_t* End = Base + Len;
    TWork Work;
    long Budget = 64 + 4L * (Len + 1);

    TResume At{0, 0};
    for (;;) {
        const wchar_t* P = Base + At.Pos;
        int SkipNo = 0; // ordinal of the next skip state, for the record
        if (Work.Recording())
            for (int I = 0; I < At.State; ++I) SkipNo += States[I].SkipTo ? 1 : 0;
        bool Ok = true;
        for (int I = At.State; I < Count; ++I) {
            const TMaskState& St = States[I];
            if (St.SkipTo) {
                P = Skip(St, P, End);
                if (P < End && !Work.Push(int(P - Base) + 1, I, SkipNo)) return TMaskResult::OutOfMemory;
                ++SkipNo;
            }
            if (!Fits(St, P, End)) {
                Ok = false;
                break;
            }
            P += maskstate::Width(St);
            if (P > End && I + 1 < Count) { // past the terminating NUL with states left
                Ok = false;
                break;
            }
        }
        if (Ok) return TMaskResult::Match;
        if (!Work.Recording() && --Budget < 0) {
            int Skips = 0;
            for (int I = 0; I < Count; ++I) Skips += States[I].SkipTo ? 1 : 0;
            if (!Work.StartRecording(Len + 1, Skips ? Skips : 1)) return TMaskResult::OutOfMemory;
            At = {0, 0};
            continue;
        }
        if (!Work.Pop(At)) return TMaskResult::NoMatch;
    }
}
