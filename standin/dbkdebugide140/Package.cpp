// Stand-in for dbkdebugide140.bpl: the Debugger kernel integration, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Debugger kernel integration", STANDIN_NO_UNITS)

// The integration starts helper processes itself, through its own import of CreateProcessW.
extern "C" __declspec(dllexport) BOOL StandInLaunch(wchar_t* CommandLine, const wchar_t* Environment,
                                                    PROCESS_INFORMATION* Info)
{
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    return CreateProcessW(nullptr, CommandLine, nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          const_cast<wchar_t*>(Environment), nullptr, &Startup, Info);
}
