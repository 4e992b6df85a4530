// What the C++ personality's compiler patches meet in the host, where the host leaves it open.
//   - "@Pascppcominout@DoKibitzProgress" (delphicoreide140.bpl) is a variable holding a procedure
//     "function: Integer" (register convention, no parameter): 1 to go on, -1 when code insight is
//     cancelled. Chosen once here; the plug-in's routine has exactly this type.
//   - "@Cominout@TKibitzingMonitor@Canceled$qqrv" (coreide140.bpl) is called with no instance:
//     EAX = nil, result a Boolean in AL (the monitor keeps its state per process).
//   - comp32x.dll's lower-case routine ltolower(c) is cdecl; its locale record is selected by a
//     variable (a pointer to the record), and [record + 8] <> 0 selects the 256-byte table.
#pragma once

#include "delphi/HostCall.h"

#include <cstdint>

using TDoKibitzProgressProc = int32_t(HOST_REGISTER*)();
using TKibitzingCanceledProc = uint32_t(HOST_REGISTER*)(void* Self);  // only AL counts

constexpr const char* kDoKibitzProgress = "@Pascppcominout@DoKibitzProgress";
constexpr const char* kKibitzingCanceled = "@Cominout@TKibitzingMonitor@Canceled$qqrv";

constexpr int kCppLocaleTableSelect = 8;  // offset in the locale record
