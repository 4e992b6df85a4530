// The IL patch script carried by the plug-in: RCDATA "DotNetPatcherIL" of the module that holds
// this code (a 4-byte length, then the zlib stream of the text).
#pragma once

#include "dotnet/ILScript.h"

#include <string>

constexpr wchar_t kScriptResourceName[] = L"DotNetPatcherIL";

// The inflated text of the named RCDATA resource of our own module. A missing resource raises
// "Resource <name> not found"; a damaged one the loader's error (EHookError).
std::string ScriptResourceText(const wchar_t* ResourceName);

// Loads, inflates and parses it.
inline TMethodPatches LoadMethodPatches(const wchar_t* ResourceName)
{
    return TMethodPatches(ScriptResourceText(ResourceName));
}
