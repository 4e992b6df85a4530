// A design package for the splash-screen tests, built once and copied under several dcl*.bpl
// names: Initialize and Register, as the IDE's design-package loader calls them, do nothing.
#include <windows.h>

extern "C" __declspec(dllexport) void Initialize() {}
extern "C" __declspec(dllexport) void Finalize() {}
extern "C" __declspec(dllexport) void Register() {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
