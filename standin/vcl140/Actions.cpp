// vcl140.bpl: TCustomAction.SetEnabled and TScreen.SetCursor as far as the view command touches
// them; the cursor's history is recorded (delphi/ViewCommandHost.h).
#include "delphi/HostCall.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <vector>

STANDIN_COUNTER(SetEnabledCalls)

namespace {
struct TActionObj {
    const void* ClassRef;
    bool Enabled;
};
std::vector<int> CursorHistory;
} // namespace

extern "C" {

HOST_REGISTER void ActnlistTCustomActionSetEnabled(TActionObj* Self, uint32_t Value)
{
    StandInCount(SetEnabledCalls);
    Self->Enabled = (Value & 0xFF) != 0;
}

HOST_REGISTER void FormsTScreenSetCursor(void*, uint32_t Value) { CursorHistory.push_back(int(int16_t(Value & 0xFFFF))); }

__declspec(dllexport) void* StandInNewAction() { return new TActionObj{nullptr, true}; }
__declspec(dllexport) void StandInFreeAction(void* A) { delete static_cast<TActionObj*>(A); }
__declspec(dllexport) int StandInActionEnabled(void* A) { return static_cast<TActionObj*>(A)->Enabled; }
// The cursor values set since the last reset, oldest first; returns how many there are.
__declspec(dllexport) int StandInCursorHistory(int* Out, int Size)
{
    for (int I = 0; I < Size && I < int(CursorHistory.size()); ++I) Out[I] = CursorHistory[size_t(I)];
    return int(CursorHistory.size());
}
__declspec(dllexport) void StandInResetCursorHistory() { CursorHistory.clear(); }

} // extern "C"
