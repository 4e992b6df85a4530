// Helpers for tests that show real windows (run under a virtual display by run-window-test.sh,
// added with brevanto_window_test in Support.cmake): whether windows can be made at all, a
// window's state read through Win32, a watcher that closes a modal window after a bound so that no
// test can hang, and screenshots of the display.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// True when this process can make windows (a display is there).
bool HasDisplay();

// A window's state as Win32 reports it.
struct TWindowInfo {
    RECT Window{};       // screen coordinates
    RECT InParent{};     // relative to the parent's client area (the screen for top-level windows)
    RECT Client{};
    bool Visible = false, Enabled = false;
    HWND Parent = nullptr;
    std::wstring ClassName, Text;
    LONG Style = 0;
};
TWindowInfo Inspect(HWND Wnd);
// The direct child windows, in Z order.
std::vector<HWND> ChildWindows(HWND Parent);

// After BoundMs, posts WM_CLOSE to every visible, enabled top-level window of thread ThreadId
// (the modal window: the others are disabled while it runs) until that thread's windows are all
// hidden or the watcher is destroyed. Fired() says whether it had to.
class TModalWatcher {
public:
    TModalWatcher(DWORD ThreadId, DWORD BoundMs);
    ~TModalWatcher();
    TModalWatcher(const TModalWatcher&) = delete;
    TModalWatcher& operator=(const TModalWatcher&) = delete;
    bool Fired() const { return Fired_ != 0; }

private:
    static DWORD WINAPI Run(void* Self);
    DWORD ThreadId_, BoundMs_;
    HANDLE Stop_ = nullptr, Thread_ = nullptr;
    volatile LONG Fired_ = 0;
};

// Asks run-window-test.sh for a screenshot of the display, saved as <prefix><Name>.png in its
// work folder (<prefix><Name> when Name ends in .bmp), and waits (up to 30 s) until it is taken;
// false when it was not. Nothing (true) when not run by that script.
bool TakeScreenshot(const char* Name);
// Where the screenshot Name (ending in .bmp: a BMP file, see BmpFile.h) is saved; empty when not run
// by that script.
std::wstring ScreenshotFile(const char* Name);
// The script's work folder (captures kept for inspection go there); empty when not run by it.
std::wstring ScreenshotFolder();

} // namespace testsupport
