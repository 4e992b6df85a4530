// "IDE.NewSelectDirectoryDialog" under a virtual display: FileCtrl.SelectDirectory and
// TBrowseForFolder.ExecuteTarget of the stand-in VCL, unpatched and patched, on the same cases. A
// watcher thread finds the dialog owned by the expected window and tells the system's item dialog
// (it has an ExplorerBrowserControl child) from the old folder browser (none); it answers OK (the
// item dialog: the folder typed into its edit) or Cancel with BM_CLICK. A slot that no longer
// holds ExecuteTarget leaves the patch failed with nothing written; a dialog whose Execute raises
// is still freed.
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"
#include "tests/support/VclHost.h"
#include "tests/support/WindowTest.h"

#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/VclDialogs.h"
#include "engine/ClassTables.h"
#include "patches/ide/IdeCommandPatches.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <string>

using namespace testsupport;
using namespace vclhost;
using namespace vcldialogs;

namespace {

// The id under which the registry reports this patch, for the failed and the applied install
// alike.
const wchar_t kPatchId[] = L"IDE.NewSelectDirectoryDialog";

// What the watcher saw of the dialog it answered.
struct TSeen {
    // Stays false when no dialog appeared in time; the tests assert it before they look at the
    // rest.
    bool Found = false;
    bool ItemDialog = false;
    HWND Owner = nullptr;
    std::wstring Title;
};

// Carries the class name into the enumeration callback and the window found back out, through its
// single LPARAM.
struct TSearch {
    const wchar_t* Class;
    HWND Found;
};

// The first visible window of the class searched (EnumChildWindows / EnumThreadWindows).
BOOL CALLBACK Match(HWND Wnd, LPARAM P)
{
    auto* S = reinterpret_cast<TSearch*>(P);
    wchar_t Name[64] = {};
    GetClassNameW(Wnd, Name, 64);
    // TRUE continues the enumeration and FALSE ends it, so the first match is kept. Class names
    // are compared without regard to case, and a hidden window does not count.
    if (_wcsicmp(Name, S->Class) != 0 || !IsWindowVisible(Wnd)) return TRUE;
    S->Found = Wnd;
    return FALSE;
}

// Looks through all levels below Wnd, since EnumChildWindows also visits the children of children.
// First, when given, receives the window or null if there is none.
bool HasDescendant(HWND Wnd, const wchar_t* ClassName, HWND* First = nullptr)
{
    TSearch S{ClassName, nullptr};
    EnumChildWindows(Wnd, &Match, reinterpret_cast<LPARAM>(&S));
    if (First) *First = S.Found;
    return S.Found != nullptr;
}

// Answers the first dialog window of thread ThreadId: OK (typing Folder into the item dialog's
// edit) or Cancel.
class TDialogAnswer {
public:
    // Has to be created before the call that shows the dialog, because that call blocks its thread
    // until the dialog is closed.
    TDialogAnswer(DWORD ThreadId, bool Ok, std::wstring Folder) : ThreadId_(ThreadId), Ok_(Ok), Folder_(std::move(Folder))
    {
        // Started in the constructor's body, when all members already have their initial values;
        // the thread uses them at once.
        Thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    // The thread works on this object, so it has to end before the object goes. Stop_ ends the
    // polling early if no dialog came; the 30 seconds exceed the roughly 20 seconds that polling
    // can last.
    ~TDialogAnswer()
    {
        Stop_ = 1;
        WaitForSingleObject(Thread_, 30000);
        CloseHandle(Thread_);
    }
    TDialogAnswer(const TDialogAnswer&) = delete;
    TDialogAnswer& operator=(const TDialogAnswer&) = delete;
    const TSeen& Seen() const { return Seen_; }

private:
    // #32770 is the system's dialog class. Both kinds of dialog are found by it, so telling them
    // apart is left to Answer.
    static HWND FindDialog(DWORD ThreadId)
    {
        TSearch S{L"#32770", nullptr};
        EnumThreadWindows(ThreadId, &Match, reinterpret_cast<LPARAM>(&S));
        return S.Found;
    }
    static DWORD WINAPI Run(void* P)
    {
        auto* Self = static_cast<TDialogAnswer*>(P);
        // 400 rounds of 50 ms give the dialog about 20 seconds to appear. One dialog is answered,
        // then the thread ends.
        for (int i = 0; i < 400 && !Self->Stop_; ++i) {
            HWND Dlg = FindDialog(Self->ThreadId_);
            if (!Dlg) {
                Sleep(50);
                continue;
            }
            Sleep(300); // let the dialog finish its set-up
            Self->Answer(Dlg);
            return 0;
        }
        return 0;
    }
    // Fills Seen_ completely before it posts the answer. The test reads Seen_ as soon as the modal
    // call returns, which is before the destructor waits for this thread.
    void Answer(HWND Dlg)
    {
        Seen_.Found = true;
        Seen_.Owner = GetWindow(Dlg, GW_OWNER);
        wchar_t Title[256] = {};
        GetWindowTextW(Dlg, Title, 256);
        Seen_.Title = Title;
        Seen_.ItemDialog = HasDescendant(Dlg, L"ExplorerBrowserControl");
        HWND Edit = nullptr;
        // Only the item dialog gets the typed folder; the old browser is confirmed with its
        // initial selection. WM_SETTEXT is sent, not posted, so the text is in place before OK is
        // clicked.
        if (Ok_ && Seen_.ItemDialog && HasDescendant(Dlg, L"Edit", &Edit))
            SendMessageW(Edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Folder_.c_str()));
        // Posted rather than sent, so this thread does not wait for the dialog to close. A dialog
        // without the expected button is closed with WM_CLOSE, so the test thread is not left
        // waiting.
        HWND Button = GetDlgItem(Dlg, Ok_ ? IDOK : IDCANCEL);
        if (Button)
            PostMessageW(Button, BM_CLICK, 0, 0);
        else
            PostMessageW(Dlg, WM_CLOSE, 0, 0);
    }

    DWORD ThreadId_;
    bool Ok_;
    std::wstring Folder_;
    TSeen Seen_;
    HANDLE Thread_ = nullptr;
    // Written by the test's thread and read by the polling thread in every round.
    volatile LONG Stop_ = 0;
};

using TSelectDirectory = bool(const wchar_t*, const wchar_t*, wchar_t**, uint8_t, void*);

struct TSelectResult {
    bool Result = false;
    std::wstring Directory;
    TSeen Seen;
};

// Calls the exported SelectDirectory as the host would and collects its result, the directory it
// left and what the watcher saw. Start is the directory passed in, Typed the one entered into the
// item dialog.
TSelectResult RunSelectDirectory(const wchar_t* Caption, const wchar_t* Root, uint8_t Options, void* Parent, bool Ok,
                                 const std::wstring& Start, const std::wstring& Typed)
{
    UnicodeString Cap(Caption);
    // A null Root stays null, while an empty one becomes an allocated empty string, so both forms
    // reach the function.
    BSTR RootStr = Root ? SysAllocString(Root) : nullptr;
    // An in-out argument: it goes in as the initial folder and is read again after the call.
    UnicodeString Dir(Start);
    TSelectResult R;
    {
        // Declared before Answer and therefore destroyed after it, so the time limit still holds
        // while the answering thread is being joined.
        TModalWatcher Backstop(GetCurrentThreadId(), 20000);
        TDialogAnswer Answer(GetCurrentThreadId(), Ok, Typed);
        R.Result = HostCall<TSelectDirectory>(ModuleExport(kVclx, kSelectDirectory), Cap.Raw(), RootStr, Dir.Var(),
                                              Options, Parent);
        R.Seen = Answer.Seen();
    }
    R.Directory = std::wstring(Dir.Str());
    // SysFreeString accepts null, so the case without a root needs no check.
    SysFreeString(RootStr);
    return R;
}

// Makes folders comparable whether or not a trailing separator was returned: "C:\temp\" and
// "C:\temp" both give "C:\temp".
std::wstring Slashless(std::wstring S)
{
    while (!S.empty() && (S.back() == L'\\' || S.back() == L'/')) S.pop_back();
    return S;
}

// The forms and folders are created once for the suite and shared by its tests, so a test that
// changes global state such as the active form has to restore it.
class FolderDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(LoadStandIn(kVclx), nullptr);
        Main = CreateForm();
        // Gives the application a main form, the owner expected for an item dialog that was called
        // without a parent.
        Application()->MainForm = Main;
        SetBounds(Main, 20, 20, 400, 300);
        Show(Main);
        // A second window, so that the checks can tell a dialog owned by the parent from one owned
        // by the main form.
        Parent = CreateForm();
        SetBounds(Parent, 60, 60, 300, 200);
        Show(Parent);
        Start = Slashless(TempFolder(L"brevanto-folder-start"));
        Typed = Slashless(TempFolder(L"brevanto-folder-typed"));
    }
    static void TearDownTestSuite()
    {
        // Cleared before the form is freed, so the application does not keep a pointer to a dead
        // form.
        Application()->MainForm = nullptr;
        Free(Parent);
        Free(Main);
    }
    static void* Main;
    static void* Parent;
    static std::wstring Start, Typed;
};
void* FolderDialog::Main = nullptr;
void* FolderDialog::Parent = nullptr;
std::wstring FolderDialog::Start, FolderDialog::Typed;

// A TBrowseForFolder slot that no longer holds ExecuteTarget: failed, nothing written.
TEST_F(FolderDialog, BrokenSlotLeavesThePatchFailed)
{
    // This test needs the class and the function still unpatched, so it stands before the tests
    // that install; by default gtest runs them in the order written.
    const void* Class = ModuleExport(kVclx, kBrowseForFolderClass);
    void** Slot = FindVmtField(const_cast<void*>(Class), ModuleExport(kVclx, kBrowseForFolderExecuteTarget));
    ASSERT_NE(Slot, nullptr);
    auto* Select = static_cast<const uint8_t*>(ModuleExport(kVclx, kSelectDirectory));
    TBrokenByte Broken(Slot);
    // Covers 152 bytes: the 88 before the class pointer and sixteen slots of 4 bytes after it. It
    // is taken after the byte was broken, so "unchanged" means that the install wrote nothing over
    // the broken state either.
    TCodeSnapshot ClassBlock(static_cast<const uint8_t*>(Class) - 88, 88 + 4 * 16);
    TCodeSnapshot Code(Select, 16);
    ResetRegistry();
    IDENewSelectDirectory::Install();
    EXPECT_EQ(PatchState(kPatchId), "failed ");
    EXPECT_TRUE(ClassBlock.Unchanged());
    EXPECT_TRUE(Code.Unchanged());
}

// The trampoline goes in once per process (a second one would chain onto the first).
void EnsureInstalled()
{
    // Set only after a successful install: a failed ASSERT leaves the function first, and the next
    // test tries again.
    static bool Installed = false;
    if (Installed) return;
    ResetRegistry();
    IDENewSelectDirectory::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied") << Utf8(GetPatchReport(true));
    Installed = true;
}

TEST_F(FolderDialog, SelectDirectoryShowsTheItemDialogForThePlainCasesPatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    // Patched, the item dialog is expected for a root that is null, empty or exactly "Desktop".
    // The lower-case "desktop", a real path, sdShowFiles or a missing sdNewUI keep the old
    // browser.
    const struct {
        const wchar_t* Root;
        uint8_t Options;
        bool WithParent;
        bool Item; // patched: the item dialog
    } kCases[] = {
        {nullptr, sdNewUI, true, true},
        {L"Desktop", sdNewUI | sdShowEdit | sdValidateDir, false, true},
        {L"", sdNewUI | sdShowShares, true, true},
        {L"desktop", sdNewUI, true, false},
        {L"C:\\", sdNewUI, true, false},
        {nullptr, sdNewUI | sdShowFiles, true, false},
        {nullptr, sdShowEdit, true, false},
    };
    HWND MainWnd = Handle(Main), ParentWnd = Handle(Parent);
    // The unpatched round has to come first, since the patch stays in place once installed.
    for (bool Patched : {false, true}) {
        if (Patched) EnsureInstalled();
        for (const auto& C : kCases) {
            for (bool Ok : {true, false}) {
                SCOPED_TRACE(testing::Message() << "patched " << Patched << " root " << (C.Root ? C.Root : L"nil")
                                                << " options " << int(C.Options) << " ok " << Ok);
                const bool Item = Patched && C.Item;
                // The blanks and the colon around the caption are there on purpose: "  Folder:  "
                // has to become the title "Folder".
                const TSelectResult R = RunSelectDirectory(L"  Folder:  ", C.Root, C.Options, C.WithParent ? Parent : nullptr,
                                                           Ok, Start, Typed);
                ASSERT_TRUE(R.Seen.Found);
                EXPECT_EQ(R.Seen.ItemDialog, Item);
                // A given parent owns either dialog. Without one, the item dialog belongs to the
                // main form and the old browser to the application's own window.
                EXPECT_EQ(R.Seen.Owner, C.WithParent ? ParentWnd : (Item ? MainWnd : Application()->Handle));
                if (Item) EXPECT_EQ(R.Seen.Title, L"Folder");
                EXPECT_EQ(R.Result, Ok);
                // OK: the typed folder (item dialog) or the one selected at the start; Cancel leaves it.
                EXPECT_EQ(Slashless(R.Directory), Ok && Item ? Typed : Start);
            }
        }
    }
    // Checked after all rounds, so one dialog left over from any case, confirmed or cancelled,
    // shows up here.
    EXPECT_EQ(Counter(L"vcl140.bpl", "FileDialogsLive"), 0);
}

// Counts the action's events; cleared before each run.
struct TEvents {
    int Before = 0, Accept = 0, Cancel = 0;
};
TEvents Events;
void OnBefore(void*, void*) { ++Events.Before; }
void OnAccept(void*, void*) { ++Events.Accept; }
void OnCancel(void*, void*) { ++Events.Cancel; }
// Does nothing, because the case depends on the event being assigned and not on what it does.
void OnInit(void*, void*) {}

// Calls through the object's class table like a virtual call: the first pointer of the object
// leads to the table, and the slot is read from there. A replaced slot therefore takes effect,
// which a call to the exported method would not show.
void ExecuteTarget(void* Action)
{
    void* Slot = static_cast<void* const*>(*static_cast<void**>(Action))[vcl::slot::ExecuteTarget];
    HostCall<void(void*, void*)>(Slot, Action, nullptr);
}

TEST_F(FolderDialog, BrowseForFolderShowsTheItemDialogUnlessDesignModeOrItsEventsPatched)
{
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    // Each value makes one change to an otherwise plain action, so a wrong dialog points to the
    // condition responsible.
    enum TTweak { None, Designing, InitEvent, OnlyFsDirs, Root };
    const struct {
        TTweak Tweak;
        bool Item;
    } kCases[] = {{None, true}, {Designing, false}, {InitEvent, false}, {OnlyFsDirs, false}, {Root, false}};
    auto* Scr = Screen();
    void* SavedActive = Scr->ActiveForm;
    // Makes Parent the active form, the owner expected for both kinds of dialog.
    Scr->ActiveForm = Parent;
    HWND ParentWnd = Handle(Parent);
    EnsureInstalled();
    for (const auto& C : kCases) {
        for (bool Ok : {true, false}) {
            SCOPED_TRACE(testing::Message() << "case " << int(C.Tweak) << " ok " << Ok);
            // A new action per run, so that no tweak, folder or result carries over to the next
            // case.
            auto* A = static_cast<TBrowseForFolderRec*>(Create(ModuleExport(kVclx, kBrowseForFolderClass), nullptr));
            UStrAssign(&A->DialogCaption, std::wstring_view(L"Output folder: "));
            UStrAssign(&A->Folder, std::wstring_view(Start));
            A->BrowseOptions = bifNewDialogStyle | bifValidate;
            // The handlers are C++ functions; RegisterEntry supplies the entry that the host can
            // call. The second member is the object passed to the handler, unused here.
            A->BeforeExecute = {RegisterEntry<&OnBefore>(), nullptr};
            A->OnAccept = {RegisterEntry<&OnAccept>(), nullptr};
            A->OnCancel = {RegisterEntry<&OnCancel>(), nullptr};
            if (C.Tweak == Designing) A->ComponentState |= vcl::csDesigning;
            if (C.Tweak == InitEvent) A->OnInitialize = {RegisterEntry<&OnInit>(), nullptr};
            if (C.Tweak == OnlyFsDirs) A->BrowseOptions |= bifReturnOnlyFSDirs;
            if (C.Tweak == Root) UStrAssign(&A->RootDir, std::wstring_view(L"C:\\"));
            Events = {};
            // Lives outside the block because Answer, which holds the original, is gone at its
            // end.
            TSeen Seen;
            {
                TModalWatcher Backstop(GetCurrentThreadId(), 20000);
                TDialogAnswer Answer(GetCurrentThreadId(), Ok, Typed);
                ExecuteTarget(A);
                Seen = Answer.Seen();
            }
            ASSERT_TRUE(Seen.Found);
            EXPECT_EQ(Seen.ItemDialog, C.Item);
            EXPECT_EQ(Seen.Owner, ParentWnd);
            if (C.Item) EXPECT_EQ(Seen.Title, L"Output folder");
            EXPECT_EQ(A->ExecuteResult, Ok);
            // Whichever dialog is shown, the events have to be the same: Before once, then exactly
            // one of Accept and Cancel.
            EXPECT_EQ(Events.Before, 1);
            EXPECT_EQ(Events.Accept, Ok ? 1 : 0);
            EXPECT_EQ(Events.Cancel, Ok ? 0 : 1);
            EXPECT_EQ(Slashless(std::wstring(UStrView(A->Folder).View())), Ok && C.Item ? Typed : Start);
            // Freed last, since the checks above still read its result and folder.
            Free(A);
        }
    }
    Scr->ActiveForm = SavedActive;
    EXPECT_EQ(Counter(L"vcl140.bpl", "FileDialogsLive"), 0);
}

// The dialog is freed also when showing it raises; the exception reaches the caller.
TEST_F(FolderDialog, DialogFreedWhenExecuteRaises)
{
    EnsureInstalled();
    auto Raises = StandIn<void (*)(bool)>(L"vcl140.bpl", "StandInFileDialogRaises");
    Raises(true);
    UnicodeString Cap(L"Folder"), Dir(Start);
    THostException E;
    const bool Returned = HostTryExcept(
        [&] { HostCall<TSelectDirectory>(ModuleExport(kVclx, kSelectDirectory), Cap.Raw(), nullptr, Dir.Var(), sdNewUI, nullptr); },
        &E);
    // Switched off before the expectations, so the setting does not outlive this call.
    Raises(false);
    EXPECT_FALSE(Returned);
    // Only a caught exception is held in E; after a normal return there is nothing to release.
    if (!Returned) E.Release();
    EXPECT_EQ(Counter(L"vcl140.bpl", "FileDialogsLive"), 0);
    // The directory variable must keep its initial value when the call ends with an exception.
    EXPECT_EQ(std::wstring(Dir.Str()), Start);
}

} // namespace
