// "RTL.SystemOptimization" against the stand-in rtl140.bpl and two string-table modules linked at
// one address: LoadResString and ClassNameIs through their exports, the host routines first and the
// replacements after, on the same records and names; each string loaded once (LoadStringW counted
// at this executable's import cell, which the replacement calls through), identifier 0, 65536 and
// above, two identifiers of one cache slot, a language resource module, an unload through
// SysUtils.UnloadPackage and a new module at the same address. Runs in a process of its own.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/ClassTable.h"
#include "delphi/HostText.h"
#include "delphi/RtlSystem.h"
#include "engine/ImportHooking.h"
#include "patches/rtl/SystemOptimize.h"
#include "standin/kit/Workbench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kId[] = L"RTL.SystemOptimization";
const wchar_t kRtl[] = L"rtl140.bpl";

volatile LONG Loads = 0;
decltype(&LoadStringW) RealLoadStringW = nullptr; // this executable's cell now leads to the counter
int WINAPI CountingLoadStringW(HINSTANCE M, UINT Id, LPWSTR Buffer, int Size)
{
    InterlockedIncrement(&Loads);
    return RealLoadStringW(M, Id, Buffer, Size);
}

// LoadStringW of this executable counted from now on.
void CountLoads()
{
    static bool Done = false;
    if (Done) return;
    RealLoadStringW = reinterpret_cast<decltype(&LoadStringW)>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "LoadStringW"));
    const void* Real = reinterpret_cast<const void*>(RealLoadStringW);
    ASSERT_TRUE(ReplaceDllImport(GetModuleHandleW(nullptr), L"user32.dll", Real,
                                 reinterpret_cast<const void*>(&CountingLoadStringW)));
    Done = true;
}

HMODULE LoadFixture(const wchar_t* Name) { return LoadLibraryW((workbench::TestBinDir() + L"\\" + Name).c_str()); }

std::wstring LoadRes(void* const* Module, int32_t Id)
{
    TResStringRec Rec{Module, Id};
    UnicodeString R;
    HostCall<void(const TResStringRec*, wchar_t**)>(rtlcalls::Export(rtlsystem::kLoadResString), &Rec, R.Var());
    return std::wstring(R.Str());
}

const wchar_t kInline[] = L"text at the record's address";

// The identifiers of the table and what each gives for module M, in order.
std::vector<std::wstring> LoadAll(void* const* M)
{
    std::vector<std::wstring> R;
    for (int32_t Id : {0, 1, 506, 7, 65535, 1000, 1199, 3, 0, 506, 1})
        R.push_back(LoadRes(M, Id));
    R.push_back(LoadRes(M, int32_t(reinterpret_cast<uintptr_t>(kInline))));
    return R;
}

bool ClassNameIs(const void* Class, std::wstring_view Name)
{
    UnicodeString N(Name);
    return HostCall<bool(const void*, const wchar_t*)>(rtlcalls::Export(rtlsystem::kClassNameIs), Class, N.Raw());
}

struct TNameCase {
    int Class; // index into the classes below
    const wchar_t* Name;
};
const TNameCase kNames[] = {
    {0, L"TStringList"}, {0, L"TSTRINGLIST"}, {0, L"tstringlist"}, {0, L"TStringLis"}, {0, L"TStringListX"},
    {0, L""}, {0, L"TStringLi\u015Bt"}, {0, L"TStringList\u00C4"},
    {1, L"T_Foo"}, {1, L"T\x7F" L"Foo"}, {1, L"t_foo"}, {2, L"T@"}, {2, L"T`"}, {3, L"T0"}, {3, L"T\x10"},
    {4, L"T\u00C4pfel"}, {4, L"t\u00E4pfel"}, {4, L"T\u00C4PFEL"}, {4, L"TApfel"}, {4, L"T\u00C4pfe"},
    {4, L"T\u00C4pfelX"},
};

class SystemOptimization : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(kRtl));
        ResetRegistry();
    }
};

TEST_F(SystemOptimization, FindPhaseNamesEveryAnchor)
{
    SystemOptimize::TSystemTargets T;
    TProcessModules Real;
    EXPECT_TRUE(SystemOptimize::FindTargets(Real, T));
    EXPECT_EQ(rtlcalls::MissingAnchors(&SystemOptimize::Finders), L"");

    const std::wstring All = rtlcalls::MissingWithout(kRtl, [&](TFindContext& C) { SystemOptimize::FindTargets(C, T); });
    EXPECT_EQ(All, L"System.LoadResString;System.TObject.ClassNameIs;System.FindResourceHInstance;"
                   L"System.AddModuleUnloadProc;System.RemoveModuleUnloadProc;System.UTF8CompareLocale;");
}

TEST_F(SystemOptimization, ReplacementsAgreeWithHostAndLoadEachStringOnce)
{
    CountLoads();
    HMODULE A = LoadFixture(L"ResFixtureA.dll");
    ASSERT_NE(A, nullptr);
    void* ModuleVar = A; // what a resource-string record of the module points at
    // The classes: rtl140's TStringList and four of our own names.
    const void* StringList = ModuleExport(kRtl, "@Classes@TStringList@");
    ASSERT_NE(StringList, nullptr);
    TDerivedClass Underscore(StringList, "T_Foo"), At(StringList, "T@"), Digit(StringList, "T0"),
        Accented(StringList, "T\xC3\x84pfel");
    const void* Classes[] = {StringList, Underscore.Ref(), At.Ref(), Digit.Ref(), Accented.Ref()};

    // The host routines: one string-table load per call (nil record: result untouched).
    ResetCounter(kRtl, "LoadResStringCalls");
    const std::vector<std::wstring> HostTexts = LoadAll(&ModuleVar);
    EXPECT_EQ(Counter(kRtl, "LoadResStringCalls"), 11);
    EXPECT_EQ(HostTexts[0], L"A:zero");
    EXPECT_EQ(HostTexts[2], L"A:five hundred six");
    EXPECT_EQ(HostTexts[7], L""); // not in the table
    EXPECT_EQ(HostTexts.back(), kInline);
    std::vector<bool> HostNames;
    for (const TNameCase& C : kNames) HostNames.push_back(ClassNameIs(Classes[C.Class], C.Name));

    SystemOptimize::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    EXPECT_TRUE(rtlcalls::Redirected(rtlsystem::kLoadResString));
    EXPECT_TRUE(rtlcalls::Redirected(rtlsystem::kClassNameIs));

    // Each identifier loaded once: the first round loads the 8 distinct ones, the second none.
    ResetCounter(kRtl, "LoadResStringCalls");
    Loads = 0;
    EXPECT_EQ(LoadAll(&ModuleVar), HostTexts);
    EXPECT_EQ(Loads, 8);
    EXPECT_EQ(LoadAll(&ModuleVar), HostTexts);
    EXPECT_EQ(Loads, 8);
    EXPECT_EQ(Counter(kRtl, "LoadResStringCalls"), 0);
    {
        UnicodeString R(L"kept");
        HostCall<void(const void*, wchar_t**)>(rtlcalls::Export(rtlsystem::kLoadResString), nullptr, R.Var());
        EXPECT_EQ(std::wstring(R.Str()), L"kept");
    }
    for (size_t I = 0; I < std::size(kNames); ++I)
        EXPECT_EQ(ClassNameIs(Classes[kNames[I].Class], kNames[I].Name), HostNames[I])
            << "class " << kNames[I].Class << " name #" << I;

    // Unloading A through the run-time library drops its strings: B, loaded at the same address,
    // gives its own texts (loaded anew), not A's.
    auto Unload = reinterpret_cast<void(__attribute__((regparm(3))) *)(HMODULE)>(
        rtlcalls::Export(rtlsystem::kUnloadPackage));
    Unload(A);
    ASSERT_EQ(GetModuleHandleW(L"ResFixtureA.dll"), nullptr);
    HMODULE B = LoadFixture(L"ResFixtureB.dll");
    ASSERT_EQ(B, A) << "B did not load where A was";
    Loads = 0;
    EXPECT_EQ(LoadRes(&ModuleVar, 0), L"B:zero");
    EXPECT_EQ(LoadRes(&ModuleVar, 506), L"B:five hundred six");
    EXPECT_EQ(Loads, 2);

    // A language resource module: a module seen for the first time takes its strings from it.
    HMODULE A2 = LoadFixture(L"ResFixtureA.dll");
    ASSERT_NE(A2, nullptr);
    ASSERT_NE(A2, B);
    void* Program = GetModuleHandleW(nullptr);
    auto SetRes = StandIn<void (*)(HINSTANCE, HINSTANCE)>(kRtl, "StandInSetResourceModule");
    SetRes(static_cast<HINSTANCE>(Program), A2);
    EXPECT_EQ(LoadRes(&Program, 7), L"A:seven");
    SetRes(static_cast<HINSTANCE>(Program), nullptr);
    SystemOptimize::Finalize();
    EXPECT_EQ(StandIn<int (*)()>(kRtl, "StandInModuleUnloadProcCount")(), 0);
    FreeLibrary(B);
    FreeLibrary(A2);
}

} // namespace
