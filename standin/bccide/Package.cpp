// Stand-in for bccide.dll: the C++ personality, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"C++ personality", STANDIN_NO_UNITS)
