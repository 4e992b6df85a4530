// designide140's VCL form designer as the host has it before patching. A designer object is a
// TDesignSurface descendant (TFormDesigner) holding the designer interface at byte 64; its message
// filter takes the designed form's mouse and key messages: a mouse-down starts a drag and shows the
// guidelines (real line windows on the form), a mouse-up ends it and hides them. Nothing else hides
// them: the focus leaving the form or Alt pressed during a drag leave them on the screen.
// TOtherDesigner has the same interface and filter on another surface class (TOtherSurface, of
// another size), as a designer of another framework would.
#include "standin/designide140/DesignIde.h"

#include "delphi/ClassTable.h"
#include "delphi/DesignerHook.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/VclForms.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>

using designer::TDesignSurfaceRec;
using vclforms::TMessage;

STANDIN_COUNTER(GuidelineHides)

extern "C" const void* const DesignerHookTable[];
extern "C" HOST_REGISTER bool Designer_IsDesignMsg(void* Self, void* Sender, TMessage* Message);

namespace {

// A designer: the surface's fields, then the interface (its method table pointer) and a count.
struct TDesignerRec : TDesignSurfaceRec {
    const void* const* Hook; // 64: IDesignerHook
    LONG Refs;               // 68
};
static_assert(offsetof(TDesignerRec, Hook) == 64);

// The guideline object: two vertical line windows on the form.
struct TGuidelinesRec {
    const void* ClassRef;
    HWND Lines[2];
};

TDerivedClass *Surface, *FormDesigner, *OtherSurface, *OtherDesigner, *Guidelines;

// The guidelines' virtual method at 0x18: (Self, 0, 4, True, 0) hides every line.
void HideLines(void* Self, int Kind, int Mode, bool Redraw, int Extra)
{
    auto* G = static_cast<TGuidelinesRec*>(Self);
    if (Kind != 0 || Mode != 4 || !Redraw || Extra != 0) return;
    StandInCount(GuidelineHides);
    for (HWND L : G->Lines) ShowWindow(L, SW_HIDE);
}

HOST_REGISTER void GuidelinesNop(void*) {}

void HideGuidelines(TDesignerRec* D)
{
    if (D->Guidelines)
        HostCall<void(void*, int, int, bool, int)>(ClassView::Of(D->Guidelines).Header(designer::kHideGuidelines),
                                                   D->Guidelines, 0, 4, true, 0);
}

void BuildClasses()
{
    const void* Object = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@TObject@"));
    if (!Object) return;
    designide::BuildRootClasses(Object);
    designide::BuildItemTables();
    Surface = new TDerivedClass(Object, designer::kSurfaceClassName, sizeof(TDesignSurfaceRec) - 4);
    FormDesigner = new TDerivedClass(Surface->Ref(), "TFormDesigner", sizeof(TDesignerRec) - sizeof(TDesignSurfaceRec));
    OtherSurface = new TDerivedClass(Object, "TOtherSurface", sizeof(TDesignSurfaceRec));
    OtherDesigner = new TDerivedClass(OtherSurface->Ref(), "TOtherDesigner", sizeof(TDesignerRec) - sizeof(TDesignSurfaceRec));
    Guidelines = new TDerivedClass(Object, "TGuidelines", sizeof(TGuidelinesRec) - 4, 7);
    for (int I = 0; I < 6; ++I) Guidelines->OverrideVirtual(I, reinterpret_cast<void*>(&GuidelinesNop));
    Guidelines->OverrideVirtual(designer::kHideGuidelines / 4, RegisterEntry<&HideLines>());
}

TDesignerRec* Designer(void* Self) { return static_cast<TDesignerRec*>(Self); }

} // namespace

extern "C" {

HRESULT __stdcall Designer_QueryInterface(void*, const GUID*, void** Obj)
{
    *Obj = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall Designer_AddRef(void* Self) { return ULONG(InterlockedIncrement(&Designer(Self)->Refs)); }
ULONG __stdcall Designer_Release(void* Self)
{
    auto* D = Designer(Self);
    LONG N = InterlockedDecrement(&D->Refs);
    if (N == 0) {
        if (auto* G = static_cast<TGuidelinesRec*>(D->Guidelines)) {
            for (HWND L : G->Lines) DestroyWindow(L);
            Rtl_TObject_Free(G);
        }
        Rtl_TObject_Free(D);
    }
    return ULONG(N);
}
HOST_REGISTER int Designer_Other(void*) { return 0; }

HOST_REGISTER bool DesignerIsDesignMsgBody(void* Self, void*, TMessage* M)
{
    auto* D = Designer(Self);
    auto* G = static_cast<TGuidelinesRec*>(D->Guidelines);
    switch (M->Msg) {
    case WM_LBUTTONDOWN:
        D->DragState = 1;
        if (G)
            for (HWND L : G->Lines) ShowWindow(L, SW_SHOWNA);
        return true;
    case WM_MOUSEMOVE:
        return D->DragState != 0;
    case WM_LBUTTONUP:
        if (!D->DragState) return false;
        D->DragState = 0;
        HideGuidelines(D);
        return true;
    default:
        // The designed form's keys are the designer's.
        return M->Msg >= WM_KEYFIRST && M->Msg <= WM_KEYLAST;
    }
}

// A designer for the form window Form (TFormDesigner, or TOtherDesigner when Other), with its
// guidelines as hidden line windows on that window; returns its interface with one reference.
__declspec(dllexport) void* StandInNewDesigner(HWND Form, bool Other)
{
    if (!Surface) return nullptr;
    auto* D = static_cast<TDesignerRec*>(Rtl_TObject_Create((Other ? OtherDesigner : FormDesigner)->Ref(), 1));
    D->Hook = DesignerHookTable;
    D->Refs = 1;
    auto* G = static_cast<TGuidelinesRec*>(Rtl_TObject_Create(Guidelines->Ref(), 1));
    for (int I = 0; I < 2; ++I)
        G->Lines[I] = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | SS_BLACKRECT, 40 + 60 * I, 0, 1, 200, Form,
                                      nullptr, nullptr, nullptr);
    D->Guidelines = G;
    return &D->Hook;
}
// The designer behind an interface StandInNewDesigner made, and its guideline windows.
__declspec(dllexport) void* StandInDesignerObject(void* Hook) { return static_cast<uint8_t*>(Hook) - 64; }
__declspec(dllexport) HWND StandInGuideline(void* Hook, int Index)
{
    auto* G = static_cast<TGuidelinesRec*>(Designer(StandInDesignerObject(Hook))->Guidelines);
    return G && Index >= 0 && Index < 2 ? G->Lines[Index] : nullptr;
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) BuildClasses();
    return TRUE;
}
