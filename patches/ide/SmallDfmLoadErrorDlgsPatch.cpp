// "IDE.Designer.SmallErrorDlgs": the dialogs the form designer shows when a form cannot be loaded
// are small and fixed, so long messages and name lists are cut off. The recover-inheritance
// dialog's Setup and FormReadError are replaced: the same dialogs, sizeable, 200 pixels wider,
// their controls anchored or aligned so they follow a resize. The host classes are used only when
// their instance sizes are those of the layouts in delphi/FormErrorDialogs.h.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/FormErrorDialogs.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/PatchWrites.h"
#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace {

using namespace vcl;
const wchar_t kPatchId[] = L"IDE.Designer.SmallErrorDlgs";

struct TTargets {
    const void* RecoverClass;   // TRecoverFormInheritence
    const void* ReadErrorClass; // TReadErrorDlg
    const void* PanelClass;     // TPanel
    void* Setup;                // TRecoverFormInheritence.Setup
    void* FormReadError;
    void** ApplicationVar;      // Forms.Application
};

bool SizeIs(const void* Class, size_t Size)
{
    return Class && *reinterpret_cast<const int32_t*>(static_cast<const uint8_t*>(Class) + vmt::InstanceSize) == int32_t(Size);
}

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    using namespace formdlgs;
    using BackgroundParserUtils::DataExport;
    Ctx.Need(Ctx.Module(kDelphiCore), L"delphicoreide140.bpl");
    Ctx.Need(Ctx.Module(kVcl), L"vcl140.bpl");
    T.RecoverClass = Ctx.Need(DataExport(Ctx, kDelphiCore, kRecoverClass), L"TRecoverFormInheritence");
    T.ReadErrorClass = Ctx.Need(DataExport(Ctx, kDelphiCore, kReadErrorClass), L"TReadErrorDlg");
    T.PanelClass = Ctx.Need(DataExport(Ctx, kVcl, "@Extctrls@TPanel@"), L"TPanel");
    T.ApplicationVar = static_cast<void**>(Ctx.Need(DataExport(Ctx, kVcl, vclforms::kApplicationVar), L"Forms.Application"));
    T.Setup = Ctx.Need(Ctx.Export(kDelphiCore, kRecoverSetup), L"TRecoverFormInheritence.Setup");
    T.FormReadError = Ctx.Need(Ctx.Export(kDelphiCore, kFormReadError), L"FormReadError");
    if (T.RecoverClass)
        Ctx.Need(SizeIs(T.RecoverClass, sizeof(TRecoverFormInheritenceRec)), L"TRecoverFormInheritence instance size");
    if (T.ReadErrorClass) Ctx.Need(SizeIs(T.ReadErrorClass, sizeof(TReadErrorDlgRec)), L"TReadErrorDlg instance size");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TTargets Host{}; // read by the replacements once they are in place

TControlRec* Ctl(void* P) { return static_cast<TControlRec*>(P); }
bool IsEmpty(const wchar_t* S) { return !S || !*S; }

TVarRec StrArg(const wchar_t* S)
{
    TVarRec V{};
    V.VUnicodeString = S;
    V.VType = vtUnicodeString;
    return V;
}

// Control's text := Format(its text, Args); the temporaries released also when Format raises.
void FormatText(void* Control, const TVarRec* Args, int High)
{
    wchar_t *Template = nullptr, *Text = nullptr;
    HostTryFinally(
        [&] {
            Controls_TControl_GetText(Control, &Template);
            Rtl_Format(Template, Args, High, &Text);
            Controls_TControl_SetText(Control, Text);
        },
        [&] {
            Rtl_UStrClr(&Template);
            Rtl_UStrClr(&Text);
        });
}

// Setup(A, B, C, D, E) of the recover-inheritance dialog (EAX dialog, EDX A, ECX B; C, D, E on
// the stack, E last: ret 12).
__attribute__((regparm(3), stdcall)) void SetupReplacement(void* Dialog, const wchar_t* A, const wchar_t* B, uint32_t E,
                                                           const wchar_t* D, const wchar_t* C)
{
    auto* Dlg = static_cast<TRecoverFormInheritenceRec*>(Dialog);
    Forms_TCustomForm_SetBorderStyle(Dlg, bsSizeable);
    Forms_TCustomForm_SetBorderIcons(Dlg, biSystemMenu);
    TControlRec* Corner = Ctl(Dlg->OkButton);
    Forms_TCustomForm_SetClientWidth(Dlg, Corner->Left + Corner->Width + 8);
    Forms_TCustomForm_SetClientHeight(Dlg, Corner->Top + Corner->Height + 8);

    Stdctrls_TCustomListBox_SetCommaText(Dlg->List, D);
    Controls_TControl_SetEnabled(Dlg->List, false);
    Controls_TControl_SetEnabled(Dlg->ListButton, !IsEmpty(D));
    if (!IsEmpty(D)) Stdctrls_TCustomListBox_SetItemIndex(Dlg->List, 0);
    Stdctrls_TCustomListBox_SetItemIndex(Dlg->Choice, 1);
    Controls_TControl_SetVisible(Dlg->Optional, (E & 0xFF) == 0);

    wchar_t *Qc = nullptr, *Qa = nullptr, *Qb = nullptr;
    HostTryFinally(
        [&] {
            Rtl_QuotedStr(C, &Qc);
            Rtl_QuotedStr(A, &Qa);
            Rtl_QuotedStr(B, &Qb);
            const TVarRec Args[] = {StrArg(Qc), StrArg(Qa), StrArg(Qb)};
            FormatText(Dlg->Message, Args, 2);
        },
        [&] {
            Rtl_UStrClr(&Qc);
            Rtl_UStrClr(&Qa);
            Rtl_UStrClr(&Qb);
        });

    Controls_TControl_SetAnchors(Dlg->List, akLeft | akTop | akRight);
    Controls_TControl_SetAnchors(Dlg->Bevel, akLeft | akRight | akBottom);
    Controls_TControl_SetAnchors(Dlg->OkButton, akRight | akBottom);
    Controls_TControl_SetAnchors(Dlg->CancelButton, akRight | akBottom);
    Controls_TControl_SetAnchors(Dlg->Message, akLeft | akTop | akRight | akBottom);
    Controls_TControl_SetWidth(Dlg, Dlg->Width + 200);
}

void SetMargins(void* Control, int M) { Controls_TMargins_SetBounds(Controls_TControl_GetMargins(Control), M, M, M, M); }

// The read-error dialog: sizeable, its message filling the client area above a button panel.
void LayOut(TReadErrorDlgRec* Dlg, const wchar_t* Msg, const wchar_t* Name)
{
    Forms_TCustomForm_SetBorderIcons(Dlg, biSystemMenu);
    Forms_TCustomForm_SetBorderStyle(Dlg, bsSizeable);
    Controls_TControl_SetColor(Dlg, clWindow);

    void* Panel = Extctrls_TPanel_Create(Host.PanelClass, 1, Dlg);
    Controls_TControl_SetParent(Panel, Dlg);
    Extctrls_TCustomPanel_SetBevelInner(Panel, bvNone);
    Extctrls_TCustomPanel_SetBevelOuter(Panel, bvNone);
    Controls_TControl_SetText(Panel, nullptr);
    Controls_TControl_SetHeight(Panel, Ctl(Dlg->Buttons[0])->Height + 4);
    Controls_TControl_SetAlign(Panel, alBottom);
    Controls_TControl_SetColor(Panel, clBtnFace);
    Extctrls_TCustomPanel_SetParentBackground(Panel, false);

    Controls_TControl_SetAlignWithMargins(Dlg->Content, true);
    Controls_TControl_SetAlign(Dlg->Content, alClient);

    // Right-aligned on the panel, 4 pixels apart: third := W - w3 - 8, second := W - w3 - w2 - 12,
    // first := W - w3 - w2 - w1 - 16.
    int Right = Ctl(Panel)->Width - 4;
    for (int I = 2; I >= 0; --I) {
        void* B = Dlg->Buttons[I];
        Controls_TControl_SetParent(B, Panel);
        Right -= Ctl(B)->Width + 4;
        Controls_TControl_SetBounds(B, Right, 2, Ctl(B)->Height, Ctl(B)->Width);
        Controls_TControl_SetAnchors(B, akTop | akRight);
    }

    Controls_TControl_SetAnchors(Dlg->Message, akLeft | akTop);
    SetMargins(Dlg->Message, 8);
    Controls_TControl_SetAlignWithMargins(Dlg->Message, true);
    Controls_TControl_SetAlign(Dlg->Message, alClient);

    if (!IsEmpty(Name)) {
        wchar_t *Caption = nullptr, *Quoted = nullptr, *Sep = nullptr, *Text = nullptr;
        HostTryFinally(
            [&] {
                Controls_TControl_GetText(Dlg, &Caption);
                Rtl_QuotedStr(Name, &Quoted);
                Rtl_UStrFromPWCharLen(&Sep, L": ", 2);
                Rtl_UStrCat3(&Text, Caption, Sep);
                Rtl_UStrCat(&Text, Quoted);
                Controls_TControl_SetText(Dlg, Text);
            },
            [&] {
                Rtl_UStrClr(&Caption);
                Rtl_UStrClr(&Quoted);
                Rtl_UStrClr(&Sep);
                Rtl_UStrClr(&Text);
            });
    }
    const TVarRec Args[] = {StrArg(Msg)};
    FormatText(Dlg->Message, Args, 0);
}

// FormReadError(Msg, Name): the dialog is freed whatever happens while it is laid out or shown.
HOST_REGISTER int FormReadErrorReplacement(const wchar_t* Msg, const wchar_t* Name)
{
    const void* Class = Host.ReadErrorClass;
    auto* Create = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(Class) + 4 * slot::Create);
    auto* Dlg = static_cast<TReadErrorDlgRec*>(HostCall<void*(const void*, uint32_t, void*)>(Create, Class, 1, *Host.ApplicationVar));
    int Result = mrNone;
    HostTryFinally(
        [&] {
            LayOut(Dlg, Msg, Name);
            Result = Forms_TCustomForm_ShowModal(Dlg);
        },
        [&] { Rtl_TObject_Free(Dlg); });
    return Result;
}

} // namespace

namespace SmallDfmLoadErrorDlgsPatch {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Larger DFM load error dialogs")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    Host = T;
    TPatchWrites W;
    W.EntryJump(T.Setup, reinterpret_cast<const void*>(&SetupReplacement));
    W.EntryJump(T.FormReadError, reinterpret_cast<const void*>(&FormReadErrorReplacement));
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace SmallDfmLoadErrorDlgsPatch
