// coreide140.bpl without the package manager: only the editor-kernel start-up the plug-in imports,
// doing nothing. The splash tests put it beside a copy of bds.exe to see the plug-in do without
// the TDesignPackage constructor.
#include <windows.h>

extern "C" void __attribute__((regparm(3), stdcall)) InitEditorKernel() {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
