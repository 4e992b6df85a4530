/*
 * Asks the IDE's service object for the current module, then that module for its HelpInsight
 * interface, giving up each intermediate reference once it has been used.
 */
#include "patches/ide/CurrentModule.h"

#include "delphi/HelpInsightHost.h"
#include "delphi/HostSeh.h"
#include "delphi/ToolsApi.h"

void* CurrentIdeModule()
{
    void* Services = nullptr;
    void* Module = nullptr;
    if (!IntfQuery(BorlandIDEServices, helpinsighthost::IID_IOTAModuleServices, &Services)) return nullptr;
    // The services reference is released even if the host call raises.
    HostTryFinally([&] { IntfCall<void(void*, void**)>(Services, helpinsighthost::kCurrentModuleSlot, Services, &Module); },
                   [&] { IntfRelease(Services); });
    return Module;
}

void* CurrentHelpInsightModule()
{
    void* Module = CurrentIdeModule();
    void* Insight = nullptr;
    if (!Module) return nullptr;
    // Insight carries its own count, so Module's can be released here.
    HostTryFinally([&] { IntfQuery(Module, helpinsighthost::IID_HelpInsightModule, &Insight); },
                   [&] { IntfRelease(Module); });
    return Insight;
}
