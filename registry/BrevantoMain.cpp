// The plug-in's main unit: the DLL entry, which starts and stops the units, and the wizard entry
// the IDE calls. Both are host boundaries: no C++ exception leaves them.
#include "delphi/HostSeh.h"
#include "registry/UnitTable.h"
#include "registry/Wizard.h"

#include <windows.h>

// The IDE packages the plug-in is built on are imported at load, as the IDE's own packages import
// them: the loader maps them before the plug-in's units start, also when the startup package loads
// the plug-in ahead of them. The patches find their routines by export name; these references only
// keep the imports.
extern "C" {
void Edprocs_InitEditorKernel();
void Delphimodule_TPascalCodeMgrModHandler_WriteStreamedSource();
}
extern const void* const kLoadTimeImports[];
const void* const kLoadTimeImports[] __attribute__((used)) = {
    reinterpret_cast<const void*>(&Edprocs_InitEditorKernel),
    reinterpret_cast<const void*>(&Delphimodule_TPascalCodeMgrModHandler_WriteStreamedSource)};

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

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        std::size_t count = 0;
        const TUnitEntry* table = GetUnitTable(count);
        return InitializeUnits(table, count);  // false: a unit could not start, the load fails
    }
    case DLL_PROCESS_DETACH: {
        // reserved is set when the process is ending: the IDE's modules may be finalized already,
        // so nothing calls into them (the about-box service goes with the process). A FreeLibrary
        // unload finalizes fully.
        const bool processEnding = reserved != nullptr;
        if (!processEnding) {
            try {
                ReleaseAboutBoxService();
            } catch (...) {
            }
        }
        FinalizeUnits(processEnding);
        return TRUE;
    }
    default:
        return TRUE;
    }
}
