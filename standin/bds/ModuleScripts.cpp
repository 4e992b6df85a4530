#include "standin/bds/ModuleScripts.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delphi/HostString.h"
#include "delphi/ToolsApi.h"
#include "standin/bds/Ide.h"
#include "standin/bds/Script.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

using namespace ota::notify;

// Notifier slots as the IDE keeps them: a counted reference, nil once removed (indices stay).
struct TNotifierSlots {
    std::vector<void*> Refs;

    int Add(void* Notifier)
    {
        if (!Notifier) return -1;
        IntfAddRef(Notifier);
        Refs.push_back(Notifier);
        return static_cast<int>(Refs.size() - 1);
    }
    void Remove(int Index)
    {
        if (Index < 0 || static_cast<size_t>(Index) >= Refs.size() || !Refs[Index]) return;
        void* n = Refs[Index];
        Refs[Index] = nullptr;
        IntfRelease(n);
    }
    int Count() const { return static_cast<int>(std::count_if(Refs.begin(), Refs.end(), [](void* P) { return P; })); }
    // Each notifier present when the call starts, held while it runs (a notifier may remove itself).
    template <typename F>
    void ForEach(F&& Call)
    {
        std::vector<void*> now;
        for (void* n : Refs)
            if (n) {
                IntfAddRef(n);
                now.push_back(n);
            }
        for (void* n : now) {
            Call(n);
            IntfRelease(n);
        }
    }
};

TNotifierSlots g_ideNotifiers;

void StringResult(const std::wstring& Value, wchar_t** Result) { UStrAssign(Result, Value); }

// A module's source editor: its file name and the source-editor interface.
class TSourceEditor : public TIntfObject {
public:
    explicit TSourceEditor(std::wstring FileName) : FileName(std::move(FileName)), face_{Table(), this} {}
    void* Intf() { return &face_; }
    TIntfFace* QueryFace(const TGUID& IID) override { return IID == IID_IOTASourceEditor ? &face_ : nullptr; }
    std::wstring FileName;

private:
    static void GetFileName(void* Self, wchar_t** Result) { StringResult(FromFace<TSourceEditor>(Self)->FileName, Result); }
    static const void* const* Table()
    {
        static const void* const table[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&GetFileName>()};
        static_assert(sizeof table / sizeof table[0] == Editor_GetFileName + 1);
        return table;
    }
    TIntfFace face_;
};

void NoModuleCall(void*) {}

class TOpenModule : public TIntfObject {
public:
    explicit TOpenModule(std::wstring FileName) : FileName(FileName), face_{Table(), this}
    {
        Editor = new TSourceEditor(std::move(FileName));
        Editor->AddRef();
    }
    ~TOpenModule() override { Editor->Release(); }
    void* Intf() { return &face_; }
    TIntfFace* QueryFace(const TGUID&) override { return nullptr; }  // IInterface: the module's own face

    std::wstring FileName;
    TSourceEditor* Editor;
    TNotifierSlots Notifiers;

private:
    static TOpenModule* Of(void* Self) { return FromFace<TOpenModule>(Self); }
    static int AddNotifier(void* Self, void* Notifier) { return Of(Self)->Notifiers.Add(Notifier); }
    static void RemoveNotifier(void* Self, int Index) { Of(Self)->Notifiers.Remove(Index); }
    static void GetFileName(void* Self, wchar_t** Result) { StringResult(Of(Self)->FileName, Result); }
    static int GetModuleFileCount(void*) { return 1; }
    static void GetModuleFileEditor(void* Self, int Index, void** Result)
    {
        if (*Result) IntfRelease(*Result);
        *Result = nullptr;
        if (Index != 0) return;
        *Result = Of(Self)->Editor->Intf();
        IntfAddRef(*Result);
    }
    static const void* const* Table()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES,
            RegisterEntry<&AddNotifier>(),          // 3
            RegisterEntry<&RemoveNotifier>(),       // 4
            RegisterEntry<&GetFileName>(),          // 5
            RegisterEntry<&NoModuleCall>(),         // 6
            RegisterEntry<&NoModuleCall>(),         // 7
            RegisterEntry<&NoModuleCall>(),         // 8
            RegisterEntry<&NoModuleCall>(),         // 9
            RegisterEntry<&NoModuleCall>(),         // 10
            RegisterEntry<&GetModuleFileCount>(),   // 11
            RegisterEntry<&GetModuleFileEditor>(),  // 12
        };
        static_assert(Module_AddNotifier == 3 && Module_RemoveNotifier == 4 && Module_GetFileName == 5 &&
                      Module_GetModuleFileCount == 11);
        static_assert(sizeof table / sizeof table[0] == Module_GetModuleFileEditor + 1);
        return table;
    }
    TIntfFace face_;
};

std::vector<TOpenModule*> g_modules;  // one IDE reference each

bool SameFile(const std::wstring& A, const std::wstring& B) { return lstrcmpiW(A.c_str(), B.c_str()) == 0; }

TOpenModule* OpenModule(const std::wstring& FileName)
{
    for (TOpenModule* m : g_modules)
        if (SameFile(m->FileName, FileName)) return m;
    return nullptr;
}

void NotifyFile(uint8_t Code, const std::wstring& FileName)
{
    UnicodeString name(FileName);
    g_ideNotifiers.ForEach([&](void* n) {
        bool cancel = false;
        IntfCall<FileNotificationSig>(n, IdeNotifier_FileNotification, n, Code, name.Raw(), &cancel);
    });
}

std::string UnitOf(const std::wstring& FileName)
{
    size_t slash = FileName.find_last_of(L"\\/:");
    std::wstring name = slash == std::wstring::npos ? FileName : FileName.substr(slash + 1);
    name = name.substr(0, name.find_last_of(L'.'));
    return std::string(name.begin(), name.end());
}

HMODULE Compiler(TIde& ide) { return LoadLibraryW((ide.BinDir() + L"\\dcc140.dll").c_str()); }

std::wstring Notifiers(int N) { return std::to_wstring(N) + (N == 1 ? L" module notifier" : L" module notifiers"); }

}  // namespace

int AddIdeNotifier(void*, void* Notifier) { return g_ideNotifiers.Add(Notifier); }
void RemoveIdeNotifier(void*, int Index) { g_ideNotifiers.Remove(Index); }

void FindModule(void*, const wchar_t* FileName, void** Result)
{
    if (*Result) IntfRelease(*Result);
    *Result = nullptr;
    if (TOpenModule* m = OpenModule(UStrView(FileName).Str())) {
        *Result = m->Intf();
        IntfAddRef(*Result);
    }
}

bool CmdOpen(TIde&, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    if (w.size() != 1 || OpenModule(w[0])) {
        TranscriptLine(w.size() == 1 ? L"open: error: " + w[0] + L" is open" : L"open: error: usage: open <file>");
        return false;
    }
    auto* m = new TOpenModule(w[0]);
    m->AddRef();
    g_modules.push_back(m);
    NotifyFile(FileOpened, w[0]);
    TranscriptLine(L"open: " + w[0] + L", " + Notifiers(m->Notifiers.Count()));
    return true;
}

bool CmdEdit(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    TOpenModule* m = w.size() == 1 ? OpenModule(w[0]) : nullptr;
    HMODULE dcc = Compiler(ide);
    using TEdit = int (*)(const char*);
    auto edit = dcc ? reinterpret_cast<TEdit>(GetProcAddress(dcc, "StandInEditUnitSource")) : nullptr;
    if (!m || !edit) {
        TranscriptLine(!edit ? L"edit: error: dcc140.dll lacks StandInEditUnitSource" : L"edit: error: usage: edit <open file>");
        return false;
    }
    edit(UnitOf(m->FileName).c_str());
    m->Notifiers.ForEach([](void* n) { IntfCall<NotifierEventSig>(n, Notifier_Modified, n); });
    TranscriptLine(L"edit: " + m->FileName);
    return true;
}

bool CmdRename(TIde&, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    TOpenModule* m = w.size() == 2 ? OpenModule(w[0]) : nullptr;
    if (!m) {
        TranscriptLine("rename: error: usage: rename <open file> <new name>");
        return false;
    }
    m->FileName = m->Editor->FileName = w[1];
    UnicodeString name(w[1]);
    m->Notifiers.ForEach([&](void* n) { IntfCall<ModuleRenamedSig>(n, ModuleNotifier_ModuleRenamed, n, name.Raw()); });
    TranscriptLine(L"rename: " + w[0] + L" -> " + w[1]);
    return true;
}

bool CmdClose(TIde&, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    if (w.size() != 1) {
        TranscriptLine("close: error: usage: close <file>");
        return false;
    }
    NotifyFile(FileClosing, w[0]);
    TOpenModule* m = OpenModule(w[0]);
    if (!m) {
        TranscriptLine(L"close: " + w[0]);
        return true;
    }
    // As the IDE does, without a reference of its own: a notifier that unregisters itself may drop
    // its last one inside the call.
    std::vector<void*> registered;
    for (void* n : m->Notifiers.Refs)
        if (n) registered.push_back(n);
    for (void* n : registered) IntfCall<NotifierEventSig>(n, Notifier_Destroyed, n);
    const int left = m->Notifiers.Count();
    g_modules.erase(std::find(g_modules.begin(), g_modules.end(), m));
    m->Release();
    TranscriptLine(L"close: " + w[0] + L", " + Notifiers(left) + L" left");
    return true;
}

bool CmdProjectSwitch(TIde&, const std::wstring& args)
{
    if (!Words(args).empty()) {
        TranscriptLine("project-switch: error: usage: project-switch");
        return false;
    }
    NotifyFile(ActiveProjectChanged, L"");
    TranscriptLine("project-switch");
    return true;
}

bool CmdVersions(TIde& ide, const std::wstring& args)
{
    std::vector<std::wstring> w = Words(args);
    HMODULE dcc = Compiler(ide);
    using TVersion = void (*)(const char*, int*, int*);
    auto version = dcc ? reinterpret_cast<TVersion>(GetProcAddress(dcc, "StandInUnitVersion")) : nullptr;
    if (w.size() != 1 || !version) {
        TranscriptLine(version ? "versions: error: usage: versions <unit>[,<unit>...]" : "versions: error: dcc140.dll lacks StandInUnitVersion");
        return false;
    }
    std::string all(w[0].begin(), w[0].end()), line = "versions:";
    for (size_t at = 0; at <= all.size();) {
        size_t comma = std::min(all.find(',', at), all.size());
        if (comma > at) {
            const std::string unit = all.substr(at, comma - at);
            int v = 0, b = 0;
            version(unit.c_str(), &v, &b);
            line += " " + unit + "=v" + (v < 0 ? std::string("-") : std::to_string(v)) + "/b" + std::to_string(b);
        }
        at = comma + 1;
    }
    TranscriptLine(line);
    return true;
}

}  // namespace bds
