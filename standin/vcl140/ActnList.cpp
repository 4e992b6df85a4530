// Actions of the stand-in VCL: TBasicAction (OnExecute, OnUpdate), TContainedAction and
// TCustomAction (Enabled, ShortCut, Caption; Execute updates the action first and runs only while
// it is enabled). The menu items linked to an action follow its Enabled state.
#include "Vcl.h"

#include "standin/kit/StandIn.h"

using namespace vcl;

// Builds the action classes and keeps each action's linked menu items in step with it.
// BuildActionClasses must run first, since it fills the class references and virtual slots that
// creation and execution use. ExecuteAction enters through the Execute slot; for a custom action
// that runs the Update slot, then reads Enabled, then calls the OnExecute handler. LinkClient
// maintains the Clients list, which the setters walk to pass a value on and the destructor walks
// to detach the items.
STANDIN_COUNTER(ActionExecutes)
STANDIN_COUNTER(SetEnabledCalls)

namespace vclsi {
namespace {

// Unchecked cast. It fits every class here because even TBasicAction is made with the size of
// TCustomActionRec.
TCustomActionRec* Act(void* P) { return static_cast<TCustomActionRec*>(P); }

// TBasicAction.Execute / Update: the event when assigned (then true).
HOST_REGISTER bool TBasicAction_Execute(void* Self)
{
    auto* A = Act(Self);
    if (!A->OnExecute.Code) return false;
    // Counts only runs that reach a handler; a disabled action or one without OnExecute leaves the
    // counter alone.
    StandInCount(ActionExecutes);
    HostCall<void(void*, void*)>(A->OnExecute.Code, A->OnExecute.Data, Self);
    return true;
}
HOST_REGISTER bool TBasicAction_Update(void* Self)
{
    auto* A = Act(Self);
    if (!A->OnUpdate.Code) return false;
    HostCall<void(void*, void*)>(A->OnUpdate.Code, A->OnUpdate.Data, Self);
    return true;
}
// One body fills three slots, so by default an action handles no target and does nothing to it.
HOST_REGISTER bool TBasicAction_Target(void*, void*) { return false; }

} // namespace

bool ExecuteAction(void* Action) { return HostCall<bool(void*)>(VSlot(Action, slot::ActionExecute), Action); }

// Changes only the action's side of the link; the item's own Action field is not set here. The
// list is created at the first link, and unlinking before that does nothing.
void LinkClient(void* Action, void* Item, bool Linked)
{
    auto* A = Act(Action);
    if (Linked) {
        if (!A->Clients) A->Clients = NewList();
        Rtl_TList_Add(A->Clients, Item);
    } else if (A->Clients) {
        Rtl_TList_Remove(A->Clients, Item);
    }
}

void BuildActionClasses()
{
    // Each class takes its parent's Ref(), so parents come first and Cls.Component must already
    // exist.
    TDerivedClass* C = Cls.BasicAction = VCL_MAKE(TBasicAction, Cls.Component->Ref(), sizeof(TCustomActionRec), slot::BasicActionCount);
    C->OverrideVirtual(slot::ExecuteTarget, RTL_ENTRY(TBasicAction_Target));
    C->OverrideVirtual(slot::HandlesTarget, RTL_ENTRY(TBasicAction_Target));
    C->OverrideVirtual(slot::UpdateTarget, RTL_ENTRY(TBasicAction_Target));
    C->OverrideVirtual(slot::ActionExecute, RTL_ENTRY(TBasicAction_Execute));
    C->OverrideVirtual(slot::ActionUpdate, RTL_ENTRY(TBasicAction_Update));
    Cls.ContainedAction = VCL_MAKE(TContainedAction, C->Ref(), sizeof(TCustomActionRec));
    C = Cls.CustomAction = VCL_MAKE(TCustomAction, Cls.ContainedAction->Ref(), sizeof(TCustomActionRec));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Actnlist_TCustomAction_Create));
    C->OverrideVirtual(slot::ActionExecute, RTL_ENTRY(Actnlist_TCustomAction_Execute));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Actnlist_TCustomAction_Destroy));
    // C now holds TCustomAction, so TAction inherits its overrides.
    Cls.Action = VCL_MAKE(TAction, C->Ref(), sizeof(TCustomActionRec));
}

} // namespace vclsi

using namespace vclsi;

extern "C" {
HOST_REGISTER void* Actnlist_TCustomAction_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    auto* A = Act(BeginCreate(ClassOrSelf, Alloc));
    // Alloc is 0 because BeginCreate has already dealt with allocation.
    TComponent_Create(A, 0, Owner);
    A->Enabled = true;
    EndCreate(A, Alloc);
    return A;
}

HOST_REGISTER void Actnlist_TCustomAction_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* A = Act(Self);
    // Goes from the end: with three items N is 3, 2, 1 and indexes 2, 1, 0 are deleted. Without
    // the reset, items would keep a pointer to a destroyed action.
    while (int N = ListCount(A->Clients)) { // the items forget the action
        auto* Item = static_cast<TMenuItemRec*>(ListItem(A->Clients, N - 1));
        Rtl_TList_Delete(A->Clients, N - 1);
        Item->Action = nullptr;
    }
    Rtl_TObject_Free(A->Clients);
    A->Clients = nullptr;
    Rtl_UStrClr(&A->Caption);
    TComponent_Destroy(Self, 0);
    EndDestroy(Self, Outermost);
}

// Execute: Update first (the action's OnUpdate decides its state), then, while enabled, the
// inherited Execute (OnExecute).
// (Entered the way compiled host code is: patches build trampolines over it.)
HOST_REGISTER bool Actnlist_TCustomAction_ExecuteBody(void* Self)
{
    HostCall<bool(void*)>(VSlot(Self, slot::ActionUpdate), Self);
    if (!Act(Self)->Enabled) return false;
    return TBasicAction_Execute(Self);
}

HOST_REGISTER bool Actnlist_TCustomAction_Update(void* Self) { return HostCall<bool(void*)>(VSlot(Self, slot::ActionUpdate), Self); }

HOST_REGISTER void Actnlist_TCustomAction_SetEnabled(void* Self, bool Value)
{
    StandInCount(SetEnabledCalls);
    auto* A = Act(Self);
    A->Enabled = Value;
    for (int I = 0; I < ListCount(A->Clients); ++I)
        HostCall<void(void*, bool)>(reinterpret_cast<void*>(&Menus_TMenuItem_SetEnabled), ListItem(A->Clients, I), Value);
}

HOST_REGISTER void Actnlist_TCustomAction_SetShortCut(void* Self, uint16_t Value)
{
    auto* A = Act(Self);
    A->ShortCut = Value;
    // Written straight into the item's field, whereas Enabled goes through the item's setter.
    for (int I = 0; I < ListCount(A->Clients); ++I) static_cast<TMenuItemRec*>(ListItem(A->Clients, I))->ShortCut = Value;
}
}

// An action of no owner for tests that only watch its Enabled state, and that state.
extern "C" __declspec(dllexport) void* StandInNewAction()
{
    // Alloc 1 asks for a new instance; with no owner, the caller releases it through
    // StandInFreeAction.
    return Actnlist_TCustomAction_Create(Cls.Action->Ref(), 1, nullptr);
}
extern "C" __declspec(dllexport) void StandInFreeAction(void* A) { Rtl_TObject_Free(A); }
extern "C" __declspec(dllexport) int StandInActionEnabled(void* A) { return Act(A)->Enabled; }

STANDIN_HOST_ENTRY(Actnlist_TCustomAction_Execute, "_Actnlist_TCustomAction_ExecuteBody")
