// Stand-in for vclx140.bpl: the VCL extensions, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"VCL extensions", STANDIN_NO_UNITS)
