// Find contexts: module look-up and the list of missing anchors.
#include "engine/PatchFind.h"

#include "engine/Hooking.h"

#include <algorithm>
#include <cstring>

void* TFindContext::Export(const wchar_t* FileName, const char* Name)
{
    HMODULE M = Module(FileName);
    if (!M || !Name) return nullptr;
    // A missing export goes through GetActualAddr as nullptr, so it needs no check of its own.
    return GetActualAddr(reinterpret_cast<void*>(GetProcAddress(M, Name)));
}

void* TFindContext::Data(const wchar_t* FileName, const char* Name)
{
    HMODULE M = Module(FileName);
    return M && Name ? reinterpret_cast<void*>(GetProcAddress(M, Name)) : nullptr;
}

unsigned char* NeedExportEntry(TFindContext& Ctx, const wchar_t* FileName, const char* Name, const unsigned char* Entry,
                               std::size_t Size, const wchar_t* Anchor)
{
    auto* P = static_cast<unsigned char*>(Ctx.Export(FileName, Name));
    if (P && std::memcmp(P, Entry, Size) != 0) P = nullptr;
    return Ctx.Need(P, Anchor);
}

void TFindContext::Note(const wchar_t* Anchor)
{
    // A null anchor is noted as "?", so it still makes Complete() false.
    const std::wstring Name = Anchor ? Anchor : L"?";
    if (std::find(Missing_.begin(), Missing_.end(), Name) == Missing_.end()) Missing_.push_back(Name);
}

HMODULE TProcessModules::Module(const wchar_t* FileName)
{
    // GetModuleHandleW would answer a null name with the executable's own handle.
    if (!FileName) return nullptr;
    // Handed-over modules come before the loaded ones; the first entry of a name wins.
    for (const TProvided& P : Provided_)
        if (lstrcmpiW(P.Name.c_str(), FileName) == 0) return P.Handle;
    return GetModuleHandleW(FileName);
}

void TProcessModules::Provide(const wchar_t* FileName, HMODULE Module)
{
    if (FileName) Provided_.push_back({FileName, Module});
}
