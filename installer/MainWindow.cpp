/*
 * Runs the installer's window on a state owned by the caller. RunMainWindow stores the state and
 * fonts in the global Form, creates the window, then its controls, and pumps messages until the
 * window is destroyed. Check marks in the key list are changed directly in the state, while the
 * two option boxes are copied into it only when an operation starts. FormProc passes button clicks
 * to RunOperation, which calls Install or Uninstall and then brings the buttons up to date with
 * the registry.
 */
#include "installer/MainWindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cstring>

#include "installer/MessageBoxes.h"
#include "installer/Registration.h"
#include "installer/TextUtils.h"

namespace {

// The size the control positions were laid out for; LayOut derives its margins from it.
constexpr int ClientWidth = 418, ClientHeight = 234;
// Unlike the client size, these limits count the whole window with its frame and caption.
constexpr int MinWidth = 418, MinHeight = 220;
constexpr int ItemHeight = 18;

// State is borrowed from RunMainWindow's caller. The fonts are owned and deleted there after the
// loop; the child windows go with their parent.
struct TFormMain {
  TInstallerState* State = nullptr;
  HWND Handle = nullptr;
  HWND ChkInstallDudiroziVizudUrov = nullptr, ChkDisablePackageCache = nullptr, LblRegKeys = nullptr;
  HWND ClbRegKeys = nullptr, BtnInstall = nullptr, BtnUninstall = nullptr, BtnQuit = nullptr;
  HFONT Font = nullptr, BoldFont = nullptr;
  // The list box's own procedure, which ListBoxProc calls for whatever it does not handle itself.
  WNDPROC ListProc = nullptr;
};

// Both window procedures reach their data through this one instance, so two such windows cannot be
// open at once.
TFormMain Form;

// The mark's width plus a pixel on either side. Drawing and hit testing share it, so the clickable
// area matches the box on screen.
int CheckBoxWidth() { return GetSystemMetrics(SM_CXMENUCHECK) + 2; }

// Form.Handle and Form.Font must be set before the first call. For a child window the menu
// argument carries the control id that WM_COMMAND later reports.
HWND MakeControl(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id) {
  HWND wnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, Form.Handle,
                             (HMENU)(INT_PTR)id, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(wnd, WM_SETFONT, (WPARAM)Form.Font, FALSE);
  return wnd;
}

void UpdateButtons() {
  bool anyChecked = false;
  for (auto& item : Form.State->RegKeys) anyChecked |= item.Checked;
  EnableWindow(Form.BtnInstall, anyChecked);
  // The registry is asked again each time. As in Uninstall, the keys count whether checked or not.
  EnableWindow(Form.BtnUninstall, IsRegistered(*Form.State));
}

// The options as the user set them, before an operation reads them.
void ReadOptions() {
  Form.State->InstallDudiroziVizudUrov = Button_GetCheck(Form.ChkInstallDudiroziVizudUrov) == BST_CHECKED;
  Form.State->DisablePackageCache = Button_GetCheck(Form.ChkDisablePackageCache) == BST_CHECKED;
}

void ToggleItem(int index) {
  auto& keys = Form.State->RegKeys;
  // A list box without a current item reports -1, which ends here. Other indexes fit RegKeys
  // directly, because the list is unsorted and filled in the same order.
  if (index < 0 || index >= (int)keys.size()) return;
  keys[index].Checked = !keys[index].Checked;
  RECT r;
  if (ListBox_GetItemRect(Form.ClbRegKeys, index, &r) != LB_ERR) InvalidateRect(Form.ClbRegKeys, &r, FALSE);
  UpdateButtons();  // clbRegKeysClickCheck
}

// The list box toggles an item's check mark on a click in its box or on the space key.
LRESULT CALLBACK ListBoxProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_LBUTTONDOWN) {
    int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    // The answer holds the item index in its low word and, in its high word, whether the point
    // lies outside the client area.
    LRESULT hit = SendMessageW(wnd, LB_ITEMFROMPOINT, 0, MAKELPARAM(x, y));
    if (HIWORD(hit) == 0 && x < CheckBoxWidth()) {
      // The list box handles the click first, so selection and focus have moved before the mark
      // changes. A click on the text only selects.
      LRESULT rc = CallWindowProcW(Form.ListProc, wnd, msg, wp, lp);
      ToggleItem(LOWORD(hit));
      return rc;
    }
  } else if (msg == WM_KEYDOWN && wp == VK_SPACE) {
    ToggleItem(ListBox_GetCurSel(wnd));
    return 0;
  } else if (msg == WM_CHAR && wp == L' ') {
    // The space key also arrives as a character, which the list box would use to search for an
    // item.
    return 0;
  }
  return CallWindowProcW(Form.ListProc, wnd, msg, wp, lp);
}

void DrawRegKeyItem(const DRAWITEMSTRUCT& di) {
  // An empty list still asks for its focus to be drawn, with -1 as the item.
  if (di.itemID == (UINT)-1) return;
  auto& keys = Form.State->RegKeys;
  if (di.itemID >= keys.size()) return;
  const auto& item = keys[di.itemID];
  HDC dc = di.hDC;
  bool selected = di.itemState & ODS_SELECTED;

  RECT all = di.rcItem;
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  // Centres the box in the row. With a mark 13 wide, CheckBoxWidth() is 15 and the top offset (18
  // - 13) / 2 = 2, so the box spans 13 by 13 pixels from left + 1.
  RECT box = {all.left + 1, all.top + (ItemHeight - (CheckBoxWidth() - 2)) / 2, all.left + CheckBoxWidth() - 1, 0};
  box.bottom = box.top + CheckBoxWidth() - 2;
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (item.Checked ? DFCS_CHECKED : 0));

  // clbRegKeysDrawItem: the text part of the item.
  RECT rect = all;
  rect.left += CheckBoxWidth();
  FillRect(dc, &rect, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  bool isDefault = item.Name == L"BDS";
  const std::wstring text = isDefault ? L"(Default Registry Key)" : item.Name;
  HGDIOBJ old = SelectObject(dc, isDefault ? Form.BoldFont : Form.Font);
  ExtTextOutW(dc, rect.left + 1, rect.top + 2, ETO_CLIPPED, &rect, text.c_str(), (UINT)text.size(), nullptr);
  // The device context belongs to the list box and must get its former font back.
  SelectObject(dc, old);
  if (di.itemState & ODS_FOCUS) DrawFocusRect(dc, &rect);
}

// Anchors: the list follows all four sides, Install and Uninstall the bottom left, Quit the bottom right.
void LayOut(int width, int height) {
  // The differences are fixed margins: at 418 by 234 the list is 402 by 121. At a width of 518 it
  // becomes 502 wide and Quit moves from 335 to 435.
  MoveWindow(Form.ClbRegKeys, 8, 77, width - (ClientWidth - 402), height - (ClientHeight - 121), TRUE);
  MoveWindow(Form.BtnInstall, 8, height - (ClientHeight - 204), 75, 25, TRUE);
  MoveWindow(Form.BtnUninstall, 89, height - (ClientHeight - 204), 75, 25, TRUE);
  MoveWindow(Form.BtnQuit, width - (ClientWidth - 335), height - (ClientHeight - 204), 75, 25, TRUE);
}

void CreateControls() {
  Form.ChkInstallDudiroziVizudUrov = MakeControl(L"BUTTON", L"Install Dudirozi Vizud Urov",
                                                 BS_AUTOCHECKBOX | WS_TABSTOP, 8, 6, 402, 17, IdChkInstallDudiroziVizudUrov);
  Form.ChkDisablePackageCache =
      MakeControl(L"BUTTON", L"Disable IDE Package and Palette Cache (better IDE performance)",
                  BS_AUTOCHECKBOX | WS_TABSTOP, 8, 29, 402, 17, IdChkDisablePackageCache);
  Form.LblRegKeys = MakeControl(L"STATIC", L"RAD Studio Registry Keys:", SS_LEFT, 8, 61, 402, 13, IdLblRegKeys);
  // Created without MakeControl because it needs an extended style for its sunken edge.
  // WM_MEASUREITEM arrives during this call, before the handle is stored, so FormProc recognises
  // the list by its id.
  Form.ClbRegKeys = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                    WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED |
                                        LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                                    8, 77, 402, 121, Form.Handle, (HMENU)(INT_PTR)IdClbRegKeys,
                                    GetModuleHandleW(nullptr), nullptr);
  SendMessageW(Form.ClbRegKeys, WM_SETFONT, (WPARAM)Form.Font, FALSE);
  // Replaces the window procedure for this list box only and keeps the previous one.
  Form.ListProc = (WNDPROC)SetWindowLongPtrW(Form.ClbRegKeys, GWLP_WNDPROC, (LONG_PTR)ListBoxProc);
  Form.BtnInstall = MakeControl(L"BUTTON", L"&Install", BS_PUSHBUTTON | WS_TABSTOP, 8, 204, 75, 25, IdBtnInstall);
  Form.BtnUninstall = MakeControl(L"BUTTON", L"&Uninstall", BS_PUSHBUTTON | WS_TABSTOP, 89, 204, 75, 25, IdBtnUninstall);
  Form.BtnQuit = MakeControl(L"BUTTON", L"&Quit", BS_PUSHBUTTON | WS_TABSTOP, 335, 204, 75, 25, IdBtnQuit);

  Button_SetCheck(Form.ChkInstallDudiroziVizudUrov, Form.State->InstallDudiroziVizudUrov ? BST_CHECKED : BST_UNCHECKED);
  Button_SetCheck(Form.ChkDisablePackageCache, Form.State->DisablePackageCache ? BST_CHECKED : BST_UNCHECKED);
  for (auto& item : Form.State->RegKeys) ListBox_AddString(Form.ClbRegKeys, item.Name.c_str());
}

void RunOperation(bool install) {
  // The user's latest option settings have to be in the state before Install reads them.
  ReadOptions();
  try {
    if (install)
      Install(*Form.State, Form.Handle, true, false, L"");  // btnInstallClick
    else
      Uninstall(*Form.State, Form.Handle, true);  // btnUninstallClick
  } catch (const EInstallerError& e) {
    ShowExceptionBox(Form.Handle, e.Message);
  } catch (const std::exception& e) {
    ShowExceptionBox(Form.Handle, std::wstring(e.what(), e.what() + strlen(e.what())));
  }
  // Runs after a failure too, since an operation may have changed registrations before it stopped:
  // Install registers the expert before it extracts the startup package.
  UpdateButtons();
}

LRESULT CALLBACK FormProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      if (mi->CtlID == IdClbRegKeys) mi->itemHeight = ItemHeight;
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      if (di->CtlID == IdClbRegKeys) DrawRegKeyItem(*di);
      return TRUE;
    }
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMinTrackSize = {MinWidth, MinHeight};
      return 0;
    }
    case WM_SIZE:
      // A size message that comes before CreateControls has nothing to move yet.
      if (Form.ClbRegKeys) LayOut(LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IdBtnInstall: RunOperation(true); return 0;
        case IdBtnUninstall: RunOperation(false); return 0;
        case IdBtnQuit: DestroyWindow(wnd); return 0;  // btnQuitClick
        case IdClbRegKeys:
          // The second press of a double click is not a WM_LBUTTONDOWN, so ListBoxProc does not
          // toggle on it. Two quick clicks in the box thus toggle twice, and a double click on the
          // text once.
          if (HIWORD(wp) == LBN_DBLCLK) ToggleItem(ListBox_GetCurSel(Form.ClbRegKeys));
          return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(wnd);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the loop in RunMainWindow.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

HFONT MakeFont(int weight) {
  // A negative height asks for a character height of 11 units rather than a cell height including
  // internal leading.
  return CreateFontW(-11, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

}  // namespace

int RunMainWindow(HINSTANCE instance, TInstallerState& state) {
  Form.State = &state;
  Form.Font = MakeFont(FW_NORMAL);
  Form.BoldFont = MakeFont(FW_BOLD);

  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = FormProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = MainWindowClass;
  RegisterClassExW(&wc);

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_APPWINDOW;  // on the task bar
  RECT frame = {0, 0, ClientWidth, ClientHeight};
  // Grows the client size by frame and caption. The styles must be those given to CreateWindowExW,
  // or the client area would not come out as 418 by 234.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;

  const std::wstring title = std::wstring(L"Register Brevanto ") + VersionText;
  Form.Handle = CreateWindowExW(exStyle, MainWindowClass, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                instance, nullptr);
  if (!Form.Handle) {
    // Typically no display: say so, since no box can be shown either.
    const DWORD error = GetLastError();
    WriteStandardError(L"Cannot open the installer window (is there a display?)" +
                       (error ? L": " + SysErrorMessage(error) : std::wstring()));
    return ExitOperationFailed;
  }
  CreateControls();
  UpdateButtons();
  // A disabled window cannot take the focus, so this choice relies on UpdateButtons having run.
  // Quit is never disabled.
  HWND focus = IsWindowEnabled(Form.BtnInstall) ? Form.BtnInstall
               : IsWindowEnabled(Form.BtnUninstall) ? Form.BtnUninstall
                                                    : Form.BtnQuit;
  ShowWindow(Form.Handle, SW_SHOWNORMAL);
  UpdateWindow(Form.Handle);
  SetFocus(focus);
  SendMessageW(focus, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles Tab, arrow and access keys between the controls. A message it has processed must not
    // be dispatched again.
    if (IsDialogMessageW(Form.Handle, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The controls used these fonts until the window was destroyed, so they are deleted only after
  // the loop.
  DeleteObject(Form.Font);
  DeleteObject(Form.BoldFont);
  return ExitSuccess;
}
