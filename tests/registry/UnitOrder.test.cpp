// The plug-in's unit table against the complete load order, and the runner that starts and stops a
// table.
#include "registry/UnitTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every unit in load order. The plug-in's table must list a subsequence of this (units that do
// nothing at load have no entry; units not built yet are absent).
const wchar_t* const kLoadOrder[] = {
    // 1. shared helpers and the registry
    L"Utils", L"PatchRegistry",
    // 2.
    L"CompilerProtectProcessMsg", L"InspPropF1KeyFix", L"VistaIconFix", L"CompilerOptimization",
    L"DebuggerOptimizations", L"DotNetPatcher", L"EditorFocusFix", L"InspListBoxFix", L"ClassComplPublishedFix",
    L"StringOptimizations", L"VisualInheritanceFix", L"ProcessMessageSpeedUp", L"SystemOptimize", L"CompilerFix",
    L"WMSettingsChangeFix", L"ListViewStreamingFix", L"ComponentDesignerFix", L"SplashProgress2005p",
    L"ChangeDirectoryNotify", L"CompilerFileSearch",
    // 3.
    L"XMLIniFilePerformance", L"StructureViewOptimization", L"ErrorInsightUnitResolveFix", L"BitBtnDefaultsFix",
    L"VariantsConvOptimize", L"XmlDocOptimization", L"DotNetXmlSerializerOptimize", L"CodeTemplateOptimization",
    L"MasksOptimization", L"HelpInsightHintThread", L"IDEInterfaceSpeedFix", L"FindHInstanceCache",
    L"IDEAnsiCompareFileName", L"FastcodeCPUID", L"FastMove",
    // 4. (KibitzNoClearUnitCache: the unit of "IDE.KibitzNoClearUnitCache")
    L"DebuggerCRtl", L"DebuggerLogView", L"CompilerOptimizationGetUnitOf", L"BProgressResponsiveness",
    L"GotoCurrentSymbolDeclFix", L"KibitzNoClearUnitCache", L"CompilerFileNameStrFunctions", L"LinkerIOBufferSize",
    L"DebuggerCppSymbolOptimization", L"FastCodeInstall", L"CompilerDbgGetFileIndexOptimization",
    L"CompilerPackageLookupOptimization", L"DbkGetModuleFileNameExMemLeakFix", L"CompilerDbkReleaseUnusedMemory",
    L"DbkCppDebugHookMemFix", L"EditKernelUndoSpeed", L"CompToolbarSpeedFix", L"EditorKernelParanMachtingFix",
    L"DisablePackageCache", L"BackgroundParserUtils", L"ElisionDestroyedLockFix", L"DbkDefaultErrorModeFix",
    // 5.
    L"FastFilePathStrFunctions", L"GDIResourceReduction", L"IDECollectionOptimization",
    L"IDEUsesListClearOptimization", L"MSBNodesOptimization", L"ImageListWriteChangeCounterFix",
    L"ViewHelpInsightOnUpdateFix", L"DfmOptimization", L"RefactoringActionUpdateFix", L"CnWizardsCloseEditorFix",
    L"WriteStreamedSourceUnicodeFix", L"CompilerLinkerGenericsMatchOptimization", L"CompilerShrinkUnitMemory",
    L"FileRemovalWhenSwitchTextToFormFix", L"SearchUmlautInFilesFix", L"PrefetchTokenOptimization",
    L"MapFilefprintfPatch", L"OptimizedUnitRead", L"WarnLoadResStringPatch", L"SmallDfmLoadErrorDlgsPatch",
    L"CompileProgressPopupModeFix", L"PageControlTabSheetCompDropFix", L"DbgTruncArgsFix", L"BccOptimizations",
    L"IDENewSelectDirectory", L"ToolUtilNotifierOptimization", L"CompilerErrorInsightKibitzedFix",
    L"VCLDesignerGuideLinesHideFix", L"EditorDisableUndoProtect", L"EditorWriteBlockToStreamSizeFix",
    L"DbkCreateProcessWithRelHostApp", L"CompilerGenInstantiateOpt", L"CompilerCompDirectivesHash", L"SymLookupHash",
    L"StringChecksOpt", L"FieldAddressDFMLoadingOpt", L"CompilerRlink32MaxResCount", L"ClassComplOperatorOverloadFix",
    L"DisableEditorLineEndsCreation",
};

// Cuts each wide character down to one char, which is enough for the ASCII unit names here. The
// result is used in failure messages and traces, not in the comparisons.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Turns each table name into its index in kLoadOrder and requires the indexes to rise strictly.
// PatchRegistry followed by InspPropF1KeyFix gives 1 then 3 and passes; PatchRegistry listed twice
// gives 1 then 1 and fails, so the one comparison covers both order and duplicates. Gaps are
// accepted.
TEST(UnitTable, ListsUnitsInLoadOrderEachOnce)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    ASSERT_GT(count, 0u);
    // One below the first index, so a table that begins with Utils at index 0 passes the strict
    // comparison.
    std::ptrdiff_t previous = -1;
    std::wstring previousName = L"(start)";
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring name = table[i].Name;
        auto it = std::find(std::begin(kLoadOrder), std::end(kLoadOrder), name);
        // Stops the test here, because a name that is not found has no position to compare or to
        // carry over as previous.
        ASSERT_NE(it, std::end(kLoadOrder)) << "unit not in the load order: " << Narrow(name);
        std::ptrdiff_t at = it - std::begin(kLoadOrder);
        EXPECT_GT(at, previous) << Narrow(name) << " must come before " << Narrow(previousName);
        ASSERT_NE(table[i].Initialize, nullptr);
        ASSERT_NE(table[i].Finalize, nullptr);
        previous = at;
        previousName = name;
    }
}

// The palette, toolbar, notifier-list and package-cache units are in the table, after the unit they follow
// and before the one they precede (each checked when that one is built too).
TEST(UnitTable, ListsThePaletteUnitsAtTheirPlaces)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(table[i].Name);
    auto at = [&](const wchar_t* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    const std::ptrdiff_t absent = std::ptrdiff_t(names.size());
    const struct {
        const wchar_t* Before;
        const wchar_t* Unit;
        const wchar_t* After;
    } kPlaces[] = {
        {L"WriteStreamedSourceUnicodeFix", L"ToolUtilNotifierOptimization", L"EditorDisableUndoProtect"},
        {L"EditorKernelParanMachtingFix", L"DisablePackageCache", L"BackgroundParserUtils"},
        {L"EditKernelUndoSpeed", L"CompToolbarSpeedFix", L"EditorKernelParanMachtingFix"},
        {L"HelpInsightHintThread", L"IDEInterfaceSpeedFix", L"IDEAnsiCompareFileName"},
        {L"FastFilePathStrFunctions", L"GDIResourceReduction", L"IDECollectionOptimization"},
        {L"GDIResourceReduction", L"ImageListWriteChangeCounterFix", L"ViewHelpInsightOnUpdateFix"},
        {L"EditorWriteBlockToStreamSizeFix", L"CompilerCompDirectivesHash", L"SymLookupHash"},
        {L"CompilerCompDirectivesHash", L"SymLookupHash", L"StringChecksOpt"},
        {L"ToolUtilNotifierOptimization", L"CompilerErrorInsightKibitzedFix", L"EditorDisableUndoProtect"},
        {L"EditorFocusFix", L"CompilerFix", L"ListViewStreamingFix"},
        {L"ChangeDirectoryNotify", L"CompilerFileSearch", L"XMLIniFilePerformance"},
        {L"SplashProgress2005p", L"ChangeDirectoryNotify", L"CompilerFileSearch"},
        {L"EditorFocusFix", L"InspListBoxFix", L"StringOptimizations"},
        {L"ToolUtilNotifierOptimization", L"VCLDesignerGuideLinesHideFix", L"EditorDisableUndoProtect"},
        {L"ListViewStreamingFix", L"ComponentDesignerFix", L"SplashProgress2005p"},
        {L"StringOptimizations", L"VisualInheritanceFix", L"ListViewStreamingFix"},
        {L"InspListBoxFix", L"ClassComplPublishedFix", L"StringOptimizations"},
        {L"PatchRegistry", L"InspPropF1KeyFix", L"VistaIconFix"},
        {L"PatchRegistry", L"CompilerProtectProcessMsg", L"InspPropF1KeyFix"},
        {L"DebuggerLogView", L"BProgressResponsiveness", L"GotoCurrentSymbolDeclFix"},
        {L"DebuggerLogView", L"CompilerOptimizationGetUnitOf", L"BProgressResponsiveness"},
        {L"WriteStreamedSourceUnicodeFix", L"PageControlTabSheetCompDropFix", L"DbgTruncArgsFix"},
        {L"StringChecksOpt", L"ClassComplOperatorOverloadFix", L"DisableEditorLineEndsCreation"},
        {L"GotoCurrentSymbolDeclFix", L"KibitzNoClearUnitCache", L"DebuggerCppSymbolOptimization"},
        {L"FastCodeInstall", L"CompilerDbgGetFileIndexOptimization", L"CompilerPackageLookupOptimization"},
        {L"CompilerDbgGetFileIndexOptimization", L"CompilerPackageLookupOptimization", L"DbkGetModuleFileNameExMemLeakFix"},
        {L"VisualInheritanceFix", L"WMSettingsChangeFix", L"ListViewStreamingFix"},
        {L"WriteStreamedSourceUnicodeFix", L"CompileProgressPopupModeFix", L"DbgTruncArgsFix"},
        {L"WriteStreamedSourceUnicodeFix", L"SearchUmlautInFilesFix", L"CompileProgressPopupModeFix"},
        {L"SearchUmlautInFilesFix", L"SmallDfmLoadErrorDlgsPatch", L"CompileProgressPopupModeFix"},
        {L"WriteStreamedSourceUnicodeFix", L"FileRemovalWhenSwitchTextToFormFix", L"SearchUmlautInFilesFix"},
        {L"DfmOptimization", L"RefactoringActionUpdateFix", L"CnWizardsCloseEditorFix"},
        {L"FieldAddressDFMLoadingOpt", L"CompilerRlink32MaxResCount", L"DisableEditorLineEndsCreation"},
        {L"DbgTruncArgsFix", L"BccOptimizations", L"ToolUtilNotifierOptimization"},
        {L"GotoCurrentSymbolDeclFix", L"CompilerFileNameStrFunctions", L"LinkerIOBufferSize"},
        {L"CompilerFileNameStrFunctions", L"LinkerIOBufferSize", L"DebuggerCppSymbolOptimization"},
        {L"WriteStreamedSourceUnicodeFix", L"MapFilefprintfPatch", L"OptimizedUnitRead"},
        {L"MapFilefprintfPatch", L"OptimizedUnitRead", L"WarnLoadResStringPatch"},
        {L"OptimizedUnitRead", L"WarnLoadResStringPatch", L"DbgTruncArgsFix"},
        {L"DbgTruncArgsFix", L"IDENewSelectDirectory", L"ToolUtilNotifierOptimization"},
        {L"WriteStreamedSourceUnicodeFix", L"CompilerLinkerGenericsMatchOptimization", L"FileRemovalWhenSwitchTextToFormFix"},
        {L"SearchUmlautInFilesFix", L"PrefetchTokenOptimization", L"MapFilefprintfPatch"},
        {L"DbkCreateProcessWithRelHostApp", L"CompilerGenInstantiateOpt", L"CompilerCompDirectivesHash"},
        {L"CompilerLinkerGenericsMatchOptimization", L"CompilerShrinkUnitMemory", L"FileRemovalWhenSwitchTextToFormFix"},
        {L"DbkGetModuleFileNameExMemLeakFix", L"CompilerDbkReleaseUnusedMemory", L"DbkCppDebugHookMemFix"},
    };
    for (const auto& p : kPlaces) {
        SCOPED_TRACE(Narrow(p.Unit));
        const std::ptrdiff_t unit = at(p.Unit), before = at(p.Before), after = at(p.After);
        ASSERT_NE(unit, absent);
        if (before != absent) EXPECT_LT(before, unit);
        if (after != absent) EXPECT_GT(after, unit);
    }
}

// Looks at the names ahead of PatchRegistry instead of fixing its index, so the table passes
// whether the registry comes first or follows Utils.
TEST(UnitTable, StartsWithTheRegistry)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    std::vector<std::wstring> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(table[i].Name);
    auto reg = std::find(names.begin(), names.end(), L"PatchRegistry");
    ASSERT_NE(reg, names.end());
    // Only the shared helpers may come before it: every patch unit registers patches.
    for (auto it = names.begin(); it != reg; ++it) EXPECT_EQ(*it, L"Utils");
}

TEST(UnitTable, ListsTheParserAndCodeInsightUnitsWithTheirFinders)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    const struct {
        const wchar_t* Name;
        std::size_t Finders;
    } kUnits[] = {{L"HelpInsightHintThread", 1},        {L"GotoCurrentSymbolDeclFix", 1}, {L"BackgroundParserUtils", 1},
                  {L"ElisionDestroyedLockFix", 1},      {L"CompilerCompDirectivesHash", 1}, {L"SymLookupHash", 1},
                  {L"CompilerErrorInsightKibitzedFix", 1}, {L"CompilerFix", 5},
                  {L"CompilerDbgGetFileIndexOptimization", 1},
                  {L"CompilerPackageLookupOptimization", 1},
                  {L"CompilerRlink32MaxResCount", 1}, {L"BccOptimizations", 3},
                  {L"CompilerFileNameStrFunctions", 1}, {L"OptimizedUnitRead", 1},
                  {L"WarnLoadResStringPatch", 1}, {L"MapFilefprintfPatch", 1},
                  {L"LinkerIOBufferSize", 1}, {L"CompilerProtectProcessMsg", 1},
                  {L"BProgressResponsiveness", 1}, {L"CompilerLinkerGenericsMatchOptimization", 1},
                  {L"PrefetchTokenOptimization", 2}, {L"CompilerGenInstantiateOpt", 1},
                  {L"CompilerShrinkUnitMemory", 1}, {L"CompilerDbkReleaseUnusedMemory", 2},
                  {L"CompilerOptimizationGetUnitOf", 2}};
    for (const auto& [unit, expected] : kUnits) {
        const TUnitEntry* entry = std::find_if(table, table + count, [&](const TUnitEntry& e) { return std::wstring(e.Name) == unit; });
        ASSERT_NE(entry, table + count) << Narrow(unit);
        ASSERT_NE(entry->Finders, nullptr) << Narrow(unit);
        std::size_t finders = 0;
        const TPatchFinder* list = entry->Finders(finders);
        ASSERT_EQ(finders, expected) << Narrow(unit);
        for (std::size_t i = 0; i < finders; ++i) EXPECT_NE(list[i].Find, nullptr) << Narrow(unit);
    }
}

// The GDI unit lists its three patches for the report, in the order it installs them.
TEST(UnitTable, ListsTheGdiPatchesInInstallOrder)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    const TUnitEntry* entry =
        std::find_if(table, table + count, [](const TUnitEntry& e) { return std::wstring(e.Name) == L"GDIResourceReduction"; });
    ASSERT_NE(entry, table + count);
    ASSERT_NE(entry->Finders, nullptr);
    std::size_t finders = 0;
    const TPatchFinder* list = entry->Finders(finders);
    ASSERT_EQ(finders, 3u);
    const wchar_t* const ids[] = {L"IDE.GDIHandles.ToolBar", L"IDE.GDIHandles.TabScroller", L"IDE.GDIHandles.ImageList"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::wstring(list[i].Id), ids[i]);
        EXPECT_NE(list[i].Find, nullptr);
    }
}

// The run-time library's lookup-cache and message-loop units: in the table, in load order (checked
// above), the registered ones with one finder each and the two without an identifier with none.
TEST(UnitTable, ListsTheRunTimeLookupUnitsWithTheirFinders)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    const struct {
        const wchar_t* Unit;
        bool Registered;
    } kUnits[] = {
        {L"ProcessMessageSpeedUp", false},
        {L"SystemOptimize", true},
        {L"VariantsConvOptimize", true},
        {L"XmlDocOptimization", true},
        {L"FindHInstanceCache", true},
        {L"FieldAddressDFMLoadingOpt", true},
    };
    for (const auto& u : kUnits) {
        SCOPED_TRACE(Narrow(u.Unit));
        const TUnitEntry* e = std::find_if(table, table + count, [&](const TUnitEntry& t) { return std::wstring(t.Name) == u.Unit; });
        ASSERT_NE(e, table + count);
        if (!u.Registered) {
            EXPECT_EQ(e->Finders, nullptr);
            continue;
        }
        ASSERT_NE(e->Finders, nullptr);
        std::size_t finders = 0;
        const TPatchFinder* list = e->Finders(finders);
        ASSERT_EQ(finders, 1u);
        EXPECT_NE(list[0].Find, nullptr);
    }
}


TEST(UnitTable, ListsTheFileSearchPatchesWithTheirFindersAfterTheNotifier)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    auto find = [&](const wchar_t* Name) {
        return std::find_if(table, table + count, [&](const TUnitEntry& e) { return std::wstring(e.Name) == Name; });
    };
    const TUnitEntry* notify = find(L"ChangeDirectoryNotify");
    const TUnitEntry* search = find(L"CompilerFileSearch");
    ASSERT_NE(notify, table + count);
    ASSERT_EQ(search, notify + 1);
    EXPECT_EQ(notify->Finders, nullptr);  // no patch of its own
    ASSERT_NE(search->Finders, nullptr);
    std::size_t finders = 0;
    const TPatchFinder* list = search->Finders(finders);
    ASSERT_EQ(finders, 3u);
    EXPECT_STREQ(list[0].Id, L"Compiler.FileSearchCache");
    EXPECT_STREQ(list[1].Id, L"Compiler.KibitzGetValidSymbols");
    EXPECT_STREQ(list[2].Id, L"Compiler.DirectorySearch");
}

// The inspector, designer, class completion and IDE command units list their patches, in
// installation order, each with a find phase.
TEST(UnitTable, ListsTheDesignerUnitsWithTheirPatches)
{
    std::size_t count = 0;
    const TUnitEntry* table = GetUnitTable(count);
    const struct {
        const wchar_t* Unit;
        std::vector<std::wstring> Ids;
    } kUnitsWithIds[] = {
        {L"InspListBoxFix", {L"IDE.ObjectInspector.Focus", L"IDE.ObjectInspector.InplaceEdit"}},
        {L"VCLDesignerGuideLinesHideFix", {L"IDE.VCLDesigner.GuidelinesHide"}},
        {L"ComponentDesignerFix", {L"VCL.ComponentDesignerRootStream"}},
        {L"VisualInheritanceFix", {L"IDE.MethodExistsFix", L"IDE.VisualInheritanceFix"}},
        {L"ClassComplPublishedFix", {L"Editor.PublishedBlock"}},
        {L"PageControlTabSheetCompDropFix", {L"IDE.Designer.FindItemParent"}},
        {L"ClassComplOperatorOverloadFix", {L"IDE.ClassCompletion.ClassOperatorIn"}},
        {L"WMSettingsChangeFix", {L"IDE.WindowRestoreFix"}},
        {L"CompileProgressPopupModeFix", {L"IDE.CompileProgess.PopupMode"}},
        {L"SearchUmlautInFilesFix", {L"IDE.SearchUmlautInFiles"}},
        {L"FileRemovalWhenSwitchTextToFormFix", {L"IDE.FileRemovalSwitchTextToFormFix"}},
        {L"RefactoringActionUpdateFix", {L"IDE.RefactoringCmdsUpdate"}},
        {L"SmallDfmLoadErrorDlgsPatch", {L"IDE.Designer.SmallErrorDlgs"}},
        {L"IDENewSelectDirectory", {L"IDE.NewSelectDirectoryDialog"}},
    };
    for (const auto& u : kUnitsWithIds) {
        SCOPED_TRACE(Narrow(u.Unit));
        const TUnitEntry* entry = std::find_if(table, table + count, [&](const TUnitEntry& e) { return std::wstring(e.Name) == u.Unit; });
        ASSERT_NE(entry, table + count);
        ASSERT_NE(entry->Finders, nullptr);
        std::size_t finders = 0;
        const TPatchFinder* list = entry->Finders(finders);
        ASSERT_EQ(finders, u.Ids.size());
        for (std::size_t i = 0; i < finders; ++i) {
            EXPECT_EQ(list[i].Id, u.Ids[i]);
            EXPECT_NE(list[i].Find, nullptr);
        }
    }
}

// A table whose units write to a log, and may be told to throw.
std::vector<std::string> g_log;
// Number of the unit whose Init or Final throws. The units are numbered from 1, so -1 matches none
// of them.
int g_throwInInit = -1;
int g_throwInFinal = -1;

// N is a template argument, so every unit gets its own plain function for the table. The throw
// comes before the log entry: a unit that fails to start leaves no init line.
template <int N>
void Init()
{
    if (N == g_throwInInit) throw std::runtime_error("init");
    g_log.push_back("init" + std::to_string(N));
}

// Logs before it throws, the other way round from Init, so the log still shows that stopping the
// failing unit was attempted.
template <int N>
void Final()
{
    g_log.push_back("final" + std::to_string(N));
    if (N == g_throwInFinal) throw std::runtime_error("final");
}

const TUnitEntry kTestTable[] = {
    {L"A", &Init<1>, &Final<1>}, {L"B", &Init<2>, &Final<2>}, {L"C", &Init<3>, &Final<3>}, {L"D", &Init<4>, &Final<4>}};

// One run of the runner: which unit throws and where, the expected result of InitializeUnits, and
// the whole log expected after the units have been stopped.
struct RunnerCase {
    const char* name;
    int throwInInit;
    int throwInFinal;
    bool started;
    std::vector<std::string> log;
};

// Runs the same four units through each case and compares the complete log, so a missing, extra or
// misplaced call shows up. With throwInInit at 3, Init<1> and Init<2> log, Init<3> throws, the
// start returns false, and only final2 and final1 follow. The log is read after FinalizeUnits, so
// it does not tell whether the failed start or that call did the stopping.
TEST(UnitRunner, StartsForwardStopsInReverse)
{
    const RunnerCase cases[] = {
        {"all units", -1, -1, true, {"init1", "init2", "init3", "init4", "final4", "final3", "final2", "final1"}},
        // A unit that cannot start stops the load; the ones already started are stopped, it is not.
        {"third fails to start", 3, -1, false, {"init1", "init2", "final2", "final1"}},
        {"first fails to start", 1, -1, false, {}},
        // A unit that fails to stop does not keep the others from stopping.
        {"third fails to stop", -1, 3, true, {"init1", "init2", "init3", "init4", "final4", "final3", "final2", "final1"}},
    };
    for (const RunnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_throwInInit = c.throwInInit;
        g_throwInFinal = c.throwInFinal;
        bool started = InitializeUnits(kTestTable, std::size(kTestTable));
        // Does not abort on a mismatch, so the FinalizeUnits calls below still run and no started
        // unit is carried into the next case.
        EXPECT_EQ(started, c.started);
        FinalizeUnits();
        FinalizeUnits();  // nothing left to stop the second time
        EXPECT_EQ(g_log, c.log);
    }
    // The settings are globals, so they are put back for whatever runs next in this process.
    g_throwInInit = g_throwInFinal = -1;
}

}  // namespace
