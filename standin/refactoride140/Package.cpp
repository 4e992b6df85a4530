// Stand-in for refactoride140.bpl: the Refactoring, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Refactoring", STANDIN_NO_UNITS)
