// With one anchor of the stand-in compiler broken (or patches disabled), the installer leaves that
// patch failed, does not register the patches that depend on it, and writes nothing for them.
// Each case runs in a process of its own (BREVANTO_DCC_CASE), since patches register only once.
#include "tests/patches_compiler/DccStandIn.h"
#include "tests/patches_compiler/Scenarios.h"

#include "engine/PatchWritesTesting.h"
#include "patches/compiler/CompilerOptimization.h"
#include "registry/PatchRegistry.h"
#include "registry/TestHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

enum class Outcome { Applied, Failed, Unregistered };

const wchar_t* const kIds[] = {
    L"Compiler.GetSymtabOfUnit", L"Compiler.UnlinkImports",  L"Compiler.ResetUnits",
    L"Compiler.KibitzCompilerImplUnitReset", L"Compiler.UnitFreeAll", L"Compiler.UnitFindByAlias",
};

struct TAnchorCase {
    const char* Name;
    const char* Routine;   // where one byte is changed (nullptr: none)
    int Offset;
    const wchar_t* Disabled;  // "Brevanto.DisabledPatches" (nullptr: unset)
    Outcome Expected[6];      // in the order of kIds
};

constexpr Outcome A = Outcome::Applied, F = Outcome::Failed, U = Outcome::Unregistered;

const TAnchorCase kCases[] = {
    {"UnlinkImports", "UnlinkImports", 15, nullptr, {A, F, U, U, U, U}},
    {"GetSymtabOfUnit", "GetSymtabOfUnit", 49, nullptr, {F, A, A, A, A, A}},
    {"ResetUnitsLoop", "ResetUnits_Loop", 3, nullptr, {A, A, F, A, A, A}},
    {"KibitzLoop", "KibitzResetImplUnits_Loop", 19, nullptr, {A, A, A, F, A, A}},
    {"FreeAllLoop", "FreeAllUnits", 6, nullptr, {A, A, A, A, F, A}},
    {"RemoveUnit", "RemoveUnit", 6 + 9, nullptr, {A, A, A, A, A, F}},
    {"RemoveUnitLoad", "RemoveUnit", 0, nullptr, {A, A, A, A, A, F}},  // not mov edx,[UnitListHead]
    {"FindUnitByName", "FindUnitByName", 22, nullptr, {A, A, A, A, A, F}},
    {"DisabledUnlinkImports", nullptr, 0, L"Compiler.UnlinkImports", {A, U, U, U, U, U}},
    {"DisabledAll", nullptr, 0, L"*", {U, U, U, U, U, U}},
};

Outcome OutcomeOf(const wchar_t* id)
{
    if (!IsPatchRegistered(id)) return Outcome::Unregistered;
    std::wstring report = GetPatchReport(false);
    size_t at = report.find(std::wstring(L"[") + id + L"]");
    size_t lineStart = report.rfind(L"\r\n", at);
    lineStart = lineStart == std::wstring::npos ? 0 : lineStart + 2;
    return report.compare(lineStart, 7, PatchStateWord(psApplied)) == 0 ? Outcome::Applied : Outcome::Failed;
}

void Poke(void* at, uint8_t value)
{
    DWORD old;
    ASSERT_TRUE(VirtualProtect(at, 1, PAGE_EXECUTE_READWRITE, &old));
    *static_cast<uint8_t*>(at) = value;
    VirtualProtect(at, 1, old, &old);
}

TEST(BrokenAnchor, LeavesItsPatchAndItsDependantsAlone)
{
    const char* name = std::getenv("BREVANTO_DCC_CASE");
    if (!name || std::strcmp(name, "FailedWrites") == 0) GTEST_SKIP() << "runs with BREVANTO_DCC_CASE set, one case per process";
    const TAnchorCase* c = nullptr;
    for (const auto& k : kCases)
        if (std::strcmp(k.Name, name) == 0) c = &k;
    ASSERT_NE(c, nullptr) << name;

    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", c->Disabled);
    uint8_t* broken = nullptr;
    uint8_t original = 0;
    if (c->Routine) {
        broken = static_cast<uint8_t*>(StandInRoutine(c->Routine)) + c->Offset;
        original = *broken;
        Poke(broken, original ^ 0x01);
    }
    // The code as it stands before installation, with the broken byte.
    std::vector<std::vector<uint8_t>> before;
    for (const TCodeSite& site : CodeSites()) before.push_back(CurrentCode(site.Routine));

    CompilerOptimization::Initialize();
    RunDeferredInstallers();

    std::map<std::wstring, Outcome> outcome;
    for (int i = 0; i < 6; ++i) {
        outcome[kIds[i]] = OutcomeOf(kIds[i]);
        EXPECT_EQ(outcome[kIds[i]], c->Expected[i]) << std::string(kIds[i], kIds[i] + wcslen(kIds[i]));
    }
    const auto& sites = CodeSites();
    for (size_t i = 0; i < sites.size(); ++i) {
        std::wstring id(sites[i].PatchId, sites[i].PatchId + std::strlen(sites[i].PatchId));
        bool written = CurrentCode(sites[i].Routine) != before[i];
        EXPECT_EQ(written, outcome[id] == Outcome::Applied) << sites[i].Routine;
    }
    if (broken) Poke(broken, original);

    // Without the dictionary, look-ups for the other compiler units walk the list as the compiler does.
    if (std::strcmp(c->Name, "RemoveUnit") == 0) {
        StandInBuildProject(30, 2, 1, ProjectWideNames);
        EXPECT_EQ(StandInUnitId(FindUnitByNameW(L"sysinit")), 1);
        EXPECT_EQ(StandInUnitId(FindUnitByNameW(L"\u00DCnit0014")), 14);
        EXPECT_EQ(FindUnitByNameW(L"Nowhere"), nullptr);
        StandInClearProject();
    }
}

// The name dictionary's four entry redirects fail at their k-th write, for every k: the four routines
// keep their bytes and the patch stays failed; with no failure it applies. Writes of the other
// patches are never failed (they go elsewhere).
std::vector<uint8_t*> DictionaryEntries;
int FailAt = 0;
int DictionaryWrites = 0;
bool FailingWrite(void* Address, const void* Data, size_t Size)
{
    for (uint8_t* E : DictionaryEntries)
        if (Address == E && ++DictionaryWrites == FailAt) return false;
    return WriteProtectedMemory(Address, Data, Size);
}

TEST(FailedWrite, AnyWriteOfTheNameDictionaryLeavesItsCodeAsItWas)
{
    const char* name = std::getenv("BREVANTO_DCC_CASE");
    if (!name || std::strcmp(name, "FailedWrites") != 0) GTEST_SKIP() << "runs with BREVANTO_DCC_CASE=FailedWrites";
    const char* const kRoutines[] = {"AppendUnit", "RemoveUnit", "AppendUnitChain", "FindUnitByName"};
    std::vector<std::vector<uint8_t>> before;
    for (const char* R : kRoutines) {
        DictionaryEntries.push_back(static_cast<uint8_t*>(StandInRoutine(R)));
        before.push_back(CurrentCode(R));
    }
    SetPatchWriteFunction(&FailingWrite);
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE("write " + std::to_string(k));
        FailAt = k <= 4 ? k : 0;
        DictionaryWrites = 0;
        RegistryTestHooks::ResetRegistry();
        CompilerOptimization::Install();
        if (k <= 4) {
            EXPECT_EQ(OutcomeOf(L"Compiler.UnitFindByAlias"), Outcome::Failed);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(CurrentCode(kRoutines[i]), before[i]) << kRoutines[i];
        } else {
            EXPECT_EQ(OutcomeOf(L"Compiler.UnitFindByAlias"), Outcome::Applied);
            for (size_t i = 0; i < 4; ++i) EXPECT_NE(CurrentCode(kRoutines[i]), before[i]) << kRoutines[i];
        }
        if (k == 1) EXPECT_EQ(OutcomeOf(L"Compiler.UnlinkImports"), Outcome::Applied) << "the others apply";
    }
    SetPatchWriteFunction(nullptr);
}

}  // namespace
