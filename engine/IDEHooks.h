// Reaching host routines that are not plain entries of an already loaded package: the Delphi
// compiler module, exports looked up by name, and methods the host implements behind an interface.
// All of these report failure as 0 or nullptr and raise nothing.
#pragma once

#include <windows.h>

// The handle of a module of the IDE: the loaded module when there is one (taking one more
// reference), else the module loaded by full path from the IDE's own directory (the directory of
// the process's main executable). Never through the DLL search path, so a file planted in the
// current directory or on the path is not picked up. 0 when neither gives it.
HMODULE LoadIdeModule(const wchar_t* FileName);

// The compiler module "dcc140.dll" (LoadIdeModule), obtained once and cached; never released.
// A failed attempt leaves the cache empty, so the next call tries again.
HMODULE GetDccHandle();

// GetProcAddress with the exact ANSI name; nullptr when Module is 0 or the name is not exported.
void* DbgStrictGetProcAddress(HMODULE Module, const char* Name);

// The routine implementing the method at byte offset SlotOffset of the interface's method table
// (4 bytes per method, counting QueryInterface, AddRef, Release), read through the compiler's
// adjustor stub (83 44 24 04 ib / 81 44 24 04 id / 83 C0 ib / 05 id, then E9 rel32). nullptr for a
// nil interface, a nil slot, or a slot that is not such a stub.
void* GetInterfaceMethodCode(const void* Intf, int SlotOffset);
