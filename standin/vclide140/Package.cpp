// Stand-in for vclide140.bpl: the IDE designer and object inspector, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"IDE designer and object inspector", STANDIN_NO_UNITS)
