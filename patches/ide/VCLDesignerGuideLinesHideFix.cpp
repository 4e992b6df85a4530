// "IDE.VCLDesigner.GuidelinesHide": the VCL form designer draws guidelines while a control is
// dragged and hides them only at the mouse-up, so they stay on the screen when the form loses the
// focus or Alt is pressed during the drag. SetDesigner gets a trampoline; the first designer a form
// receives has its message filter redirected (once, for the life of the process) to a filter that
// hides the guidelines on those messages, for designers on the host's TDesignSurface only, and
// then answers as the host's filter does.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/DesignerHook.h"
#include "delphi/HostCall.h"
#include "delphi/SehFrames.h"
#include "delphi/VclForms.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"
#include "registry/TrampolinePatch.h"

#include <windows.h>

#include <string_view>

using vclforms::TMessage;

namespace {

const wchar_t kPatchId[] = L"IDE.VCLDesigner.GuidelinesHide";
const wchar_t kVcl[] = L"vcl140.bpl";

void* SetDesignerOrg = nullptr; // trampoline: the host's SetDesigner
void* FilterOrg = nullptr;      // trampoline: the first designer's host filter
bool GuidelineHookDone = false;

bool SameAsciiText(std::string_view A, std::string_view B)
{
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'a' && X <= 'z') X = char(X - 32);
        if (Y >= 'a' && Y <= 'z') Y = char(Y - 32);
        if (X != Y) return false;
    }
    return true;
}

// A designer on the host's design surface: its class's parent is TDesignSurface with the mirror's
// instance size.
bool OnDesignSurface(const void* Self)
{
    ClassView Parent = ClassView::Of(Self).Parent();
    return Parent && Parent.InstanceSize() == int32_t(sizeof(designer::TDesignSurfaceRec)) &&
           SameAsciiText(Parent.Name(), designer::kSurfaceClassName);
}

void HideGuidelines(void* Guidelines)
{
    HostCall<void(void*, int, int, bool, int)>(ClassView::Of(Guidelines).Header(designer::kHideGuidelines), Guidelines,
                                               0, 4, true, 0);
}

// IsDesignMsg(Self, Sender, var Message) of the first designer's class.
bool MessageFilterHook(void* Self, void* Sender, TMessage* Message)
{
    if (OnDesignSurface(Self)) {
        const auto* S = static_cast<const designer::TDesignSurfaceRec*>(Self);
        if (Message->Msg == WM_KILLFOCUS) {
            if (S->Guidelines) HideGuidelines(S->Guidelines);
        } else if (Message->Msg == WM_KEYDOWN || Message->Msg == WM_SYSKEYDOWN) {
            // Alt alone arrives as WM_SYSKEYDOWN.
            if ((Message->WParam & 0xFFFF) == VK_MENU && S->DragState != 0 && S->Guidelines) HideGuidelines(S->Guidelines);
        }
    }
    return HostCall<bool(void*, void*, TMessage*)>(FilterOrg, Self, Sender, Message);
}

void IntfAddRef(void* I) { HostStdcall<uint32_t(void*)>(ClassView::Of(I).Header(4), I); }
void IntfRelease(void* I) { HostStdcall<uint32_t(void*)>(ClassView::Of(I).Header(8), I); }

// The first designer's filter gets its trampoline. A refusal (an entry the decoder cannot take,
// a failed write) leaves it unpatched; nothing of it reaches the host.
void HookFilter(void* Designer)
{
    void* Filter = GetInterfaceMethodCode(Designer, designer::kIsDesignMsg);
    if (!Filter) return;
    try {
        TPatchWrites W;
        void* Org = W.Trampoline(Filter, RegisterEntry<&MessageFilterHook>());
        if (!Org) return;
        FilterOrg = Org; // read by the hook once the jump is in place
        if (!W.Commit()) FilterOrg = nullptr;
    } catch (...) {
    }
}

// SetDesigner(Form, Designer): the designer is held for the whole call.
void SetDesignerHook(void* Form, void* Designer)
{
    if (Designer) IntfAddRef(Designer);
    HostTryFinally(
        [&] {
            HostCall<void(void*, void*)>(SetDesignerOrg, Form, Designer);
            if (Designer && !GuidelineHookDone) {
                GuidelineHookDone = true;
                HookFilter(Designer);
            }
        },
        [&] {
            if (Designer) IntfRelease(Designer);
        });
}

constexpr TTrampolinePatch kPatch = {kPatchId, L"Hide Designer Guidelines", kVcl, designer::kSetDesigner,
                                     L"TCustomForm.SetDesigner", &RegisterEntry<&SetDesignerHook>, &SetDesignerOrg};

const TPatchFinder kFinders[] = {TrampolineFinder<kPatch>()};

} // namespace

namespace VCLDesignerGuideLinesHideFix {

void Install() { InstallTrampolinePatch(kPatch); }

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace VCLDesignerGuideLinesHideFix
