// For tests and benchmarks: the stand-in compiler's file search and search-path entries of one
// loaded copy (the loaded "dcc140.dll" or an unpatched copy of it), reached through its exports.
#pragma once

#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>

namespace workbench {

struct TCompilerSearch {
    // FileSearch(Dir: EAX, Kind: DL, Name: ECX; Result, Arg): the 260-byte Result pushed first.
    using TSearchFn = uint32_t(__attribute__((regparm(3), stdcall)) *)(const char* Dir, int Kind, const char* Name,
                                                                        int Arg, char* Result);
    HMODULE Module = nullptr;
    TSearchFn Search = nullptr;
    void (*Add)(int Kind, const char* Path) = nullptr;
    void (*Clear)() = nullptr;
    void(__cdecl* SetCompState)(int State) = nullptr;

    // False when an entry is missing.
    bool Bind(HMODULE M)
    {
        Module = M;
        auto routine = Export<void* (*)(const char*)>(M, "StandInRoutine");
        Search = routine ? reinterpret_cast<TSearchFn>(routine("FileSearch")) : nullptr;
        Add = Export<void (*)(int, const char*)>(M, "StandInAddSearchPath");
        Clear = Export<void (*)()>(M, "StandInClearSearchPaths");
        SetCompState = Export<void(__cdecl*)(int)>(M, "SetCompState");
        return Search && Add && Clear && SetCompState;
    }
};

}  // namespace workbench
