// Toolutils.AddToList as the IDE has it before patching: the notifier lists keep a nil slot where
// a notifier was removed, so that handed-out indices stay valid; AddToList reads the list element
// by element (a counted Get each) for the first nil slot, then Puts the item there or Adds it.
// The list's lock is not held from the scan to the store, so two threads can take the same slot
// and one notifier is lost. StandInAddToListYield makes the routine yield between the two, so a
// test sees that happen.
#include "delphi/HostCall.h"
#include "delphi/InterfaceList.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

STANDIN_COUNTER(AddToListCalls)

namespace {
volatile LONG g_Yield = 0;
}

extern "C" __declspec(dllexport) void StandInAddToListYield(int On) { g_Yield = On; }

extern "C" HOST_REGISTER int TuAddToListImpl(void* List, void* Item)
{
    StandInCount(AddToListCalls);
    const int Count = IntfCall<int(void*)>(List, intflist_slot::GetCount, List);
    for (int I = 0; I < Count; ++I) {
        void* Element = nullptr;
        IntfCall<void(void*, int, void**)>(List, intflist_slot::Get, List, I, &Element);
        if (Element) {
            IntfRelease(Element);
            continue;
        }
        if (g_Yield) Sleep(0);
        IntfCall<void(void*, int, void*)>(List, intflist_slot::Put, List, I, Item);
        return I;
    }
    return IntfCall<int(void*, void*)>(List, intflist_slot::Add, List, Item);
}
