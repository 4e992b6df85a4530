// The assembler probe module (Probe.S): host-convention callees and callers.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t ProbeSeen[16]; // EAX, EDX, ECX, then the stack words from [esp+4] upward

// Register-convention callees (not callable from C++ directly; take their address).
void ProbeRecord0();
void ProbeRecord1();
void ProbeRecord2();
void ProbeRecord3();
void ProbeRecord4();
void ProbeRecord5();
void ProbeRecord6();
void ProbeRecord7();
void ProbeMixed();   // (Self; A: Int64; B: Integer; D: Double): Double = A + B + 2D
void ProbeSub64();   // (A, B: Int64): Int64 = A - B
void ProbeHello();   // (Self; N: Integer): string = the constant 'Hello'
void ProbeJoin();    // (const A, B, C, D: string): string = A + B + C + D
void ProbeSafeDiv(); // (Self; A, B: Integer): Integer; safecall = A div B, DISP_E_DIVBYZERO for B = 0
void ProbeRaise();   // (ExceptClass; const Msg: string): raises ExceptClass.Create(Msg)
void ProbeListWorkout(); // (AClass): Create, Add($1111), Add($2222), Delete(0), Free

const wchar_t* ProbeConstString(); // a host string constant 'Hello' (reference count -1)

// Host-style caller: EAX/EDX/ECX = Regs, Stack[0] pushed first. *Imbalance: bytes the callee
// left on (negative: took off) the stack beyond its parameters.
uint32_t ProbeCall(const void* Fn, const uint32_t Regs[3], const uint32_t* Stack, int Words, uint32_t* Edx,
                   int* Imbalance);
double ProbeCallFloat(const void* Fn, const uint32_t Regs[3], const uint32_t* Stack, int Words, uint32_t* Edx,
                      int* Imbalance);
// Host-style except frame around Fn(Arg): 0, or the exception code (and the host object).
uint32_t ProbeTryExcept(const void* Fn, uint32_t Arg, void** Object);
}

inline const void* Code(void (*F)()) { return reinterpret_cast<const void*>(F); }
