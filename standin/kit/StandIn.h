// The stand-in module kit for C++: package entry points and StandIn observation exports.
//
// A stand-in module that plays an IDE package uses STANDIN_PACKAGE once; bds.exe calls its
// "Initialize" after LoadLibraryW and "Finalize" before FreeLibrary. Counters that tests read
// are declared with STANDIN_COUNTER and bumped from C++ (StandInCount) or from assembler
// (STANDIN_COUNT in Routine.inc). Every observation export starts with "StandIn", a prefix no
// host module uses.
#pragma once
#include <windows.h>

#include "delphi/PackageInfo.h"

// STANDIN_COUNTER(Name): a call counter with the exports StandIn<Name>() (read) and
// StandInReset<Name>() (set to zero). The variable is StandInCounter_<Name> (C linkage), so
// assembler routines can count too.
#define STANDIN_COUNTER(Name)                                                             \
    extern "C" { volatile LONG StandInCounter_##Name = 0; }                                \
    extern "C" __declspec(dllexport) LONG StandIn##Name() { return StandInCounter_##Name; } \
    extern "C" __declspec(dllexport) void StandInReset##Name() { StandInCounter_##Name = 0; }

#define StandInCount(Name) InterlockedIncrement(&StandInCounter_##Name)

// Sets the last-write time of the open file File to Base (a UTC time) plus Seconds: files a
// workload compares across runs get ages that do not depend on when it ran.
inline void StandInSetWriteTime(HANDLE File, const SYSTEMTIME& Base, int Seconds)
{
    FILETIME ft;
    SystemTimeToFileTime(&Base, &ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += static_cast<ULONGLONG>(Seconds) * 10000000;
    ft = {t.LowPart, t.HighPart};
    SetFileTime(File, nullptr, nullptr, &ft);
}

// STANDIN_PACKAGE(Description, Units): the package entry points "Initialize", "Finalize" and
// "GetPackageInfoTable" (delphi/PackageInfo.h), with the counters StandInPackageInitialized/StandInPackageFinalized.
// Units is STANDIN_UNITS(array of TPackageUnitEntry) or STANDIN_NO_UNITS.
#define STANDIN_UNITS(Array) Array, static_cast<int>(sizeof(Array) / sizeof((Array)[0]))
#define STANDIN_NO_UNITS (static_cast<const TPackageUnitEntry*>(nullptr)), 0

#define STANDIN_PACKAGE(Description, Units) STANDIN_PACKAGE_IMPL(Description, Units)
#define STANDIN_PACKAGE_IMPL(Description, UnitArray, UnitCountValue)                        \
    STANDIN_COUNTER(PackageInitialized)                                                    \
    STANDIN_COUNTER(PackageFinalized)                                                      \
    static const wchar_t* const StandInPackageRequires_[] = {nullptr};                     \
    static const TPackageInfoTable StandInPackageInfo_ = {UnitCountValue, UnitArray,       \
                                                          Description,                     \
                                                          StandInPackageRequires_};        \
    extern "C" __declspec(dllexport) const TPackageInfoTable* GetPackageInfoTable()        \
    {                                                                                      \
        return &StandInPackageInfo_;                                                       \
    }                                                                                      \
    extern "C" __declspec(dllexport) void Initialize()                                     \
    {                                                                                      \
        for (int i = 0; i < StandInPackageInfo_.UnitCount; ++i)                            \
            if (StandInPackageInfo_.UnitInfo[i].Init) StandInPackageInfo_.UnitInfo[i].Init(); \
        StandInCount(PackageInitialized);                                                  \
    }                                                                                      \
    extern "C" __declspec(dllexport) void Finalize()                                       \
    {                                                                                      \
        for (int i = StandInPackageInfo_.UnitCount - 1; i >= 0; --i)                       \
            if (StandInPackageInfo_.UnitInfo[i].FInit) StandInPackageInfo_.UnitInfo[i].FInit(); \
        StandInCount(PackageFinalized);                                                    \
    }

// STANDIN_HOST_ENTRY(Name, "BodySymbol"): a global routine Name that starts the way host code
// does (push ebp; mov ebp,esp; add esp,-8, undone) and jumps to the C++ body (its assembler
// symbol, decoration included), so patches can build a trampoline over its entry. Arguments and
// registers reach the body untouched.
#define STANDIN_HOST_ENTRY(Name, BodySymbol)                                     \
    asm(".text\n.balign 16\n.globl _" #Name "\n_" #Name ":\n"                    \
        ".byte 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF8, 0x83, 0xC4, 0x08, 0x5D\n"     \
        "jmp " BodySymbol "\n");

