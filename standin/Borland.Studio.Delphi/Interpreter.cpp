// A small IL interpreter for the assembly stand-in's methods: ldarg/ldloc/stloc 0-3, the ldc.i4
// forms, dup, pop, add/sub/mul, ceq/cgt/clt, short and long branches, leave (running the finally
// handlers it leaves), endfinally, call of a token into a native table, ret, nop.
//
// Like the runtime's compiler it reads a body once, at the method's first run, and first checks
// that every branch target and clause boundary lies on an instruction start; later changes to the
// image reach a method only after StandInForgetMethods.
#include "Methods.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

struct TClause {
    uint32_t Flags, TryOffset, TryLength, HandlerOffset, HandlerLength;
};

struct TMethod {
    bool Loaded = false;
    int Status = kRunOk;
    std::vector<uint8_t> Code;
    std::vector<TClause> Clauses;
};

TMethod Compiled[kMethodCount];
CRITICAL_SECTION Lock;
bool LockReady = [] {
    InitializeCriticalSection(&Lock);
    return true;
}();

volatile LONG ScopesLeft = 0;

// Native methods by token row (table 06).
int Native(uint32_t Row, int Arg, bool& HasResult)
{
    HasResult = true;
    switch (Row) {
    case 1: return Arg * 2;           // Twice
    case 2: return Arg != 0;          // IsValid
    case 3: return Arg * 10 + 1;      // FindInChild
    case 4:                           // LeaveScope
        InterlockedIncrement(&ScopesLeft);
        HasResult = false;
        return 0;
    case 5: return Arg * 10 + 2;      // FindInOuter
    default: HasResult = false; return 0;
    }
}

uint32_t U32(const uint8_t* P) { uint32_t V; std::memcpy(&V, P, 4); return V; }
uint16_t U16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

// Operand size of a known opcode at Code[Ip], or -1.
int OperandSize(const uint8_t* Code, size_t Size, size_t Ip, int& OpLen)
{
    OpLen = 1;
    const uint8_t B = Code[Ip];
    if (B == 0xFE) {
        OpLen = 2;
        if (Ip + 1 >= Size) return -1;
        const uint8_t B2 = Code[Ip + 1];
        return (B2 == 0x01 || B2 == 0x02 || B2 == 0x04) ? 0 : -1;
    }
    if (B == 0x00 || (B >= 0x02 && B <= 0x0D) || (B >= 0x15 && B <= 0x1E) || B == 0x25 || B == 0x26 || B == 0x2A ||
        B == 0x58 || B == 0x59 || B == 0x5A || B == 0xDC)
        return 0;
    if (B == 0x1F || (B >= 0x2B && B <= 0x37) || B == 0xDE) return 1;
    if (B == 0x20 || B == 0x28 || (B >= 0x38 && B <= 0x44) || B == 0xDD) return 4;
    return -1;
}

// Reads the body at Header into M: header, code, section; then verifies it.
int Load(const uint8_t* Header, TMethod& M)
{
    const uint8_t* Code;
    uint32_t Size;
    bool More = false;
    if ((Header[0] & 3) == 2) {
        Size = Header[0] >> 2;
        Code = Header + 1;
    } else if ((Header[0] & 3) == 3 && (U16(Header) >> 12) == 3) {
        More = (U16(Header) & 0x8) != 0;
        Size = U32(Header + 4);
        Code = Header + 12;
    } else {
        return kRunBadHeader;
    }
    if (Code + Size > StandInMethodImageEnd) return kRunBadHeader;
    M.Code.assign(Code, Code + Size);
    if (More) {
        const uint8_t* S = Code + ((Size + 3) & ~3u);
        if (!(S[0] & 1)) return kRunBadHeader;
        const bool Fat = (S[0] & 0x40) != 0;
        const uint32_t DataSize = Fat ? (S[1] | S[2] << 8 | uint32_t(S[3]) << 16) : S[1];
        if (DataSize < 4 || S + DataSize > StandInMethodImageEnd) return kRunBadHeader;
        for (const uint8_t* C = S + 4; C + (Fat ? 24 : 12) <= S + DataSize; C += Fat ? 24 : 12) {
            if (Fat)
                M.Clauses.push_back({U32(C), U32(C + 4), U32(C + 8), U32(C + 12), U32(C + 16)});
            else
                M.Clauses.push_back({U16(C), U16(C + 2), C[4], U16(C + 5), C[7]});
        }
    }

    // Instruction starts, then every target and boundary on one of them (or the end).
    std::vector<bool> Start(Size + 1, false);
    for (size_t Ip = 0; Ip < Size;) {
        int OpLen;
        const int N = OperandSize(M.Code.data(), Size, Ip, OpLen);
        if (N < 0 || Ip + OpLen + N > Size) return kRunUnverifiable;
        Start[Ip] = true;
        Ip += OpLen + N;
    }
    Start[Size] = true;
    for (size_t Ip = 0; Ip < Size;) {
        int OpLen;
        const int N = OperandSize(M.Code.data(), Size, Ip, OpLen);
        const uint8_t B = M.Code[Ip];
        const bool Branch = OpLen == 1 && ((B >= 0x2B && B <= 0x44) || B == 0xDD || B == 0xDE);
        if (Branch) {
            const int32_t D = N == 1 ? int8_t(M.Code[Ip + 1]) : int32_t(U32(&M.Code[Ip + 1]));
            const int64_t T = int64_t(Ip) + OpLen + N + D;
            if (T < 0 || T >= int64_t(Size) || !Start[size_t(T)]) return kRunUnverifiable;
        }
        Ip += OpLen + N;
    }
    for (const TClause& C : M.Clauses) {
        const uint64_t Ends[] = {C.TryOffset, uint64_t(C.TryOffset) + C.TryLength, C.HandlerOffset,
                                 uint64_t(C.HandlerOffset) + C.HandlerLength};
        for (uint64_t E : Ends)
            if (E > Size || !Start[size_t(E)]) return kRunUnverifiable;
    }
    return kRunOk;
}

struct TFrame {
    const TMethod& M;
    const int* Args;
    int Locals[4] = {};
    std::vector<int> Stack;
    long Steps = 0;
};

constexpr long kStepLimit = 1 << 22;

// Runs from Ip until ret (Returned set) or, inside a finally, endfinally.
int Exec(TFrame& F, size_t Ip, bool& Returned, int& Result);

int RunFinallies(TFrame& F, size_t From, size_t Target)
{
    for (const TClause& C : F.M.Clauses) {
        const bool InFrom = From >= C.TryOffset && From < size_t(C.TryOffset) + C.TryLength;
        const bool InTarget = Target >= C.TryOffset && Target < size_t(C.TryOffset) + C.TryLength;
        if (C.Flags != 2 || !InFrom || InTarget) continue;
        bool Returned = false;
        int Ignored = 0;
        const int S = Exec(F, C.HandlerOffset, Returned, Ignored);
        if (S != kRunOk || Returned) return kRunFault;
    }
    return kRunOk;
}

int Exec(TFrame& F, size_t Ip, bool& Returned, int& Result)
{
    const std::vector<uint8_t>& Code = F.M.Code;
    auto Pop = [&](int& V) {
        if (F.Stack.empty()) return false;
        V = F.Stack.back();
        F.Stack.pop_back();
        return true;
    };
    while (Ip < Code.size()) {
        if (++F.Steps > kStepLimit || F.Stack.size() > 64) return kRunFault;
        int OpLen;
        const int N = OperandSize(Code.data(), Code.size(), Ip, OpLen);
        const uint8_t B = Code[Ip];
        const size_t Next = Ip + OpLen + N;
        int A, C;
        if (OpLen == 2) {
            if (!Pop(C) || !Pop(A)) return kRunFault;
            const uint8_t B2 = Code[Ip + 1];
            F.Stack.push_back(B2 == 0x01 ? A == C : B2 == 0x02 ? A > C : A < C);
            Ip = Next;
            continue;
        }
        if (B >= 0x02 && B <= 0x05) F.Stack.push_back(F.Args[B - 0x02]);
        else if (B >= 0x06 && B <= 0x09) F.Stack.push_back(F.Locals[B - 0x06]);
        else if (B >= 0x0A && B <= 0x0D) {
            if (!Pop(A)) return kRunFault;
            F.Locals[B - 0x0A] = A;
        } else if (B >= 0x15 && B <= 0x1E) F.Stack.push_back(B - 0x16);
        else if (B == 0x1F) F.Stack.push_back(int8_t(Code[Ip + 1]));
        else if (B == 0x20) F.Stack.push_back(int(U32(&Code[Ip + 1])));
        else if (B == 0x25) {
            if (F.Stack.empty()) return kRunFault;
            F.Stack.push_back(F.Stack.back());
        } else if (B == 0x26) {
            if (!Pop(A)) return kRunFault;
        } else if (B == 0x58 || B == 0x59 || B == 0x5A) {
            if (!Pop(C) || !Pop(A)) return kRunFault;
            const uint32_t X = uint32_t(A), Y = uint32_t(C);
            F.Stack.push_back(int(B == 0x58 ? X + Y : B == 0x59 ? X - Y : X * Y));
        } else if (B == 0x28) {
            const uint32_t Token = U32(&Code[Ip + 1]);
            if ((Token >> 24) != 0x06 || !Pop(A)) return kRunFault;
            bool HasResult;
            const int R = Native(Token & 0xFFFFFF, A, HasResult);
            if (HasResult) F.Stack.push_back(R);
        } else if (B == 0x2A) {
            if (!Pop(Result)) return kRunFault;
            Returned = true;
            return kRunOk;
        } else if (B == 0xDC) {
            return kRunOk; // end of a finally handler
        } else if ((B >= 0x2B && B <= 0x44) || B == 0xDD || B == 0xDE) {
            const int32_t D = N == 1 ? int8_t(Code[Ip + 1]) : int32_t(U32(&Code[Ip + 1]));
            const size_t Target = size_t(int64_t(Next) + D);
            const uint8_t Base = B >= 0x38 && B <= 0x44 ? uint8_t(B - 0x38 + 0x2B) : B;
            bool Take = true;
            if (Base == 0xDD || Base == 0xDE) {
                F.Stack.clear();
                if (RunFinallies(F, Ip, Target) != kRunOk) return kRunFault;
            } else if (Base == 0x2C || Base == 0x2D) {
                if (!Pop(A)) return kRunFault;
                Take = Base == 0x2C ? A == 0 : A != 0;
            } else if (Base != 0x2B) {
                if (!Pop(C) || !Pop(A)) return kRunFault;
                const uint32_t UA = uint32_t(A), UC = uint32_t(C);
                switch (Base) {
                case 0x2E: Take = A == C; break;
                case 0x2F: Take = A >= C; break;
                case 0x30: Take = A > C; break;
                case 0x31: Take = A <= C; break;
                case 0x32: Take = A < C; break;
                case 0x33: Take = A != C; break;
                case 0x34: Take = UA >= UC; break;
                case 0x35: Take = UA > UC; break;
                case 0x36: Take = UA <= UC; break;
                default: Take = UA < UC; break;
                }
            }
            Ip = Take ? Target : Next;
            continue;
        }
        Ip = Next;
    }
    return kRunFault; // fell off the end
}

} // namespace

extern "C" {

__declspec(dllexport) int StandInMethodCount() { return kMethodCount; }

// The first code byte of a method and its code size.
__declspec(dllexport) const uint8_t* StandInMethodCode(int Index, uint32_t* Size)
{
    if (Index < 0 || Index >= kMethodCount) return nullptr;
    const uint8_t* H = StandInMethodTable[Index];
    const bool Tiny = (H[0] & 3) == 2;
    if (Size) *Size = Tiny ? H[0] >> 2 : U32(H + 4);
    return Tiny ? H + 1 : H + 12;
}

// The stretch of the image that holds every method (for snapshots).
__declspec(dllexport) const uint8_t* StandInMethodImageSpan(uint32_t* Size)
{
    *Size = uint32_t(StandInMethodImageEnd - StandInMethodImage);
    return StandInMethodImage;
}

// Runs method Index with Args (as many as it reads); Result gets its return value.
__declspec(dllexport) int StandInRunMethod(int Index, const int* Args, int* Result)
{
    if (Index < 0 || Index >= kMethodCount || !Args || !Result) return kRunNoMethod;
    EnterCriticalSection(&Lock);
    TMethod& M = Compiled[Index];
    if (!M.Loaded) {
        M = TMethod{};
        M.Status = Load(StandInMethodTable[Index], M);
        M.Loaded = true;
    }
    int Status = M.Status;
    if (Status == kRunOk) {
        TFrame F{M, Args};
        bool Returned = false;
        Status = Exec(F, 0, Returned, *Result);
        if (Status == kRunOk && !Returned) Status = kRunFault;
    }
    LeaveCriticalSection(&Lock);
    return Status;
}

// Checks the method's current bytes as a first run would, without running or keeping them.
__declspec(dllexport) int StandInVerifyMethod(int Index)
{
    if (Index < 0 || Index >= kMethodCount) return kRunNoMethod;
    TMethod M;
    return Load(StandInMethodTable[Index], M);
}

// Drops what the first runs read, so the next run reads the image again.
__declspec(dllexport) void StandInForgetMethods()
{
    EnterCriticalSection(&Lock);
    for (TMethod& M : Compiled) M = TMethod{};
    LeaveCriticalSection(&Lock);
}

__declspec(dllexport) LONG StandInScopesLeft() { return ScopesLeft; }

} // extern "C"
