// The processor-chosen block move (units FastcodeCPUID and FastMove): the features the processor
// reports, and a procedure variable holding the move chosen for them at FastMove's initialization.
// Every move here has System.Move's register form (EAX Source, EDX Dest, ECX Count; nothing for a
// Count <= 0) and is overlap-safe in both directions.
#pragma once

#include "delphi/HostCall.h"

#include <cstdint>

namespace FastcodeCPUID {
struct TCpuFeatures {
    bool Sse2;
    bool Erms; // enhanced rep movsb
};
// What CPUID reported at the unit's initialization (all false before it).
const TCpuFeatures& Features();
void Initialize();
void Finalize();
}

using TMoveProc = HOST_REGISTER void (*)(const void* Source, void* Dest, int Count);

extern "C" {
// The candidates: 16-byte SSE2 moves, rep movsb, and dword moves (any x86).
HOST_REGISTER void FastMoveSse2(const void* Source, void* Dest, int Count);
HOST_REGISTER void FastMoveRepMovsb(const void* Source, void* Dest, int Count);
HOST_REGISTER void FastMoveDword(const void* Source, void* Dest, int Count);
}

namespace FastMove {
// The chosen move; FastMoveDword until the unit initializes.
extern TMoveProc volatile MoveProc;
void Initialize();
void Finalize();
}

// System.Move of rtl140 redirected to FastMove::MoveProc (no patch identifier); restored at
// finalization.
namespace FastCodeInstall {
void Initialize();
void Finalize();
}
