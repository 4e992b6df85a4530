// The IDE's compiler-message routines in coreide140.bpl, through which the compiler's exports report.
// Chosen here (the host gives only the argument count and that the last two are the message number
// and kind): every argument on the stack, pushed left to right (the last one at [esp+4]), removed by
// the routine; the routines keep EBX, ESI, EDI and EBP.
//   BMsg(Kind0, Line, Text, Column, FileIndex, Number, Kind)                  7 arguments, no result
//   BMultiLineMessage(Kind0, Line, Text, Column, FileIndex, Number, Kind, Lines)   8, Integer result
// BMultiLineMessage's Lines (a list of further lines) comes after the kind, so for it the number and
// the kind are the second and third arguments from the end. A dropped message answers 0.
#pragma once

#include <cstdint>

namespace compilermsg {

constexpr char kBMsg[] = "@COMINOUT@BMSG$Q17COMPINTF@TMSGKINDIPCIIIT3";
constexpr char kBMultiLineMessage[] = "@COMINOUT@BMULTILINEMESSAGE$Q17COMPINTF@TMSGKINDIPCIIIT3PV";

// Stack slots as seen at the routine's entry ([esp] is the return address).
constexpr int kBMsgKindSlot = 4;            // [esp+4]: Kind
constexpr int kBMsgNumberSlot = 8;          // [esp+8]: Number
constexpr int kMultiLineKindSlot = 8;       // [esp+8]: Kind (Lines at [esp+4])
constexpr int kMultiLineNumberSlot = 12;    // [esp+12]: Number

// As GCC declarations (stdcall, the parameters in reverse).
using TBMsgProc = void(__attribute__((stdcall))*)(uint32_t Kind, int32_t Number, int32_t FileIndex, int32_t Column,
                                                   const char* Text, int32_t Line, uint32_t Kind0);
using TBMultiLineMessageProc = int32_t(__attribute__((stdcall))*)(void* Lines, uint32_t Kind, int32_t Number,
                                                                   int32_t FileIndex, int32_t Column, const char* Text,
                                                                   int32_t Line, uint32_t Kind0);

}  // namespace compilermsg
