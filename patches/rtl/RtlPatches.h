// The run-time library's string, file-name and mask patches: one unit each. Initialize/Finalize
// are the units' load-time pair (run from the unit table); Install installs the unit's patches at
// once and is callable by itself, so a test can install one unit against the stand-in modules.
#pragma once

#include <windows.h>

namespace StringOptimizations { void Install(); void Initialize(); void Finalize(); }
namespace StringChecksOpt { void Install(); void Initialize(); void Finalize(); }
namespace IDEAnsiCompareFileName { void Install(); void Initialize(); void Finalize(); }
namespace FastFilePathStrFunctions { void Install(); void Initialize(); void Finalize(); }
namespace XMLIniFilePerformance { void Install(); void Initialize(); void Finalize(); }
namespace MasksOptimization { void Install(); void Initialize(); void Finalize(); }

// The contract of kernel32's CompareStringOrdinal: 1, 2 or 3 (less, equal, greater), 0 on failure.
using TOrdinalCompare = int(WINAPI*)(const wchar_t* S1, int L1, const wchar_t* S2, int L2, BOOL IgnoreCase);

// Set by "RTL.AnsiCompareFileName" when it installs; nullptr before.
extern TOrdinalCompare OrdinalCompare;

// kernel32's "CompareStringOrdinal"; else OrdinalCompareFallback when ntdll has
// "RtlCompareUnicodeString"; else nullptr. Only looks the exports up.
TOrdinalCompare ResolveOrdinalCompare();

// CompareStringOrdinal through RtlCompareUnicodeString, in chunks of at most 32752 characters.
int WINAPI OrdinalCompareFallback(const wchar_t* S1, int L1, const wchar_t* S2, int L2, BOOL IgnoreCase);
