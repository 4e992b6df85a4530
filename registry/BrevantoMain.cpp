// The plug-in's main unit: DLL entry and the wizard entry the IDE calls.
#include <windows.h>

extern "C" __stdcall BOOL INITWIZARD0001(void* /*services*/, void* /*registerProc*/, void** /*terminate*/)
{
    return TRUE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
