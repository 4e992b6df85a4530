// "Debugger.CppDebugSymbolReader" on the stand-in comp32x.dll and win32debugide140.bpl: repeated
// look-ups answered from the cache, the cache cleared when its module's symbols are released, the
// debug-hook names answered without a look-up while GetDebugHook runs, and a rerun marked applied
// without searching.
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "patches/debugger/DebuggerPatches.h"
#include "registry/PatchRegistry.h"
#include "tests/patches_debugger/ExportName.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kReader[] = L"comp32x.dll";
const wchar_t kWin32Debug[] = L"win32debugide140.bpl";
const char kGetDebugHook[] = "@Win32debug@TWin32Process@GetDebugHook$qqrv";
const wchar_t kId[] = L"Debugger.CppDebugSymbolReader";

struct TReaderSymbol {
    const char* Name;
    int32_t Kind;
    int32_t Value;
};

// A module object with a symbol table: names "sym<i>" of kind 1, values Base + i.
struct TModule {
    uint8_t Object[0x140] = {};
    std::vector<std::string> Names;
    std::vector<TReaderSymbol> Symbols;
    void Load(int Count, int Base)
    {
        Names.clear();
        Symbols.clear();
        for (int I = 0; I < Count; ++I) Names.push_back("sym" + std::to_string(I));
        for (int I = 0; I < Count; ++I) Symbols.push_back({Names[I].c_str(), 1, Base + I});
        StandIn<void (*)(void*, TReaderSymbol*, int32_t)>(kReader, "StandInLoadSymbols")(Object, Symbols.data(), Count);
    }
};

void*& Current() { return *static_cast<void**>(ModuleExport(kReader, "StandInCurrentContext")); }
int Lookup(const char* Name, int Kind = 1) { return StandIn<int (*)(const char*, int)>(kReader, "StandInSymbolLookup")(Name, Kind); }
void Release() { StandIn<void (*)()>(kReader, "StandInSymbolRelease")(); }
long Scans() { return Counter(kReader, "SymbolScans"); }
int32_t GetDebugHook() { return HostCall<int32_t(void*)>(ModuleExport(kWin32Debug, kGetDebugHook), nullptr); }

} // namespace

TEST(CppDebugSymbolReader, CachedLookUpsClearedOnReleaseAndDebugHookSkipped)
{
    ASSERT_TRUE(LoadStandIn(kReader) && LoadStandIn(kWin32Debug));
    auto* A = static_cast<uint8_t*>(ModuleExport(kReader, "StandInSymbolLookup"));
    auto* B = static_cast<uint8_t*>(ModuleExport(kReader, "StandInSymbolRelease"));
    auto* Hook = static_cast<uint8_t*>(ModuleExport(kWin32Debug, kGetDebugHook));
    ASSERT_TRUE(A && B && Hook);
    TModule M;
    M.Load(2000, 1000);
    Current() = M.Object;

    // Unpatched: every look-up scans; GetDebugHook scans for both names.
    ResetCounter(kReader, "SymbolScans");
    EXPECT_EQ(Lookup("sym5"), 1005);
    EXPECT_EQ(Lookup("sym5"), 1005);
    EXPECT_EQ(Lookup("sym5", 2), 0);
    EXPECT_EQ(Scans(), 3);
    ResetCounter(kReader, "SymbolScans");
    EXPECT_EQ(GetDebugHook(), 0);
    EXPECT_EQ(Scans(), 2);

    // A, B and the export each broken: failed, nothing written.
    for (uint8_t* Broken : {A + 40, B + 15, ExportNameInImage(LoadStandIn(kWin32Debug), kGetDebugHook) + 20}) {
        ResetRegistry();
        TCodeSnapshot SA(A, 55), SB(B, 43), SH(Hook, 10);
        {
            TBrokenByte Break(Broken);
            EXPECT_NO_THROW(DebuggerCppSymbolOptimization::Install());
        }
        EXPECT_TRUE(SA.Unchanged() && SB.Unchanged() && SH.Unchanged());
        EXPECT_EQ(PatchState(kId), "failed ");
    }

    ResetRegistry();
    DebuggerCppSymbolOptimization::Install();
    EXPECT_EQ(PatchState(kId), "applied");
    EXPECT_EQ(A[0], 0xE9);
    EXPECT_EQ(PatternMismatch(B + 14, "E8 ?? ?? ?? ?? 90 85 D2"), -1);

    // The same look-up twice: one scan. Another kind is another entry.
    ResetCounter(kReader, "SymbolScans");
    EXPECT_EQ(Lookup("sym5"), 1005);
    EXPECT_EQ(Lookup("sym5"), 1005);
    EXPECT_EQ(Lookup("sym5", 2), 0);
    EXPECT_EQ(Lookup("sym5", 2), 0);
    EXPECT_EQ(Lookup("sym1999"), 2999);
    EXPECT_EQ(Scans(), 3);

    // Another module released: the cache stays.
    TModule Other;
    Other.Load(10, 0);
    Current() = Other.Object;
    const int Cached = DebuggerCppSymbolOptimization::CachedCount();
    Release();
    EXPECT_EQ(DebuggerCppSymbolOptimization::CachedCount(), Cached);
    Current() = M.Object;

    // Its own module released, then loaded again with other values: the new values are seen.
    ResetCounter(kReader, "SymbolDataFreed");
    Release();
    EXPECT_EQ(Counter(kReader, "SymbolDataFreed"), 1);
    EXPECT_EQ(DebuggerCppSymbolOptimization::CachedCount(), 0);
    EXPECT_EQ(Lookup("sym5"), 0) << "no symbols";
    M.Load(2000, 5000);
    EXPECT_EQ(Lookup("sym5"), 5005);

    // GetDebugHook: both names answered without a look-up, registers and result passed through;
    // outside it the names are looked up as any other.
    ResetCounter(kReader, "SymbolScans");
    EXPECT_EQ(GetDebugHook(), 0);
    EXPECT_EQ(Scans(), 0);
    EXPECT_EQ(Lookup("@System@DebugHook"), 0);
    EXPECT_EQ(Scans(), 1);

    // The C++ installers run again: registered anew and applied, nothing searched or written.
    RemoveReinstallablePatches();
    EXPECT_EQ(PatchState(kId), "");
    TCodeSnapshot SA(A, 55), SB(B, 43), SH(Hook, 10);
    DebuggerCppSymbolOptimization::Install();
    EXPECT_EQ(PatchState(kId), "applied");
    EXPECT_TRUE(SA.Unchanged() && SB.Unchanged() && SH.Unchanged());
    Current() = nullptr;
}
