// Class tables: the view reads the host layout, and a class derived at run time is created and
// freed by host code with our overridden slot called.
#include "LiveBlocks.h"
#include "Probe.h"
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"

#include <windows.h>

#include <cstring>
#include <vector>

using ClassTables = LiveBlocksTest;

TEST(ClassTable, ViewReadsTheHostLayout)
{
    struct Case {
        const void* Class;
        const char* Name;
        const char* Parent;
        int Size;
        int Slots;
    } Cases[] = {
        {RtlClass::TObject(), "TObject", "", 4, 0},
        {RtlClass::Exception(), "Exception", "TObject", 24, 0},
        {RtlClass::EAccessViolation(), "EAccessViolation", "EExternal", 28, 0},
        {RtlClass::TList(), "TList", "TObject", 16, tlist_slot::Count},
        {RtlClass::TStringList(), "TStringList", "TStrings", 72, tstrings_slot::StringListCount},
        {RtlClass::TMemoryStream(), "TMemoryStream", "TCustomMemoryStream", 20, tstream_slot::MemoryStreamCount},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ClassView V(C.Class);
        ASSERT_TRUE(V);
        EXPECT_EQ(V.Header(vmt::SelfPtr), C.Class);
        EXPECT_EQ(V.Name(), C.Name);
        EXPECT_EQ(V.Parent().Name(), C.Parent);
        EXPECT_EQ(V.InstanceSize(), C.Size);
        EXPECT_EQ(V.VirtualMethodCount(), C.Slots);
        EXPECT_TRUE(V.InheritsFrom(RtlClass::TObject()));
    }
    EXPECT_FALSE(ClassView(RtlClass::TObject()).Parent());
    EXPECT_TRUE(ClassView(RtlClass::TStringList()).InheritsFrom(RtlClass::TStrings()));
    EXPECT_FALSE(ClassView(RtlClass::TList()).InheritsFrom(RtlClass::TStrings()));
    // Exported method bodies are what the class table holds.
    HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    EXPECT_EQ(ClassView(RtlClass::TList()).VirtualMethod(tlist_slot::Clear),
              reinterpret_cast<void*>(GetProcAddress(Rtl, "@Classes@TList@Clear$qqrv")));
    EXPECT_EQ(ClassView(RtlClass::TStringList()).VirtualMethod(tstrings_slot::CompareStrings),
              reinterpret_cast<void*>(GetProcAddress(
                  Rtl, "@Classes@TStringList@CompareStrings$qqrx20System@UnicodeStringx20System@UnicodeString")));
}

namespace {

struct TNote {
    void* Item;
    uint32_t Action;
};
std::vector<TNote> Notes;
void* InheritedNotify;
int32_t ExtraAt;

// TCountingList.Notify(Ptr; Action): records, bumps a counter in our own field, then inherited.
void CountingNotify(void* Self, void* Ptr, uint32_t Action)
{
    Notes.push_back({Ptr, Action & 0xFF});
    ++*reinterpret_cast<int32_t*>(static_cast<uint8_t*>(Self) + ExtraAt);
    HostCall<void(void*, void*, uint32_t)>(InheritedNotify, Self, Ptr, Action);
}

void* InheritedDestroy;
int Destroys;
void CountingDestroy(void* Self, uint32_t Outermost)
{
    ++Destroys;
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

int Dispatched;
void OnMessage(void* Self, void* Message)
{
    Dispatched = *static_cast<uint32_t*>(Message) + 1;
}

} // namespace

TEST_F(ClassTables, DerivedClassIsCreatedAndFreedByHostCodeWithTheOverrideCalled)
{
    TDerivedClass Counting(RtlClass::TList(), "TCountingList", sizeof(int32_t));
    ClassView V = Counting.View();
    EXPECT_EQ(V.Name(), "TCountingList");
    EXPECT_EQ(V.Parent().Ref(), RtlClass::TList());
    EXPECT_EQ(V.InstanceSize(), 16 + 4);
    EXPECT_EQ(Counting.ExtraOffset(), 16);
    EXPECT_EQ(V.VirtualMethodCount(), tlist_slot::Count);
    EXPECT_EQ(V.Header(vmt::SelfPtr), Counting.Ref());
    ExtraAt = Counting.ExtraOffset();
    InheritedNotify = Counting.OverrideVirtual(tlist_slot::Notify, RegisterEntry<&CountingNotify>());
    EXPECT_EQ(InheritedNotify, ClassView(RtlClass::TList()).VirtualMethod(tlist_slot::Notify));
    EXPECT_NE(ClassView(RtlClass::TList()).VirtualMethod(tlist_slot::Notify), RegisterEntry<&CountingNotify>())
        << "the parent's table is left alone";
    InheritedDestroy = Counting.OverrideRoot(vmt::Destroy, RegisterEntry<&CountingDestroy>());
    Destroys = 0;

    Notes.clear();
    HostCall<void(const void*)>(Code(ProbeListWorkout), Counting.Ref());
    // Add, Add, Delete(0), then Free clears the rest: every change went through our slot.
    ASSERT_EQ(Notes.size(), 4u);
    EXPECT_EQ(Notes[0].Item, reinterpret_cast<void*>(0x1111));
    EXPECT_EQ(Notes[0].Action, uint32_t(TListNotification::Added));
    EXPECT_EQ(Notes[1].Item, reinterpret_cast<void*>(0x2222));
    EXPECT_EQ(Notes[2].Item, reinterpret_cast<void*>(0x1111));
    EXPECT_EQ(Notes[2].Action, uint32_t(TListNotification::Deleted));
    EXPECT_EQ(Notes[3].Item, reinterpret_cast<void*>(0x2222));
    EXPECT_EQ(Notes[3].Action, uint32_t(TListNotification::Deleted));
    EXPECT_EQ(Destroys, 1); // Free went through our destructor, which freed the instance

    // Our field exists in instances the host creates.
    void* Obj = Rtl_TObject_Create(Counting.Ref(), 1);
    EXPECT_EQ(*static_cast<const void* const*>(Obj), Counting.Ref());
    Rtl_TList_Add(Obj, reinterpret_cast<void*>(7));
    EXPECT_EQ(*reinterpret_cast<int32_t*>(static_cast<uint8_t*>(Obj) + ExtraAt), 1);
    EXPECT_TRUE(Rtl_TObject_InheritsFrom(Counting.Ref(), RtlClass::TList()));
    Rtl_TObject_Free(Obj);
}

TEST_F(ClassTables, DynamicMethodsAreFoundThroughTheParentsAndDispatched)
{
    TDerivedClass Base(RtlClass::TObject(), "TWithHandler");
    EXPECT_EQ(Base.OverrideDynamic(0x0100, RegisterEntry<&OnMessage>()), nullptr);
    TDerivedClass Child(Base.Ref(), "TChild");
    EXPECT_EQ(Child.View().DynamicMethod(0x0100), RegisterEntry<&OnMessage>()); // from the parent
    EXPECT_EQ(Child.View().DynamicMethod(0x0101), nullptr);
    EXPECT_EQ(Child.View().DynamicMethodSlot(0x0100), Base.View().DynamicMethodSlot(0x0100));

    void* Obj = Rtl_TObject_Create(Child.Ref(), 1);
    uint32_t Message[3] = {0x0100, 0, 0};
    Dispatched = 0;
    HostCall<void(void*, void*)>(ClassView::Of(Obj).RootMethod(vmt::Dispatch), Obj, Message);
    EXPECT_EQ(Dispatched, 0x0101);
    Message[0] = 0x0200; // no handler: DefaultHandler, nothing happens
    Dispatched = 0;
    HostCall<void(void*, void*)>(ClassView::Of(Obj).RootMethod(vmt::Dispatch), Obj, Message);
    EXPECT_EQ(Dispatched, 0);
    Rtl_TObject_Free(Obj);

    EXPECT_THROW(Child.OverrideVirtual(0, nullptr), std::out_of_range); // TObject has no own slots
    EXPECT_THROW(Child.OverrideRoot(-46, nullptr), std::out_of_range);
}

// New own slots follow the parent's (the count reads right for the engine's reader too), and a
// table built in caller storage has its reference at Storage + 88; storage that is too small is
// refused before anything is written.
TEST_F(ClassTables, DerivedClassAddsSlotsAndLivesInCallerStorage)
{
    alignas(4) static uint8_t Storage[600];
    const size_t Need = TDerivedClass::BlockSize(RtlClass::TList(), 2);
    ASSERT_LE(Need, sizeof Storage);
    uint8_t Small[64] = {};
    EXPECT_THROW(TDerivedClass(Small, sizeof Small, RtlClass::TList(), "TTooSmall", 0, 2), std::length_error);
    EXPECT_EQ(Small[0], 0);

    TDerivedClass Wider(Storage, sizeof Storage, RtlClass::TList(), "TWiderList", 8, 2);
    EXPECT_EQ(Wider.Ref(), Storage + vmt::HeaderSize);
    ClassView V = Wider.View();
    EXPECT_EQ(V.VirtualMethodCount(), tlist_slot::Count + 2);
    EXPECT_EQ(V.Name(), "TWiderList");
    EXPECT_EQ(V.InstanceSize(), 16 + 8);
    for (int I = 0; I < tlist_slot::Count; ++I)
        EXPECT_EQ(V.VirtualMethod(I), ClassView(RtlClass::TList()).VirtualMethod(I)) << "inherited slot " << I;
    EXPECT_EQ(V.VirtualMethod(tlist_slot::Count), nullptr); // new slots start empty
    EXPECT_EQ(Wider.OverrideVirtual(tlist_slot::Count + 1, RegisterEntry<&OnMessage>()), nullptr);
    EXPECT_EQ(V.VirtualMethod(tlist_slot::Count + 1), RegisterEntry<&OnMessage>());
    EXPECT_THROW(Wider.OverrideVirtual(tlist_slot::Count + 2, nullptr), std::out_of_range);
}

// A published-field table in the compiler's layout, reached through the class's field-table entry:
// count, class table (count, cells), then offset, class index and ShortString name per field.
TEST_F(ClassTables, PublishedFieldTableHasTheCompilersLayout)
{
    TFieldTable Fields;
    Fields.Add(8, RtlClass::TList(), "Items");
    Fields.Add(12, RtlClass::TStringList(), "Lines");
    Fields.Add(16, RtlClass::TList(), "More");
    TDerivedClass C(RtlClass::TObject(), "TWithFields", 12);
    C.SetFieldTable(Fields.Data());
    auto* T = static_cast<const uint8_t*>(C.View().Header(vmt::FieldTable));
    ASSERT_EQ(T, Fields.Data());
    uint16_t Count;
    std::memcpy(&Count, T, 2);
    EXPECT_EQ(Count, 3);
    const uint8_t* Classes;
    std::memcpy(&Classes, T + 2, 4);
    uint16_t ClassCount;
    std::memcpy(&ClassCount, Classes, 2);
    ASSERT_EQ(ClassCount, 2);
    const void* const* Cells[2];
    std::memcpy(Cells, Classes + 2, 8);
    EXPECT_EQ(*Cells[0], RtlClass::TList());
    EXPECT_EQ(*Cells[1], RtlClass::TStringList());
    struct Want {
        uint32_t Offset;
        uint16_t Index;
        std::string_view Name;
    } const Entries[] = {{8, 0, "Items"}, {12, 1, "Lines"}, {16, 0, "More"}};
    const uint8_t* E = T + 6;
    for (const Want& W : Entries) {
        uint32_t Offset;
        uint16_t Index;
        std::memcpy(&Offset, E, 4);
        std::memcpy(&Index, E + 4, 2);
        EXPECT_EQ(Offset, W.Offset);
        EXPECT_EQ(Index, W.Index);
        EXPECT_EQ(ShortStringView(E + 6), W.Name);
        E += 7 + E[6];
    }
    EXPECT_EQ(C.View().VirtualMethodCount(), 0); // a table elsewhere leaves the slot count alone
}
