// The icon patch end to end: bds.exe with the real Brevanto.dll runs "addico" on an icon file of a
// 4-bit bitmap image and a PNG image, once with every patch and once with
// "Brevanto.DisabledPatches" = "*".
#include "tests/support/BdsRunner.h"

#include "tests/patches_resources/IconFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace icontest;

std::wstring WriteIconFile()
{
    wchar_t Dir[MAX_PATH];
    GetTempPathW(MAX_PATH, Dir);
    const std::wstring Path = std::wstring(Dir) + L"brevanto icon test.ico";
    const TBytes F = IconFile({Bmp(4), Png()});
    HANDLE H = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD Written = 0;
    if (H != INVALID_HANDLE_VALUE) {
        WriteFile(H, F.data(), DWORD(F.size()), &Written, nullptr);
        CloseHandle(H);
    }
    return Written == F.size() ? Path : L"";
}

testsupport::TBdsResult RunIde(const std::wstring& Icon, const wchar_t* Disabled)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    Options.Script = L"addico " + Icon + L"\n";
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    return R;
}

} // namespace

TEST(ResourcesEndToEnd, PngImageGetsOnePlaneAnd32BitsOnlyPatched)
{
    const std::wstring Icon = WriteIconFile();
    ASSERT_FALSE(Icon.empty());
    const testsupport::TBdsResult All = RunIde(Icon, nullptr);
    const testsupport::TBdsResult None = RunIde(Icon, L"*");
    DeleteFileW(Icon.c_str());

    EXPECT_TRUE(All.HasLine("applied: Vista icon support [IDE.VistaIconFix]")) << All.Transcript;
    EXPECT_EQ(None.CountContaining("IDE.VistaIconFix"), 0) << None.Transcript;
    // Unpatched, the PNG entry holds the "IH" and "DR" of its IHDR chunk.
    EXPECT_TRUE(All.HasLine("addico: 2 images, 1/4, 1/32")) << All.Transcript;
    EXPECT_TRUE(None.HasLine("addico: 2 images, 1/4, 18505/21060")) << None.Transcript;
    EXPECT_EQ(All.ExitCode, 0u);
    EXPECT_EQ(None.ExitCode, 0u);
}
