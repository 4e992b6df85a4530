#include "standin/bds/Services.h"

#include <windows.h>

#include <type_traits>

#include "delphi/HelpInsightHost.h"
#include "delphi/HostString.h"
#include "delphi/OtaServices.h"
#include "delphi/Palette.h"
#include "delphi/PersonalityServices.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/bds/ModuleScripts.h"
#include "standin/bds/PaletteScripts.h"
#include "standin/bds/Personalities.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

std::vector<TAboutEntry> g_about;
std::wstring g_baseKey, g_templateDir;

// Palette services, slot 4: the root group (counted), the old value of the result released.
void PaletteRootGroup(void*, void** result)
{
    void* root = PaletteRoot();
    if (root) IntfAddRef(root);
    void* old = *result;
    *result = root;
    if (old) IntfRelease(old);
}

// About-box service, slot 3: AddPluginInfo (register convention, entry made by RegisterEntry).
int AddPluginInfo(void*, const wchar_t* title, const wchar_t* description, HBITMAP image,
                  bool isUnregistered, const wchar_t* licenseStatus, const wchar_t* skuName)
{
    TAboutEntry e;
    e.Title = UStrView(title).Str();
    e.Description = UStrView(description).Str();
    e.LicenseStatus = UStrView(licenseStatus).Str();
    e.SkuName = UStrView(skuName).Str();
    e.Image = image;
    e.IsUnregistered = isUnregistered;
    TranscriptBlock(L"about: " + e.Title, e.Description);
    g_about.push_back(std::move(e));
    return static_cast<int>(g_about.size() - 1);
}

// Slot 4: RemovePluginInfo(Index). An index that names no present entry is said so, not ignored.
void RemovePluginInfo(void*, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_about.size() || g_about[index].Removed) {
        TranscriptLine("about remove failed: no entry " + std::to_string(index));
        return;
    }
    g_about[index].Removed = true;
    TranscriptLine(L"about removed: " + g_about[index].Title);
}

// Module services (slots 3, 4 and 6 of delphi/ToolsApi.h and delphi/HelpInsightHost.h), answered
// by coreide140's modules; the main thread's only: another thread is refused with a transcript line.
void NoService(void*) {}
const DWORD g_mainThread = GetCurrentThreadId();
void* CoreModuleServices()
{
    if (GetCurrentThreadId() != g_mainThread) {
        TranscriptLine("module services: refused off the main thread");
        return nullptr;
    }
    HMODULE core = GetModuleHandleW(L"coreide140.bpl");
    auto modules = core ? reinterpret_cast<void* (*)()>(GetProcAddress(core, "StandInIdeServices")) : nullptr;
    void* services = nullptr;
    return modules && IntfQuery(modules(), helpinsighthost::IID_IOTAModuleServices, &services) ? services : nullptr;
}
void CurrentModule(void*, void** result)
{
    if (*result) IntfRelease(*result);
    *result = nullptr;
    void* services = CoreModuleServices();
    if (!services) return;
    IntfCall<void(void*, void**)>(services, helpinsighthost::kCurrentModuleSlot, services, result);
    IntfRelease(services);
}
int ModuleCount(void*)
{
    void* services = CoreModuleServices();
    if (!services) return 0;
    const int n = IntfCall<int(void*)>(services, ota::ModuleServices_ModuleCount, services);
    IntfRelease(services);
    return n;
}
void Module(void*, int index, void** result)
{
    if (*result) IntfRelease(*result);
    *result = nullptr;
    void* services = CoreModuleServices();
    if (!services) return;
    IntfCall<void(void*, int, void**)>(services, ota::ModuleServices_GetModule, services, index, result);
    IntfRelease(services);
}

// IOTAServices, slots 5 and 13: string functions (EAX Self, EDX the hidden result).
void BaseRegistryKey(void*, wchar_t** result) { UStrAssign(result, g_baseKey); }
void TemplateDirectory(void*, wchar_t** result) { UStrAssign(result, g_templateDir); }

static_assert(std::is_same_v<decltype(AddPluginInfo), ota::AddPluginInfoSig>);
static_assert(std::is_same_v<decltype(RemovePluginInfo), ota::RemovePluginInfoSig>);
static_assert(ota::AboutBox_AddPluginInfo == 3 && ota::AboutBox_RemovePluginInfo == 4);

// The IDE's service provider: one object with one face per service, so that every reference
// handed out counts on the same object. It lives until the process ends.
class TIdeServices : public TIntfObject {
public:
    TIdeServices()
    {
        provider_ = {ProviderTable(), this};
        about_ = {AboutTable(), this};
        modules_ = {ModulesTable(), this};
        services_ = {ServicesTable(), this};
        palette_ = {PaletteTable(), this};
        personalities_ = {PersonalityServicesTable(), this};
        AddRef();  // the IDE's own reference, never released
    }

    TIntfFace* Provider() { return &provider_; }

    // The services BorlandIDEServices answers; a new service is a face and a line here.
    TIntfFace* QueryFace(const TGUID& iid) override
    {
        if (iid == IID_IInterface) return &provider_;
        if (iid == IID_IOTAAboutBoxServices) return &about_;
        if (iid == helpinsighthost::IID_IOTAModuleServices) return &modules_;
        if (iid == IID_IOTAServices) return &services_;
        if (iid == IID_IOTAPaletteServices) return &palette_;
        if (iid == personality::IID_IOTAPersonalityServices) return &personalities_;
        return nullptr;
    }

private:
    static const void* const* ProviderTable()
    {
        static const void* const table[] = {BREVANTO_INTF_STD_ENTRIES};
        return table;
    }
    static const void* const* AboutTable()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES,
            RegisterEntry<&AddPluginInfo>(),     // 3
            RegisterEntry<&RemovePluginInfo>(),  // 4
        };
        return table;
    }

    static const void* const* ModulesTable()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&ModuleCount>(), RegisterEntry<&Module>(),
            RegisterEntry<&NoService>(), RegisterEntry<&CurrentModule>(),  // 3, 4, 6
            RegisterEntry<&FindModule>()};                                  // 7
        static_assert(ota::ModuleServices_ModuleCount == 3 && ota::ModuleServices_GetModule == 4);
        static_assert(helpinsighthost::kCurrentModuleSlot == 6);
        static_assert(sizeof table / sizeof table[0] == ota::notify::ModuleServices_FindModule + 1);
        return table;
    }

    static const void* const* ServicesTable()
    {
        static const void* const table[] = {
            BREVANTO_INTF_STD_ENTRIES,        RegisterEntry<&AddIdeNotifier>(),    RegisterEntry<&RemoveIdeNotifier>(),
            RegisterEntry<&BaseRegistryKey>(), // 5
            RegisterEntry<&NoService>(),       RegisterEntry<&NoService>(),         RegisterEntry<&NoService>(),
            RegisterEntry<&NoService>(),       RegisterEntry<&NoService>(),         RegisterEntry<&NoService>(),
            RegisterEntry<&NoService>(),       RegisterEntry<&TemplateDirectory>(), // 13
        };
        static_assert(ota::Services_GetBaseRegistryKey == 5 && ota::Services_GetTemplateDirectory == 13);
        static_assert(ota::notify::Services_AddNotifier == 3 && ota::notify::Services_RemoveNotifier == 4);
        static_assert(sizeof table / sizeof table[0] == ota::Services_GetTemplateDirectory + 1);
        return table;
    }
    static const void* const* PaletteTable()
    {
        static const void* const table[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&NoService>(),
                                            RegisterEntry<&PaletteRootGroup>()};
        static_assert(sizeof table / sizeof table[0] == palette_slot::ServicesRoot + 1);
        return table;
    }

    TIntfFace provider_;
    TIntfFace about_;
    TIntfFace modules_;
    TIntfFace services_;
    TIntfFace palette_;
    TIntfFace personalities_;
};

}  // namespace

void* ServiceProvider()
{
    static TIdeServices* services = new TIdeServices;
    return services->Provider();
}

const std::vector<TAboutEntry>& AboutEntries() { return g_about; }

void SetServiceStrings(std::wstring baseRegistryKey, std::wstring templateDirectory)
{
    g_baseKey = std::move(baseRegistryKey);
    g_templateDir = std::move(templateDirectory);
}

}  // namespace bds
