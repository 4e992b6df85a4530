// Stand-in for vclactnband140.bpl: the VCL action bands, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"VCL action bands", STANDIN_NO_UNITS)
