#include "standin/bds/Ide.h"
#include "standin/bds/Personalities.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlSystem.h"
#include "delphi/ToolsApi.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Services.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

// The modules bds.exe itself runs on, loaded before any package, as its own imports would be.
const wchar_t* const kCoreModules[] = {L"rtl140.bpl", L"vcl140.bpl", L"designide140.bpl",
                                       L"coreide140.bpl"};

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

bool StartsWithText(const std::wstring& s, const std::wstring& prefix)
{
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// The wizard-registration callback handed to experts: function(const Wizard: IOTAWizard):
// Boolean, register convention. The stand-in keeps no wizards; it only says one was offered.
bool RegisterWizard(void*)
{
    TranscriptLine("wizard registered");
    return true;
}

bool LessText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_LESS_THAN;
}

// File names of the modules mapped in the process now (sorted, ignoring case), to tell what a
// package's loading or initialization brought in with it.
std::vector<std::wstring> MappedModules()
{
    std::vector<std::wstring> names;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snap == INVALID_HANDLE_VALUE) return names;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Module32FirstW(snap, &entry); ok; ok = Module32NextW(snap, &entry))
        names.push_back(entry.szModule);
    CloseHandle(snap);
    std::sort(names.begin(), names.end(), LessText);
    return names;
}

}  // namespace

const std::vector<TPersonality>& Personalities()
{
    static const std::vector<TPersonality> list = {
        {L"Delphi", {L"delphicoreide140.bpl", L"Borland.Studio.Delphi.dll"}},
        {L"CBuilder", {L"bccide.dll"}},
    };
    return list;
}

std::wstring FileNameOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

TIde::TIde(std::wstring binDir, TIdeSettings settings, std::vector<std::wstring> personalities)
    : binDir_(std::move(binDir)), settings_(std::move(settings)),
      personalities_(std::move(personalities))
{
    SetPersonalities(personalities_);
}

// "$(BDS)\..." is the IDE's root folder; other relative names are taken from bds.exe's folder.
std::wstring TIde::Resolve(const std::wstring& file) const
{
    if (StartsWithText(file, L"$(BDS)")) return settings_.RootDir + file.substr(6);
    bool absolute = (file.size() >= 2 && file[1] == L':') || StartsWithText(file, L"\\\\");
    return absolute ? file : binDir_ + L"\\" + file;
}

const wchar_t* TIde::PersonalityOf(const std::wstring& path) const
{
    std::wstring name = FileNameOf(path);
    for (const TPersonality& p : Personalities())
        for (const wchar_t* m : p.Modules)
            if (SameText(name, m)) return p.Name;
    return nullptr;
}

bool TIde::Selected(const wchar_t* personality) const
{
    for (const std::wstring& p : personalities_)
        if (SameText(p, personality)) return true;
    return false;
}

// A package listed under "Disabled Packages" (the same file, however written) is not loaded.
bool TIde::Disabled(const std::wstring& path) const
{
    for (const TRegEntry& d : settings_.DisabledPackages)
        if (SameText(Resolve(d.Name), path)) return true;
    return false;
}

// LoadLibraryW by full path, then the package's "Initialize". False (after one transcript line)
// when the file is missing, cannot be loaded or its initialization raised.
bool TIde::LoadPackage(const std::wstring& kind, const std::wstring& name,
                       const std::wstring& path, TLoaded& out)
{
    out = {};
    out.Name = name;
    out.Path = path;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        TranscriptLine(kind + L" missing: " + name + L" (" + path + L")");
        return false;
    }
    const std::vector<std::wstring> before = MappedModules();
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        TranscriptLine(kind + L" failed: " + name + L": cannot load (error " +
                       std::to_wstring(GetLastError()) + L")");
        return false;
    }
    auto init = reinterpret_cast<void (*)()>(GetProcAddress(module, "Initialize"));
    if (init) {
        std::wstring what;
        if (!Guarded([init] { init(); }, what)) {
            TranscriptLine(kind + L" failed: " + name + L": " + what + L" in Initialize");
            // A package whose initialization raised stays loaded, as its units may be half
            // initialized and hold hooks; only its finalization is not called.
            out.Module = module;
            return false;
        }
    }
    out.Module = module;
    out.Finalize = reinterpret_cast<void (*)()>(GetProcAddress(module, "Finalize"));
    TranscriptLine(kind + L" loaded: " + name + (init ? L"" : L" (no Initialize entry)"));
    // Modules the package's loading or initialization mapped besides itself, in name order.
    for (const std::wstring& m : MappedModules())
        if (!SameText(m, name) && !std::binary_search(before.begin(), before.end(), m, LessText))
            TranscriptLine(L"  " + name + L" brought in: " + m);
    return true;
}

// An IDE package through coreide140's TDesignPackage constructor, which loads it by full path
// and runs its Initialize (raising when it cannot load it). The transcript says what the
// constructor did in the words bds uses for the packages it loads itself.
bool TIde::LoadIdePackage(const std::wstring& name, const std::wstring& path, TLoaded& out)
{
    using TCreate = void*(const void*, uint32_t, const wchar_t*, void*);
    HMODULE core = GetModuleHandleW((binDir_ + L"\\coreide140.bpl").c_str());
    const void* create = core ? reinterpret_cast<void*>(GetProcAddress(
        core, "@Pakmgr@TDesignPackage@$bctr$qqrx20System@UnicodeStringp22Pakmgr@TDesignPackages")) : nullptr;
    auto classOf = core ? reinterpret_cast<const void* (*)()>(GetProcAddress(core, "StandInDesignPackageClass"))
                        : nullptr;
    if (!create || !classOf) return LoadPackage(L"package", name, path, out);

    out = {};
    out.Name = name;
    out.Path = path;
    const UnicodeString file(path);  // outside the guarded call: a raise runs no destructors
    const void* cls = classOf();
    void* package = nullptr;
    std::wstring what;
    const bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    const std::vector<std::wstring> before = exists ? MappedModules() : std::vector<std::wstring>();
    // A missing file is still offered to the constructor, which raises as the IDE's does.
    const bool ok = Guarded([&] { package = HostCall<TCreate>(create, cls, 1u, file.Raw(), nullptr); }, what);
    HMODULE module = GetModuleHandleW(path.c_str());
    if (!exists) {
        if (package) Rtl_TObject_Free(package);
        TranscriptLine(L"package missing: " + name + L" (" + path + L")");
        return false;
    }
    if (!ok && !module) {
        // The constructor could not load it: the system's reason, as bds's own loader reports it.
        SetLastError(0);
        HMODULE again = LoadLibraryW(path.c_str());
        const DWORD error = GetLastError();
        if (again) FreeLibrary(again);
        TranscriptLine(L"package failed: " + name + L": cannot load (error " + std::to_wstring(error) + L")");
        return false;
    }
    out.Module = module;
    if (!ok) {
        // Its initialization raised: it stays loaded, its finalization is not called.
        TranscriptLine(L"package failed: " + name + L": " + what + L" in Initialize");
        return false;
    }
    out.Package = package;
    out.Finalize = reinterpret_cast<void (*)()>(GetProcAddress(module, "Finalize"));
    const bool init = GetProcAddress(module, "Initialize") != nullptr;
    TranscriptLine(L"package loaded: " + name + (init ? L"" : L" (no Initialize entry)"));
    for (const std::wstring& m : MappedModules())
        if (!SameText(m, name) && !std::binary_search(before.begin(), before.end(), m, LessText))
            TranscriptLine(L"  " + name + L" brought in: " + m);
    return true;
}

void TIde::SetIdeServicesVariable(void* value)
{
    if (ideServices_) *ideServices_ = value;
}

void TIde::LoadCoreModules()
{
    for (const wchar_t* file : kCoreModules) {
        TLoaded m;
        bool ok = LoadPackage(L"module", file, binDir_ + L"\\" + file, m);
        if (m.Module) core_.push_back(m);
        if (!ok || !SameText(file, L"designide140.bpl")) continue;
        ideServices_ = reinterpret_cast<void**>(
            GetProcAddress(static_cast<HMODULE>(m.Module), "@Toolsapi@BorlandIDEServices"));
        if (!ideServices_)
            TranscriptLine("bds: warning: designide140.bpl exports no Toolsapi.BorlandIDEServices");
        SetIdeServicesVariable(ServiceProvider());
    }
    // The compiler module comes with the IDE's own modules, before any expert, so patches that
    // install while the plug-in loads find it; the reference is kept for the process's life.
    LoadLibraryW((binDir_ + L"\\dcc140.dll").c_str());
}

void TIde::LoadPackages()
{
    for (const TRegEntry& e : settings_.KnownPackages) {
        std::wstring path = Resolve(e.Name);
        std::wstring name = FileNameOf(path);
        if (const wchar_t* p = PersonalityOf(path); p && !Selected(p)) {
            TranscriptLine(L"package skipped: " + name + L" (personality " + p + L" not selected)");
            continue;
        }
        if (Disabled(path)) {
            TranscriptLine(L"package skipped: " + name + L" (disabled)");
            continue;
        }
        TLoaded m;
        LoadIdePackage(name, path, m);
        if (m.Module) packages_.push_back(m);
    }
}

void TIde::LoadDesignPackages(const std::function<void()>& afterEach)
{
    std::vector<TRegEntry> list = ReadIdeValues(settings_, L"Known Packages");
    for (const std::wstring& p : personalities_)
        for (const wchar_t* key : {L"Known Packages\\", L"Known IDE Packages\\"})
            for (TRegEntry& e : ReadIdeValues(settings_, key + p)) list.push_back(std::move(e));
    HMODULE dcore = GetModuleHandleW((binDir_ + L"\\delphicoreide140.bpl").c_str());
    auto load = dcore ? reinterpret_cast<void*>(GetProcAddress(
                            dcore, "@Pascpppakmgr@LoadDesignPackage$qqrx20System@UnicodeString"))
                      : nullptr;
    bool first = true;
    for (const TRegEntry& e : list) {
        std::wstring path = Resolve(e.Name);
        std::wstring name = FileNameOf(path);
        if (!load) {
            TranscriptLine(L"design package skipped: " + name + L" (no design-package loader)");
            continue;
        }
        if (Disabled(path)) {
            TranscriptLine(L"design package skipped: " + name + L" (disabled)");
            continue;
        }
        if (first) afterEach();
        first = false;
        const UnicodeString file(path);
        HMODULE module = nullptr;
        std::wstring what;
        const bool ok = Guarded([&] { module = HostCall<HMODULE(const wchar_t*)>(load, file.Raw()); }, what);
        if (!ok)
            TranscriptLine(L"design package failed: " + name + L": " + what);
        else if (!module)
            TranscriptLine(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES
                               ? L"design package missing: " + name + L" (" + path + L")"
                               : L"design package failed: " + name + L": cannot load");
        else {
            TranscriptLine(L"design package loaded: " + name);
            TLoaded d;
            d.Name = name;
            d.Path = path;
            d.Module = module;
            d.Finalize = reinterpret_cast<void (*)()>(GetProcAddress(module, "Finalize"));
            designPackages_.push_back(d);
        }
        afterEach();
    }
}

void TIde::InitializeEditor()
{
    HMODULE core = GetModuleHandleW((binDir_ + L"\\coreide140.bpl").c_str());
    if (!core) return;
    auto init = reinterpret_cast<void (*)()>(GetProcAddress(core, "@Edprocs@InitEditorKernel$qqrv"));
    if (!init) return;
    // The stand-in kernel counts the line-end fonts it registers at start-up.
    auto fonts = reinterpret_cast<LONG (*)()>(GetProcAddress(core, "StandInFontRegistrations"));
    LONG fontsBefore = fonts ? fonts() : 0;
    std::wstring what;
    if (Guarded([init] { init(); }, what))
        TranscriptLine(!fonts ? "editor kernel initialized"
                       : fonts() != fontsBefore ? "editor kernel initialized (line-end font registered)"
                                                : "editor kernel initialized (line-end font not registered)");
    else
        TranscriptLine(L"editor kernel failed: " + what);
}

void TIde::CreateMainForm()
{
    HMODULE core = GetModuleHandleW((binDir_ + L"\\coreide140.bpl").c_str());
    auto create = core ? reinterpret_cast<void* (*)()>(GetProcAddress(core, "StandInCreateMainForm")) : nullptr;
    if (!create) return;
    void* form = nullptr;
    std::wstring what;
    if (Guarded([&] { form = create(); }, what))
        TranscriptLine(form ? "main form created" : "main form not created");
    else
        TranscriptLine(L"main form failed: " + what);
}

void TIde::LoadExperts()
{
    for (const TRegEntry& e : settings_.Experts) {
        std::wstring path = Resolve(e.Data);
        if (e.Data.empty()) {
            TranscriptLine(L"expert failed: " + e.Name + L": no file named");
            continue;
        }
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            TranscriptLine(L"expert missing: " + e.Name + L" (" + path + L")");
            continue;
        }
        const bool present = GetModuleHandleW(path.c_str()) != nullptr;
        HMODULE module = LoadLibraryW(path.c_str());
        if (!module) {
            TranscriptLine(L"expert failed: " + e.Name + L": cannot load (error " +
                           std::to_wstring(GetLastError()) + L")");
            continue;
        }
        auto entry = reinterpret_cast<TWizardInitProc>(GetProcAddress(module, "INITWIZARD0001"));
        if (!entry) {
            TranscriptLine(L"expert failed: " + e.Name + L": no INITWIZARD0001 entry");
            FreeLibrary(module);
            continue;
        }
        TranscriptLine(L"expert loaded: " + e.Name + L" (" + FileNameOf(path) +
                       (present ? L", already in the process)" : L")"));
        TLoaded x;
        x.Name = e.Name;
        x.Path = path;
        x.Module = module;
        bool result = false;
        std::wstring what;
        void* services = ServiceProvider();
        TWizardTerminateProc* terminate = &x.Terminate;
        bool ok = Guarded(
            [&] {
                result = entry(services, RegisterEntry<&RegisterWizard>(), terminate);
            },
            what);
        if (!ok) {
            // The expert may have hooked the IDE already: it stays loaded, uninitialized.
            TranscriptLine(L"expert failed: " + e.Name + L": " + what + L" in INITWIZARD0001");
            x.Terminate = nullptr;
            experts_.push_back(x);
            continue;
        }
        if (!result) {
            TranscriptLine(L"expert declined: " + e.Name + L" (INITWIZARD0001 returned false)");
            FreeLibrary(module);
            continue;
        }
        experts_.push_back(x);
    }
}

void TIde::Unload(const std::wstring& kind, std::vector<TLoaded>& list)
{
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it->Finalize) {
            std::wstring what;
            auto fin = it->Finalize;
            if (!Guarded([fin] { fin(); }, what))
                TranscriptLine(kind + L" failed: " + it->Name + L": " + what + L" in Finalize");
        }
        if (it->Package) Rtl_TObject_Free(it->Package);
        HMODULE module = static_cast<HMODULE>(it->Module);
        // Packages and experts go through SysUtils.UnloadPackage, as the IDE unloads them, so the
        // run-time library's module-unload procedures hear of it; rtl140 itself is freed directly.
        HMODULE rtl = GetModuleHandleW(rtlsystem::kRtl);
        void* unload = rtl && module != rtl ? reinterpret_cast<void*>(GetProcAddress(rtl, rtlsystem::kUnloadPackage)) : nullptr;
        if (unload)
            HostCall<void(HMODULE)>(unload, module);
        else
            FreeLibrary(module);
        // A module that pinned itself with an extra load stays mapped: say so.
        bool mapped = GetModuleHandleW(it->Path.c_str()) == module;
        TranscriptLine(kind + L" unloaded: " + it->Name + (mapped ? L" (module stays mapped)" : L""));
    }
    list.clear();
}

void TIde::Shutdown()
{
    // As the IDE shuts its wizards down: every terminate procedure, last expert first.
    for (auto it = experts_.rbegin(); it != experts_.rend(); ++it) {
        if (!it->Terminate) continue;
        std::wstring what;
        auto term = it->Terminate;
        if (Guarded([term] { term(); }, what))
            TranscriptLine(L"expert terminated: " + it->Name);
        else
            TranscriptLine(L"expert failed: " + it->Name + L": " + what +
                           L" in its terminate procedure");
    }
    Unload(L"expert", experts_);
    Unload(L"design package", designPackages_);
    Unload(L"package", packages_);
    SetIdeServicesVariable(nullptr);
    ideServices_ = nullptr;
    Unload(L"module", core_);
}

}  // namespace bds
