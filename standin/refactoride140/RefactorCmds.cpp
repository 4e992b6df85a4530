// refactoride140.bpl's refactoring commands as the host has them before patching: a Refactor
// submenu of actions with shortcuts, each updated (OnUpdate) by TDelphiRefactorMenuItem.Update,
// which runs the refactoring update routine U: a code-insight check (counted) and then the
// action's Enabled. So a key press that updates the whole submenu runs U for every action. The
// import-namespace command's handler (counted). U and the handler can be told to raise.
#include "delphi/HostCall.h"
#include "delphi/VclControls.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <string>

STANDIN_COUNTER(RefactorUpdates)
STANDIN_COUNTER(CodeInsightChecks)
STANDIN_COUNTER(ImportNamespaceRuns)

extern "C" {
const void* RefactorCustomActionClass = nullptr; // the class the Update routine checks the Sender against
HOST_REGISTER void Refactorcmds_TDelphiRefactorMenuItem_Update(void* Self, void* Sender);
}

namespace {

bool RaiseInUpdate = false, RaiseInImport = false;

HMODULE Vcl() { return GetModuleHandleW(L"vcl140.bpl"); }
void* VclProc(const char* Name) { return reinterpret_cast<void*>(GetProcAddress(Vcl(), Name)); }

void RaiseNow(const wchar_t* Text)
{
    StandInRaise(reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@Sysutils@Exception@")),
                 Text);
}

// A refactoring menu item: what U gets at byte 4 (non-nil: the refactoring is available).
struct TRefactorMenuItem {
    const void* ClassRef;
    void* Context;
};

} // namespace

extern "C" {
// The Sender as TCustomAction (EAX = the object, EDX = the class).
HOST_REGISTER void* Refactor_AsCustomAction(void* Obj, const void*) { return Obj; }

// U(Action, Context, Flag): the code-insight check, then Enabled.
HOST_REGISTER void Refactorcmds_UpdateRefactorActionBody(void* Action, void* Context, bool)
{
    StandInCount(RefactorUpdates);
    StandInCount(CodeInsightChecks);
    if (RaiseInUpdate) RaiseNow(L"Code insight failed");
    HostCall<void(void*, bool)>(VclProc("@Actnlist@TCustomAction@SetEnabled$qqro"), Action, Context != nullptr);
}

// TRefactorCommands.actnImportNamespaceExecute(Sender)
HOST_REGISTER void Refactorcmds_ImportNamespaceBody(void*, void*)
{
    StandInCount(ImportNamespaceRuns);
    if (RaiseInImport) RaiseNow(L"Import namespace failed");
}
}

STANDIN_HOST_ENTRY(Refactorcmds_UpdateRefactorAction, "_Refactorcmds_UpdateRefactorActionBody")
STANDIN_HOST_ENTRY(Refactorcmds_TRefactorCommands_actnImportNamespaceExecute, "_Refactorcmds_ImportNamespaceBody")
extern "C" HOST_REGISTER void Refactorcmds_TRefactorCommands_actnImportNamespaceExecute(void* Self, void* Sender);

namespace {

void* Construct(const char* ClassName, void* Owner)
{
    const void* C = VclProc(ClassName);
    void* Ctor = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(C) + 4 * vcl::slot::Create);
    return HostConstruct<void*>(Ctor, C, Owner);
}

void* AddItem(void* Menu, void* Parent, const wchar_t* Caption, void* Action)
{
    void* I = Construct("@Menus@TMenuItem@", Menu);
    wchar_t* S = nullptr;
    using FromChars = HOST_REGISTER void (*)(wchar_t**, const wchar_t*, int);
    reinterpret_cast<FromChars>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"),
                                               "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi"))(
        &S, Caption, int(wcslen(Caption)));
    HostCall<void(void*, const wchar_t*)>(VclProc("@Menus@TMenuItem@SetCaption$qqrx20System@UnicodeString"), I, S);
    reinterpret_cast<HOST_REGISTER void (*)(wchar_t**)>(
        GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@@UStrClr$qqrpv"))(&S);
    HostCall<void(void*, void*)>(VclProc("@Menus@TMenuItem@Add$qqrp15Menus@TMenuItem"), Parent, I);
    if (Action) HostCall<void(void*, void*)>(VclProc("@Menus@TMenuItem@SetAction$qqrp19Classes@TBasicAction"), I, Action);
    return I;
}

void* NewAction(void* Owner, uint16_t ShortCut)
{
    void* A = Construct("@Actnlist@TAction@", Owner);
    HostCall<void(void*, uint16_t)>(VclProc("@Actnlist@TCustomAction@SetShortCut$qqrus"), A, ShortCut);
    return A;
}

TRefactorMenuItem MenuItems[26];
const uint8_t CommandsObject[8] = {}; // TRefactorCommands (the handler reads nothing of it)

} // namespace

// The main menu of a "Refactor" submenu: Count refactoring actions (Alt+A, Alt+B, ...), each item
// available, then the import-namespace action (Alt+N, no update handler). Actions[0..Count] receive
// the actions (the last the import-namespace one).
extern "C" __declspec(dllexport) void* StandInRefactorMenu(int Count, void** Actions)
{
    if (Count < 1 || Count > 13) return nullptr;
    void* Menu = Construct("@Menus@TMainMenu@", nullptr);
    void* Sub = AddItem(Menu, static_cast<vcl::TMenuRec*>(Menu)->Items, L"&Refactor", nullptr);
    for (int I = 0; I < Count; ++I) {
        void* A = NewAction(Menu, uint16_t(vcl::scAlt | ('A' + I)));
        MenuItems[I].Context = &MenuItems[I];
        static_cast<vcl::TCustomActionRec*>(A)->OnUpdate =
            TMethod{reinterpret_cast<void*>(&Refactorcmds_TDelphiRefactorMenuItem_Update), &MenuItems[I]};
        AddItem(Menu, Sub, (L"Refactoring " + std::to_wstring(I)).c_str(), A);
        Actions[I] = A;
    }
    void* Import = NewAction(Menu, uint16_t(vcl::scAlt | 'N'));
    static_cast<vcl::TCustomActionRec*>(Import)->OnExecute = TMethod{
        reinterpret_cast<void*>(&Refactorcmds_TRefactorCommands_actnImportNamespaceExecute), const_cast<uint8_t*>(CommandsObject)};
    AddItem(Menu, Sub, L"Import namespace", Import);
    Actions[Count] = Import;
    return Menu;
}

extern "C" __declspec(dllexport) void StandInRaiseInRefactor(int InUpdate, int InImport)
{
    RaiseInUpdate = InUpdate != 0;
    RaiseInImport = InImport != 0;
}

namespace {
void RefactorInit()
{
    RefactorCustomActionClass = VclProc("@Actnlist@TCustomAction@");
}
const TPackageUnitEntry kUnits[] = {{&RefactorInit, nullptr}};
} // namespace

STANDIN_PACKAGE(L"Refactoring", STANDIN_UNITS(kUnits))

BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH && Vcl()) RefactorInit();
    return TRUE;
}
