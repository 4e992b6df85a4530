// Host module access: interface method code behind adjustor stubs, strict export look-up, and
// loading the IDE's modules only from the IDE's own directory.
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int __stdcall StdImpl(int Self) { return Self; }
int __attribute__((regparm(1))) RegImpl(int Self) { return Self; }

std::wstring ExeDir()
{
    wchar_t Path[MAX_PATH];
    GetModuleFileNameW(nullptr, Path, MAX_PATH);
    std::wstring S = Path;
    return S.substr(0, S.find_last_of(L"\\/") + 1);
}

std::wstring TempDir(const wchar_t* Name)
{
    wchar_t Tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, Tmp);
    std::wstring Dir = std::wstring(Tmp) + Name + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(Dir.c_str(), nullptr);
    return Dir;
}

} // namespace

TEST(GetInterfaceMethodCode, ReadsTheFourAdjustorForms)
{
    auto* Code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    ASSERT_NE(Code, nullptr);
    auto Stub = [&](size_t At, std::vector<uint8_t> Adjust, void* Impl) {
        std::memcpy(Code + At, Adjust.data(), Adjust.size());
        uint8_t* Jmp = Code + At + Adjust.size();
        Jmp[0] = 0xE9;
        const int32_t Rel = static_cast<int32_t>(static_cast<uint8_t*>(Impl) - (Jmp + 5));
        std::memcpy(Jmp + 1, &Rel, 4);
        return static_cast<void*>(Code + At);
    };
    void* Std = reinterpret_cast<void*>(&StdImpl);
    void* Reg = reinterpret_cast<void*>(&RegImpl);
    void* Table[] = {
        Stub(0, {0x83, 0x44, 0x24, 0x04, 0xF8}, Std),                   // add dword [esp+4], -8
        Stub(32, {0x81, 0x44, 0x24, 0x04, 0x00, 0xFF, 0xFF, 0xFF}, Std), // add dword [esp+4], -256
        Stub(64, {0x83, 0xC0, 0xF4}, Reg),                               // add eax, -12
        Stub(96, {0x05, 0x00, 0xFE, 0xFF, 0xFF}, Reg),                   // add eax, -512
        Stub(128, {}, Std),                                              // a plain jump: no adjustor
        Stub(160, {0x83, 0xC0, 0xF4, 0x90}, Reg),                        // adjustor without its jump
        nullptr,
    };
    void* Intf = Table; // an interface reference points at the pointer to its method table
    void* Ref = &Intf;

    struct { int Slot; void* Want; } Cases[] = {{0, Std}, {4, Std}, {8, Reg}, {12, Reg}, {16, nullptr}, {20, nullptr}, {24, nullptr}};
    for (const auto& C : Cases) EXPECT_EQ(GetInterfaceMethodCode(Ref, C.Slot), C.Want) << "slot offset " << C.Slot;
    EXPECT_EQ(GetInterfaceMethodCode(nullptr, 0), nullptr);

    // The stubs are real: run them and see the adjusted Self arrive at the implementation.
    FlushInstructionCache(GetCurrentProcess(), Code, 4096);
    EXPECT_EQ(reinterpret_cast<int(__stdcall*)(int)>(Table[0])(1000), 1000 - 8);
    EXPECT_EQ(reinterpret_cast<int(__stdcall*)(int)>(Table[1])(1000), 1000 - 256);
    EXPECT_EQ(reinterpret_cast<int(__attribute__((regparm(1))) *)(int)>(Table[2])(1000), 1000 - 12);
    EXPECT_EQ(reinterpret_cast<int(__attribute__((regparm(1))) *)(int)>(Table[3])(1000), 1000 - 512);
    VirtualFree(Code, 0, MEM_RELEASE);
}

TEST(DbgStrictGetProcAddress, ExactNamesOnly)
{
    HMODULE Kernel = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(DbgStrictGetProcAddress(Kernel, "GetTickCount"), reinterpret_cast<void*>(GetProcAddress(Kernel, "GetTickCount")));
    EXPECT_NE(DbgStrictGetProcAddress(Kernel, "GetTickCount"), nullptr);
    EXPECT_EQ(DbgStrictGetProcAddress(Kernel, "gettickcount"), nullptr);
    EXPECT_EQ(DbgStrictGetProcAddress(Kernel, "NoSuchExport"), nullptr);
    EXPECT_EQ(DbgStrictGetProcAddress(nullptr, "GetTickCount"), nullptr);
}

TEST(LoadIdeModule, FromTheIdeDirectoryNeverThroughTheSearchPath)
{
    const std::wstring Source = ExeDir() + L"engine_testimp.dll";
    // Beside the executable (the IDE's directory): loaded by full path.
    const std::wstring Beside = ExeDir() + L"engine_ide_beside" + std::to_wstring(GetCurrentProcessId()) + L".dll";
    ASSERT_TRUE(CopyFileW(Source.c_str(), Beside.c_str(), FALSE));
    const std::wstring BesideName = Beside.substr(ExeDir().size());
    HMODULE M = LoadIdeModule(BesideName.c_str());
    EXPECT_NE(M, nullptr);
    EXPECT_EQ(M, GetModuleHandleW(BesideName.c_str()));
    if (M) FreeLibrary(M);

    // Planted in the current directory: a bare-name load would take it, LoadIdeModule does not.
    const std::wstring Dir = TempDir(L"brevanto_planted");
    const std::wstring Planted = Dir + L"engine_planted.dll";
    ASSERT_TRUE(CopyFileW(Source.c_str(), Planted.c_str(), FALSE));
    wchar_t Cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, Cwd);
    SetCurrentDirectoryW(Dir.c_str());
    EXPECT_EQ(LoadIdeModule(L"engine_planted.dll"), nullptr);
    HMODULE Unsafe = LoadLibraryW(L"engine_planted.dll");
    EXPECT_NE(Unsafe, nullptr) << "the fixture should be reachable by a bare-name load";
    if (Unsafe) FreeLibrary(Unsafe);
    SetCurrentDirectoryW(Cwd);

    EXPECT_EQ(LoadIdeModule(nullptr), nullptr);
    EXPECT_EQ(LoadIdeModule(L""), nullptr);
    DeleteFileW(Planted.c_str());
    RemoveDirectoryW(Dir.c_str());
    DeleteFileW(Beside.c_str());
}

TEST(GetDccHandle, TakesOneReferenceAndCachesIt)
{
    ASSERT_EQ(GetModuleHandleW(L"dcc140.dll"), nullptr) << "this test needs the compiler module not loaded";
    // Not loaded and not beside the executable: 0, even though the stand-in IDE's bin folder, where
    // a dcc140.dll may sit, is on the search path.
    wchar_t OnPath[MAX_PATH];
    if (SearchPathW(nullptr, L"dcc140.dll", nullptr, MAX_PATH, OnPath, nullptr) > 0)
        std::printf("dcc140.dll on the search path: %ls (must not be loaded)\n", OnPath);
    EXPECT_EQ(GetDccHandle(), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"dcc140.dll"), nullptr);

    // Loaded by someone else: the same module, one more reference, taken once over two calls.
    const std::wstring Dir = TempDir(L"brevanto_dcc");
    const std::wstring Path = Dir + L"dcc140.dll";
    ASSERT_TRUE(CopyFileW((ExeDir() + L"engine_testimp.dll").c_str(), Path.c_str(), FALSE));
    HMODULE Loaded = LoadLibraryW(Path.c_str());
    ASSERT_NE(Loaded, nullptr);
    EXPECT_EQ(GetDccHandle(), Loaded);
    EXPECT_EQ(GetDccHandle(), Loaded);
    FreeLibrary(Loaded); // our own reference
    EXPECT_EQ(GetModuleHandleW(L"dcc140.dll"), Loaded) << "GetDccHandle's reference keeps it";
    FreeLibrary(Loaded); // GetDccHandle's single reference
    EXPECT_EQ(GetModuleHandleW(L"dcc140.dll"), nullptr) << "more than one reference was taken";
    DeleteFileW(Path.c_str());
    RemoveDirectoryW(Dir.c_str());
}
