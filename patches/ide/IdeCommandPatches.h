// The IDE command, refactoring and dialog patches. Initialize/Finalize are each unit's load-time
// pair; Install (and Uninstall where the unit restores) can be called by themselves, so a test can
// install a patch against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

// "IDE.WindowRestoreFix" (the IDE main form's WM_SETTINGCHANGE handler).
namespace WMSettingsChangeFix {
void Install();
void Uninstall();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace WMSettingsChangeFix

// "IDE.CompileProgess.PopupMode" (delphicoreide140's TProgressForm.CreateParams slot).
namespace CompileProgressPopupModeFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace CompileProgressPopupModeFix

// "IDE.SearchUmlautInFiles" (coreide140's search in files, by signature).
namespace SearchUmlautInFilesFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace SearchUmlautInFilesFix

// "IDE.FileRemovalSwitchTextToFormFix" (delphicoreide140's SwapSourceFormView, by signature).
namespace FileRemovalWhenSwitchTextToFormFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace FileRemovalWhenSwitchTextToFormFix

// "IDE.RefactoringCmdsUpdate" (refactoride140's menu item update, the VCL's action and menu).
namespace RefactoringActionUpdateFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace RefactoringActionUpdateFix

// "IDE.Designer.SmallErrorDlgs" (delphicoreide140's form load error dialogs).
namespace SmallDfmLoadErrorDlgsPatch {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace SmallDfmLoadErrorDlgsPatch

// "IDE.NewSelectDirectoryDialog" (vclx140's SelectDirectory and TBrowseForFolder.ExecuteTarget).
namespace IDENewSelectDirectory {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace IDENewSelectDirectory
