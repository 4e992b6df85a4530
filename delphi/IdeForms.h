// The IDE's forms and the VCL form routines the IDE command and dialog patches use: export names
// (vcl140.bpl, coreide140.bpl, delphicoreide140.bpl), fixed once here for the plug-in and the
// stand-in alike. Layouts (TApplication.MainForm, TControl.Height, TCreateParams.WndParent) are
// in delphi/VclControls.h.
#pragma once

namespace ideforms {
constexpr const wchar_t* kVcl = L"vcl140.bpl";
constexpr const wchar_t* kDelphiCore = L"delphicoreide140.bpl";

// vcl140.bpl
constexpr const char* kWMSettingChange = "@Forms@TCustomForm@WMSettingChange$qqrr16Messages@TMessage";
constexpr const char* kCreateParams = "@Forms@TCustomForm@CreateParams$qqrr22Controls@TCreateParams";
constexpr const char* kGetMainFormHandle = "@Forms@TApplication@GetMainFormHandle$qqrv";

// delphicoreide140.bpl: the module handler's view switch, and the compile progress window's class
// (unit Comprgrs).
constexpr const char* kSwapSourceFormView = "@Pasmgr@TPascalCodeMgrModHandler@SwapSourceFormView$qqrv";
constexpr const char* kProgressFormClass = "@Comprgrs@TProgressForm@";
// The progress window is owned by the main form only when that is taller than this (pixels).
constexpr int kMinMainFormHeight = 120;
} // namespace ideforms
