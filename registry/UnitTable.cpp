// The unit table: every unit's Initialize/Finalize pair in load order. Started forward from DllMain
// at process attach, stopped in reverse at detach.
//
// Add a unit with one UNIT(Name) line at its place in the order (see registry/UnitTable.h); units
// that do nothing at load (Hooking, IDEHooks, DccStructs, ImportHooking, ...) have no entry.
#include "registry/UnitTable.h"

// clang-format off
#define BREVANTO_UNITS(UNIT, PATCH_UNIT) \
    /* 1. shared helpers and the registry */ \
    UNIT(Utils) \
    UNIT(PatchRegistry) \
    /* 2. CompilerProtectProcessMsg ... CompilerFileSearch */ \
    PATCH_UNIT(CompilerProtectProcessMsg) \
    PATCH_UNIT(InspPropF1KeyFix) \
    PATCH_UNIT(VistaIconFix) \
    PATCH_UNIT(CompilerOptimization) \
    PATCH_UNIT(DebuggerOptimizations) \
    PATCH_UNIT(DotNetPatcher) \
    PATCH_UNIT(EditorFocusFix) \
    PATCH_UNIT(InspListBoxFix) \
    PATCH_UNIT(ClassComplPublishedFix) \
    UNIT(StringOptimizations) \
    PATCH_UNIT(VisualInheritanceFix) \
    UNIT(ProcessMessageSpeedUp) \
    PATCH_UNIT(SystemOptimize) \
    PATCH_UNIT(CompilerFix) \
    PATCH_UNIT(WMSettingsChangeFix) \
    PATCH_UNIT(ListViewStreamingFix) \
    PATCH_UNIT(ComponentDesignerFix) \
    UNIT(SplashProgress2005p) \
    UNIT(ChangeDirectoryNotify) \
    PATCH_UNIT(CompilerFileSearch) \
    /* 3. XMLIniFilePerformance ... FastMove */ \
    PATCH_UNIT(XMLIniFilePerformance) \
    PATCH_UNIT(StructureViewOptimization) \
    PATCH_UNIT(ErrorInsightUnitResolveFix) \
    PATCH_UNIT(BitBtnDefaultsFix) \
    PATCH_UNIT(VariantsConvOptimize) \
    PATCH_UNIT(XmlDocOptimization) \
    PATCH_UNIT(DotNetXmlSerializerOptimize) \
    PATCH_UNIT(CodeTemplateOptimization) \
    PATCH_UNIT(MasksOptimization) \
    PATCH_UNIT(HelpInsightHintThread) \
    PATCH_UNIT(IDEInterfaceSpeedFix) \
    PATCH_UNIT(FindHInstanceCache) \
    PATCH_UNIT(IDEAnsiCompareFileName) \
    UNIT(FastcodeCPUID) \
    UNIT(FastMove) \
    /* 4. DebuggerCRtl ... DbkDefaultErrorModeFix */ \
    PATCH_UNIT(DebuggerCRtl) \
    PATCH_UNIT(DebuggerLogView) \
    PATCH_UNIT(CompilerOptimizationGetUnitOf) \
    PATCH_UNIT(BProgressResponsiveness) \
    PATCH_UNIT(GotoCurrentSymbolDeclFix) \
    UNIT(KibitzNoClearUnitCache) \
    PATCH_UNIT(CompilerFileNameStrFunctions) \
    PATCH_UNIT(LinkerIOBufferSize) \
    PATCH_UNIT(DebuggerCppSymbolOptimization) \
    UNIT(FastCodeInstall) \
    PATCH_UNIT(CompilerDbgGetFileIndexOptimization) \
    PATCH_UNIT(CompilerPackageLookupOptimization) \
    PATCH_UNIT(DbkGetModuleFileNameExMemLeakFix) \
    PATCH_UNIT(CompilerDbkReleaseUnusedMemory) \
    UNIT(DbkCppDebugHookMemFix) \
    PATCH_UNIT(EditKernelUndoSpeed) \
    PATCH_UNIT(CompToolbarSpeedFix) \
    PATCH_UNIT(EditorKernelParanMachtingFix) \
    PATCH_UNIT(DisablePackageCache) \
    PATCH_UNIT(BackgroundParserUtils) \
    PATCH_UNIT(ElisionDestroyedLockFix) \
    PATCH_UNIT(DbkDefaultErrorModeFix) \
    /* 5. FastFilePathStrFunctions ... DisableEditorLineEndsCreation */ \
    PATCH_UNIT(FastFilePathStrFunctions) \
    PATCH_UNIT(GDIResourceReduction) \
    PATCH_UNIT(IDECollectionOptimization) \
    PATCH_UNIT(IDEUsesListClearOptimization) \
    PATCH_UNIT(MSBNodesOptimization) \
    PATCH_UNIT(ImageListWriteChangeCounterFix) \
    PATCH_UNIT(ViewHelpInsightOnUpdateFix) \
    PATCH_UNIT(DfmOptimization) \
    PATCH_UNIT(RefactoringActionUpdateFix) \
    PATCH_UNIT(CnWizardsCloseEditorFix) \
    PATCH_UNIT(WriteStreamedSourceUnicodeFix) \
    PATCH_UNIT(CompilerLinkerGenericsMatchOptimization) \
    PATCH_UNIT(CompilerShrinkUnitMemory) \
    PATCH_UNIT(FileRemovalWhenSwitchTextToFormFix) \
    PATCH_UNIT(SearchUmlautInFilesFix) \
    PATCH_UNIT(PrefetchTokenOptimization) \
    PATCH_UNIT(MapFilefprintfPatch) \
    PATCH_UNIT(OptimizedUnitRead) \
    PATCH_UNIT(WarnLoadResStringPatch) \
    PATCH_UNIT(SmallDfmLoadErrorDlgsPatch) \
    PATCH_UNIT(CompileProgressPopupModeFix) \
    PATCH_UNIT(PageControlTabSheetCompDropFix) \
    PATCH_UNIT(DbgTruncArgsFix) \
    PATCH_UNIT(BccOptimizations) \
    PATCH_UNIT(IDENewSelectDirectory) \
    PATCH_UNIT(ToolUtilNotifierOptimization) \
    PATCH_UNIT(CompilerErrorInsightKibitzedFix) \
    PATCH_UNIT(VCLDesignerGuideLinesHideFix) \
    PATCH_UNIT(EditorDisableUndoProtect) \
    PATCH_UNIT(EditorWriteBlockToStreamSizeFix) \
    PATCH_UNIT(DbkCreateProcessWithRelHostApp) \
    PATCH_UNIT(CompilerGenInstantiateOpt) \
    PATCH_UNIT(CompilerCompDirectivesHash) \
    PATCH_UNIT(SymLookupHash) \
    PATCH_UNIT(StringChecksOpt) \
    PATCH_UNIT(FieldAddressDFMLoadingOpt) \
    PATCH_UNIT(CompilerRlink32MaxResCount) \
    PATCH_UNIT(ClassComplOperatorOverloadFix) \
    PATCH_UNIT(DisableEditorLineEndsCreation) \
    /* 6. the main unit: nothing at load (its about-box reference is released by DllMain) */ \

// clang-format on

#define BREVANTO_DECLARE_UNIT(name) namespace name { void Initialize(); void Finalize(); }
#define BREVANTO_DECLARE_PATCH_UNIT(name) \
    namespace name { void Initialize(); void Finalize(); const TPatchFinder* Finders(std::size_t& Count); }
BREVANTO_UNITS(BREVANTO_DECLARE_UNIT, BREVANTO_DECLARE_PATCH_UNIT)

namespace {

#define BREVANTO_UNIT_ENTRY(name) TUnitEntry{L## #name, &name::Initialize, &name::Finalize, nullptr},
#define BREVANTO_PATCH_UNIT_ENTRY(name) TUnitEntry{L## #name, &name::Initialize, &name::Finalize, &name::Finders},
const TUnitEntry kUnits[] = {BREVANTO_UNITS(BREVANTO_UNIT_ENTRY, BREVANTO_PATCH_UNIT_ENTRY)};

}  // namespace

const TUnitEntry* GetUnitTable(std::size_t& count)
{
    count = sizeof kUnits / sizeof kUnits[0];
    return kUnits;
}
