// Masks.TMask of the stand-in run-time library: the host's builder (states for "*", "?", sets
// with "!" and ranges, surrogate pairs; literals folded ASCII-only; more than 30 skip states are an
// invalid mask) and its backtracking matcher with a fixed stack of 30 entries.
#include "Rtl.h"
#include "StringCheck.h"

#include "delphi/MaskStates.h"

#include <cstring>

using namespace rtl;

namespace {

using maskstate::Fits;
using maskstate::Up;

struct TStackRec {
    const wchar_t* P;
    int I;
};

bool MatchFrom(const TMaskRec* M, const wchar_t* P, const wchar_t* End, int Start, TStackRec* Stack, int& T)
{
    for (int I = Start; I < M->Count; ++I) {
        const TMaskState& St = M->States[I];
        if (St.SkipTo) {
            P = maskstate::Skip(St, P, End);
            // The host pushes unchecked; its builder never makes more than 30 skip states. The
            // stand-in drops what would not fit rather than write past its stack.
            if (P < End && T < kMaskMaxCards) Stack[T++] = {P + 1, I};
        }
        if (!Fits(St, P, End)) return false;
        P += maskstate::Width(St);
        if (P > End && I + 1 < M->Count) return false; // past the terminating NUL with states left
    }
    return true;
}

void InvalidMask(const wchar_t* Mask) { RaiseFmtStr(ExceptionClass(), L"'%s' is an invalid mask", Mask); }

// States of Mask; Cards counts the skip states.
void Build(TMaskRec* M, const wchar_t* Mask)
{
    int Len = UStrLen(Mask);
    auto* States = static_cast<TMaskState*>(GetMem(int(sizeof(TMaskState)) * (Len + 1)));
    std::memset(States, 0, sizeof(TMaskState) * size_t(Len + 1));
    M->States = States;
    int N = 0, Cards = 0;
    bool Skip = false;
    const wchar_t* P = Mask;
    const wchar_t* End = Mask + Len;
    while (P < End && *P) {
        if (*P == L'*') {
            if (!Skip) ++Cards;
            Skip = true;
            ++P;
            continue;
        }
        TMaskState& St = States[N];
        St.SkipTo = Skip;
        Skip = false;
        if (*P == L'?') {
            St.Kind = mkAny;
            ++P;
        } else if (*P == L'[') {
            ++P;
            St.Kind = mkSet;
            auto* Set = static_cast<uint8_t*>(GetMem(32));
            std::memset(Set, 0, 32);
            St.CharSet = Set;
            ++N; // owned by the state from here on, freed with the mask
            if (P < End && *P == L'!') {
                St.Negate = 1;
                ++P;
            }
            while (P < End && *P != L']') {
                wchar_t Lo = *P++, Hi = Lo;
                if (P + 1 < End && *P == L'-' && P[1] != L']') {
                    Hi = P[1];
                    P += 2;
                }
                for (unsigned C = Lo; C <= Hi && C < 256; ++C) {
                    wchar_t U = Up(wchar_t(C));
                    Set[U >> 3] |= uint8_t(1u << (U & 7));
                }
            }
            M->Count = N;
            if (P >= End) InvalidMask(Mask);
            ++P;
            continue;
        } else if (*P >= 0xD800 && *P < 0xDC00 && P + 1 < End && P[1] >= 0xDC00 && P[1] < 0xE000) {
            St.Kind = mkPair;
            St.Literal = P[0];
            St.Second = P[1];
            P += 2;
        } else {
            St.Kind = mkLiteral;
            St.Literal = Up(*P++);
        }
        ++N;
    }
    States[N].SkipTo = Skip;
    States[N].Kind = mkLiteral; // the terminating NUL: the name must end here
    M->Count = N + 1;
    if (Cards > kMaskMaxCards) InvalidMask(Mask);
}

void FreeStates(TMaskRec* M)
{
    for (int I = 0; I < M->Count; ++I)
        if (M->States[I].Kind == mkSet) FreeMem(const_cast<uint8_t*>(M->States[I].CharSet));
    if (M->States) FreeMem(M->States);
    M->States = nullptr;
    M->Count = 0;
}

} // namespace

RTL_CLASS(TMaskVmt, 0, sizeof(TMaskRec), &TObjectVmtCell, "TMask");
RTL_EXPORT_CLASS(RtlVmt_TMask, TMaskVmt);
extern "C" TVmtImage<0> TObjectVmt;

extern "C" HOST_REGISTER void SysTMaskDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    FreeStates(static_cast<TMaskRec*>(Self));
    EndDestroy(Self, Outermost);
}

// constructor TMask.Create(const MaskValue: string)
extern "C" HOST_REGISTER void* SysTMaskCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* Mask)
{
    if (!TMaskVmt.H.Root[RTL_ROOT(vmt::Destroy)]) { // filled on first use: TObject's are ready by then
        Inherit(TMaskVmt, TObjectVmt);
        TMaskVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTMaskDestroy);
    }
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    wchar_t* T = nullptr;
    Build(static_cast<TMaskRec*>(Self), CheckedStr(Mask, &T));
    UStrRelease(T);
    EndCreate(Self, Alloc);
    return Self;
}

extern "C" HOST_REGISTER bool SysTMaskMatches(void* Self, const wchar_t* Name)
{
    wchar_t* T = nullptr;
    Name = CheckedStr(Name, &T);
    auto* M = static_cast<const TMaskRec*>(Self);
    const wchar_t* P = Name ? Name : L"";
    const wchar_t* End = P + UStrLen(Name);
    TStackRec Stack[kMaskMaxCards];
    int Top = 0, I = 0;
    bool Result = false;
    for (;;) {
        if (MatchFrom(M, P, End, I, Stack, Top)) {
            Result = true;
            break;
        }
        if (Top == 0) break;
        --Top;
        P = Stack[Top].P;
        I = Stack[Top].I;
    }
    UStrRelease(T);
    return Result;
}
