// vcl140.bpl's Forms and Controls as the plug-in reads them, fixed once here for the plug-in and the
// vcl140 stand-in alike (the host leaves these to its own layout):
//   Application ("@Forms@Application", data: the variable holding the TApplication), its Handle
//   field at kApplicationHandleOffset; Screen ("@Forms@Screen", data), its ActiveForm field at
//   kScreenActiveFormOffset; the main-window hook methods and TWinControl's handle queries are
//   exports (vcl140.imports.def).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vclforms {
constexpr size_t kApplicationHandleOffset = 0x30; // TApplication.FHandle: HWND
constexpr size_t kScreenActiveFormOffset = 0x54;  // TScreen.FActiveForm: TForm
constexpr const char* kApplicationVar = "@Forms@Application";
constexpr const char* kScreenVar = "@Forms@Screen";

// TMessage
struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};
static_assert(sizeof(TMessage) == 16);
} // namespace vclforms
