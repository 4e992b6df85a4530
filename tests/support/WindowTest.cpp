// Window test helpers (WindowTest.h).
#include "tests/support/WindowTest.h"

#include "standin/kit/Workbench.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

bool HasDisplay()
{
    // Probed once with a hidden one-pixel popup; later calls reuse the answer.
    static const bool Has = [] {
        HWND W = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        if (W) DestroyWindow(W);
        return W != nullptr && GetSystemMetrics(SM_CXSCREEN) > 0;
    }();
    return Has;
}

TWindowInfo Inspect(HWND Wnd)
{
    TWindowInfo I;
    GetWindowRect(Wnd, &I.Window);
    GetClientRect(Wnd, &I.Client);
    I.InParent = I.Window;
    I.Style = GetWindowLongW(Wnd, GWL_STYLE);
    // For a popup GetParent would return the owner, so it is asked for child windows alone.
    I.Parent = (I.Style & WS_CHILD) ? GetParent(Wnd) : nullptr;
    // Maps the rectangle's two corners as two points, from screen to parent client coordinates.
    if (I.Parent) MapWindowPoints(nullptr, I.Parent, reinterpret_cast<POINT*>(&I.InParent), 2);
    I.Visible = IsWindowVisible(Wnd) != 0;
    I.Enabled = IsWindowEnabled(Wnd) != 0;
    wchar_t Buf[512] = {};
    GetClassNameW(Wnd, Buf, 512);
    I.ClassName = Buf;
    // Drops the class name, so that it cannot pass for the window's text if the next call writes
    // nothing.
    Buf[0] = 0;
    GetWindowTextW(Wnd, Buf, 512);
    I.Text = Buf;
    return I;
}

std::vector<HWND> ChildWindows(HWND Parent)
{
    std::vector<HWND> Out;
    for (HWND C = GetWindow(Parent, GW_CHILD); C; C = GetWindow(C, GW_HWNDNEXT)) Out.push_back(C);
    return Out;
}

TModalWatcher::TModalWatcher(DWORD ThreadId, DWORD BoundMs) : ThreadId_(ThreadId), BoundMs_(BoundMs)
{
    // Manual-reset, so once set it stays set for whichever wait in Run comes next. It must exist
    // before the thread starts.
    Stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Thread_ = CreateThread(nullptr, 0, &TModalWatcher::Run, this, 0, nullptr);
}

TModalWatcher::~TModalWatcher()
{
    SetEvent(Stop_);
    // Run uses this object and Stop_, so the thread must have ended before the handles are closed
    // and the members go away.
    WaitForSingleObject(Thread_, INFINITE);
    CloseHandle(Thread_);
    CloseHandle(Stop_);
}

namespace {
BOOL CALLBACK CloseModal(HWND W, LPARAM Count)
{
    if (IsWindowVisible(W) && IsWindowEnabled(W)) {
        // Posted, not sent, so the watcher does not block on the thread it is watching.
        PostMessageW(W, WM_CLOSE, 0, 0);
        ++*reinterpret_cast<int*>(Count);
    }
    return TRUE;
}
} // namespace

DWORD WINAPI TModalWatcher::Run(void* P)
{
    auto* Self = static_cast<TModalWatcher*>(P);
    // A stop within the bound, or a failed wait, ends the thread without closing anything.
    if (WaitForSingleObject(Self->Stop_, Self->BoundMs_) != WAIT_TIMEOUT) return 0;
    // Repeats about every 200 ms until Stop_ is set, even after a pass that posts nothing, so a
    // modal window opened later is closed as well. Fired_ stays 1 once set.
    do {
        int Posted = 0;
        EnumThreadWindows(Self->ThreadId_, CloseModal, reinterpret_cast<LPARAM>(&Posted));
        if (Posted) InterlockedExchange(&Self->Fired_, 1);
    } while (WaitForSingleObject(Self->Stop_, 200) == WAIT_TIMEOUT);
    return 0;
}

bool TakeScreenshot(const char* Name)
{
    const std::wstring WinDir = ScreenshotFolder();
    if (WinDir.empty()) return true;
    const std::wstring Done = WinDir + L"\\screenshot-taken", Request = WinDir + L"\\screenshot-request";
    DeleteFileW(Done.c_str());
    HANDLE F = CreateFileW(Request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return false;
    DWORD Written;
    WriteFile(F, Name, DWORD(strlen(Name)), &Written, nullptr);
    CloseHandle(F);
    for (int I = 0; I < 300; ++I) {
        if (GetFileAttributesW(Done.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(100);
    }
    return false;
}

} // namespace testsupport

namespace testsupport {

std::wstring ScreenshotFolder()
{
    // Read as UTF-16: a build folder with letters outside ASCII arrives whole.
    const std::wstring Dir = workbench::EnvironmentVariable(L"BREVANTO_SHOT_DIR");
    return Dir.empty() ? Dir : workbench::WindowsPathOf(Dir);
}

std::wstring ScreenshotFile(const char* Name)
{
    const std::wstring Dir = ScreenshotFolder();
    if (Dir.empty()) return Dir;
    std::wstring N;
    for (const char* P = Name; *P; ++P) N += wchar_t(static_cast<unsigned char>(*P));
    return Dir + L"\\" + workbench::EnvironmentVariable(L"BREVANTO_SHOT_PREFIX") + N;
}

} // namespace testsupport
