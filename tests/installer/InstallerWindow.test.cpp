// The installer's window, driven from outside under a virtual display: the keys are listed, the
// install button follows the check marks, and Install registers the checked key.
#include <windowsx.h>

#include "InstallerFixture.h"
#include "installer/MainWindow.h"
#include "tests/support/WindowTest.h"

namespace installer_test {
namespace {

// Polls until the condition holds or about ten seconds pass.
template <typename F>
bool WaitFor(F condition, int tenthsOfSecond = 100) {
  // The count is in steps of 100 ms, so the default of 100 gives the ten seconds and the calls
  // below that pass 300 wait up to about thirty.
  for (int i = 0; i < tenthsOfSecond; ++i) {
    if (condition()) return true;
    Sleep(100);
  }
  // Checked once more after the last sleep, so a condition that came true during that sleep still
  // counts.
  return condition();
}

// LB_GETTEXT is given no buffer length, so an item's text must fit in 255 characters and the
// terminator. When the message fails, the zeroed buffer gives an empty string.
std::wstring ListText(HWND list, int index) {
  wchar_t buf[256] = {};
  SendMessageW(list, LB_GETTEXT, index, (LPARAM)buf);
  return buf;
}

// A click on an item's check box.
void ClickCheck(HWND list, int index) {
  RECT r;
  SendMessageW(list, LB_GETITEMRECT, index, (LPARAM)&r);
  // The item's rectangle is in the list's client coordinates, which the mouse messages expect too.
  // An item from 18 to 36 is clicked at y = 27, five pixels in from its left edge.
  LPARAM at = MAKELPARAM(r.left + 5, (r.top + r.bottom) / 2);
  // Posted messages return before the window has handled them, so a caller has to poll for the
  // effect of the click.
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
}

// The caller fills in ProcessId and Exclude; FindDialog receives the struct through the LPARAM and
// leaves its match in Found.
struct TFindDialog {
  DWORD ProcessId;
  HWND Exclude;
  HWND Found = nullptr;
};

BOOL CALLBACK FindDialog(HWND wnd, LPARAM lp) {
  auto* find = reinterpret_cast<TFindDialog*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  // Exclude keeps the main window, which belongs to the same process, from being taken for the
  // dialog. Returning FALSE ends the enumeration, so the first match is kept.
  if (pid == find->ProcessId && wnd != find->Exclude && IsWindowVisible(wnd)) {
    find->Found = wnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND wnd, LPARAM lp) {
  wchar_t buf[512] = {};
  GetWindowTextW(wnd, buf, 512);
  *reinterpret_cast<std::wstring*>(lp) += std::wstring(buf) + L"\n";
  return TRUE;
}

void TakeScreenshot(const char* name) { EXPECT_TRUE(testsupport::TakeScreenshot(name)) << "no screenshot taken"; }

using InstallerWindow = InstallerTest;

TEST_F(InstallerWindow, ListsKeysFollowsCheckMarksAndInstalls) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");

  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  std::wstring cmd = L"\"" + InstallerExe + L"\" /O+DisablePackageCache";
  ASSERT_TRUE(CreateProcessW(InstallerExe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, ScenarioDir.c_str(),
                             &si, &pi));
  // A failed ASSERT leaves the test early, and this destructor still ends the installer then. The
  // wait of 0 ms only asks whether the process is running; after a normal Quit just the handles
  // are closed.
  struct TEnd {
    PROCESS_INFORMATION& Pi;
    ~TEnd() {
      if (WaitForSingleObject(Pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Pi.hProcess, 999);
      CloseHandle(Pi.hProcess);
      CloseHandle(Pi.hThread);
    }
  } end{pi};

  const std::wstring title = std::wstring(L"Register Brevanto ") + VersionText;
  HWND form = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (form = FindWindowW(MainWindowClass, title.c_str())) && IsWindowVisible(form); }, 300))
      << "the window did not open";
  HWND list = GetDlgItem(form, IdClbRegKeys);
  HWND install = GetDlgItem(form, IdBtnInstall), uninstall = GetDlgItem(form, IdBtnUninstall);

  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, 418);
  EXPECT_EQ(client.bottom, 234);
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(ListText(list, 0), L"BDS");
  EXPECT_EQ(ListText(list, 1), L"Second");
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 18);
  EXPECT_EQ(Button_GetCheck(GetDlgItem(form, IdChkDisablePackageCache)), BST_CHECKED);  // from /O+
  EXPECT_EQ(Button_GetCheck(GetDlgItem(form, IdChkInstallDudiroziVizudUrov)), BST_CHECKED);
  EXPECT_TRUE(IsWindowEnabled(install));
  EXPECT_FALSE(IsWindowEnabled(uninstall));  // nothing registered yet
  TakeScreenshot("window");

  // Unchecking the last key disables Install at once; checking one enables it again.
  ClickCheck(list, 1);
  // With both items clicked no key is checked. Only item 0 is checked again below, which is why
  // the registry checks at the end expect a value under BDS and none under Second.
  ClickCheck(list, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(install); })) << "install stays enabled with no key checked";
  ClickCheck(list, 0);
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(install); }));

  // A sent BM_CLICK would return only after its handler, so a confirmation shown from inside the
  // handler would block the test before it could answer.
  PostMessageW(install, BM_CLICK, 0, 0);
  TFindDialog find{pi.dwProcessId, form};
  ASSERT_TRUE(WaitFor([&] {
    find.Found = nullptr;
    EnumWindows(FindDialog, (LPARAM)&find);
    return find.Found != nullptr;
  }, 300)) << "no confirmation after Install";
  std::wstring texts;
  EnumChildWindows(find.Found, CollectText, (LPARAM)&texts);
  EXPECT_NE(texts.find(L"Brevanto was successfully installed."), std::wstring::npos);
  TakeScreenshot("installed");
  PostMessageW(find.Found, WM_COMMAND, IDOK, 0);

  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(uninstall); })) << "uninstall not enabled after installing";
  EXPECT_EQ(GetString(IdeKey(L"BDS") + L"\\Experts", L"Brevanto"), InstallDir + L"\\Brevanto.dll");
  EXPECT_FALSE(ValueExists(IdeKey(L"Second") + L"\\Experts", L"Brevanto"));
  EXPECT_EQ(GetString(IdeKey(L"BDS") + L"\\Globals", L"BrevantoDisablePackageCache"), L"1");

  PostMessageW(GetDlgItem(form, IdBtnQuit), BM_CLICK, 0, 0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0) << "Quit did not end the program";
  // Starts at 1 so that a failing GetExitCodeProcess cannot pass for a clean exit.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace installer_test
