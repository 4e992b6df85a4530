/*
 * Finds the folders of the build tree from the place of the running executable: BuildDir strips
 * its path and the other folders append fixed parts to that result, so no setting is read.
 * ParentOf works on the text alone and never touches the disk. WriteCode stands apart and changes
 * bytes in this process only.
 */
#include "standin/kit/Workbench.h"

#include <cstring>
#include <stdexcept>

namespace workbench {

std::wstring ParentOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    // A path without a separator comes back unchanged, not empty.
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring EnvironmentVariable(const wchar_t* name)
{
    std::wstring value(256, L'\0');
    // A variable that grows between two calls costs another round; one set to nothing reads as
    // unset.
    for (;;) {
        DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n is the size needed, terminator included
    }
}

std::wstring WindowsPathOf(const std::wstring& unixPath)
{
    std::wstring path = L"Z:" + unixPath;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring BuildDir()
{
    // For example, C:\b\tests\bin\t.exe gives C:\b after three ParentOf calls.
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return ParentOf(ParentOf(ParentOf(exe)));
}

std::wstring IdeBinDir() { return BuildDir() + L"\\ide\\bin"; }
std::wstring OutDir() { return BuildDir() + L"\\out"; }
std::wstring TestBinDir() { return BuildDir() + L"\\tests\\bin"; }
std::wstring IdeModule(const std::wstring& fileName) { return IdeBinDir() + L"\\" + fileName; }

void WriteCode(void* address, const void* bytes, std::size_t size)
{
    DWORD old = 0;
    if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old))
        throw std::runtime_error("VirtualProtect failed on a code site");
    std::memcpy(address, bytes, size);
    DWORD ignored = 0;
    VirtualProtect(address, size, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), address, size);
}

}  // namespace workbench
