// The folder dialogs of vcl140.bpl (Dialogs: TFileOpenDialog over the system's item dialog) and
// vclx140.bpl (FileCtrl.SelectDirectory over the old folder browser, StdActns.TBrowseForFolder), as
// the plug-in and both stand-ins use them. The host leaves these open; chosen once here:
//   - TFileOpenDialog is made and freed through its exported constructor and destructor (EAX class,
//     DL allocate, ECX owner / EAX Self, DL outermost); Execute(ParentWnd) shows it modally;
//     Options, Title, DefaultFolder and FileName are fields (UnicodeStrings owned by the dialog).
//   - TBrowseForFolder is a TCustomAction; its folder, root, caption, browse options, the
//     before-execute/accept/cancel events of TCommonDialogAction, the two events it adds
//     (OnInitialize, OnSelectionChange) and the execute result are fields; the accept and cancel
//     steps run the OnAccept and OnCancel events (Sender = the action).
#pragma once

#include "delphi/HostCall.h"
#include "delphi/VclControls.h"

#include <cstddef>
#include <cstdint>

namespace vcldialogs {

constexpr const wchar_t* kVcl = L"vcl140.bpl";
constexpr const wchar_t* kVclx = L"vclx140.bpl";

constexpr const char* kFileOpenDialogClass = "@Dialogs@TFileOpenDialog@";
constexpr const char* kFileDialogCreate = "@Dialogs@TCustomFileDialog@$bctr$qqrp18Classes@TComponent";
constexpr const char* kFileDialogDestroy = "@Dialogs@TCustomFileDialog@$bdtr$qqrv";
constexpr const char* kFileDialogExecute = "@Dialogs@TCustomFileDialog@Execute$qqrp6HWND__";

// SelectDirectory(const Caption: string; const Root: WideString; var Directory: string;
//   Options: TSelectDirExtOpts; Parent: TWinControl): Boolean. EAX Caption, EDX Root (a BSTR),
//   ECX @Directory, Options at [esp+8], Parent at [esp+4] (ret 8).
constexpr const char* kSelectDirectory =
    "@Filectrl@SelectDirectory$qqrx20System@UnicodeStringx17System@WideStringr20System@UnicodeString"
    "50System@%Set$t24Filectrl@TSelectDirExtOpt$iuc$0$iuc$5%p17Controls@TWinControl";
constexpr const char* kBrowseForFolderClass = "@Stdactns@TBrowseForFolder@";
constexpr const char* kBrowseForFolderExecuteTarget = "@Stdactns@TBrowseForFolder@ExecuteTarget$qqrp14System@TObject";

// TSelectDirExtOpt members (bits of the one-byte set).
enum : uint8_t { sdNewFolder = 1 << 0, sdShowEdit = 1 << 1, sdShowShares = 1 << 2, sdNewUI = 1 << 3,
                 sdShowFiles = 1 << 4, sdValidateDir = 1 << 5 };

// TBrowseForFolder's browse options (a 16-bit set): the members the replacement reads.
enum : uint16_t { bifReturnOnlyFSDirs = 1 << 0, bifDontGoBelowDomain = 1 << 1, bifStatusText = 1 << 2,
                  bifNewDialogStyle = 1 << 6, bifShareable = 1 << 11, bifValidate = 1 << 15 };

// TFileDialogOption members (bits of the 32-bit set).
enum : uint32_t { fdoPickFolders = 1u << 3, fdoPathMustExist = 1u << 8, fdoShareAware = 1u << 11,
                  fdoNoTestFileCreate = 1u << 13 };

#pragma pack(push, 4)
struct TFileOpenDialogRec : vcl::TComponentRec {
    uint32_t Options;      // 0x20 TFileDialogOptions
    wchar_t* Title;        // 0x24
    wchar_t* DefaultFolder; // 0x28
    wchar_t* FileName;     // 0x2C the chosen item after Execute
    uint32_t Reserved[4];
};
static_assert(sizeof(TFileOpenDialogRec) == 0x40);

struct TBrowseForFolderRec : vcl::TCustomActionRec {
    bool ExecuteResult;    // 0x50 TCommonDialogAction
    uint8_t Reserved0[3];
    TMethod BeforeExecute; // 0x54 TNotifyEvent
    TMethod OnAccept;      // 0x5C
    TMethod OnCancel;      // 0x64
    wchar_t* Folder;       // 0x6C
    wchar_t* RootDir;      // 0x70
    wchar_t* DialogCaption; // 0x74
    uint16_t BrowseOptions; // 0x78
    uint8_t Reserved1[2];
    TMethod OnInitialize;  // 0x7C the two events the class adds
    TMethod OnSelectionChange; // 0x84
    uint32_t Reserved[2];
};
static_assert(offsetof(TBrowseForFolderRec, Folder) == 0x6C && sizeof(TBrowseForFolderRec) == 0x94);
#pragma pack(pop)

} // namespace vcldialogs
