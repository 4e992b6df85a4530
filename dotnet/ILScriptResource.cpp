/*
 * Finds a raw-data resource in the module that contains this code and hands its mapped bytes to
 * InflateScript.
 */
#include "dotnet/ILScriptResource.h"

#include "delphi/Utf8.h"

#include <windows.h>

namespace {

HMODULE OwnModule()
{
    HMODULE M = nullptr;
    // The address of OwnModule selects this module rather than the host's executable; the
    // unchanged reference count leaves nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &M);
    return M;
}

} // namespace

std::string ScriptResourceText(const wchar_t* ResourceName)
{
    const HMODULE M = OwnModule();
    HRSRC R = M ? FindResourceW(M, ResourceName, MAKEINTRESOURCEW(10)) : nullptr; // RT_RCDATA
    HGLOBAL G = R ? LoadResource(M, R) : nullptr;
    const void* Data = G ? LockResource(G) : nullptr;
    if (!Data) throw EHookError("Resource " + Utf8FromWide(ResourceName) + " not found");
    return InflateScript(static_cast<const uint8_t*>(Data), SizeofResource(M, R));
}
