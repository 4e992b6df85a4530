// Find contexts: module look-up and the list of missing anchors.
#include "engine/PatchFind.h"

#include "engine/Hooking.h"

#include <algorithm>

void* TFindContext::Export(const wchar_t* FileName, const char* Name)
{
    HMODULE M = Module(FileName);
    if (!M || !Name) return nullptr;
    return GetActualAddr(reinterpret_cast<void*>(GetProcAddress(M, Name)));
}

void* TFindContext::DataExport(const wchar_t* FileName, const char* Name)
{
    HMODULE M = Module(FileName);
    if (!M || !Name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(M, Name));
}

void TFindContext::Note(const wchar_t* Anchor)
{
    const std::wstring Name = Anchor ? Anchor : L"?";
    if (std::find(Missing_.begin(), Missing_.end(), Name) == Missing_.end()) Missing_.push_back(Name);
}

HMODULE TProcessModules::Module(const wchar_t* FileName)
{
    if (!FileName) return nullptr;
    for (const TProvided& P : Provided_)
        if (lstrcmpiW(P.Name.c_str(), FileName) == 0) return P.Handle;
    return GetModuleHandleW(FileName);
}

void TProcessModules::Provide(const wchar_t* FileName, HMODULE Module)
{
    if (FileName) Provided_.push_back({FileName, Module});
}
