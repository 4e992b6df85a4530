// The stand-in parser of coreide140.bpl, driven from tests.
#pragma once
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/ParserHost.h"

namespace parsertest {

using testsupport::ResetRegistry;
using testsupport::StandIn;
constexpr const wchar_t* kCore = parserhost::kCoreIde;
constexpr const wchar_t* kDesign = parserhost::kDesignIde;

inline bool LoadModules()
{
    // The first module that fails to load ends the loop, and the ones after it are not tried.
    for (const wchar_t* M : {L"rtl140.bpl", L"vcl140.bpl", L"vclide140.bpl", kDesign, L"delphicoreide140.bpl", kCore})
        if (!testsupport::LoadStandIn(M)) return false;
    return true;
}

inline void* NewParser() { return StandIn<void* (*)()>(kCore, "StandInNewParser")(); }
inline void FreeParser() { StandIn<void (*)()>(kCore, "StandInFreeParser")(); }
inline void* Parser() { return StandIn<void* (*)()>(kCore, "StandInParser")(); }
// Lines times MicrosPerLine sets the length of the parse: 100 and 2000 make 0.2 s, and SyncEvery
// 10 then gives 10 main-thread calls.
inline void SetWork(void* P, int Lines, int MicrosPerLine, int SyncEvery)
{
    StandIn<void (*)(void*, int, int, int)>(kCore, "StandInSetParseWork")(P, Lines, MicrosPerLine, SyncEvery);
}
inline bool StartParse(void* P, void* Module) { return StandIn<bool (*)(void*, void*)>(kCore, "StandInStartParse")(P, Module); }
inline bool WaitIdle(void* P, int Ms = 10000) { return StandIn<bool (*)(void*, int)>(kCore, "StandInWaitParserIdle")(P, Ms); }

struct TParserState {
    int LinesParsed, Generation, SyncCalls, LockCount;
};
inline TParserState State(void* P)
{
    TParserState S{};
    // All four results are int pointers, so the compiler would not notice if their order changed.
    StandIn<void (*)(void*, int*, int*, int*, int*)>(kCore, "StandInParserState")(P, &S.LinesParsed, &S.Generation,
                                                                                 &S.SyncCalls, &S.LockCount);
    return S;
}
// Volatile forces a fresh read at each call, as the parser thread may change the byte meanwhile.
inline bool ParsingFlag(void* P) { return static_cast<volatile uint8_t*>(P)[parserhost::kParsingOffset] != 0; }

inline void* Export(const char* Name) { return reinterpret_cast<void*>(GetProcAddress(testsupport::LoadStandIn(kCore), Name)); }
inline void CallParser(const char* Method, void* P) { HostCall<void(void*)>(Export(Method), P); }

inline long Count(const char* Name) { return testsupport::Counter(kCore, Name); }
inline void Reset(const char* Name) { testsupport::ResetCounter(kCore, Name); }

} // namespace parsertest
