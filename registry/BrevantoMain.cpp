// The plug-in's main unit: the DLL entry, which starts and stops the units, and the wizard entry
// the IDE calls. Both are host boundaries: no C++ exception leaves them.
#include "delphi/HostSeh.h"
#include "registry/UnitTable.h"
#include "registry/Wizard.h"

#include <windows.h>

namespace {

// The terminate procedure handed to the IDE.
void TerminateEntry()
{
    HostBoundary([] { WizardTerminate(); });
}

}  // namespace

// INITWIZARD0001(BorlandIDEServices: IInterface; RegisterProc: Pointer; var Terminate: procedure):
// Boolean; stdcall. RegisterProc is not used. An exception escaping an installer reaches the IDE
// as a host exception.
extern "C" __stdcall BOOL INITWIZARD0001(void* services, void* /*registerProc*/, TWizardTerminateProc* terminate)
{
    return HostBoundary([&]() -> BOOL { return InitWizard(services, terminate, &TerminateEntry); });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        std::size_t count = 0;
        const TUnitEntry* table = GetUnitTable(count);
        return InitializeUnits(table, count);  // false: a unit could not start, the load fails
    }
    case DLL_PROCESS_DETACH:
        try {
            ReleaseAboutBoxService();
        } catch (...) {
        }
        FinalizeUnits();
        return TRUE;
    default:
        return TRUE;
    }
}
