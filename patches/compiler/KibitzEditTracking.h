// The edit tracking of "Compiler.Fixes": code insight notices the units edited in the IDE since the
// calling thread last reset units. One notifier on the IDE's services watches files open and close,
// one notifier per open Pascal module watches its edits and renames; at every unit reset the thread's
// list of edited units forces those units to the modified state, so the reset rebuilds them.
#pragma once

namespace KibitzEditTracking {

// Creates the lists and registers the IDE-services notifier. False (nothing registered) when the IDE
// offers no services or the notifier could not be registered.
bool Start();

// Whether Start succeeded and Stop has not run.
bool Active();

// Steps of the unit-reset hook between the two dictionary resets, on the resetting thread: its
// edited units (but System and SysInit) set to the modified state, its list emptied, the list head
// remembered and every module notifier's Modified flag cleared. Does nothing while not active.
void BeforeUnitReset();

// Unregisters the IDE-services notifier and frees the thread infos and the lists (the module
// notifiers stay registered with their modules, which release them when they close).
void Stop();

}  // namespace KibitzEditTracking
