// The patch engine's face: everything a patch uses to change host code in the running process.
//
//  - decoder: GetStartCodeSize, TOffsetTable (engine/Decoder.h)
//  - entry redirect with a restore record: CodeRedirect, CodeRestore, HookFunction,
//    UnhookFunction, RehookFunction
//  - entry redirect with a trampoline that still runs the original: CreateOrgCallMethodPtr,
//    RedirectOrgCall, RestoreOrgCall; without one: RedirectOrg
//  - call-site rewriting: GetCallTargetAddress, ReplaceRelCallOffset, ReplaceOpCodeByRelCall,
//    ReplaceOpCodeByRelJump, ReplaceInstructionByRelCall, InjectCode
//  - GetActualAddr (follows an import thunk) and the write primitive WriteProtectedMemory
//
// Errors: decoder refusals and failed writes where noted are thrown as EHookError
// (engine/HookError.h). They are C++ exceptions and must never reach host code: a routine the host
// calls catches them at the boundary and converts them (the delphi/ boundary helpers do that).
// "Not found" is reported as nullptr/false, never thrown.
//
// Nothing here locks: patches install on the main thread during unit and wizard initialization.
#pragma once

#include "engine/Decoder.h"
#include "delphi/HookError.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// ---- Records ------------------------------------------------------------------------------------

#pragma pack(push, 1)
// E9 rel32: a relative jump, as written over a routine's entry.
struct TXRedirCode {
    uint8_t Jump;   // 0xE9
    int32_t Offset; // target - (address of the jump + 5)
};
#pragma pack(pop)
static_assert(sizeof(TXRedirCode) == 5);

// A restorable entry redirect. Declare one per redirect a patch may undo, zero-initialised
// (static storage); a redirect whose record is not kept stays for the life of the process.
struct TRedirectCode {
    void* RealProc; // the patched address (after GetActualAddr), nullptr when nothing was patched
    int32_t Count;  // nesting count: only the first redirect writes, only the last restore writes
    union {
        TXRedirCode Code; // the 5 bytes the jump replaced
        int64_t Code2;    // the first 8 bytes as saved
    };
};
static_assert(sizeof(TRedirectCode) == 16);
static_assert(offsetof(TRedirectCode, RealProc) == 0);
static_assert(offsetof(TRedirectCode, Count) == 4);
static_assert(offsetof(TRedirectCode, Code) == 8);
static_assert(offsetof(TRedirectCode, Code2) == 8);
using PRedirectCode = TRedirectCode*;

// A function's code address as the untyped pointer these routines take:
// CodeRedirect(P, ProcPtr(&MyReplacement), Rec).
template <typename F>
inline void* ProcPtr(F* Fn) { return reinterpret_cast<void*>(Fn); }

// ---- Write primitive ----------------------------------------------------------------------------

// One WriteProcessMemory of the current process (the system makes read-only code writable for the
// call; no separate protection change or cache flush). True when the call succeeded.
bool WriteProtectedMemory(void* Address, const void* Buffer, size_t Size, size_t* BytesWritten = nullptr);

// ---- Addresses ----------------------------------------------------------------------------------

// nullptr for nullptr. Follows one FF 25 import thunk (jmp [cell]) to the code it jumps to; on
// platforms outside the NT family first resolves a shared-memory stub (68 addr E9 ...). Else Proc.
void* GetActualAddr(const void* Proc);

// For E8/E9 at P: P + 5 + rel32. Otherwise (or P nullptr) nullptr.
void* GetCallTargetAddress(const void* P);

// ---- Entry redirect with a restore record -------------------------------------------------------

// Proc nullptr: Data.RealProc := nullptr, nothing else, false. Otherwise, when Data.Count = 0,
// writes E9 rel32 to NewProc over GetActualAddr(Proc) (own protection change, store, previous
// protection, cache flush) and saves the first 8 bytes; when Count is above 0 writes nothing.
// Count is raised and true returned when the jump is (or already was) in place; a refused
// protection change writes nothing, leaves Count alone and answers false. NewProc is used as given.
bool CodeRedirect(const void* Proc, const void* NewProc, TRedirectCode& Data);
// The same on a fresh record, returned.
TRedirectCode CodeRedirect(const void* Proc, const void* NewProc);
// Writes the saved 5 bytes back when RealProc is set and Count = 1; lowers Count in every case.
// False when that write failed.
bool CodeRestore(TRedirectCode& Data);
bool UnhookFunction(TRedirectCode& Data);
// CodeRedirect(Data.RealProc, NewProc, Data): after an UnhookFunction writes the jump again.
bool RehookFunction(const void* NewProc, TRedirectCode& Data);
// CodeRedirect of an export (the name converted to the ANSI code page); unknown name or module:
// Data.RealProc := nullptr and nothing written. The module form never loads a module.
// The result is CodeRedirect's.
bool HookFunction(HMODULE ModuleHandle, const wchar_t* ProcName, const void* NewProc, TRedirectCode& Data);
bool HookFunction(const wchar_t* ModuleName, const wchar_t* ProcName, const void* NewProc, TRedirectCode& Data);

// ---- Trampolines --------------------------------------------------------------------------------

// Builds a trampoline for Proc (already the code address): the whole instructions covering its
// first 5 bytes (rel32 operands relocated), a jump back to the rest, 0xCC padding. Calling it runs
// the unpatched routine. Trampolines are never freed. Throws EHookError on nil
// ("CreateOrgCallMethodPtr called with nil"), on decoder refusals, and when no block can be had.
void* CreateOrgCallMethodPtr(const void* Proc);
// Trampoline for GetActualAddr(Proc), then E9 to GetActualAddr(NewProc) and 90 filler over the
// whole instructions. Returns the trampoline. A refusal leaves the routine unchanged; a failed
// write throws the last OS error.
void* RedirectOrgCall(const void* Proc, const void* NewProc);
// Puts the routine's own bytes back from its trampoline (rel32 operands relocated back).
// OrgCall nullptr: nothing, false. False when the write failed. The trampoline stays allocated.
bool RestoreOrgCall(const void* Proc, const void* OrgCall);
// As RedirectOrgCall without a trampoline: nothing is saved.
void RedirectOrg(const void* Proc, const void* NewProc);

// ---- Call sites ---------------------------------------------------------------------------------

// Points the E8/E9 at P to NewProc. Returns the former target (also when it already was NewProc,
// then nothing is written); nullptr when P holds no E8/E9 or the write failed.
void* ReplaceRelCallOffset(void* P, const void* NewProc);
// Writes E8 (call) / E9 (jump) rel32 to NewProc at P; the caller makes sure the 5 bytes cover
// whole instructions. False for nullptr or a failed write.
bool ReplaceOpCodeByRelCall(void* P, const void* NewProc);
bool ReplaceOpCodeByRelJump(void* P, const void* NewProc);
// E8 rel32 to NewProc plus 90 filler over the whole instructions at P. False for nullptr; decoder
// refusals and a failed write throw.
bool ReplaceInstructionByRelCall(void* P, const void* NewProc);
// Writes Size bytes from Code at GetActualAddr(Addr). True only when all of them were written.
bool InjectCode(const void* Addr, const void* Code, uint32_t Size);

// Signature search, class-table slots and a patch's find-then-write shape belong to the same face.
#include "engine/Signatures.h"
#include "engine/ClassTables.h"
#include "engine/PatchFind.h"
#include "engine/PatchWrites.h"
