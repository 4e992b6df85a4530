// The edit tracking of "Compiler.Fixes" (see KibitzEditTracking.h). IDE notifications arrive on the
// main thread, unit resets on the main thread or the background parser thread: the thread infos, the
// module notifiers and their references are guarded by one lock, which is never held across a call
// of IDE code.
#include "patches/compiler/KibitzEditTracking.h"

#include "patches/compiler/CompilerOptimization.h"

#include "delphi/HelpInsightHost.h"  // IID_IOTAModuleServices
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/OtaServices.h"      // IID_IOTAServices
#include "delphi/ToolsApi.h"
#include "registry/UnitTable.h"      // ProcessEnding

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using namespace ota::notify;

struct TKibitzThreadInfo {
    DWORD ThreadId;
    std::vector<std::wstring> ModifiedUnits;  // in edit order, duplicates ignored
    PUnit LastHead = nullptr;                 // nil until the thread reset units: it collects no edits
};

class TModuleModifyNotifier;

CRITICAL_SECTION Lock;
bool LockMade = false;
bool Running = false;
std::vector<TKibitzThreadInfo*> ThreadInfos;
std::vector<TModuleModifyNotifier*> Notifiers;
std::vector<void*> NotifierRefs;  // one counted reference to each module notifier
void* IdeNotifier = nullptr;      // our reference to the IDE-services notifier
int IdeNotifierIndex = -1;

struct TLocked {
    TLocked() { EnterCriticalSection(&Lock); }
    ~TLocked() { LeaveCriticalSection(&Lock); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;
};

bool SameText(std::wstring_view A, std::wstring_view B)
{
    return A.size() == B.size() &&
           std::equal(A.begin(), A.end(), B.begin(), [](wchar_t X, wchar_t Y) { return std::towlower(X) == std::towlower(Y); });
}

// The file name's part after the last separator.
std::wstring_view NamePart(std::wstring_view FileName)
{
    const size_t slash = FileName.find_last_of(L"\\/:");
    return slash == std::wstring_view::npos ? FileName : FileName.substr(slash + 1);
}

// ".pas" for "C:\x\Unit1.pas"; empty without an extension.
std::wstring_view ExtensionOf(std::wstring_view FileName)
{
    std::wstring_view name = NamePart(FileName);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot);
}

// The unit name of a file: no folder, no extension.
std::wstring UnitNameOf(std::wstring_view FileName)
{
    std::wstring_view name = NamePart(FileName);
    const size_t dot = name.find_last_of(L'.');
    return std::wstring(dot == std::wstring_view::npos ? name : name.substr(0, dot));
}

bool IsProjectFile(std::wstring_view FileName)
{
    std::wstring_view ext = ExtensionOf(FileName);
    for (const wchar_t* e : {L".dpr", L".dpk", L".dpkw", L".dproj", L".bdsproj"})
        if (SameText(ext, e)) return true;
    return false;
}

// Under the lock: the unit is edited for every thread that has reset units.
void NoteModified(const std::wstring& Unit)
{
    for (TKibitzThreadInfo* info : ThreadInfos) {
        if (!info->LastHead) continue;
        auto& list = info->ModifiedUnits;
        if (std::none_of(list.begin(), list.end(), [&](const std::wstring& N) { return SameText(N, Unit); }))
            list.push_back(Unit);
    }
}

void DropThreadInfos()
{
    TLocked locked;
    for (TKibitzThreadInfo* info : ThreadInfos) delete info;
    ThreadInfos.clear();
}

void NoEvent(void*) {}
bool NoOverwriteCheck(void*) { return true; }
void NoCompileEvent(void*, void*, bool*) {}
void NoAfterCompile(void*, bool) {}

// ---- The module notifier ---------------------------------------------------------------------------

class TModuleModifyNotifier : public TIntfObject {
public:
    TModuleModifyNotifier() : face_{Table(), this} {}
    void* Intf() { return &face_; }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        return IID == IID_IOTANotifier || IID == IID_IOTAModuleNotifier ? &face_ : nullptr;
    }

    void* Module = nullptr;  // counted, while registered
    int Index = -1;          // the module's notifier index, -1 when not registered
    bool Modified = false;   // guarded by the lock
    std::wstring UnitName;   // guarded by the lock

private:
    static void ModifiedEvent(void* Self)
    {
        HostBoundary([&] {
            auto* N = FromFace<TModuleModifyNotifier>(Self);
            TLocked locked;
            if (N->Modified) return;
            N->Modified = true;
            NoteModified(N->UnitName);
        });
    }

    static void Renamed(void* Self, const wchar_t* NewName)
    {
        HostBoundary([&] {
            auto* N = FromFace<TModuleModifyNotifier>(Self);
            std::wstring unit = UnitNameOf(UStrView(NewName).View());
            TLocked locked;
            if (!SameText(unit, N->UnitName) && !N->Modified) {
                N->Modified = true;
                NoteModified(N->UnitName);
            }
            N->UnitName = std::move(unit);
        });
    }

    static void Destroyed(void* Self)
    {
        auto* N = FromFace<TModuleModifyNotifier>(Self);
        // Unregistering releases the module's reference and leaving the list ours: one of them may
        // be the last, and this method must not run on in a freed object.
        N->AddRef();
        HostTryFinally([&] { HostBoundary([&] { N->Unregister(); }); }, [&] { N->Release(); });
    }

    static const void* const* Table()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES,
            RegisterEntry<&NoEvent>(),           // 3 AfterSave
            RegisterEntry<&NoEvent>(),           // 4 BeforeSave
            RegisterEntry<&Destroyed>(),         // 5
            RegisterEntry<&ModifiedEvent>(),     // 6 Modified
            RegisterEntry<&NoOverwriteCheck>(),  // 7 CheckOverwrite
            RegisterEntry<&Renamed>(),           // 8 ModuleRenamed
        };
        static_assert(sizeof table / sizeof table[0] == ModuleNotifier_ModuleRenamed + 1);
        return table;
    }

public:
    // Off the module, out of both lists (the list's reference released last).
    void Unregister()
    {
        if (Index < 0) return;
        void* module = Module;
        const int index = Index;
        Index = -1;
        Module = nullptr;
        HostTryFinally([&] { IntfCall<RemoveNotifierSig>(module, Module_RemoveNotifier, module, index); },
                       [&] { IntfRelease(module); });
        void* ref = nullptr;
        {
            TLocked locked;
            Notifiers.erase(std::remove(Notifiers.begin(), Notifiers.end(), this), Notifiers.end());
            auto at = std::find(NotifierRefs.begin(), NotifierRefs.end(), Intf());
            if (at != NotifierRefs.end()) {
                ref = *at;
                NotifierRefs.erase(at);
            }
        }
        if (ref) IntfRelease(ref);
    }

private:
    TIntfFace face_;
};

// ---- Watching a module ------------------------------------------------------------------------------

std::wstring StringOf(void* Intf, int Slot)
{
    UnicodeString s;
    IntfCall<StringResultSig>(Intf, Slot, Intf, s.Var());
    return std::wstring(s.Str());
}

// Whether the module's source editor (its first editor that is one) edits a .pas file.
bool HasPascalSourceEditor(void* Module)
{
    const int count = IntfCall<FileCountSig>(Module, Module_GetModuleFileCount, Module);
    for (int i = 0; i < count; ++i) {
        IntfRef editor, source;
        IntfCall<FileEditorSig>(Module, Module_GetModuleFileEditor, Module, i, editor.Out());
        if (!editor || !source.Query(editor.Get(), IID_IOTASourceEditor)) continue;
        return SameText(ExtensionOf(StringOf(source.Get(), Editor_GetFileName)), L".pas");
    }
    return false;
}

void WatchModule(const wchar_t* FileName)
{
    IntfRef services, module;
    if (!services.Query(BorlandIDEServices, helpinsighthost::IID_IOTAModuleServices)) return;
    IntfCall<FindModuleSig>(services.Get(), ModuleServices_FindModule, services.Get(), FileName, module.Out());
    if (!module || !HasPascalSourceEditor(module.Get())) return;

    auto* N = new TModuleModifyNotifier;
    N->AddRef();  // the interface list's reference
    N->UnitName = UnitNameOf(StringOf(module.Get(), Module_GetFileName));
    N->Module = module.Get();
    IntfAddRef(N->Module);
    N->Index = IntfCall<AddNotifierSig>(module.Get(), Module_AddNotifier, module.Get(), N->Intf());
    if (N->Index < 0) {
        IntfRelease(N->Module);
        N->Module = nullptr;
        N->Release();
        return;
    }
    TLocked locked;
    Notifiers.push_back(N);
    NotifierRefs.push_back(N->Intf());
}

// ---- The IDE-services notifier ---------------------------------------------------------------------

class TIDEServicesNotifier : public TIntfObject {
public:
    TIDEServicesNotifier() : face_{Table(), this} {}
    void* Intf() { return &face_; }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        return IID == IID_IOTANotifier || IID == IID_IOTAIDENotifier ? &face_ : nullptr;
    }

private:
    static void FileNotification(void*, uint8_t Code, const wchar_t* FileName, bool*)
    {
        HostBoundary([&] {
            const std::wstring_view name = UStrView(FileName).View();
            if (Code == FileOpened && SameText(ExtensionOf(name), L".pas")) WatchModule(FileName);
            else if ((Code == FileClosing && IsProjectFile(name)) || Code == ActiveProjectChanged) DropThreadInfos();
        });
    }

    static const void* const* Table()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES,
            RegisterEntry<&NoEvent>(),           // 3 AfterSave
            RegisterEntry<&NoEvent>(),           // 4 BeforeSave
            RegisterEntry<&NoEvent>(),           // 5 Destroyed
            RegisterEntry<&NoEvent>(),           // 6 Modified
            RegisterEntry<&FileNotification>(),  // 7
            RegisterEntry<&NoCompileEvent>(),    // 8 BeforeCompile
            RegisterEntry<&NoAfterCompile>(),    // 9 AfterCompile
        };
        static_assert(sizeof table / sizeof table[0] == IdeNotifier_AfterCompile + 1);
        return table;
    }

    TIntfFace face_;
};

static_assert(std::is_same_v<decltype(NoCompileEvent), BeforeCompileSig>);
static_assert(std::is_same_v<decltype(NoAfterCompile), AfterCompileSig>);

}  // namespace

namespace KibitzEditTracking {

bool Start()
{
    if (Running) return true;
    IntfRef services;
    if (!services.Query(BorlandIDEServices, IID_IOTAServices)) return false;
    if (!LockMade) {
        InitializeCriticalSectionAndSpinCount(&Lock, 4000);
        LockMade = true;
    }
    auto* notifier = new TIDEServicesNotifier;
    notifier->AddRef();
    IdeNotifierIndex = IntfCall<AddNotifierSig>(services.Get(), Services_AddNotifier, services.Get(), notifier->Intf());
    if (IdeNotifierIndex < 0) {
        notifier->Release();
        return false;
    }
    IdeNotifier = notifier->Intf();
    Running = true;
    return true;
}

bool Active() { return Running; }

void BeforeUnitReset()
{
    if (!Running) return;
    const DWORD thread = GetCurrentThreadId();
    std::vector<PUnit> forced;
    TLocked locked;
    auto at = std::find_if(ThreadInfos.begin(), ThreadInfos.end(), [&](const TKibitzThreadInfo* I) { return I->ThreadId == thread; });
    TKibitzThreadInfo* info = at != ThreadInfos.end() ? *at : ThreadInfos.emplace_back(new TKibitzThreadInfo{thread, {}, nullptr});
    for (const std::wstring& name : info->ModifiedUnits) {
        if (SameText(name, L"System") || SameText(name, L"SysInit")) continue;
        if (PUnit U = FindUnitByNameW(name)) forced.push_back(U);
    }
    info->ModifiedUnits.clear();
    for (PUnit U : forced) U->State = UnitStateModified;
    PUnit* head = GetUnitListHeadAddress();
    info->LastHead = head ? *head : nullptr;
    for (TModuleModifyNotifier* N : Notifiers) N->Modified = false;
}

void Stop()
{
    if (!Running) return;
    Running = false;
    const bool callIde = !ProcessEnding();
    if (callIde) {
        IntfRef services;
        if (services.Query(BorlandIDEServices, IID_IOTAServices))
            IntfCall<RemoveNotifierSig>(services.Get(), Services_RemoveNotifier, services.Get(), IdeNotifierIndex);
        // The modules must not call code that leaves with the plug-in.
        std::vector<TModuleModifyNotifier*> open;
        {
            TLocked locked;
            open = Notifiers;
            for (TModuleModifyNotifier* N : open) N->AddRef();
        }
        for (TModuleModifyNotifier* N : open) {
            N->Unregister();
            N->Release();
        }
        IntfRelease(IdeNotifier);
    }
    IdeNotifier = nullptr;
    IdeNotifierIndex = -1;
    DropThreadInfos();
}

}  // namespace KibitzEditTracking
