// HelpInsight in the IDE as the plug-in and the stand-in both see it: export names, the hint
// record, the edit control's fields, the module interfaces.
//
// Choices fixed here (the host leaves them open):
//   - ShowHelpInsightTip(View, Line, Col, var Hint): Boolean: EAX, EDX, ECX, @Hint on the stack (ret 4).
//   - TEditEventHandler.FormHintShow(Self, Sender, var Hint, var CanShow): EAX, EDX, ECX, @CanShow
//     on the stack (ret 4); the handler's edit view at +4.
//   - TCustomEditControl.GetAttributeAtPos(const EdPos; var Element, LineFlag: Integer; B1, B2):
//     EAX Self, EDX @EdPos, ECX @Element, then @LineFlag, B1, B2 pushed (ret 12).
//   - An edit control's view at 0x1F4; the view's control back at 0x30 (the byte CheckHelpInsight reads).
//   - Module services slot 6: GetCurrentModule(Self, var Result: IOTAModule) (EAX, EDX). The
//     HelpInsight module interface's slot 9: safecall (Self, out Value: Boolean): HRESULT. The
//     module's slot 18: GetCurrentEditor(Self, var Result) (EAX, EDX).
#pragma once

#include "delphi/ClassTable.h" // TGUID

#include <cstddef>
#include <cstdint>

namespace helpinsighthost {

constexpr const wchar_t* kCoreIde = L"coreide140.bpl";
constexpr const wchar_t* kDelphiCoreIde = L"delphicoreide140.bpl";

constexpr const char* kShowHelpInsightTip =
    "@Helpinsight@ShowHelpInsightTip$qqrpx22Editorbuffer@TEditViewiir18Controls@THintInfo";
constexpr const char* kFormHintShow =
    "@Editorcontrol@TEditEventHandler@FormHintShow$qqrp14System@TObjectr18Controls@THintInforo";
constexpr const char* kCheckHelpInsight = "@Editorcontrol@TCustomEditControl@CheckHelpInsight$qqrv";
constexpr const char* kGetAttributeAtPos = "@Editorcontrol@TCustomEditControl@GetAttributeAtPos$qqrrx9Ek@TEdPosrit2oo";
constexpr const char* kGetBackgroundCompileActive = "@Cominout@GetBackgroundCompileActive$qqrv";
constexpr const char* kMainThreadRequest = "MainThreadRequest";

// {55A5E848-27FB-4880-8E7C-7F05A9802482}
constexpr TGUID IID_IOTAModuleServices = {0x55A5E848, 0x27FB, 0x4880, {0x8E, 0x7C, 0x7F, 0x05, 0xA9, 0x80, 0x24, 0x82}};
// {D05FBF46-8468-4934-BF70-7EAE1AB8FEAB}
constexpr TGUID IID_HelpInsightModule = {0xD05FBF46, 0x8468, 0x4934, {0xBF, 0x70, 0x7E, 0xAE, 0x1A, 0xB8, 0xFE, 0xAB}};
constexpr int kCurrentModuleSlot = 6;
constexpr int kHelpInsightEnabledSlot = 9;
constexpr int kCurrentEditorSlot = 18;

constexpr size_t kControlViewOffset = 0x1F4;
constexpr size_t kViewControlOffset = 0x30;
constexpr size_t kEditControlSize = 0x200;
constexpr int kIdentifierElement = 3;

// Controls.THintInfo, the fields the patches touch.
struct THintInfo {
    uint8_t Reserved1[0x28];
    int32_t CursorX, CursorY; // 0x28, 0x2C
    int32_t ReshowTimeout;    // 0x30
    int32_t HideTimeout;      // 0x34
    wchar_t* HintStr;         // 0x38 (UnicodeString)
    uint8_t Reserved2[0x0C];
};
static_assert(offsetof(THintInfo, CursorX) == 0x28 && offsetof(THintInfo, ReshowTimeout) == 0x30 &&
              offsetof(THintInfo, HintStr) == 0x38);

} // namespace helpinsighthost
