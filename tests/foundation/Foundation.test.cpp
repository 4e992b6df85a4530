// The build's ground truths: code built here runs under Wine, and host routines are imported
// at load by their mangled names through an import library.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>

extern "C" {
__attribute__((regparm(1))) void* Rtl_GetMem(int size);
__attribute__((regparm(1))) int Rtl_FreeMem(void* p);
LONG StandInLiveBlocks();
}

TEST(Foundation, CallsCodeWrittenIntoExecutableMemory)
{
    // mov eax, [esp+4]; add eax, eax; ret
    const unsigned char code[] = {0x8B, 0x44, 0x24, 0x04, 0x01, 0xC0, 0xC3};
    void* mem = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    ASSERT_NE(mem, nullptr);
    std::memcpy(mem, code, sizeof code);
    FlushInstructionCache(GetCurrentProcess(), mem, sizeof code);
    auto twice = reinterpret_cast<int(__cdecl*)(int)>(mem);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(twice(-7), -14);
    VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(Foundation, ImportsHostRoutinesByMangledNameAtLoad)
{
    HMODULE rtl = GetModuleHandleW(L"rtl140.bpl");
    ASSERT_NE(rtl, nullptr) << "rtl140.bpl must be loaded with the executable";
    FARPROC entry = GetProcAddress(rtl, "@System@@GetMem$qqri");
    ASSERT_NE(entry, nullptr);

    // The local name is an FF 25 thunk through the import cell that holds the mangled export.
    auto* thunk = reinterpret_cast<const unsigned char*>(&Rtl_GetMem);
    ASSERT_EQ(thunk[0], 0xFF);
    ASSERT_EQ(thunk[1], 0x25);
    void** cell = *reinterpret_cast<void** const*>(thunk + 2);
    EXPECT_EQ(*cell, reinterpret_cast<void*>(entry));

    LONG before = StandInLiveBlocks();
    void* p = Rtl_GetMem(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(StandInLiveBlocks(), before + 1);
    EXPECT_EQ(Rtl_FreeMem(p), 0);
    EXPECT_EQ(StandInLiveBlocks(), before);
}
