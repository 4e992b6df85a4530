// Stand-in for comptoolbar140.bpl: the Component toolbar, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Component toolbar", STANDIN_NO_UNITS)
