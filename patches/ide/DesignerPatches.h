// The object inspector, form designer and class completion patches. Initialize/Finalize are each
// unit's load-time pair; Install (and Uninstall where the unit restores) can be called by
// themselves, so a test can install a patch against the stand-in modules.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>

// "IDE.ObjectInspector.Focus" and "IDE.ObjectInspector.InplaceEdit" (vclide140's TInspListBox).
namespace InspListBoxFix {
void Install();
void Uninstall();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace InspListBoxFix

// "IDE.VCLDesigner.GuidelinesHide" (vcl140's TCustomForm.SetDesigner, the designer's filter).
namespace VCLDesignerGuideLinesHideFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace VCLDesignerGuideLinesHideFix

// "VCL.ComponentDesignerRootStream" (designide140's TComponentRoot.GetRootStream).
namespace ComponentDesignerFix {
void Install();
void Uninstall();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace ComponentDesignerFix

// "IDE.MethodExistsFix" (delphicoreide140's MethodExists) and "IDE.VisualInheritanceFix"
// (designide140's TComponentRoot.SetCreateInfo).
namespace VisualInheritanceFix {
void Install();
void Uninstall();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace VisualInheritanceFix

// "Editor.PublishedBlock" (delphicoreide140's TPascalCodeUpdater.EnsureSection).
namespace ClassComplPublishedFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace ClassComplPublishedFix

// "IDE.ObjectInspectorHelp" (the IDE's personality services).
namespace InspPropF1KeyFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace InspPropF1KeyFix

// "IDE.Designer.FindItemParent" (designide140's TComponentRoot.FindItemParent, DeleteSelection).
namespace PageControlTabSheetCompDropFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace PageControlTabSheetCompDropFix

// "IDE.ClassCompletion.ClassOperatorIn" (delphicoreide140's class completion).
namespace ClassComplOperatorOverloadFix {
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
} // namespace ClassComplOperatorOverloadFix
