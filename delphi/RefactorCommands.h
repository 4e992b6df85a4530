// The refactoring commands and the VCL routines around them as the plug-in and the stand-in both
// see them: export names (refactoride140.bpl, vcl140.bpl). The refactoring update routine U is
// register convention (EAX the action, EDX the menu item's field at byte 4, CL the flag);
// TMenu.IsShortCut and ShortCutFromMessage get the key message by reference. The action's
// shortcut is TCustomActionRec::ShortCut (delphi/VclControls.h); the kibitzing monitor is in
// delphi/ViewCommandHost.h.
#pragma once

namespace refactorhost {
constexpr const wchar_t* kRefactorIde = L"refactoride140.bpl";
constexpr const char* kMenuItemUpdate = "@Refactorcmds@TDelphiRefactorMenuItem@Update$qqrp14System@TObject";
constexpr const char* kImportNamespaceExecute =
    "@Refactorcmds@TRefactorCommands@actnImportNamespaceExecute$qqrp14System@TObject";

constexpr const char* kActionExecute = "@Actnlist@TCustomAction@Execute$qqrv";
constexpr const char* kMenuIsShortCut = "@Menus@TMenu@IsShortCut$qqrr17Messages@TWMKey";
constexpr const char* kShortCutFromMessage = "@Menus@ShortCutFromMessage$qqrr17Messages@TWMKey";
} // namespace refactorhost
