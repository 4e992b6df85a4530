// Stand-in for dbkdebugide140.bpl: the Debugger kernel integration, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Debugger kernel integration", STANDIN_NO_UNITS)
