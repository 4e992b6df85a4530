// Menus and actions of the stand-in VCL: item trees on real menu handles, shortcuts read from key
// messages, IsShortCut updating an item's action before executing it, commands dispatched to
// their items, and everything given back when freed.
#include "tests/support/VclHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vcl;
using namespace vclhost;
using vclforms::TMessage;

namespace {

// Looks the export up by its mangled name and calls it as Sig. The name is just a string, so
// nothing here checks that Sig fits the export.
template <typename Sig, typename... A>
auto Call(const char* Name, A... Args)
{
    return HostCall<Sig>(Export(Name), Args...);
}

// The handlers below append here in the order they run; the item test clears it before a new
// sequence.
std::vector<std::string> Log;
bool EnableOnUpdate = true;
// The first argument is the Data half of the TMethod, nullptr as registered below; the second is
// the sender, here the action being updated.
void OnUpdate(void*, void* Action)
{
    Log.push_back("update");
    Call<void(void*, bool)>("@Actnlist@TCustomAction@SetEnabled$qqro", Action, EnableOnUpdate);
}
void OnExecute(void*, void*) { Log.push_back("execute"); }
void OnClick(void*, void*) { Log.push_back("click"); }

// Sets the calling thread's key state, where the high bit (0x80) means down. Keys not named here
// are all up. Alt is left out because the tests pass it in the message.
void SetKeys(bool Shift, bool Ctrl)
{
    BYTE K[256] = {};
    K[VK_SHIFT] = Shift ? 0x80 : 0;
    K[VK_CONTROL] = Ctrl ? 0x80 : 0;
    SetKeyboardState(K);
}

// Returns an empty string when there is no such entry; text beyond 63 characters is cut.
std::wstring MenuText(HMENU M, int Pos)
{
    wchar_t B[64] = {};
    GetMenuStringW(M, UINT(Pos), B, 64, MF_BYPOSITION);
    return B;
}

} // namespace

TEST(VclMenus, ShortCutFromMessageReadsKeyAndModifiers)
{
    struct Case {
        bool Shift, Ctrl, Alt;
        uint16_t Expected;
    } const Cases[] = {
        {false, false, false, 'S'},
        {false, true, false, uint16_t(scCtrl | 'S')},
        {true, false, false, uint16_t(scShift | 'S')},
        {false, false, true, uint16_t(scAlt | 'S')},
        {true, true, true, uint16_t(scShift | scCtrl | scAlt | 'S')},
    };
    for (const Case& C : Cases) {
        SetKeys(C.Shift, C.Ctrl);
        // Bit 29 of a key message's lParam (0x20000000) is set while Alt is held, so Alt comes
        // from the message and Shift and Ctrl from the key state.
        TMessage M{WM_KEYDOWN, 'S', C.Alt ? 0x20000000 : 0, 0};
        EXPECT_EQ(Call<uint16_t(TMessage*)>("@Menus@ShortCutFromMessage$qqrr17Messages@TWMKey", &M), C.Expected);
    }
    // Releases the modifiers, so they do not leak into tests that run later in this thread.
    SetKeys(false, false);
}

TEST(VclMenus, ItemsOnRealMenusAndShortCutsThroughActions)
{
    const long Blocks = LiveBlocks();
    void* Menu = Create("@Menus@TMainMenu@");
    void* Root = static_cast<TMenuRec*>(Menu)->Items;
    void* File = Create("@Menus@TMenuItem@", Menu);
    void* Save = Create("@Menus@TMenuItem@", Menu);
    void* Other = Create("@Menus@TMenuItem@", Menu);
    auto Caption = [](void* I, const wchar_t* T) {
        wchar_t* S = nullptr;
        HostCall<void(wchar_t**, const wchar_t*, int)>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi")),
            &S, T, int(wcslen(T)));
        Call<void(void*, const wchar_t*)>("@Menus@TMenuItem@SetCaption$qqrx20System@UnicodeString", I, S);
        HostCall<void(wchar_t**)>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@@UStrClr$qqrpv")), &S);
    };
    Caption(File, L"&File");
    Caption(Other, L"Other");
    Call<void(void*, void*)>("@Menus@TMenuItem@Add$qqrp15Menus@TMenuItem", Root, File);
    Call<void(void*, void*)>("@Menus@TMenuItem@Add$qqrp15Menus@TMenuItem", File, Save);
    Call<void(void*, void*)>("@Menus@TMenuItem@Add$qqrp15Menus@TMenuItem", File, Other);
    static_cast<TMenuItemRec*>(Other)->OnClick = TMethod{RegisterEntry<&OnClick>(), nullptr};
    Call<void(void*, uint16_t)>("@Menus@TMenuItem@SetShortCut$qqrus", Other, uint16_t(scAlt | 'X'));

    void* Action = Create("@Actnlist@TAction@", Menu);
    auto* A = static_cast<TCustomActionRec*>(Action);
    A->OnUpdate = TMethod{RegisterEntry<&OnUpdate>(), nullptr};
    A->OnExecute = TMethod{RegisterEntry<&OnExecute>(), nullptr};
    Call<void(void*, uint16_t)>("@Actnlist@TCustomAction@SetShortCut$qqrus", Action, uint16_t(scCtrl | 'S'));
    Call<void(void*, void*)>("@Menus@TMenuItem@SetAction$qqrp19Classes@TBasicAction", Save, Action);
    Caption(Save, L"Save");

    HMENU Bar = Call<HMENU(void*)>("@Menus@TMenu@GetHandle$qqrv", Menu);
    ASSERT_TRUE(IsMenu(Bar));
    EXPECT_EQ(GetMenuItemCount(Bar), 1);
    EXPECT_EQ(MenuText(Bar, 0), L"&File");
    HMENU Sub = GetSubMenu(Bar, 0);
    EXPECT_EQ(Sub, Call<HMENU(void*)>("@Menus@TMenuItem@GetHandle$qqrv", File));
    EXPECT_EQ(GetMenuItemCount(Sub), 2);
    EXPECT_EQ(MenuText(Sub, 0), L"Save");
    EXPECT_EQ(MenuText(Sub, 1), L"Other");

    // Ctrl+S: the action is updated, then executed; the key is the menu's.
    auto IsShortCut = [&](bool Ctrl, bool Alt, WPARAM Key) {
        SetKeys(false, Ctrl);
        TMessage M{WM_KEYDOWN, Key, Alt ? 0x20000000 : 0, 0};
        const bool R = Call<bool(void*, TMessage*)>("@Menus@TMenu@IsShortCut$qqrr17Messages@TWMKey", Menu, &M);
        SetKeys(false, false);
        return R;
    };
    Log.clear();
    EnableOnUpdate = true;
    EXPECT_TRUE(IsShortCut(true, false, 'S'));
    EXPECT_EQ(Log, (std::vector<std::string>{"update", "update", "execute"})); // the item's, then Execute's own
    // Disabled by its update: the shortcut is still the menu's, nothing runs, the entry is greyed.
    Log.clear();
    EnableOnUpdate = false;
    EXPECT_TRUE(IsShortCut(true, false, 'S'));
    EXPECT_EQ(Log, (std::vector<std::string>{"update"}));
    EXPECT_TRUE(GetMenuState(Sub, 0, MF_BYPOSITION) & MF_GRAYED);
    EXPECT_FALSE(IsShortCut(false, false, 'S')); // S alone is nobody's
    Log.clear();
    EXPECT_TRUE(IsShortCut(false, true, 'X'));
    EXPECT_EQ(Log, (std::vector<std::string>{"update", "click"})); // its submenu's actions (Save's) first

    // A menu command clicks its item.
    Log.clear();
    EXPECT_TRUE(Call<bool(void*, uint16_t)>("@Menus@TMenu@DispatchCommand$qqrus", Menu, static_cast<TMenuItemRec*>(Other)->Command));
    EXPECT_FALSE(Call<bool(void*, uint16_t)>("@Menus@TMenu@DispatchCommand$qqrus", Menu, uint16_t(9)));
    EXPECT_EQ(Log, (std::vector<std::string>{"click"}));

    // The action goes first: the item forgets it. Then the menu with its handles.
    Free(Action);
    EXPECT_EQ(static_cast<TMenuItemRec*>(Save)->Action, nullptr);
    Free(Menu);
    EXPECT_FALSE(IsMenu(Bar));
    EXPECT_FALSE(IsMenu(Sub));
    EXPECT_EQ(LiveBlocks(), Blocks);
}
