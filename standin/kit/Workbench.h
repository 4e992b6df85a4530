// What tests and benchmarks both need around the stand-in host: where the build put its files,
// and writing bytes into its loaded code as a fixture does. Never linked into a stand-in module or
// a deliverable.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

namespace workbench {

// Folders of the build tree, as Windows paths: the build folder itself, the stand-in IDE's bin
// folder (bds.exe and the stand-in modules), the deliverables and the test executables. Test
// executables and benchmarks sit two levels below the build folder (tests/bin, bench/bin).
std::wstring BuildDir();
std::wstring IdeBinDir();
std::wstring OutDir();
std::wstring TestBinDir();
std::wstring IdeModule(const std::wstring& fileName);  // IdeBinDir() + "\" + fileName

// The folder part of a path (everything before the last separator).
std::wstring ParentOf(const std::wstring& path);

// A variable of the process environment, read as UTF-16 (Wine converts the Unix environment, so a
// path with letters outside ASCII arrives whole); empty when unset.
std::wstring EnvironmentVariable(const wchar_t* name);
// The Windows name of a Unix path under Wine's Z: drive ("/a b/c" -> "Z:\a b\c").
std::wstring WindowsPathOf(const std::wstring& unixPath);

// Writes bytes into code of any protection (restored afterwards, cache flushed); throws
// std::runtime_error when the protection cannot be changed. Never for the patch under test:
// patches write through the engine.
void WriteCode(void* address, const void* bytes, std::size_t size);

// An export of a loaded module as type F (a function pointer or a data pointer); nullptr when absent.
template <typename F>
F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace workbench
