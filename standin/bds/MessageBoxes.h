// Message boxes inside the stand-in IDE: every message box any module shows through user32 is
// written to the transcript and answered at once with its default button, with or without a
// display, so a scripted run never blocks on a dialog.
#pragma once

namespace bds {

// Points user32's message-box entries at the recorder. Call before loading any module.
// Returns false (after a transcript line) when an entry could not be taken over.
bool InstallMessageBoxRecorder();

// The answer a message box of this style gets: its default button's identifier.
int DefaultAnswer(unsigned style);

}  // namespace bds
