// coreide140.bpl: TCustomEditControl.PointFromEdPos and HideBlock as the IDE has them before
// patching. PointFromEdPos reads the control's edit view (the field HideBlock tests for nil) without
// a check, so on a control being torn down it faults.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/coreide140/EditorKernel.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

STANDIN_COUNTER(PointFromEdPosCalls)

namespace {

constexpr size_t kEditViewOffset = 0x1F4; // the field HideBlock loads and tests
constexpr size_t kControlSize = 0x200;

struct TEdView {
    int32_t TopLine, LeftCol;
    int32_t CharWidth, LineHeight;
    int32_t GutterWidth;
    int32_t BlockVisible;
};

TEdView*& EditView(void* Control) { return *reinterpret_cast<TEdView**>(static_cast<uint8_t*>(Control) + kEditViewOffset); }

// Memory that faults on every access, standing for a freed view.
void* FreedMemory()
{
    static void* Page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    return Page;
}

} // namespace

struct TPoint32 {
    int32_t X, Y;
};

extern "C" {

// EAX = Self, EDX = @EdPos, ECX = Flag1 (add the gutter); stack: @Result, Flag2 (lines count from 0).
void __attribute__((regparm(3), stdcall)) EdPointFromEdPosImpl(void* Self, const TEdPos* Pos, uint32_t Flag1,
                                                               TPoint32* Result, uint32_t Flag2)
    asm("_EdPointFromEdPosImpl");
void __attribute__((regparm(3), stdcall)) EdPointFromEdPosImpl(void* Self, const TEdPos* Pos, uint32_t Flag1,
                                                               TPoint32* Result, uint32_t Flag2)
{
    StandInCount(PointFromEdPosCalls);
    const TEdView* View = EditView(Self);
    if (Pos->Line < 1 || Pos->Col < 1) {
        wchar_t* Msg = nullptr;
        const wchar_t Text[] = L"Invalid edit position";
        Rtl_UStrFromPWCharLen(&Msg, Text, static_cast<int>(wcslen(Text)));
        void* E = Rtl_Exception_Create(RtlClass::EListError(), 1, Msg);
        Rtl_UStrClr(&Msg);
        Rtl_RaiseExcept(E);
    }
    const int32_t Line = Pos->Line - (Flag2 ? 0 : 1);
    Result->X = (Pos->Col - 1 - View->LeftCol) * View->CharWidth + (Flag1 & 0xFF ? View->GutterWidth : 0);
    Result->Y = (Line - View->TopLine) * View->LineHeight;
}

HOST_REGISTER void EdViewHideBlock(TEdView* View) { View->BlockVisible = 0; }

} // extern "C"

// An edit control with a live edit view scrolled to (TopLine, LeftCol).
extern "C" __declspec(dllexport) void* StandInCreateEditControl(int TopLine, int LeftCol)
{
    void* Control = std::calloc(1, kControlSize);
    EditView(Control) = new TEdView{TopLine, LeftCol, 8, 16, 30, 1};
    return Control;
}

// The control's teardown as another plug-in may catch it: Stage 1 frees the view but leaves the
// field pointing at it, Stage 2 clears the field.
extern "C" __declspec(dllexport) void StandInTearDownEditControl(void* Control, int Stage)
{
    TEdView*& View = EditView(Control);
    if (View && View != FreedMemory()) delete View;
    View = Stage == 1 ? static_cast<TEdView*>(FreedMemory()) : nullptr;
}

extern "C" __declspec(dllexport) void StandInFreeEditControl(void* Control)
{
    StandInTearDownEditControl(Control, 2);
    std::free(Control);
}
