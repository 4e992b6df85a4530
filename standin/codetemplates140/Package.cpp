// Stand-in for codetemplates140.bpl: the Code templates, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Code templates", STANDIN_NO_UNITS)
