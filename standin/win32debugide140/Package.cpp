// Stand-in for win32debugide140.bpl: the Win32 debugger integration, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Win32 debugger integration", STANDIN_NO_UNITS)
