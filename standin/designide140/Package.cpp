// Stand-in for designide140.bpl: the Open Tools API package. It holds the variable
// Toolsapi.BorlandIDEServices, an interface reference that bds.exe fills with its service
// provider at start-up and clears at shutdown. Its initialization sets the run-time library's
// RegisterComponentsProc to a recorder of the component registrations (the IDE's palette).
#include "standin/kit/StandIn.h"

#include "delphi/ComponentRegistration.h"

extern "C" { void* ToolsapiBorlandIDEServices = nullptr; }

STANDIN_COUNTER(ComponentRegistrations)
STANDIN_COUNTER(RegisteredClasses)

namespace {

TRegisterComponentsProc* RegisterComponentsProc()
{
    HMODULE Rtl = GetModuleHandleW(kClassesModule);
    return Rtl ? reinterpret_cast<TRegisterComponentsProc*>(GetProcAddress(Rtl, kRegisterComponentsProcName))
               : nullptr;
}

HOST_REGISTER void RecordComponents(const wchar_t*, void* const*, int High)
{
    StandInCount(ComponentRegistrations);
    InterlockedExchangeAdd(&StandInCounter_RegisteredClasses, High + 1);
}

void InitDesigner()
{
    if (TRegisterComponentsProc* P = RegisterComponentsProc()) *P = &RecordComponents;
}

void DoneDesigner()
{
    TRegisterComponentsProc* P = RegisterComponentsProc();
    if (P && *P == &RecordComponents) *P = nullptr;
}

const TPackageUnitEntry kUnits[] = {{&InitDesigner, &DoneDesigner}};

} // namespace

STANDIN_PACKAGE(L"Open Tools API and designer", STANDIN_UNITS(kUnits))
