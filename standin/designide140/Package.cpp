// Stand-in for designide140.bpl: the Open Tools API package. It holds the variable
// Toolsapi.BorlandIDEServices, an interface reference that bds.exe fills with its service
// provider at start-up and clears at shutdown.
#include "standin/kit/StandIn.h"

extern "C" { void* ToolsapiBorlandIDEServices = nullptr; }

STANDIN_PACKAGE(L"Open Tools API and designer", STANDIN_NO_UNITS)
