// TComponent of the stand-in VCL (ownership, names) and the load-time building of every class
// table of the module on top of the run-time library's TPersistent.
#include "Vcl.h"

#include "delphi/HostString.h"

using namespace vcl;

// Reserves static storage for the module's class tables and fills those tables at load time,
// starting with the component class that the later ones build on. MakeClass turns a storage block,
// a parent table and a slot count into a derived class, and BuildClasses installs the component
// methods before calling the builders for controls, forms and the rest. Ownership is kept in two
// places, the owner's Components list and the child's Owner field, which the insert and remove
// helpers change together. Destruction relies on that pairing to empty the list and to avoid
// freeing a child twice.
#define VCL_DEFINE_BLOCK(Name)                                                    \
    extern "C" {                                                                  \
    alignas(4) uint8_t VclBlock_##Name[vclsi::kClassBlockBytes];                  \
    }                                                                             \
    asm(".globl _VclVmt_" #Name "\n.set _VclVmt_" #Name ", _VclBlock_" #Name "+88\n");
// The table symbol lies 88 bytes into its block because a Delphi class reference points past the
// header: header entries are at negative offsets, virtual methods at positive ones.
VCL_CLASS_LIST(VCL_DEFINE_BLOCK)
#undef VCL_DEFINE_BLOCK

namespace vclsi {

// Starts zeroed; FormsInit takes a null Component as the sign that BuildClasses has not run yet.
TClasses Cls{};

// Slots is the total including inherited methods, and 0 means none are added: with 10 in the
// parent, 13 gives 3 extra. Parent must already be built, and Size must not be below its instance
// size.
TDerivedClass* MakeClass(uint8_t* Storage, const void* Parent, const char* Name, size_t Size, int Slots)
{
    ClassView P(Parent);
    const int Extra = Slots ? Slots - P.VirtualMethodCount() : 0;
    return new TDerivedClass(Storage, kClassBlockBytes, Parent, Name, Size - size_t(P.InstanceSize()), Extra);
}

void* CreateComponent(const void* Class, void* Owner)
{
    // The slot number is scaled by 4 to a byte offset in the 32-bit table, so the constructor of
    // the given class runs, with 1 asking it to allocate.
    return HostCall<void*(const void*, uint32_t, void*)>(Slot(Class, 4 * slot::Create), Class, 1u, Owner);
}

void* NewList() { return Rtl_TObject_Create(RtlClass::TList(), 1); }
// Reads the count at byte offset 8 of the list object. A null list counts as empty, so loops work
// before the list is first made.
int ListCount(const void* List) { return List ? static_cast<const int32_t*>(List)[2] : 0; }
void* ListItem(const void* List, int Index) { return Rtl_TList_Get(const_cast<void*>(List), Index); }

// ---- TComponent ----------------------------------------------------------------------------------

namespace {

void InsertComponent(TComponentRec* Owner, TComponentRec* C)
{
    if (!Owner->Components) Owner->Components = NewList();
    Rtl_TList_Add(Owner->Components, C);
    C->Owner = Owner;
}

// Only unlinks: the child is not freed, and an emptied list stays for reuse.
void RemoveComponent(TComponentRec* Owner, TComponentRec* C)
{
    if (Owner->Components) Rtl_TList_Remove(Owner->Components, C);
    C->Owner = nullptr;
}

HOST_REGISTER void TComponent_Notification(void*, void*, uint32_t) {}
HOST_REGISTER void TComponent_SetName(void* Self, const wchar_t* Value)
{
    Rtl_UStrAsg(&static_cast<TComponentRec*>(Self)->Name, Value);
}
HOST_REGISTER void TComponent_Loaded(void* Self) { static_cast<TComponentRec*>(Self)->ComponentState &= ~1u; }

} // namespace

HOST_REGISTER void* TComponent_Create(const void* ClassOrSelf, uint32_t Alloc, void* Owner)
{
    // A derived constructor passes its instance with Alloc 0, so allocation happens once, in the
    // outermost constructor.
    auto* Self = static_cast<TComponentRec*>(BeginCreate(ClassOrSelf, Alloc));
    if (Owner) InsertComponent(static_cast<TComponentRec*>(Owner), Self);
    EndCreate(Self, Alloc);
    return Self;
}

// Owned components are destroyed first (last created first), then the component leaves its owner.
HOST_REGISTER void TComponent_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* C = static_cast<TComponentRec*>(Self);
    C->ComponentState |= csDestroying;
    // The count is read afresh on each pass, because destroying one child may remove others from
    // the list.
    while (int N = ListCount(C->Components)) {
        auto* Child = static_cast<TComponentRec*>(ListItem(C->Components, N - 1));
        // Unlinking before Free shortens the list, so the loop ends, and leaves the child without
        // an owner to unlink from in its own destructor.
        RemoveComponent(C, Child);
        Free(Child);
    }
    Rtl_TObject_Free(C->Components);
    C->Components = nullptr;
    if (C->Owner) RemoveComponent(static_cast<TComponentRec*>(C->Owner), C);
    Rtl_UStrClr(&C->Name);
    EndDestroy(Self, Outermost);
}

void BuildClasses()
{
    TDerivedClass* C = Cls.Component = VCL_MAKE(TComponent, RtlClass::TPersistent(), sizeof(TComponentRec), slot::ComponentCount);
    C->OverrideVirtual(slot::Loaded, RTL_ENTRY(TComponent_Loaded));
    C->OverrideVirtual(slot::Notification, RTL_ENTRY(TComponent_Notification));
    C->OverrideVirtual(slot::SetName, RTL_ENTRY(TComponent_SetName));
    C->OverrideVirtual(slot::Create, RTL_ENTRY(Classes_TComponent_Create));
    C->OverrideRoot(vmt::Destroy, RTL_ENTRY(Classes_TComponent_Destroy));
    BuildControlClasses();
    BuildStdCtrlClasses();
    BuildFormClasses();
    BuildGraphicsClasses();
    BuildActionClasses();
    BuildMenuClasses();
    BuildToolBarClass();
    BuildScrollerClass();
    BuildImageListClasses();
    BuildDialogControlClasses();
}

} // namespace vclsi

using namespace vclsi;

extern "C" {
HOST_REGISTER void* Classes_TComponent_Create(const void* C, uint32_t A, void* Owner) { return TComponent_Create(C, A, Owner); }
HOST_REGISTER void Classes_TComponent_Destroy(void* Self, uint32_t O) { TComponent_Destroy(Self, O); }
// FindComponent(const AName): the owned component of that name (case-insensitive), or nil.
HOST_REGISTER void* Classes_TComponent_FindComponent(void* Self, const wchar_t* Name)
{
    auto* C = static_cast<TComponentRec*>(Self);
    // An empty name finds nothing, so unnamed components cannot be matched by it.
    if (!Name || !*Name) return nullptr;
    // Searches direct children only, in list order; with duplicate names the earliest inserted
    // wins.
    for (int I = 0; I < ListCount(C->Components); ++I) {
        auto* Child = static_cast<TComponentRec*>(ListItem(C->Components, I));
        if (Child->Name && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, Child->Name, -1, Name, -1) == CSTR_EQUAL)
            return Child;
    }
    return nullptr;
}
HOST_REGISTER void Classes_TComponent_SetName(void* Self, const wchar_t* Value)
{
    // Goes through the class table, so a derived class's override of SetName also runs for
    // exported calls.
    HostCall<void(void*, const wchar_t*)>(VSlot(Self, slot::SetName), Self, Value);
}
}
