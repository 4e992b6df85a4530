// delphicoreide140.bpl's form load error dialogs as the host has them before patching: small
// fixed dialogs. TRecoverFormInheritence.Setup fills the recover-inheritance dialog in its fixed
// layout; FormReadError shows the read-error dialog with the message and forgets the form's name.
// Both dialogs are TForms of vcl140 with their controls in the fields of delphi/FormErrorDialogs.h
// and the host's instance sizes; workloads show them modally for tests (answered through vcl140's
// StandInOnShowModal) and count the dialogs alive.
#include "delphi/ClassTable.h"
#include "delphi/FormErrorDialogs.h"
#include "delphi/RtlImports.h"
#include "standin/kit/ClassBlock.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

using namespace vcl;

STANDIN_COUNTER(ErrorDialogsAlive)

namespace {

using TClassBlock = TStaticClassBlock<1024>;
TDerivedClass *RecoverClass = nullptr, *ReadErrorClass = nullptr;
void* InheritedDestroy = nullptr;
const void *ButtonClass, *ListBoxClass, *StaticTextClass, *PanelClass;
void** ApplicationVar = nullptr;

const wchar_t kRecoverText[] = L"The form %s inherits from %s, which cannot be found. Its inheritance can be replaced by %s.";
const wchar_t kReadErrorText[] = L"Error reading form: %s. Ignore the error and continue?";

wchar_t* HostStr(const wchar_t* S)
{
    wchar_t* R = nullptr;
    Rtl_UStrFromPWCharLen(&R, S, int(wcslen(S)));
    return R;
}

void SetText(void* Control, const wchar_t* S)
{
    wchar_t* T = HostStr(S);
    Controls_TControl_SetText(Control, T);
    Rtl_UStrClr(&T);
}

using TCreate = HOST_REGISTER void* (*)(const void*, uint32_t, void*);
const TCreate kButton = &Stdctrls_TButton_Create, kListBox = &Stdctrls_TCustomListBox_Create,
              kStaticText = &Stdctrls_TStaticText_Create, kPanel = &Extctrls_TPanel_Create;

const void* ClassFor(TCreate Create)
{
    return Create == kButton ? ButtonClass : Create == kListBox ? ListBoxClass : Create == kPanel ? PanelClass : StaticTextClass;
}

void* Add(TCreate Create, void* Dialog, int L, int T, int W, int H, const wchar_t* Text = nullptr)
{
    void* C = Create(ClassFor(Create), 1, Dialog);
    Controls_TControl_SetParent(C, Dialog);
    Controls_TControl_SetBounds(C, L, T, H, W);
    if (Text) SetText(C, Text);
    return C;
}

void* Button(void* Dialog, int L, int T, const wchar_t* Text, int Result)
{
    void* B = Add(kButton, Dialog, L, T, 75, 25, Text);
    Stdctrls_TButton_SetModalResult(B, Result);
    return B;
}

HOST_REGISTER void* RecoverCreate(const void* Class, uint32_t Alloc, void* Owner)
{
    auto* D = static_cast<TRecoverFormInheritenceRec*>(Forms_TCustomForm_Create(Class, Alloc, Owner));
    D->BorderStyle = bsDialog;
    D->BorderIcons = biSystemMenu;
    SetText(D, L"Recover Form Inheritance");
    Forms_TCustomForm_SetClientWidth(D, 360);
    Forms_TCustomForm_SetClientHeight(D, 240);
    D->Message = Add(kStaticText, D, 8, 8, 344, 40, kRecoverText);
    D->List = Add(kListBox, D, 8, 52, 344, 60);
    D->ListButton = Button(D, 8, 118, L"&Details", 0);
    D->Choice = Add(kListBox, D, 90, 118, 262, 72);
    Stdctrls_TCustomListBox_SetCommaText(D->Choice, HostStr(L"Replace,Keep,Remove")); // a constant: never freed
    D->Optional = Button(D, 8, 207, L"&Keep", 6 /* mrYes */);
    D->Bevel = Add(kPanel, D, 8, 198, 344, 2);
    D->CancelButton = Button(D, 196, 207, L"Cancel", mrCancel);
    D->OkButton = Button(D, 277, 207, L"OK", mrOk);
    StandInCount(ErrorDialogsAlive);
    return D;
}

HOST_REGISTER void* ReadErrorCreate(const void* Class, uint32_t Alloc, void* Owner)
{
    auto* D = static_cast<TReadErrorDlgRec*>(Forms_TCustomForm_Create(Class, Alloc, Owner));
    D->BorderStyle = bsDialog;
    D->BorderIcons = biSystemMenu;
    SetText(D, L"Error Reading Form");
    Forms_TCustomForm_SetClientWidth(D, 330);
    Forms_TCustomForm_SetClientHeight(D, 110);
    D->Content = Add(kPanel, D, 0, 0, 330, 72);
    D->Message = Add(kStaticText, D->Content, 8, 8, 314, 56, kReadErrorText);
    Controls_TControl_SetParent(D->Message, D->Content);
    D->Buttons[0] = Button(D, 8, 78, L"&Ignore", 5 /* mrIgnore */);
    D->Buttons[1] = Button(D, 89, 78, L"Ignore &All", 8 /* mrAll */);
    D->Buttons[2] = Button(D, 170, 78, L"Cancel", mrCancel);
    StandInCount(ErrorDialogsAlive);
    return D;
}

HOST_REGISTER void DialogDestroy(void* Self, uint32_t Outermost)
{
    InterlockedDecrement(&StandInCounter_ErrorDialogsAlive);
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

// Format(Template, Args) into Control's text.
void FormatText(void* Control, const TVarRec* Args, int High)
{
    wchar_t *Template = nullptr, *Text = nullptr;
    Controls_TControl_GetText(Control, &Template);
    Rtl_Format(Template, Args, High, &Text);
    Controls_TControl_SetText(Control, Text);
    Rtl_UStrClr(&Template);
    Rtl_UStrClr(&Text);
}

TVarRec StrArg(const wchar_t* S)
{
    TVarRec V{};
    V.VUnicodeString = S;
    V.VType = vtUnicodeString;
    return V;
}

} // namespace

extern "C" {
TClassBlock DelphiBlock_TRecoverFormInheritence = {{}, int32_t(sizeof(TRecoverFormInheritenceRec)), {}};
TClassBlock DelphiBlock_TReadErrorDlg = {{}, int32_t(sizeof(TReadErrorDlgRec)), {}};

// Setup(A, B, C, D, E) on the recover-inheritance dialog, in its fixed layout: the message names
// C, A and B; the list holds D's names (disabled); the list button works only with names; the
// choice starts at its second entry; the optional answer is offered only when E is false.
__attribute__((regparm(3), stdcall, noinline)) void Firecov_TRecoverFormInheritence_Setup(
    void* Dialog, const wchar_t* A, const wchar_t* B, uint32_t E, const wchar_t* D, const wchar_t* C)
{
    auto* Dlg = static_cast<TRecoverFormInheritenceRec*>(Dialog);
    wchar_t *Qa = nullptr, *Qb = nullptr, *Qc = nullptr;
    Rtl_QuotedStr(C, &Qc);
    Rtl_QuotedStr(A, &Qa);
    Rtl_QuotedStr(B, &Qb);
    const TVarRec Args[] = {StrArg(Qc), StrArg(Qa), StrArg(Qb)};
    FormatText(Dlg->Message, Args, 2);
    Rtl_UStrClr(&Qa);
    Rtl_UStrClr(&Qb);
    Rtl_UStrClr(&Qc);
    Stdctrls_TCustomListBox_SetCommaText(Dlg->List, D);
    Controls_TControl_SetEnabled(Dlg->List, false);
    Controls_TControl_SetEnabled(Dlg->ListButton, D != nullptr);
    if (D) Stdctrls_TCustomListBox_SetItemIndex(Dlg->List, 0);
    Stdctrls_TCustomListBox_SetItemIndex(Dlg->Choice, 1);
    Controls_TControl_SetVisible(Dlg->Optional, (E & 0xFF) == 0);
}

// FormReadError(Msg, Name): the read-error dialog with Msg in its message; the modal result.
// (A raise while the dialog is shown leaks it, as the host's does.)
HOST_REGISTER __attribute__((noinline)) int Formread_FormReadError(const wchar_t* Msg, const wchar_t*)
{
    auto* Dlg = static_cast<TReadErrorDlgRec*>(ReadErrorCreate(ReadErrorClass->Ref(), 1, *ApplicationVar));
    const TVarRec Args[] = {StrArg(Msg)};
    FormatText(Dlg->Message, Args, 0);
    int Result = Forms_TCustomForm_ShowModal(Dlg);
    Rtl_TObject_Free(Dlg);
    return Result;
}

// Workloads: the recover-inheritance dialog set up and shown as the host does (through the
// exported Setup, which a patch may have redirected); a read error reported. Both answer the
// modal result.
__declspec(dllexport) int StandInRecoverInheritance(const wchar_t* A, const wchar_t* B, const wchar_t* C, const wchar_t* D, bool E)
{
    void* Dlg = RecoverCreate(RecoverClass->Ref(), 1, *ApplicationVar);
    wchar_t *Ha = HostStr(A), *Hb = HostStr(B), *Hc = HostStr(C), *Hd = *D ? HostStr(D) : nullptr;
    auto Setup = reinterpret_cast<__attribute__((regparm(3), stdcall)) void (*)(void*, const wchar_t*, const wchar_t*,
                                                                                 uint32_t, const wchar_t*, const wchar_t*)>(
        GetProcAddress(GetModuleHandleW(formdlgs::kDelphiCore), formdlgs::kRecoverSetup));
    Setup(Dlg, Ha, Hb, E, Hd, Hc);
    Rtl_UStrClr(&Ha), Rtl_UStrClr(&Hb), Rtl_UStrClr(&Hc), Rtl_UStrClr(&Hd);
    int Result = Forms_TCustomForm_ShowModal(Dlg);
    Rtl_TObject_Free(Dlg);
    return Result;
}
__declspec(dllexport) int StandInReadError(const wchar_t* Msg, const wchar_t* Name)
{
    wchar_t *Hm = HostStr(Msg), *Hn = *Name ? HostStr(Name) : nullptr;
    auto Report = reinterpret_cast<HOST_REGISTER int (*)(const wchar_t*, const wchar_t*)>(
        GetProcAddress(GetModuleHandleW(formdlgs::kDelphiCore), formdlgs::kFormReadError));
    int Result = Report(Hm, Hn);
    Rtl_UStrClr(&Hm), Rtl_UStrClr(&Hn);
    return Result;
}
}
asm(".globl _DelphiVmt_TRecoverFormInheritence\n.set _DelphiVmt_TRecoverFormInheritence, _DelphiBlock_TRecoverFormInheritence+88\n");
asm(".globl _DelphiVmt_TReadErrorDlg\n.set _DelphiVmt_TReadErrorDlg, _DelphiBlock_TReadErrorDlg+88\n");

// Called from the module's DllMain at process attach, once vcl140 is initialized.
void BuildErrorDialogClasses()
{
    HMODULE Vcl = GetModuleHandleW(formdlgs::kVcl);
    auto Ref = [&](const char* N) { return reinterpret_cast<const void*>(GetProcAddress(Vcl, N)); };
    const void* Form = Ref("@Forms@TForm@");
    ButtonClass = Ref("@Stdctrls@TButton@");
    ListBoxClass = Ref("@Stdctrls@TListBox@");
    StaticTextClass = Ref("@Stdctrls@TStaticText@");
    PanelClass = Ref("@Extctrls@TPanel@");
    ApplicationVar = reinterpret_cast<void**>(GetProcAddress(Vcl, "@Forms@Application"));
    if (!Form || !ButtonClass || !ListBoxClass || !StaticTextClass || !PanelClass || !ApplicationVar) return;
    if (TDerivedClass::BlockSize(Form, 0) > sizeof(TClassBlock)) return;
    const size_t FormSize = size_t(ClassView(Form).InstanceSize());
    RecoverClass = new TDerivedClass(&DelphiBlock_TRecoverFormInheritence, sizeof(TClassBlock), Form,
                                     "TRecoverFormInheritence", sizeof(TRecoverFormInheritenceRec) - FormSize, 0);
    ReadErrorClass = new TDerivedClass(&DelphiBlock_TReadErrorDlg, sizeof(TClassBlock), Form, "TReadErrorDlg",
                                       sizeof(TReadErrorDlgRec) - FormSize, 0);
    RecoverClass->OverrideVirtual(6, reinterpret_cast<void*>(&RecoverCreate));
    ReadErrorClass->OverrideVirtual(6, reinterpret_cast<void*>(&ReadErrorCreate));
    InheritedDestroy = RecoverClass->OverrideRoot(vmt::Destroy, reinterpret_cast<void*>(&DialogDestroy));
    ReadErrorClass->OverrideRoot(vmt::Destroy, reinterpret_cast<void*>(&DialogDestroy));
}
