// "RTL.SystemOptimization": LoadResString answers from a cache of every string it loaded (per
// module, until the module unloads), and TObject.ClassNameIs compares ASCII names without making
// a Unicode copy of the class name. Both redirects are permanent; the module-unload callback that
// empties a module's part of the cache is removed at finalization.
#pragma once

#include "delphi/HostCall.h"
#include "delphi/HostText.h"
#include "engine/PatchFind.h"

#include <windows.h>

#include <cstdint>

namespace SystemOptimize {

struct TSystemTargets {
    void* LoadResString = nullptr;
    void* ClassNameIs = nullptr;
    void* FindResourceHInstance = nullptr;
    void* AddModuleUnloadProc = nullptr;
    void* RemoveModuleUnloadProc = nullptr;
    const LCID* CompareLocale = nullptr; // System.UTF8CompareLocale
};

// Reads only: the two routines, the three the replacements call and the comparison locale.
bool FindTargets(TFindContext& Ctx, TSystemTargets& T);

// Replaces LoadResString(ResStringRec): string.
HOST_REGISTER void CachedLoadResString(const TResStringRec* Rec, wchar_t** Result);
// Replaces class function TObject.ClassNameIs(const Name: string): Boolean.
HOST_REGISTER bool FastClassNameIs(const void* Class, const wchar_t* Name);
// The cache's module-unload callback: the module's strings are released.
HOST_REGISTER void ResStringModuleUnload(uintptr_t Module);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace SystemOptimize
