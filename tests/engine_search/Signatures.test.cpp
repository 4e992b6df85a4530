// FindMethodPtr on real memory regions: executable and not, bounded and not, faulting.
#include "engine/Hooking.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

constexpr int16_t __ = SigAny;
constexpr size_t Page = 4096;

// One allocation whose pages get the given protections (0: reserved only). Filled with 0x90.
struct TRegion {
    uint8_t* Base = nullptr;
    size_t Size = 0;
    explicit TRegion(std::vector<DWORD> Protections)
    {
        Size = Protections.size() * Page;
        Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, Size, MEM_RESERVE, PAGE_NOACCESS));
        for (size_t I = 0; I < Protections.size(); ++I) {
            if (Protections[I] == 0) continue;
            VirtualAlloc(Base + I * Page, Page, MEM_COMMIT, PAGE_READWRITE);
            std::memset(Base + I * Page, 0x90, Page);
        }
        for (size_t I = 0; I < Protections.size(); ++I) {
            DWORD Old;
            if (Protections[I] != 0) VirtualProtect(Base + I * Page, Page, Protections[I], &Old);
        }
    }
    TRegion(size_t Bytes, DWORD Protect)
    {
        Size = Bytes;
        Base = static_cast<uint8_t*>(VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        std::memset(Base, 0x90, Size);
        DWORD Old;
        VirtualProtect(Base, Size, Protect, &Old);
    }
    ~TRegion() { VirtualFree(Base, 0, MEM_RELEASE); }
    void Put(size_t Offset, std::vector<uint8_t> Bytes) { ASSERT_TRUE(WriteProtectedMemory(Base + Offset, Bytes.data(), Bytes.size())); }
};

} // namespace

// A routine with bytes found nowhere else in this module.
asm(".text\n.globl _FindMethodPtrModuleAnchor\n_FindMethodPtrModuleAnchor:\n"
    ".byte 0xB8,0x78,0x56,0x34,0x12,0x05,0x21,0x43,0x65,0x87,0x90,0xC3\n");
extern "C" void FindMethodPtrModuleAnchor();

TEST(FindMethodPtr, PatternCases)
{
    TRegion R(64 * 1024, PAGE_EXECUTE_READ);
    R.Put(100, {0x55, 0x8B, 0xEC, 0x77, 0x53});
    R.Put(300, {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0});
    R.Put(500, {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0}); // a second match of the same pattern

    struct { const char* Name; std::vector<int16_t> Pattern; int MaxSize; long Want; } Cases[] = {
        {"exact with a wildcard", {0x55, 0x8B, 0xEC, __, 0x53}, 0, 100},
        {"two leading wildcards: two bytes before the 8B", {__, __, 0x8B, 0xEC, 0x83}, 0, 299},
        {"two matches: the lower one", {0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF0}, 0, 300},
        {"three elements refused", {0x55, 0x8B, 0xEC}, 0, -1},
        {"four wildcards refused", {__, __, __, __}, 0, -1},
        {"absent", {0x55, 0x8B, 0xEC, 0x84}, 0, -1},
        {"bounded before the match", {0x55, 0x8B, 0xEC, __, 0x53}, 100, -1},
        {"first byte just inside the bound, tail beyond it", {0x55, 0x8B, 0xEC, __, 0x53}, 101, 100},
        {"negative bound means none", {0x55, 0x8B, 0xEC, 0x83, 0xC4}, -5, 300},
    };
    for (const auto& C : Cases) {
        void* P = FindMethodPtr(R.Base, C.Pattern, C.MaxSize);
        if (C.Want < 0) EXPECT_EQ(P, nullptr) << C.Name;
        else EXPECT_EQ(P, R.Base + C.Want) << C.Name;
    }
    static const int16_t Sig[] = {0x55, 0x8B, 0xEC, __, 0x53};
    EXPECT_EQ(FindMethodPtr(static_cast<const void*>(nullptr), Sig, 0), nullptr);
    EXPECT_EQ(FindMethodPtr(R.Base + 101, Sig, 0), nullptr); // starts past the only match
}

TEST(FindMethodPtr, SizeRules)
{
    // 0x10000 means 16 MiB; 0x10001 means 65537 bytes; 0 means no bound.
    TRegion R(0x1000000 + 2 * Page, PAGE_EXECUTE_READ);
    const std::vector<int16_t> Sig = {0xC7, 0x45, 0xFC, __, 0x11};
    struct { size_t At; int MaxSize; bool Found; } Cases[] = {
        {0x20000, 0x10000, true},     {0x20000, 0x10001, false},
        {0x10000, 0x10001, true},     {0x10001, 0x10001, false},
        {0xFFFFFF, 0x10000, true},    {0x1000000, 0x10000, false},
        {0x1000000, 0, true},
    };
    for (const auto& C : Cases) {
        R.Put(C.At, {0xC7, 0x45, 0xFC, 0x00, 0x11});
        void* P = FindMethodPtr(R.Base, Sig, C.MaxSize);
        EXPECT_EQ(P, C.Found ? R.Base + C.At : nullptr) << std::hex << C.At << " max " << C.MaxSize;
        R.Put(C.At, {0x90, 0x90, 0x90, 0x90, 0x90});
    }
}

TEST(FindMethodPtr, SkipsRegionsThatAreNotExecutable)
{
    TRegion R({PAGE_READWRITE, PAGE_EXECUTE_READ, PAGE_READONLY, PAGE_EXECUTE_READWRITE});
    const std::vector<uint8_t> Bytes = {0x8B, 0x45, 0x08, 0x5D, 0xC2};
    R.Put(16, Bytes);            // data: not searched
    R.Put(2 * Page + 16, Bytes); // read-only: not searched
    R.Put(3 * Page + 40, Bytes);
    EXPECT_EQ(FindMethodPtr(R.Base, std::vector<int16_t>{0x8B, 0x45, 0x08, 0x5D, 0xC2}, 0), R.Base + 3 * Page + 40);
}

TEST(FindMethodPtr, AFaultDuringTheScanGivesNil)
{
    // The tail of a candidate at the end of an executable page reads into a page with no access:
    // the search ends there with nil, also when a full match lies further on.
    TRegion R({PAGE_EXECUTE_READ, PAGE_NOACCESS, PAGE_EXECUTE_READ});
    R.Put(Page - 2, {0x68, 0x33});
    R.Put(2 * Page + 8, {0x68, 0x33, 0x44, 0x55});
    const std::vector<int16_t> Sig = {0x68, 0x33, 0x44, 0x55};
    EXPECT_EQ(FindMethodPtr(R.Base, Sig, 0), nullptr);
    EXPECT_EQ(FindMethodPtr(R.Base, Sig, 0), nullptr); // the guard holds repeatedly
    // Started past the faulting candidate, the later match is found.
    EXPECT_EQ(FindMethodPtr(R.Base + Page, Sig, 0), R.Base + 2 * Page + 8);
}

TEST(FindMethodPtr, StaysInsideTheStartingAllocation)
{
    // Two adjacent allocations: a match in the second is not found from the first.
    uint8_t* Both = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(Both, nullptr);
    VirtualFree(Both, 0, MEM_RELEASE);
    auto* A = static_cast<uint8_t*>(VirtualAlloc(Both, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    auto* B = static_cast<uint8_t*>(VirtualAlloc(Both + 0x10000, 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (A != Both || B != Both + 0x10000) {
        if (A) VirtualFree(A, 0, MEM_RELEASE);
        if (B) VirtualFree(B, 0, MEM_RELEASE);
        GTEST_SKIP() << "could not place two adjacent allocations";
    }
    std::memset(A, 0x90, 0x10000);
    std::memset(B, 0x90, 0x10000);
    const uint8_t Bytes[] = {0x0F, 0xB6, 0x42, 0x01};
    std::memcpy(B + 32, Bytes, sizeof Bytes);
    const std::vector<int16_t> Sig = {0x0F, 0xB6, 0x42, 0x01};
    EXPECT_EQ(FindMethodPtr(A, Sig, 0), nullptr);
    EXPECT_EQ(FindMethodPtr(B, Sig, 0), B + 32);
    VirtualFree(A, 0, MEM_RELEASE);
    VirtualFree(B, 0, MEM_RELEASE);
}

TEST(FindMethodPtr, ModuleFormSearchesALoadedImage)
{
    // This test's own code, found from its module base through the module-handle form.
    HMODULE Self = GetModuleHandleW(nullptr);
    const auto* Code = reinterpret_cast<const uint8_t*>(GetActualAddr(reinterpret_cast<void*>(&FindMethodPtrModuleAnchor)));
    std::vector<int16_t> Sig(Code, Code + 12);
    void* P = FindMethodPtr(Self, Sig.data(), Sig.size(), 0x10000);
    EXPECT_EQ(P, Code);
    Sig[4] = 0x13; // changed byte: found nowhere
    EXPECT_EQ(FindMethodPtr(Self, Sig.data(), Sig.size(), 0x10000), nullptr);
}

TEST(ParseSignature, Cases)
{
    std::vector<int16_t> P;
    EXPECT_TRUE(ParseSignature("55 8b EC ?? 53", P));
    EXPECT_EQ(P, (std::vector<int16_t>{0x55, 0x8B, 0xEC, -1, 0x53}));
    for (const char* Bad : {"", "5", "55 8G", "558B", "55 ?", "55 ?x"}) EXPECT_FALSE(ParseSignature(Bad, P)) << Bad;
}
