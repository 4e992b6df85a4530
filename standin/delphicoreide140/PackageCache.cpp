// The IDE's package cache and palette page data as the host keeps them before patching: saving
// writes a file, loading reads it back, and LoadPackageCache answers true when it read a cache (the
// caller then skips its scan of the packages). The stand-in keeps both in files of a folder set by
// StandInSetPackageCacheFolder (the ini-file argument is the host's and not read here); each
// routine counts its calls.
#include "delphi/HostCall.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <string>

STANDIN_COUNTER(LoadPackageCacheCalls)
STANDIN_COUNTER(SavePackageCacheCalls)
STANDIN_COUNTER(PageLoadDataCalls)
STANDIN_COUNTER(PageSaveDataCalls)

namespace {

wchar_t g_Folder[MAX_PATH] = L"";

std::wstring CacheFile(const wchar_t* Name) { return std::wstring(g_Folder) + L"\\" + Name; }

bool Save(const wchar_t* Name, const char* Text)
{
    if (!g_Folder[0]) return false;
    HANDLE F = CreateFileW(CacheFile(Name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return false;
    DWORD Written = 0;
    WriteFile(F, Text, DWORD(lstrlenA(Text)), &Written, nullptr);
    CloseHandle(F);
    return true;
}

bool Load(const wchar_t* Name)
{
    return g_Folder[0] && GetFileAttributesW(CacheFile(Name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

extern "C" __declspec(dllexport) void StandInSetPackageCacheFolder(const wchar_t* Folder)
{
    lstrcpynW(g_Folder, Folder ? Folder : L"", MAX_PATH);
}

extern "C" HOST_REGISTER bool PcLoadPackageCacheImpl(void* Self, void* Ini)
{
    StandInCount(LoadPackageCacheCalls);
    return Load(L"PackageCache.ini");
}

extern "C" HOST_REGISTER void PcSavePackageCacheImpl(void* Self, void* Ini, bool Flag)
{
    StandInCount(SavePackageCacheCalls);
    Save(L"PackageCache.ini", "[Packages]\r\n");
}

extern "C" HOST_REGISTER void PcPageLoadDataImpl(void* Self, void* Ini)
{
    StandInCount(PageLoadDataCalls);
    Load(L"PaletteCache.ini");
}

extern "C" HOST_REGISTER void PcPageSaveDataImpl(void* Self, void* Ini)
{
    StandInCount(PageSaveDataCalls);
    Save(L"PaletteCache.ini", "[Pages]\r\n");
}
