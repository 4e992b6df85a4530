// The IDE's background parser as the plug-in uses it: whether it is parsing, and its lock.
//
// The parser object is read from the IDE's variable Parserthread.ParseThread at every use (the IDE
// may make, free or replace it at any time, so a pointer kept from load could dangle), and every
// operation copes with there being none. The unit's Initialize finds the parser's routines and the
// parsing flag's offset; without the flag's offset IsParsing answers false.
#pragma once

#include "engine/PatchFind.h"

#include <cstdint>

namespace BackgroundParserUtils {

// Where the parser's routines and variable are (a find phase's result: read only).
struct TParserTargets {
    void** ParseThreadVar; // Parserthread.ParseThread
    void* Parse;           // TParseThread.Parse (code)
    void* ParseNow;
    void* CancelAndLock;
    void* Unlock;
};

// The parser's variable and routines; missing ones are noted on Ctx.
bool FindParserTargets(TFindContext& Ctx, TParserTargets& T);
// The parsing flag's offset from TParseThread.Parse's "mov byte [eax+d], 1". The displacement is
// signed: a negative one is not a field of the object, and counts as not found.
bool FindParsingOffset(TFindContext& Ctx, const void* Parse, uint8_t& Offset);
// An exported variable's address (data exports are not followed through jump thunks).
void* DataExport(TFindContext& Ctx, const wchar_t* Module, const char* Name);

// The parser object now (nil when the IDE has none, or before Initialize found the variable).
void* ParseThreadObject();
// The byte at the parser + the flag's offset, non-zero = true. False when the offset is unknown,
// when there is no parser, and when reading faults.
bool IsParsing();
// TParseThread.ParseNow on the current parser; false (nothing called) when there is none.
bool ParseNow();
// Stops a running parse and takes the parser's lock: the parser object locked, nil when there is
// none (then nothing is locked). Give it back with Unlock(the same object), on every path.
void* CancelAndLock();
void Unlock(void* LockedParser);
// Writes 1 (true) or 2 (false) into TKibitzingMonitor.FUserCanCancelKibitzing, when found.
void SetUserCanCancelKibitzing(bool Value);

void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace BackgroundParserUtils
