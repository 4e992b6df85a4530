// Stand-in for Borland.Studio.Delphi.dll: the Delphi managed assembly, an IDE package loaded by bds.exe.
#include "standin/kit/StandIn.h"

STANDIN_PACKAGE(L"Delphi managed assembly", STANDIN_NO_UNITS)
