// Import target of the engine's import-table tests, and a module for "BrevantoCheck find".
#include <windows.h>

extern "C" int TargetA() { return 1; }
extern "C" int TargetB() { return 2; }

// Bytes found nowhere else in the module, for the find command.
asm(".text\n.globl _FindAnchor\n_FindAnchor:\n"
    ".byte 0x55,0x8B,0xEC,0x81,0xC4,0x5A,0xA5,0x3C,0x00,0x5D,0xC3\n");

// When BREVANTO_TESTIMP_MARK names a file, loading this module runs this and creates it: a module
// mapped without running its code leaves no file.
BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    wchar_t Path[MAX_PATH];
    if (Reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableW(L"BREVANTO_TESTIMP_MARK", Path, MAX_PATH) > 0) {
        HANDLE F = CreateFileW(Path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (F != INVALID_HANDLE_VALUE) CloseHandle(F);
    }
    return TRUE;
}
