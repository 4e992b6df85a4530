// The splash-screen progress: the expected-package list from registry and project fixtures, the
// position and percentage rules, the bar's tint, and the label on a stand-in splash form.
#include "registry/SplashLabel.h"
#include "registry/PatchRegistry.h"
#include "registry/SplashProgress2005p.h"
#include "registry/SplashPackages.h"
#include "registry/SplashProgress.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/VclControls.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "delphi/OtaServices.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using splash::TExpectedPackages;
using splash::TSplashProgress;

// The sources of the package list are written under this key and read back from it, which keeps
// the user's own IDE settings out of the tests.
const std::wstring kBase = L"Software\\BrevantoTest\\SplashProgress";

// Creates the subkey when it does not exist yet. A failed assertion here leaves only this
// function; the calling test carries on.
void SetValue(const std::wstring& Sub, const std::wstring& Name, const std::wstring& Data)
{
    HKEY K;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kBase + L"\\" + Sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &K,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: "Off" takes (3 + 1) * 2 = 8.
    RegSetValueExW(K, Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(Data.c_str()),
                   DWORD((Data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(K);
}

// Writes a value that is not a string, to show that the list builder checks the type before it
// takes an entry.
void SetDword(const std::wstring& Sub, const std::wstring& Name, DWORD V)
{
    HKEY K;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kBase + L"\\" + Sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &K,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(K, Name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&V), sizeof V);
    RegCloseKey(K);
}

std::wstring TempDir() { return testsupport::TempFolder(L"BrevantoSplashTest"); }

// Sets up the registry values and the project file that the package list is built from. Most
// entries stand for one rule each, such as a duplicate file name, an excluded package or a
// disabled one, so a wrong total usually points to a single entry.
class ExpectedPackages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what a run that was cut short may have left behind; an extra value would change
        // the totals.
        RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str());
        // The blanks around the path must be trimmed and the directory dropped, as the list holds
        // file names only.
        SetValue(L"Experts", L"Brevanto", L"  C:\\Tools\\Brevanto.dll  ");
        SetValue(L"Experts", L"Again", L"D:\\other\\BREVANTO.DLL"); // the same file: listed once
        SetValue(L"Experts", L"Blank", L"   ");
        SetValue(L"Known Packages", L"$(BDS)\\bin\\dclstd140.bpl", L"Standard Components");
        SetValue(L"Known Packages", L"$(BDS)\\bin\\dclx.bpl", L"Excluded by the project");
        // Neither a description that starts with an underscore nor an empty one gets its package
        // listed: both files are missing from all the expected lists below.
        SetValue(L"Known Packages", L"$(BDS)\\bin\\dclunder.bpl", L"_Hidden");
        SetValue(L"Known Packages", L"$(BDS)\\bin\\dclempty.bpl", L"");
        SetDword(L"Known Packages", L"$(BDS)\\bin\\dclnumber.bpl", 1); // not a string: skipped
        // kernel32.dll is mapped in every Windows process, so it counts as loaded. The path given
        // here does not exist, which shows that the comparison goes by file name.
        SetValue(L"Known Packages", L"$(BDS)\\bin\\kernel32.dll", L"Loaded already");
        SetValue(L"Known Packages", L"$(BDS)\\bin\\dcloff.bpl", L"Disabled later");
        SetValue(L"Known Packages\\Delphi", L"dcldelphi.bpl", L"Delphi only");
        SetValue(L"Known IDE Packages\\Delphi", L"$(BDS)\\bin\\delphide.bpl", L"Delphi IDE");
        SetValue(L"Known IDE Packages\\DelphiDotNet", L"$(BDS)\\bin\\dotnetide.bpl", L"DotNet IDE");
        SetValue(L"Known IDE Packages\\CBuilder", L"$(BDS)\\bin\\bcbide.bpl", L"C++ IDE");
        SetValue(L"Known Assemblies", L"$(BDS)\\bin\\Borland.Studio.dll", L"Assembly");
        SetValue(L"Disabled Packages", L"$(BDS)\\bin\\dcloff.bpl", L"Off");
        Dir = TempDir();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it.
        std::ofstream(std::string(Dir.begin(), Dir.end()) + "\\DefProject.bdsproj")
            << "<BorlandProject>\r\n"
               "  <Delphi.Personality>\r\n"
               "    <Excluded_Packages Name=\"$(BDS)\\bin\\dclx.bpl\">Excluded</Excluded_Packages>\r\n"
               "  </Delphi.Personality>\r\n"
               "  <Excluded_Packages Name=\"$(BDS)\\bin\\dclstd140.bpl\">Outside</Excluded_Packages>\r\n"
               "</BorlandProject>\r\n";
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str()); }
    std::wstring Dir;
};

// Evens out letter case only. It does not sort, so comparing its result with a sorted list also
// checks the order in which Items() returns the names.
std::vector<std::wstring> Lower(std::vector<std::wstring> V)
{
    for (auto& S : V) std::transform(S.begin(), S.end(), S.begin(), ::towlower);
    return V;
}

TEST_F(ExpectedPackages, BuiltFromKeysProjectAndLoadedModules)
{
    // Total and Items are kept apart because a disabled package is counted before it is removed.
    // For -pDelphi the total is 5, dcloff.bpl included, while four names remain.
    struct Case {
        std::vector<std::wstring> Params;
        int Total;
        std::vector<std::wstring> Items; // sorted, lower case
    } Cases[] = {
        // -pDelphi: Delphi's keys and "Known Packages"; dclx.bpl excluded inside the Delphi section,
        // dclstd140.bpl kept (its exclusion is outside); kernel32.dll loaded; dcloff.bpl counted in
        // Total, then removed as disabled.
        {{L"-pDelphi"}, 5, {L"brevanto.dll", L"dcldelphi.bpl", L"dclstd140.bpl", L"delphide.bpl"}},
        {{L"\"/PDelphiDotNet\""}, 3, {L"borland.studio.dll", L"brevanto.dll", L"dotnetide.bpl"}},
        // No personality named: CBuilder and Delphi (exclusions of the Delphi section apply).
        {{L"-rBDS", L"foo.dpr"}, 6, {L"bcbide.bpl", L"brevanto.dll", L"dcldelphi.bpl", L"dclstd140.bpl", L"delphide.bpl"}},
        {{L"-p Delphi ; \"CBuilder\""}, 6, {L"bcbide.bpl", L"brevanto.dll", L"dcldelphi.bpl", L"dclstd140.bpl", L"delphide.bpl"}},
    };
    for (const Case& C : Cases) {
        TExpectedPackages L;
        L.Build(C.Params, kBase, Dir);
        EXPECT_TRUE(L.Built());
        EXPECT_EQ(L.Total(), C.Total) << C.Params[0];
        EXPECT_EQ(Lower(L.Items()), C.Items) << C.Params[0];
    }
}

TEST_F(ExpectedPackages, MissingSourcesLeaveThemOut)
{
    // One object is built twice, first from a key that does not exist. The second Build must
    // replace the earlier result, not keep it or add to it.
    TExpectedPackages L;
    L.Build({L"-pDelphi"}, kBase + L"\\Nothing", L"");
    EXPECT_EQ(L.Total(), 0);
    EXPECT_EQ(L.Count(), 0);
    // Without the project file dclx.bpl stays.
    L.Build({L"-pDelphi"}, kBase, Dir + L"\\missing");
    // Looked up in capitals although the registry has small letters: IndexOf ignores case.
    EXPECT_NE(L.IndexOf(L"DCLX.BPL"), -1);
    // One more than the 5 of the same parameter with the project file, because dclx.bpl is no
    // longer excluded.
    EXPECT_EQ(L.Total(), 6);
}

TEST(SplashPersonalities, ParametersAndDefault)
{
    using V = std::vector<std::wstring>;
    EXPECT_EQ(splash::Personalities({}), (V{L"CBuilder", L"Delphi"}));
    // "-np" is not the switch: the letter p has to follow the dash directly. A parameter without a
    // switch character is passed over too.
    EXPECT_EQ(splash::Personalities({L"-np", L"x.dpr"}), (V{L"CBuilder", L"Delphi"}));
    // The names of several switches add up in the order given, the empty item between the two
    // semicolons is dropped, and both the slash and a capital P are accepted.
    EXPECT_EQ(splash::Personalities({L"/pDelphi;;CBuilder", L"-PVB"}), (V{L"Delphi", L"CBuilder", L"VB"}));
    EXPECT_EQ(splash::Personalities({L"-p"}), V{}); // named, but empty
}

TEST(SplashExcluded, SectionsPerPersonality)
{
    // The tags differ in letter case and the first name has blanks and a directory, all of which
    // the parser must cope with. three.bpl stands outside the sections and must not be returned
    // for any personality.
    const wchar_t* Text = L"<delphi.personality>\n<Excluded_Packages Name=\"  c:\\a\\one.bpl \">x</Excluded_Packages>\n"
                          L"</DELPHI.Personality>\n<CPlusPlusBuilder.Personality>\n"
                          L"  <Excluded_Packages Name=\"two.bpl\"/>\n</CPlusPlusBuilder.Personality>\n"
                          L"<Excluded_Packages Name=\"three.bpl\"/>";
    using V = std::vector<std::wstring>;
    EXPECT_EQ(splash::ExcludedPackages(Text, {L"Delphi"}), V{L"one.bpl"});
    // The result follows the order of the personalities, not of the text, where the Delphi section
    // comes first. CBuilder is matched with the section named CPlusPlusBuilder.
    EXPECT_EQ(splash::ExcludedPackages(Text, {L"CBuilder", L"Delphi"}), (V{L"two.bpl", L"one.bpl"}));
    EXPECT_EQ(splash::ExcludedPackages(Text, {L"VB"}), V{});
}

TEST(SplashProgressRules, PositionPercentageAndText)
{
    // The steps run on one object, so each row starts from the state that the row before it left.
    // Swapping rows would change the expected repaints.
    struct Step {
        int Max, V;
        bool Repaint;
        int Percent, Position;
        bool Active;
    } Steps[] = {
        {100, 0, true, 0, 0, true},     // V unchanged, not active yet: becomes active
        {100, 0, false, 0, 0, true},    // unchanged and active: nothing
        {100, 40, true, 40, 40, true},
        {200, 100, true, 50, 100, true}, // P from Max
        {200, 101, false, 50, 101, true}, // P unchanged: no repaint
        {0, 7, true, 0, 7, true},        // Max < 1: P 0
    };
    TSplashProgress P;
    // Until the first SetPosition there is no percentage, but the line break after the title is
    // already there.
    EXPECT_EQ(P.Text(), L"Brevanto 2010 5.71\r\n");
    for (const Step& S : Steps) {
        // Max is a plain field and setting it recalculates nothing; the percentage follows at the
        // next SetPosition. With Max at 200, position 100 gives 50, and position 101 gives 101 *
        // 100 / 200 = 50 again, so no repaint is due.
        P.Max = S.Max;
        EXPECT_EQ(P.SetPosition(S.V), S.Repaint) << S.V;
        EXPECT_EQ(P.Percent, S.Percent) << S.V;
        EXPECT_EQ(P.Position, S.Position);
        EXPECT_EQ(P.Active, S.Active);
    }
    // The last step had Max at 0, so the percentage is 0. It is shown all the same, because the
    // object is active by now.
    EXPECT_EQ(P.Text(), L"Brevanto 2010 5.71\r\n0%");
    TSplashProgress Q;
    Q.SetPosition(37);
    EXPECT_EQ(Q.Text(), L"Brevanto 2010 5.71\r\n37%");
    // Bar columns: Width * Position div Max, 0 when Max < 1, never beyond Width.
    EXPECT_EQ(Q.BarColumns(200), 74);
    Q.Max = 0;
    EXPECT_EQ(Q.BarColumns(200), 0);
    // The plain formula would give 200 * 37 / 10 = 740 columns, so the limit to the bar's width
    // applies.
    Q.Max = 10;
    EXPECT_EQ(Q.BarColumns(200), 200);
}

TEST(SplashTint, ClampedPerChannel)
{
    // Three bytes per pixel in the order blue, green, red. Blue is raised to 255, while green and
    // red each lose 50 and stop at 0: 60 becomes 10, 255 becomes 205, and 49 becomes 0 instead of
    // wrapping round to 255.
    uint8_t Px[] = {80, 60, 40, /**/ 0, 255, 255, /**/ 255, 10, 49};
    splashlabel::TintPixels(Px, 3);
    const uint8_t Want[] = {255, 10, 0, /**/ 255, 205, 205, /**/ 255, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(Px), std::end(Px), std::begin(Want)));
}

// ---- The label on a stand-in splash form --------------------------------------------------------

int gDestroyed = 0;
// The label takes a plain function pointer, so the count has to live in a global variable.
void DestroyedHook() { ++gDestroyed; }

TEST(SplashLabel, CreatedOnTheSplashFormAndPainted)
{
    HMODULE Vcl = testsupport::LoadStandIn(L"vcl140.bpl");
    ASSERT_TRUE(Vcl);
    auto P = [&](const char* N) { return reinterpret_cast<void*>(GetProcAddress(Vcl, N)); };
    // The export is the address of the Application variable, so it is read once more to get the
    // object itself.
    void* App = *static_cast<void**>(P("@Forms@Application"));
    ASSERT_TRUE(App);
    EXPECT_EQ(splashlabel::FindSplashForm(), nullptr);
    void* Form = HostConstruct<void*>(P("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent"), P("@Forms@TForm@"), App);
    ASSERT_TRUE(Form);
    UnicodeString Name(L"SplashScreen");
    HostCall<void(void*, const wchar_t*)>(P("@Classes@TComponent@SetName$qqrx20System@UnicodeString"), Form, Name.Raw());
    // A known size gives the form a client area in which the label's place at the right edge can
    // be checked.
    HostCall<void(void*, int, int, int, int)>(P("@Controls@TControl@SetBounds$qqriiii"), Form, 0, 0, 480, 280);
    ASSERT_EQ(splashlabel::FindSplashForm(), Form);

    void* Label = splashlabel::FindOrCreateLabel(Form, &DestroyedHook);
    ASSERT_TRUE(Label);
    // The cast lays a record of the label's fields over the host object, so the checks read its
    // memory directly.
    auto* L = static_cast<vcl::TCustomLabelRec*>(Label);
    EXPECT_EQ(UStrView(L->Name).Str(), L"BrevantoLabel");
    EXPECT_EQ(L->Parent, Form);
    // Ownership matters at the end of the test: it is why freeing the form also frees the label.
    EXPECT_EQ(L->Owner, Form);
    EXPECT_TRUE(L->Transparent);
    EXPECT_EQ(L->Alignment, 2);
    EXPECT_EQ(L->Top, 4);
    EXPECT_GT(L->Width, 0);
    const int ClientWidth = HostCall<int(void*)>(P("@Controls@TControl@GetClientWidth$qqrv"), Form);
    // The label keeps 8 pixels from the right edge: in a client area 480 wide, a label 100 wide
    // would start at 372.
    EXPECT_EQ(L->Left, ClientWidth - L->Width - 8);
    EXPECT_EQ(UStrView(L->Caption).Str(), L"Brevanto 2010 5.71\r\n");
    EXPECT_EQ(splashlabel::FindOrCreateLabel(Form, &DestroyedHook), Label); // found again, not made twice

    splashlabel::SetPosition(Label, 50);
    EXPECT_EQ(UStrView(L->Caption).Str(), L"Brevanto 2010 5.71\r\n50%");
    EXPECT_TRUE(splashlabel::Extra(Label).Progress.Active);

    // Paint into a memory bitmap of the label's size filled with the splash colour.
    HDC DC = CreateCompatibleDC(nullptr);
    BITMAPINFO Bi{};
    // A negative height makes the bitmap top-down, so row Y begins at Bits[Y * Width]. With 32
    // bits per pixel the rows have no padding, which the index arithmetic below relies on.
    Bi.bmiHeader = {sizeof(BITMAPINFOHEADER), L->Width, -L->Height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    uint32_t* Bits = nullptr;
    HBITMAP B = CreateDIBSection(DC, &Bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&Bits), nullptr, 0);
    // The previous bitmap is kept because it must be selected back before B is deleted; GDI does
    // not delete a bitmap that is still selected.
    HGDIOBJ Old = SelectObject(DC, B);
    std::fill(Bits, Bits + L->Width * L->Height, 0x406080u); // RGB 40 60 80 (hex)
    void* Canvas = HostConstruct<>(P("@Graphics@TCanvas@$bctr$qqrv"), P("@Graphics@TCanvas@"));
    // The canvas is bound to the memory DC and lent to the label below, so that its painting lands
    // in Bits and not on a window.
    static_cast<vcl::TCanvasRec*>(Canvas)->Handle = DC;
    L->Canvas = Canvas;
    // Called through the label's own class table, so the Paint that runs is the one this class
    // really has, as in a normal repaint.
    HostCall<void(void*)>(ClassView::Of(Label).VirtualMethod(vcl::slot::Paint), Label);
    // Takes the lent canvas back, since its DC is deleted below while the label lives on until the
    // form is freed.
    L->Canvas = nullptr;
    // GDI may queue drawing calls. Without the flush the pixels read next could still be the old
    // ones.
    GdiFlush();
    // The frame: 0x808080 at R's top row; inside, the first half tinted, the rest not.
    int FrameRow = -1;
    // Finds the bar from the pixels instead of repeating the layout arithmetic here. The mask
    // drops the top byte, which carries no colour.
    for (int Y = 0; Y < L->Height && FrameRow < 0; ++Y)
        if ((Bits[Y * L->Width] & 0xFFFFFF) == 0x808080) FrameRow = Y;
    ASSERT_GE(FrameRow, 0);
    int Right = 0;
    while (Right < L->Width && (Bits[FrameRow * L->Width + Right] & 0xFFFFFF) == 0x808080) ++Right;
    // The run of frame pixels starts at column 0, so Right is the full width of the frame. Its
    // left and right borders take one column each.
    const int Inner = Right - 2;
    ASSERT_GT(Inner, 0);
    // Three rows below the top edge, which is inside the bar and clear of the border.
    const uint32_t* Row = Bits + (FrameRow + 3) * L->Width;
    int Tinted = 0;
    for (int X = 1; X <= Inner; ++X) {
        const uint32_t C = Row[X];
        // The test follows from the tint: blue is full, and after losing 50 neither of the other
        // two channels can exceed 205. The untinted background has a blue of 0x80 and is not
        // counted.
        if ((C & 0xFF) == 255 && ((C >> 8) & 0xFF) <= 205 && ((C >> 16) & 0xFF) <= 205) ++Tinted;
    }
    // Integer division as in the bar itself: with 75 inner columns, 37 would be tinted.
    EXPECT_EQ(Tinted, Inner * 50 / 100);
    EXPECT_EQ(Row[1] & 0xFFFFFF, 0x0E2EFFu); // background 40 60 80 tinted to 0E 2E FF
    SelectObject(DC, Old);
    DeleteObject(B);
    DeleteDC(DC);

    // Freeing the form destroys the label, which reports its removal once.
    HostDestroy(P("@Forms@TCustomForm@$bdtr$qqrv"), Form);
    // The count is global and this is the first removal, so 1 also rules out a second call for the
    // same label.
    EXPECT_EQ(gDestroyed, 1);
}

// ---- The hooks on the two package loaders ------------------------------------------------------

constexpr const char* kCtor = "@Pakmgr@TDesignPackage@$bctr$qqrx20System@UnicodeStringp22Pakmgr@TDesignPackages";
// Passed to GetProcAddress as it stands, so it must match the export letter for letter. The
// in-process fixture further down uses it as well.
constexpr const char* kLoad = "@Pascpppakmgr@LoadDesignPackage$qqrx20System@UnicodeString";

// Follows the two hooks from installation through normal calls and a raised exception to removal.
// No splash form exists, so only the passing through of calls and the patched bytes are under
// test.
TEST(SplashHooks, LoadersPassThroughRehookAfterARaiseAndAreRestoredOnce)
{
    HMODULE Core = testsupport::LoadStandIn(L"coreide140.bpl");
    HMODULE DCore = testsupport::LoadStandIn(L"delphicoreide140.bpl");
    void* Ctor = reinterpret_cast<void*>(GetProcAddress(Core, kCtor));
    void* Load = reinterpret_cast<void*>(GetProcAddress(DCore, kLoad));
    ASSERT_TRUE(Ctor && Load);
    auto ClassRef = reinterpret_cast<const void* (*)()>(GetProcAddress(Core, "StandInDesignPackageClass"))();
    auto HandleOf = reinterpret_cast<HMODULE (*)(void*)>(GetProcAddress(Core, "StandInDesignPackageHandle"));
    // Must be taken before Initialize, while the entries are still untouched. The 8 bytes cover
    // the 5 of a near jump.
    const testsupport::TCodeSnapshot CtorBytes(Ctor, 8), LoadBytes(Load, 8);
    using Sig = void*(const void*, uint32_t, const wchar_t*, void*);

    SplashProgress2005p::Initialize();
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 1);
    EXPECT_EQ(SplashProgress2005p::LoadRecord().Count, 1);
    // 0xE9 is the opcode of the x86 near jump with a 32-bit offset: the entry now starts with a
    // jump to the hook.
    EXPECT_EQ(*static_cast<uint8_t*>(Ctor), 0xE9);
    EXPECT_EQ(*static_cast<uint8_t*>(Load), 0xE9);
    EXPECT_EQ(SplashProgress2005p::SplashLabel(), nullptr); // no splash form in this process

    wchar_t Exe[MAX_PATH];
    // GetModuleFileNameW fills Exe and returns the length. As an argument it is evaluated before
    // the constructor copies from Exe, so the buffer is ready in time.
    std::wstring Dir(Exe, GetModuleFileNameW(nullptr, Exe, MAX_PATH));
    Dir.resize(Dir.find_last_of(L'\\'));
    const UnicodeString Fixture(Dir + L"\\registry_fixture.dll"); // the test's own empty module
    const UnicodeString Missing(Dir + L"\\no-such-package.bpl");
    // Through the hooks the host routines answer as before, and the hooks stay.
    HMODULE H = HostCall<HMODULE(const wchar_t*)>(Load, Fixture.Raw());
    EXPECT_EQ(H, GetModuleHandleW(Fixture.Raw()));
    EXPECT_TRUE(H);
    // This loader reports a missing file by a null result, whereas the constructor tested below
    // raises.
    EXPECT_EQ(HostCall<HMODULE(const wchar_t*)>(Load, Missing.Raw()), nullptr);
    void* Package = HostCall<Sig>(Ctor, ClassRef, 1u, Fixture.Raw(), nullptr);
    ASSERT_TRUE(Package);
    // The module is loaded already, so the package holds the same handle as the first call
    // returned.
    EXPECT_EQ(HandleOf(Package), H);
    Rtl_TObject_Free(Package);
    // A package that cannot load raises to the caller as before; the hook is back afterwards.
    THostException E;
    // A false result means that the call raised, and E then holds the exception. It has to be
    // released after its message has been read.
    EXPECT_FALSE(HostTryExcept([&] { HostCall<Sig>(Ctor, ClassRef, 1u, Missing.Raw(), nullptr); }, &E));
    EXPECT_NE(E.Message().find(L"Can't load package "), std::wstring::npos);
    E.Release();
    // An exception leaves the host routine without a normal return, so this shows that the hook is
    // put back on that path too. Otherwise one bad package would end the tracking of all later
    // ones.
    EXPECT_EQ(*static_cast<uint8_t*>(Ctor), 0xE9);
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 1);

    // Removal restores both entries once; a second one (finalization after the label) changes nothing.
    SplashProgress2005p::Finalize();
    EXPECT_TRUE(CtorBytes.Unchanged());
    EXPECT_TRUE(LoadBytes.Unchanged());
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 0);
    // Both the label's destruction and the unit's finalization can ask for the removal, so it has
    // to be repeatable.
    SplashProgress2005p::Finalize();
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 0);
    EXPECT_EQ(SplashProgress2005p::LoadRecord().Count, 0);
    EXPECT_EQ(SplashProgress2005p::ExpectedPackages(), nullptr);
}

// ---- Progress in-process: the IDE's services, a splash form and design packages ---------------

// BorlandIDEServices answering IOTAServices' base registry key and template directory.
class FakeServices : public TIntfObject {
public:
    std::wstring BaseKey, TemplateDir;
    // Both accepted identifiers get the same face. For any other interface the answer is null, so
    // the code under test can use nothing but these services.
    TIntfFace* QueryFace(const TGUID& Iid) override
    {
        if (Iid == IID_IInterface || Iid == IID_IOTAServices) return &Face_;
        return nullptr;
    }
    void* Services() { return &Face_; }

private:
    // Self is the interface face, not the object, so FromFace has to recover the object first. The
    // string goes back through the pointer R.
    static void Base(void* Self, wchar_t** R) { UStrAssign(R, FromFace<FakeServices>(Self)->BaseKey); }
    static void Template(void* Self, wchar_t** R) { UStrAssign(R, FromFace<FakeServices>(Self)->TemplateDir); }
    // Fills the slots of methods that these tests do not need, so that the two real entries land
    // at their proper places.
    static void Unused(void*) {}
    // The position in the table is what a caller uses to pick a method, so the order has to follow
    // the interface. Moving an entry would send calls to the wrong function without a compile
    // error.
    static inline const void* const kTable[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&Unused>(),
        RegisterEntry<&Unused>(), RegisterEntry<&Base>(), RegisterEntry<&Unused>(), RegisterEntry<&Unused>(),
        RegisterEntry<&Unused>(), RegisterEntry<&Unused>(), RegisterEntry<&Unused>(), RegisterEntry<&Unused>(),
        RegisterEntry<&Unused>(), RegisterEntry<&Template>()};
    // Ties the table's length to the slot number of its last entry, so an entry added or left out
    // stops the build. Two entries in swapped places would not be noticed.
    static_assert(sizeof kTable / sizeof kTable[0] == ota::Services_GetTemplateDirectory + 1);
    TIntfFace Face_{kTable, this};
};

class SplashInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vcl = testsupport::LoadStandIn(L"vcl140.bpl");
        testsupport::LoadStandIn(L"coreide140.bpl");
        Load = reinterpret_cast<void*>(GetProcAddress(testsupport::LoadStandIn(L"delphicoreide140.bpl"), kLoad));
        ASSERT_TRUE(Load);
        RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str());
        // No experts are written here, so these three packages are the only candidates for the
        // list.
        for (const wchar_t* N : {L"dclone", L"dcltwo", L"dclthree"})
            SetValue(L"Known Packages", std::wstring(L"$(BDS)\\bin\\") + N + L".bpl", L"Design package");
        // The packages: the test's empty module copied under their names.
        wchar_t Exe[MAX_PATH];
        std::wstring Dir(Exe, GetModuleFileNameW(nullptr, Exe, MAX_PATH));
        Dir.resize(Dir.find_last_of(L'\\'));
        Fixture = Dir + L"\\registry_fixture.dll";
        // Each copy has a file name of its own, so Windows treats it as a separate module and the
        // loader can load them one at a time.
        Packages = TempDir();
        for (const wchar_t* N : {L"dclone", L"dcltwo", L"dclthree"})
            CopyFileW(Fixture.c_str(), (Packages + L"\\" + N + L".bpl").c_str(), FALSE);
        // The object is a member of the fixture, not a heap object. This extra reference keeps the
        // count above zero while other code takes and releases its own.
        Ide.AddRef();
        Ide.BaseKey = kBase;
        // The base key and template directory are reached through this global, so it must be set
        // before a hook builds the list.
        BorlandIDEServices = Ide.Services();
        ReleaseInstallerQueues();
    }
    void TearDown() override
    {
        // The hooks are removed first, so nothing can ask for the services once the pointer below
        // is null.
        SplashProgress2005p::Finalize();
        ReleaseInstallerQueues();
        BorlandIDEServices = nullptr;
        RegDeleteTreeW(HKEY_CURRENT_USER, kBase.c_str());
    }
    HMODULE LoadPackage(const std::wstring& Name)
    {
        UnicodeString Path(Packages + L"\\" + Name);
        // Calls the loader's entry itself, so the call runs through the hook while one is
        // installed and straight through after its removal.
        return HostCall<HMODULE(const wchar_t*)>(Load, Path.Raw());
    }
    // The name is what makes the form count as the splash screen. The caller must free it with
    // FreeForm.
    void* NewSplashForm()
    {
        auto P = [&](const char* N) { return reinterpret_cast<void*>(GetProcAddress(Vcl, N)); };
        void* Form = HostConstruct<void*>(P("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent"), P("@Forms@TForm@"),
                                          *static_cast<void**>(P("@Forms@Application")));
        UnicodeString Name(L"SplashScreen");
        HostCall<void(void*, const wchar_t*)>(P("@Classes@TComponent@SetName$qqrx20System@UnicodeString"), Form, Name.Raw());
        return Form;
    }
    void FreeForm(void* Form) { HostDestroy(reinterpret_cast<void*>(GetProcAddress(Vcl, "@Forms@TCustomForm@$bdtr$qqrv")), Form); }
    std::wstring LabelText()
    {
        auto* L = static_cast<vcl::TCustomLabelRec*>(SplashProgress2005p::SplashLabel());
        // The fixed text makes a missing label visible in a failed comparison and avoids reading
        // through null.
        return L ? UStrView(L->Caption).Str() : L"(no label)";
    }

    HMODULE Vcl = nullptr;
    void* Load = nullptr;
    std::wstring Fixture, Packages;
    FakeServices Ide;
};

// Without a splash screen every load still passes through, and nothing takes a position.
TEST_F(SplashInProcess, NoSplashFormNoLabelNoCrash)
{
    SplashProgress2005p::Initialize();
    // Stands in for the wizard entry, which runs the queued installers. Only after this does a
    // package load build the list.
    RunDeferredInstallers();
    EXPECT_TRUE(LoadPackage(L"dclone.bpl")); // (the modules stay loaded: the next test counts on dcltwo not being)
    // Loading a package a second time takes the same path through the hook and must succeed as
    // well.
    EXPECT_TRUE(LoadPackage(L"dclone.bpl"));
    EXPECT_EQ(SplashProgress2005p::SplashLabel(), nullptr);
    ASSERT_TRUE(SplashProgress2005p::ExpectedPackages());
    // The list is built even though no label exists to show the progress.
    EXPECT_TRUE(SplashProgress2005p::ExpectedPackages()->Built());
}

TEST_F(SplashInProcess, TitleBeforeTheWizardThenEachExpectedPackageAdvances)
{
    void* Ctor = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"coreide140.bpl"), kCtor));
    ASSERT_TRUE(Ctor);
    const testsupport::TCodeSnapshot CtorBytes(Ctor, 16), LoadBytes(Load, 16);
    void* Form = NewSplashForm();
    SplashProgress2005p::Initialize();
    const std::wstring Title = L"Brevanto 2010 5.71\r\n";
    EXPECT_EQ(LabelText(), Title);
    // Before the wizard entry: no list, no percentage.
    EXPECT_TRUE(LoadPackage(L"dclone.bpl"));
    EXPECT_FALSE(SplashProgress2005p::ExpectedPackages()->Built());
    EXPECT_EQ(LabelText(), Title);
    RunDeferredInstallers();
    // The first load after it builds the list; dclone.bpl is loaded already, so Total is 2.
    const UnicodeString Other(Fixture);
    EXPECT_TRUE(HostCall<HMODULE(const wchar_t*)>(Load, Other.Raw())); // not expected: position 0
    EXPECT_EQ(SplashProgress2005p::ExpectedPackages()->Total(), 2);
    EXPECT_EQ(LabelText(), Title + L"0%");
    EXPECT_TRUE(LoadPackage(L"dcltwo.bpl"));
    EXPECT_EQ(LabelText(), Title + L"50%");
    EXPECT_EQ(splashlabel::Extra(SplashProgress2005p::SplashLabel()).Progress.Position, 50);
    EXPECT_TRUE(HostCall<HMODULE(const wchar_t*)>(Load, Other.Raw())); // bar unchanged
    EXPECT_EQ(LabelText(), Title + L"50%");
    EXPECT_TRUE(LoadPackage(L"dclthree.bpl"));
    EXPECT_EQ(LabelText(), Title + L"100%");

    // Freeing the splash destroys the label: the hooks go, the list with them.
    FreeForm(Form);
    EXPECT_EQ(SplashProgress2005p::SplashLabel(), nullptr);
    EXPECT_EQ(SplashProgress2005p::ExpectedPackages(), nullptr);
    EXPECT_EQ(SplashProgress2005p::LoadRecord().Count, 0);
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 0);
    EXPECT_TRUE(CtorBytes.Unchanged());
    EXPECT_TRUE(LoadBytes.Unchanged());
    EXPECT_TRUE(LoadPackage(L"dclone.bpl")); // after removal: the plain loader, nothing else
}

// A package whose load raises reaches the IDE as before, and the hook stays for the next ones.
TEST_F(SplashInProcess, ARaisingLoadKeepsTheHookAndLaterPackagesAdvance)
{
    HMODULE Core = GetModuleHandleW(L"coreide140.bpl");
    void* Ctor = reinterpret_cast<void*>(GetProcAddress(Core, kCtor));
    auto ClassRef = reinterpret_cast<const void* (*)()>(GetProcAddress(Core, "StandInDesignPackageClass"))();
    using Sig = void*(const void*, uint32_t, const wchar_t*, void*);
    for (const wchar_t* N : {L"dclfour", L"dclfive"}) {
        SetValue(L"Known Packages", std::wstring(L"$(BDS)\\bin\\") + N + L".bpl", L"Design package");
        CopyFileW(Fixture.c_str(), (Packages + L"\\" + N + L".bpl").c_str(), FALSE);
    }
    void* Form = NewSplashForm();
    SplashProgress2005p::Initialize();
    RunDeferredInstallers();
    auto Create = [&](const wchar_t* Name, void** Package) {
        const UnicodeString Path(Packages + L"\\" + Name);
        THostException E;
        const bool Ok = HostTryExcept([&] { *Package = HostCall<Sig>(Ctor, ClassRef, 1u, Path.Raw(), nullptr); }, &E);
        if (!Ok) {
            EXPECT_NE(E.Message().find(L"Can't load package "), std::wstring::npos);
            E.Release();
        }
        return Ok;
    };
    void* P = nullptr;
    EXPECT_FALSE(Create(L"dclmissing.bpl", &P));
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 1);
    EXPECT_EQ(*static_cast<uint8_t*>(Ctor), 0xE9);
    ASSERT_TRUE(Create(L"dclfour.bpl", &P)); // builds the list with itself loaded: Total 1
    Rtl_TObject_Free(P);
    EXPECT_EQ(SplashProgress2005p::ExpectedPackages()->Total(), 1);
    EXPECT_EQ(LabelText(), L"Brevanto 2010 5.71\r\n0%");
    EXPECT_FALSE(Create(L"dclmissing.bpl", &P));
    ASSERT_TRUE(Create(L"dclfive.bpl", &P));
    Rtl_TObject_Free(P);
    EXPECT_EQ(LabelText(), L"Brevanto 2010 5.71\r\n100%");
    FreeForm(Form);
    EXPECT_EQ(SplashProgress2005p::CreateRecord().Count, 0);
}

} // namespace
