// The splash screen of the stand-in IDE on a virtual display: bds.exe's captures of its splash
// window (before the first design package and after each one) and a screenshot of the screen
// while it holds the last state. Without the plug-in the window shows its background only; with
// it the label's frame sits exactly where the reported numbers put it and the share of tinted
// columns follows the expected packages loaded.
#include "tests/support/BdsRunner.h"
#include "tests/support/BmpFile.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/WindowTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;

const wchar_t* const kPackages[] = {L"dclact140", L"dcldb140", L"dclie140", L"dclmid140",
                                    L"dclnet140", L"dclsmp140", L"dclstd140", L"dcltee140"};
constexpr int kCaptures = 9;          // before the first design package, then after each of the eight
constexpr uint32_t kBackground = 0x406080, kFrame = 0x808080;

TIdeKey SplashKey(bool Plugin)
{
    TIdeKey K;
    K.Key = L"BDSSplashWindow";
    K.KnownPackages = DefaultKnownPackages();
    if (Plugin) K.Experts = {{L"Brevanto", OutDir() + L"\\Brevanto.dll"}};
    for (const wchar_t* N : kPackages)
        K.DesignPackages.push_back({TestBinDir() + L"\\dcl\\" + N + L".bpl", L"Design package"});
    return K;
}

std::wstring CaptureFolder(const wchar_t* Name)
{
    const std::wstring Shots = ScreenshotFolder();
    std::wstring F = Shots.empty() ? TempFolder(Name) : Shots + L"\\" + Name;
    CreateDirectoryW(F.c_str(), nullptr);
    for (int I = 0; I < kCaptures + 2; ++I) DeleteFileW((F + L"\\splash-" + std::to_wstring(I) + L".bmp").c_str());
    return F;
}

std::wstring CaptureFile(const std::wstring& Folder, int N) { return Folder + L"\\splash-" + std::to_wstring(N) + L".bmp"; }

// "splash label: <left> <top> <width> <height> <font height> <width of " 000%">"
struct TLabel {
    int Left, Top, Width, Height, FontHeight, PercentWidth;
};
std::vector<TLabel> Labels(const TBdsResult& R)
{
    std::vector<TLabel> Out;
    for (const std::string& L : R.Lines()) {
        TLabel G;
        if (std::sscanf(L.c_str(), "splash label: %d %d %d %d %d %d", &G.Left, &G.Top, &G.Width, &G.Height,
                        &G.FontHeight, &G.PercentWidth) == 6)
            Out.push_back(G);
    }
    return Out;
}

bool Tinted(uint32_t C) { return (C & 0xFF) == 255 && ((C >> 8) & 0xFF) <= 205 && ((C >> 16) & 0xFF) <= 205; }

// The bar of label G on picture P, whose splash client area starts at (OX, OY): the frame exactly
// at R, and inside it the first Width * Pct div 100 columns tinted in every row and the others not.
void ExpectBar(const TPixels& P, int OX, int OY, const TLabel& G, int Pct)
{
    const int Left = OX + G.Left, Top = OY + G.Top + std::abs(G.FontHeight) * 3 / 2 + 1;
    const int Right = OX + G.Left + G.Width - G.PercentWidth, Bottom = Top + 8;
    ASSERT_TRUE(P.Inside(Left - 1, Top - 1) && P.Inside(Right, Bottom));
    for (int X = Left; X < Right; ++X) {
        EXPECT_EQ(P.At(X, Top), kFrame) << X;
        EXPECT_EQ(P.At(X, Bottom - 1), kFrame) << X;
        EXPECT_NE(P.At(X, Top - 1), kFrame) << X;
        EXPECT_NE(P.At(X, Bottom), kFrame) << X;
    }
    for (int Y = Top; Y < Bottom; ++Y) {
        EXPECT_EQ(P.At(Left, Y), kFrame) << Y;
        EXPECT_EQ(P.At(Right - 1, Y), kFrame) << Y;
        EXPECT_NE(P.At(Left - 1, Y), kFrame) << Y;
        EXPECT_NE(P.At(Right, Y), kFrame) << Y;
    }
    const int Inner = Right - Left - 2, Want = Inner * Pct / 100;
    int Columns = 0;
    for (int X = Left + 1; X < Right - 1; ++X) {
        bool All = true;
        for (int Y = Top + 1; Y < Bottom - 1; ++Y) All = All && Tinted(P.At(X, Y));
        EXPECT_EQ(All, X - Left - 1 < Want) << "column " << X - Left - 1 << " of " << Inner << " at " << Pct << "%";
        Columns += All;
    }
    EXPECT_EQ(Columns, Want);
}

// Before the list is built: the title in white, no frame and nothing tinted anywhere on the label.
void ExpectTitleOnly(const TPixels& P, const TLabel& G)
{
    int Light = 0;
    for (int Y = G.Top; Y < G.Top + G.Height; ++Y)
        for (int X = G.Left; X < G.Left + G.Width; ++X) {
            const uint32_t C = P.At(X, Y);
            EXPECT_NE(C, kFrame) << X << "," << Y;
            EXPECT_FALSE(Tinted(C)) << X << "," << Y;
            Light += (C >> 16) >= 0xC0 && ((C >> 8) & 0xFF) >= 0xC0 && (C & 0xFF) >= 0xC0;
        }
    EXPECT_GT(Light, 20);
}

TEST(SplashWindowInTheIde, WithoutThePluginTheSplashShowsItsBackgroundOnly)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    const std::wstring Folder = CaptureFolder(L"captures-host");
    TBdsOptions O;
    O.Args = {L"--splash-capture", Folder};
    const TBdsResult R = RunBds(SplashKey(false), O);
    ASSERT_EQ(R.ExitCode, 0u) << R.Transcript;
    EXPECT_EQ(R.CountContaining("splash label: none"), kCaptures);
    // 480 x 280, centred on the screen.
    const std::string Where = "splash form: " + std::to_string((GetSystemMetrics(SM_CXSCREEN) - 480) / 2) + " " +
                              std::to_string((GetSystemMetrics(SM_CYSCREEN) - 280) / 2) + " 480 280";
    EXPECT_TRUE(R.HasLine(Where)) << R.Transcript;
    for (int N = 0; N < kCaptures; ++N) {
        TPixels P;
        ASSERT_TRUE(ReadBmp(CaptureFile(Folder, N), P)) << N;
        ASSERT_EQ(P.Width, 480);
        ASSERT_EQ(P.Height, 280);
        int Other = 0;
        for (uint32_t C : P.Rgb) Other += C != kBackground;
        EXPECT_EQ(Other, 0) << N;
    }
}

TEST(SplashWindowInTheIde, BarAdvancesPerExpectedPackageOnTheWindowAndOnTheScreen)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    const std::wstring Folder = CaptureFolder(L"captures-patched");
    TBdsOptions O;
    O.Args = {L"--splash-capture", Folder, L"--splash-hold", L"8000"};
    TBdsResult R;
    std::thread Bds([&] { R = RunBds(SplashKey(true), O); });
    // While the last state is held: a screenshot of the whole screen.
    bool Held = false;
    for (int I = 0; I < 1200 && !Held; ++I) {
        Held = GetFileAttributesW(CaptureFile(Folder, kCaptures - 1).c_str()) != INVALID_FILE_ATTRIBUTES;
        Sleep(100);
    }
    Sleep(500);
    const bool Shot = Held && TakeScreenshot("splash-hold.bmp");
    Bds.join();
    ASSERT_TRUE(Held) << R.Transcript;
    ASSERT_EQ(R.ExitCode, 0u) << R.Transcript;

    int OX = 0, OY = 0, FW = 0, FH = 0;
    const int Form = R.LineStartingWith("splash form: ");
    ASSERT_GE(Form, 0);
    ASSERT_EQ(std::sscanf(R.Lines()[size_t(Form)].c_str(), "splash form: %d %d %d %d", &OX, &OY, &FW, &FH), 4);
    const std::vector<TLabel> L = Labels(R);
    ASSERT_EQ(int(L.size()), kCaptures) << R.Transcript;
    for (int N = 0; N < kCaptures; ++N) {
        SCOPED_TRACE("splash-" + std::to_string(N));
        TPixels P;
        ASSERT_TRUE(ReadBmp(CaptureFile(Folder, N), P));
        ASSERT_EQ(P.Width, FW);
        EXPECT_EQ(P.At(4, 4), kBackground);
        // Right-aligned 8 pixels from the edge, 4 from the top.
        EXPECT_EQ(L[size_t(N)].Left, FW - L[size_t(N)].Width - 8);
        EXPECT_EQ(L[size_t(N)].Top, 4);
        if (N == 0) {
            ExpectTitleOnly(P, L[0]);
            continue;
        }
        // Total 7: the first design package builds the list with itself loaded already.
        ExpectBar(P, 0, 0, L[size_t(N)], (N - 1) * 100 / 7);
    }

    // The screen shows the same bar, full, where the window is.
    const std::wstring Screen = ScreenshotFile("splash-hold.bmp");
    if (Screen.empty()) return; // not run by the window-test script: no screenshot to read
    ASSERT_TRUE(Shot);
    TPixels S;
    ASSERT_TRUE(ReadBmp(Screen, S));
    EXPECT_EQ(S.At(OX + 4, OY + 4), kBackground);
    ExpectBar(S, OX, OY, L.back(), 100);
}

} // namespace
