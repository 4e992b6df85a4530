// BdsTestPackage.bpl: an IDE package for the stand-in IDE's tests. Initialize and Finalize
// write a line to standard output (the transcript), so a test sees that and when they run.
// The environment variable BDSTEST_PACKAGE makes Initialize fail: "fault" (access violation),
// "raise" (a bare 0x0EEDFADE without an exception object) or "host" (an Exception object of the
// run-time library with a message, raised the host's way).
#include <windows.h>

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"

namespace {

void Say(const char* line)
{
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenA(line), &n, nullptr);
}

}  // namespace

extern "C" void Initialize()
{
    wchar_t mode[32] = {};
    GetEnvironmentVariableW(L"BDSTEST_PACKAGE", mode, 32);
    Say("BdsTestPackage: Initialize\n");
    if (lstrcmpW(mode, L"fault") == 0) *static_cast<volatile int*>(nullptr) = 1;
    if (lstrcmpW(mode, L"raise") == 0) RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (lstrcmpW(mode, L"host") == 0) RaiseHostException(RtlClass::Exception(), L"package refused");
}

extern "C" void Finalize() { Say("BdsTestPackage: Finalize\n"); }
