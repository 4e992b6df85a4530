// Class-table slots on class tables laid out like the host's, in read-only memory (so every write
// must go through the engine's write primitive).
#include "engine/Hooking.h"

#include "delphi/ClassTable.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

extern "C" int TargetB(); // imported from engine_testimp.dll: &TargetB is an FF 25 thunk

namespace {

int FnA() { return 1; }
int FnB() { return 2; }
int FnC() { return 3; }
int FnNew() { return 42; }
int FnRoot() { return 7; }
int FnDyn5() { return 5; }
int FnDyn7() { return 70; }
int FnDynNeg() { return -3; }
void* P(int (*F)()) { return reinterpret_cast<void*>(F); }

// A class table in its own read-only page: header slots, Own virtual slots, then the dynamic-method
// table (when given) and the class name, the way the compiler places them after the last slot.
class TFakeClass {
public:
    struct TDyn { int16_t Index; void* Code; };
    TFakeClass(std::initializer_list<void*> Own, std::initializer_list<TDyn> Dyn, void** ParentRef)
    {
        Mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        Ref = Mem + 256;
        Put(vmt::SelfPtr, Ref);
        for (int Off = vmt::Equals; Off < 0; Off += 4) Put(Off, P(FnRoot));
        Put(vmt::InstanceSize, reinterpret_cast<void*>(uintptr_t{12}));
        Put(vmt::Parent, ParentRef);
        int Off = 0;
        for (void* F : Own) { Put(Off, F); Off += 4; }
        OwnCount = Off / 4;
        uint8_t* Data = Ref + Off;
        if (Dyn.size() != 0) {
            Put(vmt::DynamicTable, Data);
            const uint16_t Count = static_cast<uint16_t>(Dyn.size());
            std::memcpy(Data, &Count, 2);
            int I = 0;
            for (const TDyn& D : Dyn) {
                std::memcpy(Data + 2 + 2 * I, &D.Index, 2);
                std::memcpy(Data + 2 + 2 * Count + 4 * I, &D.Code, 4);
                ++I;
            }
            Data += 2 + 6 * Count;
        }
        Put(vmt::ClassName, Data);
        std::memcpy(Data, "\x05TFake", 6); // a ShortString, then zeros
        DWORD Old;
        VirtualProtect(Mem, 4096, PAGE_READONLY, &Old);
    }
    ~TFakeClass() { VirtualFree(Mem, 0, MEM_RELEASE); }
    void* Class() const { return Ref; }
    void* Slot(int Offset) const { void* V; std::memcpy(&V, Ref + Offset, 4); return V; }
    int CallSlot(int Offset) const { return reinterpret_cast<int (*)()>(Slot(Offset))(); }
    uint8_t* Mem;
    uint8_t* Ref;
    int OwnCount = 0;

private:
    void Put(int Offset, void* V) { std::memcpy(Ref + Offset, &V, 4); }
};

} // namespace

TEST(ReplaceVmtField, ReplacesTheSlotHoldingOldProc)
{
    TFakeClass C({P(FnA), P(FnB), P(FnC)}, {}, nullptr);
    EXPECT_TRUE(ReplaceVmtField(C.Class(), P(FnB), P(FnNew)));
    EXPECT_EQ(C.CallSlot(4), 42);
    EXPECT_EQ(C.CallSlot(0), 1);
    EXPECT_EQ(C.CallSlot(8), 3);

    // Header slots count too: the root class's virtual methods below offset 0 (the first one wins).
    EXPECT_TRUE(ReplaceVmtField(C.Class(), P(FnRoot), P(FnNew)));
    EXPECT_EQ(C.Slot(vmt::Equals), P(FnNew));
    EXPECT_EQ(C.Slot(vmt::GetHashCode), P(FnRoot));

    // Not there: false, nothing written.
    uint8_t Before[4096];
    std::memcpy(Before, C.Mem, sizeof Before);
    EXPECT_FALSE(ReplaceVmtField(C.Class(), P(FnDyn5), P(FnNew)));
    EXPECT_EQ(std::memcmp(Before, C.Mem, sizeof Before), 0);
}

TEST(ReplaceVmtField, ASlotHoldingAnImportThunkMatchesTheCodeItLeadsTo)
{
    void* Code = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"engine_testimp.dll"), "TargetB"));
    ASSERT_NE(Code, nullptr);
    void* Thunk = reinterpret_cast<void*>(&TargetB);
    ASSERT_EQ(static_cast<uint8_t*>(Thunk)[0], 0xFF);
    ASSERT_NE(Thunk, Code);

    TFakeClass C({P(FnA), Thunk, P(FnC)}, {}, nullptr);
    EXPECT_TRUE(ReplaceVmtField(C.Class(), Code, P(FnNew)));
    EXPECT_EQ(C.CallSlot(4), 42);

    // And the other way round: OldProc given as the thunk, the slot holding the code.
    TFakeClass D({P(FnA), Code}, {}, nullptr);
    EXPECT_TRUE(ReplaceVmtField(D.Class(), Thunk, P(FnNew)));
    EXPECT_EQ(D.Slot(4), P(FnNew));
}

TEST(ReplaceVmtField, StopsAtTheFirstNilSlotOfTheOwnMethods)
{
    TFakeClass C({P(FnA), nullptr, P(FnB)}, {}, nullptr);
    EXPECT_FALSE(ReplaceVmtField(C.Class(), P(FnB), P(FnNew)));
    EXPECT_EQ(C.Slot(8), P(FnB));
}

TEST(ReplaceVmtField, NilProcsWriteNothing)
{
    // The header has nil slots (no interface table, no automation table): a nil OldProc must not
    // take the first of them, nor a nil NewProc clear a method.
    TFakeClass C({P(FnA), P(FnB)}, {}, nullptr);
    ASSERT_EQ(C.Slot(vmt::IntfTable), nullptr);
    uint8_t Before[4096];
    std::memcpy(Before, C.Mem, sizeof Before);
    EXPECT_FALSE(ReplaceVmtField(C.Class(), nullptr, P(FnNew)));
    EXPECT_FALSE(ReplaceVmtField(C.Class(), P(FnA), nullptr));
    EXPECT_EQ(std::memcmp(Before, C.Mem, sizeof Before), 0);
}

TEST(DynamicMethods, FoundInTheClassOrItsAncestorsAndReplaced)
{
    // 0xB000 (a message number above 0x7FFF) is stored as the 16-bit value -20480.
    TFakeClass Parent({P(FnA)}, {{5, P(FnDyn5)}, {-3, P(FnDynNeg)}, {-20480, P(FnC)}}, nullptr);
    void* ParentRef = Parent.Class();
    TFakeClass Child({P(FnA), P(FnB)}, {{7, P(FnDyn7)}}, &ParentRef);
    TFakeClass Bare({P(FnA)}, {}, &ParentRef); // no table of its own

    struct { const char* Name; void* Class; int Index; void* Want; } Cases[] = {
        {"own table", Child.Class(), 7, P(FnDyn7)},
        {"parent's table", Child.Class(), 5, P(FnDyn5)},
        {"negative index", Child.Class(), -3, P(FnDynNeg)},
        {"message number 0xB000", Child.Class(), 0xB000, P(FnC)},
        {"its 16-bit form", Child.Class(), -20480, P(FnC)},
        {"no own table", Bare.Class(), 5, P(FnDyn5)},
        {"nowhere", Child.Class(), 9, nullptr},
        {"not in a descendant's table", Parent.Class(), 7, nullptr},
    };
    for (const auto& C : Cases) EXPECT_EQ(GetDynamicMethod(C.Class, C.Index), C.Want) << C.Name;

    // Replacing through the child changes the parent's entry, for every class inheriting it.
    EXPECT_EQ(ReplaceDmtField(Child.Class(), 5, P(FnNew)), P(FnDyn5));
    EXPECT_EQ(GetDynamicMethod(Parent.Class(), 5), P(FnNew));
    EXPECT_EQ(reinterpret_cast<int (*)()>(GetDynamicMethod(Bare.Class(), 5))(), 42);
    EXPECT_EQ(ReplaceDmtField(Child.Class(), 9, P(FnNew)), nullptr);
}

TEST(VirtualMethods, CountReadAndWrite)
{
    TFakeClass WithTable({P(FnA), P(FnB), P(FnC)}, {{1, P(FnDyn5)}}, nullptr);
    TFakeClass NameOnly({P(FnA), P(FnB)}, {}, nullptr);
    EXPECT_EQ(GetVirtualMethodCount(WithTable.Class()), 3); // ends at the dynamic table, before the name
    EXPECT_EQ(GetVirtualMethodCount(NameOnly.Class()), 2);

    EXPECT_EQ(GetVirtualMethod(WithTable.Class(), 2), P(FnC));
    SetVirtualMethod(WithTable.Class(), 2, P(FnNew));
    EXPECT_EQ(WithTable.CallSlot(8), 42);
}
