// coreide140.bpl's background parser, shared by its units: the parser object (a TThread with the
// host's fields where delphi/ParserHost.h puts them, then the stand-in's own state) and the module
// whose source it reads.
#pragma once

#include "delphi/ParserHost.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// A source module's parse data as the parser reads it; NotifyDestroyed destroys it.
struct TDocModuleObj {
    const void* ClassRef;
    volatile LONG Destroyed;
};

struct TParseThreadObj {
    const void* ClassRef;        // 0
    HANDLE Handle;               // 4
    DWORD ThreadId;              // 8
    uint8_t Reserved1[52];
    HANDLE LockEvent;            // 64: the lock (auto-reset, signalled while free)
    uint8_t Reserved2[4];
    volatile uint8_t Parsing;    // 0x48
    uint8_t Reserved3[7];
    double ParseStart;           // 0x50
    uint8_t Reserved4[40];
    // The stand-in's own state, from 0x80.
    CRITICAL_SECTION Guard;
    DWORD LockOwner;             // who took the lock through the parser's routines (0: nobody recorded)
    int LockCount;               // and how often
    volatile LONG Cancel;
    volatile LONG Requested;
    volatile LONG Terminated;
    HANDLE WakeEvent;
    TDocModuleObj* volatile Module; // what the next parse reads
    volatile LONG Lines;            // per parse
    volatile LONG MicrosPerLine;
    volatile LONG SyncEvery;        // a main-thread call every so many lines (0: none)
    volatile LONG SyncCalls;        // of those, how many ran on the main thread
    volatile LONG LinesParsed;      // by the last parse
    volatile LONG Generation;       // completed parses
    volatile LONG ParsedVersion;    // the source version the last completed parse read
    // A code-insight request for the parser thread to run (StandInRunOnParser), done when nil again.
    void (*volatile Job)(void*);
    void* volatile JobArg;
};
static_assert(offsetof(TParseThreadObj, Handle) == parserhost::kThreadHandleOffset);
static_assert(offsetof(TParseThreadObj, ThreadId) == parserhost::kThreadIdOffset);
static_assert(offsetof(TParseThreadObj, LockEvent) == parserhost::kLockEventOffset);
static_assert(offsetof(TParseThreadObj, Parsing) == parserhost::kParsingOffset);
static_assert(offsetof(TParseThreadObj, ParseStart) == parserhost::kParseStartOffset);
static_assert(offsetof(TParseThreadObj, Guard) == 0x80);

extern "C" {
// Parserthread.ParseThread.
extern TParseThreadObj* ParserthreadParseThread;
// The source's version: raised by every edit; parse results are current when a completed parse
// read this version.
extern volatile LONG SourceVersion;
// The routines with the host's convention (ParseThread.S / ParseThread.cpp).
void Parserthread_TParseThread_Parse();
void Parserthread_TParseThread_Lock(); // EAX = Self (a host entry into ParserLockBody)
__attribute__((regparm(3))) void ParserCancelAndLock(TParseThreadObj* Self);
__attribute__((regparm(3))) void ParserUnlock(TParseThreadObj* Self);
__attribute__((regparm(3))) void ParserParseNow(TParseThreadObj* Self);
}

// The package's unit for the parser: makes Parserthread.ParseThread at init, frees it at exit.
void ParserUnitInit();
void ParserUnitFinit();
