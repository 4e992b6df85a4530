// Stand-in for xmlrtl140.bpl: the XML run-time library, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"XML run-time library", STANDIN_NO_UNITS)
