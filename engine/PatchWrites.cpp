// The write transaction of a patch: queue, then commit all or nothing.
#include "engine/PatchWrites.h"
#include "engine/PatchWritesTesting.h"
#include "engine/RelativeCode.h"

#include <algorithm>
#include <cstring>

namespace {

bool EngineWrite(void* Address, const void* Data, size_t Size)
{
    size_t Written = 0;
    return WriteProtectedMemory(Address, Data, Size, &Written) && Written == Size;
}

TPatchWriteFn Write = &EngineWrite;

// Reads Size bytes without faulting on memory that is not there.
bool ReadBack(const void* Address, void* Buffer, size_t Size)
{
    SIZE_T Read = 0;
    return ReadProcessMemory(GetCurrentProcess(), Address, Buffer, Size, &Read) && Read == Size;
}

std::vector<uint8_t> RelativeCode(uint8_t OpCode, const void* At, const void* Target)
{
    std::vector<uint8_t> Code(5);
    Code[0] = OpCode;
    WriteInt32(Code.data() + 1, RelativeDisplacement(At, Target));
    return Code;
}

} // namespace

void SetPatchWriteFunction(TPatchWriteFn Fn) { Write = Fn ? Fn : &EngineWrite; }

void TPatchWrites::Bytes(void* Address, const void* Data, size_t Size, TWriteKind Kind)
{
    if (!Address || !Data || Size == 0) {
        Refused_ = true;
        return;
    }
    const auto* D = static_cast<const uint8_t*>(Data);
    Changes_.push_back({static_cast<uint8_t*>(Address), std::vector<uint8_t>(D, D + Size), Kind, nullptr});
}

void TPatchWrites::EntryJump(const void* Proc, const void* NewProc, TRedirectCode* Record)
{
    auto* P = static_cast<uint8_t*>(GetActualAddr(Proc));
    // A record already in use belongs to a redirect in place: a second one through it writes nothing.
    if (!P || !NewProc || (Record && Record->Count != 0)) {
        Refused_ = true;
        return;
    }
    Changes_.push_back({P, RelativeCode(0xE9, P, NewProc), TWriteKind::EntryJump, Record});
}

void TPatchWrites::CallOperand(void* Operand, const void* NewProc)
{
    if (!Operand || !NewProc) {
        Refused_ = true;
        return;
    }
    auto* O = static_cast<uint8_t*>(Operand);
    std::vector<uint8_t> Rel(4);
    // The displacement counts from the end of the instruction, 4 bytes after the operand.
    WriteInt32(Rel.data(), RelativeDisplacement(O - 1, NewProc));
    Changes_.push_back({O, std::move(Rel), TWriteKind::CallOperand, nullptr});
}

void* TPatchWrites::CallTarget(void* Call, const void* NewProc)
{
    void* Old = GetCallTargetAddress(Call);
    if (!Old) {
        Refused_ = true;
        return nullptr;
    }
    CallOperand(static_cast<uint8_t*>(Call) + 1, NewProc);
    return Old;
}

void TPatchWrites::RelCall(void* At, const void* NewProc)
{
    if (!At || !NewProc) {
        Refused_ = true;
        return;
    }
    Changes_.push_back({static_cast<uint8_t*>(At), RelativeCode(0xE8, At, NewProc), TWriteKind::RelCall, nullptr});
}

void TPatchWrites::RelJump(void* At, const void* NewProc)
{
    if (!At || !NewProc) {
        Refused_ = true;
        return;
    }
    Changes_.push_back({static_cast<uint8_t*>(At), RelativeCode(0xE9, At, NewProc), TWriteKind::RelCall, nullptr});
}

void TPatchWrites::Pointer(void* Cell, const void* Value, TWriteKind Kind)
{
    Bytes(Cell, &Value, sizeof Value, Kind);
}

void* TPatchWrites::Trampoline(const void* Proc, const void* NewProc)
{
    auto* P = static_cast<uint8_t*>(GetActualAddr(Proc));
    const void* Q = GetActualAddr(NewProc);
    if (!P || !Q) {
        Refused_ = true;
        return nullptr;
    }
    void* T = nullptr;
    int N = 0;
    try {
        N = GetStartCodeSize(P, 5, nullptr);
        T = CreateOrgCallMethodPtr(P);
    } catch (const EHookError&) {
        Refused_ = true; // an entry the decoder refuses is never cut in two
        return nullptr;
    }
    std::vector<uint8_t> Code = RelativeCode(0xE9, P, Q);
    Code.resize(static_cast<size_t>(N), 0x90); // nop filler over the rest of the copied instructions
    Changes_.push_back({P, std::move(Code), TWriteKind::TrampolineRedirect, nullptr});
    return T;
}

bool TPatchWrites::Commit()
{
    if (Refused_ || Done_ || Changes_.empty()) return false;
    Done_ = true;
    // What each change replaced: at least 8 bytes, so an entry's restore record can be filled.
    std::vector<std::vector<uint8_t>> Saved(Changes_.size());
    size_t Written = 0;
    bool Ok = true;
    for (; Written < Changes_.size(); ++Written) {
        TChange& C = Changes_[Written];
        std::vector<uint8_t>& Old = Saved[Written];
        Old.resize(C.Record ? std::max<size_t>(C.Bytes.size(), sizeof C.Record->Code2) : C.Bytes.size());
        if (!ReadBack(C.Address, Old.data(), Old.size())) {
            Ok = false;
            break;
        }
        std::vector<uint8_t> Check(C.Bytes.size());
        const bool Stored = Write(C.Address, C.Bytes.data(), C.Bytes.size());
        FlushInstructionCache(GetCurrentProcess(), C.Address, C.Bytes.size());
        if (!Stored || !ReadBack(C.Address, Check.data(), Check.size()) || Check != C.Bytes) {
            ++Written; // the failed change may be half written: it is put back too
            Ok = false;
            break;
        }
    }
    if (!Ok) {
        while (Written-- > 0) {
            const TChange& C = Changes_[Written];
            EngineWrite(C.Address, Saved[Written].data(), C.Bytes.size());
            FlushInstructionCache(GetCurrentProcess(), C.Address, C.Bytes.size());
        }
        return false;
    }
    for (size_t I = 0; I < Changes_.size(); ++I) {
        TRedirectCode* R = Changes_[I].Record;
        if (!R) continue;
        R->RealProc = Changes_[I].Address;
        R->Count = 1;
        std::memcpy(&R->Code2, Saved[I].data(), sizeof R->Code2);
    }
    return true;
}
