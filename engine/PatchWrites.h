// One patch's writes as one transaction: queue every change while nothing is written yet, then
// Commit writes them in order, reads each back, and on the first failure puts back every byte it
// already wrote. A patch therefore either has all its changes in place or none.
//
//     TPatchWrites W;
//     W.EntryJump(T.GetSymtab, ProcPtr(&Replacement), &GetSymtabRedirect);  // restore record filled at commit
//     W.CallOperand(T.Site + 26, &Stub);
//     void* Org = W.Trampoline(T.EkEval, Entry);   // built now, usable after a successful commit
//     if (!CommitPatch(Id, W)) return;             // registry/PatchRegistry.h: Commit, then SetPatchApplied
//
// Queueing reads the host code (decoding entries, building trampolines in our own pool) but never
// writes it. A step that finds something it cannot take (a decoder refusal, no E8/E9 where a call
// operand is re-pointed) refuses the whole transaction: Commit then writes nothing and answers false.
// Writes go through the engine's write primitive (one process-memory write each) and the instruction
// cache is flushed for each. Nothing here locks: patches install on the main thread.
#pragma once

#include "engine/Hooking.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What a queued change is.
enum class TWriteKind : uint8_t {
    EntryJump,          // E9 rel32 over a routine's entry (with or without a restore record)
    CallOperand,        // the rel32 of a call or jump inside a routine
    RelCall,            // E8/E9 rel32 written over whole instructions at a found place
    ClassSlot,          // a 4-byte slot of a class table or dynamic-method table
    ImportCell,         // a 4-byte cell of an import address table
    RawBytes,           // bytes of code or data rewritten as found
    TrampolineRedirect, // E9 rel32 plus 90 filler over the whole instructions a trampoline copied
};

class TPatchWrites {
public:
    struct TChange {
        uint8_t* Address;
        std::vector<uint8_t> Bytes; // what Commit writes
        TWriteKind Kind;
        TRedirectCode* Record;      // EntryJump with a restore record, else nullptr
    };

    // Size bytes from Data at Address (copied now).
    void Bytes(void* Address, const void* Data, size_t Size, TWriteKind Kind = TWriteKind::RawBytes);
    // E9 rel32 to NewProc over the first 5 bytes of GetActualAddr(Proc). Record, when given, becomes
    // the redirect's restore record at a successful commit exactly as CodeRedirect makes it
    // (RealProc, Count 1, the first 8 bytes saved), so CodeRestore undoes it. Proc nullptr refuses.
    void EntryJump(const void* Proc, const void* NewProc, TRedirectCode* Record = nullptr);
    // The rel32 at Operand (the call or jump ends at Operand + 4) pointed at NewProc.
    void CallOperand(void* Operand, const void* NewProc);
    // The E8/E9 at Call pointed at NewProc; returns its current target (callers keep it to call the
    // former code). No E8/E9 there: refuses and returns nullptr.
    void* CallTarget(void* Call, const void* NewProc);
    // E8 (call) / E9 (jump) rel32 to NewProc over 5 bytes at At; the caller makes sure they cover
    // whole instructions.
    void RelCall(void* At, const void* NewProc);
    void RelJump(void* At, const void* NewProc);
    // A 4-byte pointer cell (class-table slot, import cell) set to Value.
    void Pointer(void* Cell, const void* Value, TWriteKind Kind = TWriteKind::ClassSlot);
    // Entry redirect with a trampoline: builds the trampoline of GetActualAddr(Proc) now and queues
    // the jump to GetActualAddr(NewProc) with 90 filler over the copied instructions. Returns the
    // trampoline, through which the replacement runs the unpatched routine once committed. A decoder
    // refusal (or a nil Proc) refuses and returns nullptr.
    void* Trampoline(const void* Proc, const void* NewProc);

    // Marks the transaction refused (a check of the patch's own failed after queueing began).
    void Refuse() { Refused_ = true; }
    bool Refused() const { return Refused_; }

    // Writes every queued change in order and reads each back. On the first failure every change
    // already written (and the failed one) is put back, newest first, and false is returned. A
    // refused, empty or already committed transaction writes nothing and answers false.
    [[nodiscard]] bool Commit();

    const std::vector<TChange>& Changes() const { return Changes_; }

private:
    std::vector<TChange> Changes_;
    bool Refused_ = false;
    bool Done_ = false;
};

// The write the transaction uses for each change: WriteProtectedMemory unless a test replaced it
// (engine/PatchWritesTesting.h). Kept here so the commit has one place to call.
using TPatchWriteFn = bool (*)(void* Address, const void* Data, size_t Size);
