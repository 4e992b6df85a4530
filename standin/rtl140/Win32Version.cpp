// rtl140.bpl: SysUtils.CheckWin32Version, against the version Windows reports to this process
// (GetVersionExW: under Wine the version set for the application, when one is).
#include "delphi/HostCall.h"

#include <windows.h>

extern "C" HOST_REGISTER bool SysCheckWin32Version(int Major, int Minor)
{
    OSVERSIONINFOW V{};
    V.dwOSVersionInfoSize = sizeof V;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&V)) return false;
#pragma GCC diagnostic pop
    const int Have = int(V.dwMajorVersion), HaveMinor = int(V.dwMinorVersion);
    return Have > Major || (Have == Major && HaveMinor >= Minor);
}
