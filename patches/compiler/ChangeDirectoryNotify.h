// The unit ChangeDirectoryNotify: one process-wide notifier called after every change of the
// current directory made through SetCurrentDirectoryW/A. Exported from the plug-in for modules of
// the same process (register convention, Proc in EAX):
//   RegisterChangeDirectoryNotifier(Proc): Pointer   stores Proc, returns the previous notifier
//   UnregisterChangeDirectoryNotifier(Proc)          stores Proc (the value registration returned)
// A notifier keeps the previous one and calls it from its own.
#pragma once

#include "delphi/HostCall.h"

using TChangeDirectoryNotifier = void (*)();

extern "C" {
HOST_REGISTER void* RegisterChangeDirectoryNotifier(void* Proc);
HOST_REGISTER void UnregisterChangeDirectoryNotifier(void* Proc);
}

namespace ChangeDirectoryNotify {
void Initialize();  // hooks both functions, or neither
void Finalize();    // puts both back
// Whether both hooks are in place; without them a user of the notifier must check the current
// directory itself before relying on it.
bool Hooked();
}
