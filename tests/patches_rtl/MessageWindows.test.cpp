// ProcessMessageSpeedUp on real windows (under a virtual display): 10,000 mixed messages posted to
// a Unicode and an ANSI window (window messages and characters beyond ASCII) reach both window
// procedures alike through the host's ProcessMessage (ANSI or Unicode peek by the window) and the
// single-peek replacement (always Unicode: the system converts for the ANSI window).
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/WindowTest.h"

#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "patches/rtl/ProcessMessageSpeedUp.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace testsupport;

namespace {

using TSeen = std::vector<std::tuple<int, UINT, WPARAM, LPARAM>>; // window (0 Unicode, 1 ANSI), message
TSeen Seen;

LRESULT CALLBACK UnicodeProc(HWND W, UINT M, WPARAM P, LPARAM L)
{
    if (M == WM_CHAR || M >= WM_USER) Seen.emplace_back(0, M, P, L);
    return DefWindowProcW(W, M, P, L);
}
LRESULT CALLBACK AnsiProc(HWND W, UINT M, WPARAM P, LPARAM L)
{
    if (M == WM_CHAR || M >= WM_USER) Seen.emplace_back(1, M, P, L);
    return DefWindowProcA(W, M, P, L);
}

TSeen Pump(HWND Unicode, HWND Ansi)
{
    HMODULE Vcl = LoadStandIn(L"vcl140.bpl");
    void* App = *reinterpret_cast<void**>(GetProcAddress(Vcl, "@Forms@Application"));
    void* Process = GetActualAddr(reinterpret_cast<void*>(GetProcAddress(Vcl, "@Forms@TApplication@ProcessMessage$qqrr6tagMSG")));
    Seen.clear();
    MSG M;
    for (int Batch = 0; Batch < 10; ++Batch) {
        for (int I = 0; I < 1000; ++I) {
            const int K = Batch * 1000 + I;
            const bool ToAnsi = K % 3 == 0;
            HWND W = ToAnsi ? Ansi : Unicode;
            if (K % 5 == 0) // characters: ASCII, Latin-1 and beyond (posted as Unicode)
                PostMessageW(W, WM_CHAR, K % 2 ? 0xE9 : (K % 7 ? L'a' + K % 26 : 0x20AC), 1);
            else
                PostMessageW(W, WM_USER + K % 50, K, -K);
        }
        while (HostCall<bool(void*, MSG*)>(Process, App, &M)) {}
    }
    return Seen;
}

TEST(MessageWindows, UnicodeAndAnsiWindowsGetTheSameMessages)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
    WNDCLASSW CW{};
    CW.lpfnWndProc = UnicodeProc;
    CW.lpszClassName = L"BrevantoUnicodeTarget";
    ASSERT_TRUE(RegisterClassW(&CW));
    WNDCLASSA CA{};
    CA.lpfnWndProc = AnsiProc;
    CA.lpszClassName = "BrevantoAnsiTarget";
    ASSERT_TRUE(RegisterClassA(&CA));
    HWND U = CreateWindowExW(0, CW.lpszClassName, L"u", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND A = CreateWindowExA(0, CA.lpszClassName, "a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(U && A);
    ASSERT_TRUE(IsWindowUnicode(U));
    ASSERT_FALSE(IsWindowUnicode(A));

    const TSeen Host = Pump(U, A);
    ASSERT_EQ(Host.size(), 10000u);
    ProcessMessageSpeedUp::Initialize();
    const TSeen Patched = Pump(U, A);
    ProcessMessageSpeedUp::Finalize();
    ASSERT_EQ(Patched.size(), Host.size());
    for (size_t I = 0; I < Host.size(); ++I) ASSERT_EQ(Patched[I], Host[I]) << "message #" << I;
    DestroyWindow(U);
    DestroyWindow(A);
}

} // namespace
