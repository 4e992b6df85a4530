// An empty module, copied by the tests under host module names (bccide.dll, comp32x.dll).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
