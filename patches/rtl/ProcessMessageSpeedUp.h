// ProcessMessageSpeedUp (no patch identifier, always installed): vcl140's TApplication.ProcessMessage
// fetches each message with one PeekMessageW and dispatches it through the Unicode functions,
// instead of a first look to choose between the ANSI and Unicode functions. Finalization
// restores the entry.
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

#include <windows.h>

namespace ProcessMessageSpeedUp {

// The five message tests of TApplication, in the order ProcessMessage asks them.
enum TMessageTest { mtPreProcess, mtHint, mtMDI, mtKey, mtDialog, mtTestCount };

struct TMessageTargets {
    void* ProcessMessage = nullptr;
    void* Tests[mtTestCount] = {};
};

// Reads only: ProcessMessage and its five tests, each noted by name when missing.
bool FindTargets(TFindContext& Ctx, TMessageTargets& T);

// Replaces ProcessMessage(var Msg: TMsg): Boolean. One PeekMessageW with PM_REMOVE; WM_QUIT sets
// the terminate flag; any other message goes to OnMessage, then unless a test (or Handled)
// claims it, to TranslateMessage and DispatchMessageW.
HOST_REGISTER bool SinglePeekProcessMessage(void* Application, MSG* Msg);

void Initialize();
void Finalize();

} // namespace ProcessMessageSpeedUp
