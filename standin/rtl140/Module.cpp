// The stand-in run-time library's load: fills every class table, parent classes first, before
// any other module can reach them.
#include "Rtl.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID)
{
    if (Reason == DLL_PROCESS_ATTACH) {
        rtl::InitObjectClasses();
        rtl::InitExceptionClasses();
        rtl::InitListClasses();
        rtl::InitStringListClasses();
        rtl::InitStreamClasses();
        rtl::InitFileStreamClasses();
        rtl::InitWriterClasses();
        rtl::InitInterfaceListClasses();
        rtl::InitResourceStrings(Instance);
        rtl::InitIniFileClasses();
        rtl::InitSyncObjClasses();
        rtl::InitComponentClasses();
        rtl::InitVariantClasses();
    }
    return TRUE;
}
