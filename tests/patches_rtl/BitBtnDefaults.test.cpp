// "VCL.TBitBtnDoubleBufferDefault" against the stand-in vcl140.bpl: the defaults as GetPropInfo
// reports them before and after, TButton's own records untouched, nothing written without the
// anchor or for a class that only inherits its record, and "ignored" once the default is True.
// The tests run in order in a process of their own (the change stays for the process).
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/ClassTable.h"
#include "delphi/TypInfo.h"
#include "patches/rtl/BitBtnDefaults.h"
#include "engine/PatchWritesTesting.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testsupport;

namespace {

const void* VclClass(const char* Name) { return ModuleExport(L"vcl140.bpl", Name); }
const void* BitBtn() { return VclClass("@Buttons@TBitBtn@"); }
const void* Button() { return VclClass("@Stdctrls@TButton@"); }

// The stock GetPropInfo of the stand-in run-time library.
typinfo::TPropInfoHead* GetPropInfo(const void* Class, const wchar_t* Name)
{
    UnicodeString N(Name);
    return HostCall<typinfo::TPropInfoHead*(const void*, const wchar_t*)>(
        rtlcalls::Export("@Typinfo@GetPropInfo$qqrp17Typinfo@TTypeInfox20System@UnicodeString"),
        typinfo::ClassTypeInfo(Class), N.Raw());
}

struct TDefaults {
    int32_t DoubleBuffered, ParentDoubleBuffered;
    bool operator==(const TDefaults& O) const
    {
        return DoubleBuffered == O.DoubleBuffered && ParentDoubleBuffered == O.ParentDoubleBuffered;
    }
};
TDefaults Defaults(const void* Class)
{
    return {GetPropInfo(Class, L"DoubleBuffered")->Default, GetPropInfo(Class, L"parentdoublebuffered")->Default};
}

// Both records of TBitBtn (27-byte heads, names of 14 and 20 characters, back to back).
constexpr size_t kRecordsBytes = 2 * sizeof(typinfo::TPropInfoHead) + 14 + 20;
constexpr size_t kParentDefaultAt = sizeof(typinfo::TPropInfoHead) + 14 + typinfo::DefaultOffset;

class BitBtnDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
        ASSERT_TRUE(LoadStandIn(L"vcl140.bpl"));
        ASSERT_TRUE(BitBtn() && Button());
        ResetRegistry();
    }
    uint8_t* BitBtnRecords() { return reinterpret_cast<uint8_t*>(GetPropInfo(BitBtn(), L"DoubleBuffered")); }
    uint8_t* ButtonRecords() { return reinterpret_cast<uint8_t*>(GetPropInfo(Button(), L"DoubleBuffered")); }
};

TEST_F(BitBtnDefaults, HostRecordsAreOwnAndReadOnly)
{
    EXPECT_EQ(Defaults(BitBtn()), (TDefaults{0, 1}));
    EXPECT_EQ(Defaults(Button()), (TDefaults{0, 1}));
    // Each class has records of its own, and the host's pages refuse an ordinary store.
    EXPECT_NE(BitBtnRecords(), ButtonRecords());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(GetPropInfo(BitBtn(), L"ParentDoubleBuffered")),
              BitBtnRecords() + sizeof(typinfo::TPropInfoHead) + 14);
    MEMORY_BASIC_INFORMATION M{};
    ASSERT_TRUE(VirtualQuery(BitBtnRecords(), &M, sizeof M));
    EXPECT_EQ(M.Protect, DWORD(PAGE_EXECUTE_READ));
    EXPECT_EQ(GetPropInfo(BitBtn(), L"NoSuchProperty"), nullptr);
}

TEST_F(BitBtnDefaults, BrokenRecordNameWritesNothing)
{
    TBrokenByte Broken(BitBtnRecords() + sizeof(typinfo::TPropInfoHead)); // the 'D' of DoubleBuffered
    uint8_t* Records = reinterpret_cast<uint8_t*>(GetPropInfo(BitBtn(), L"ParentDoubleBuffered")) -
                       (sizeof(typinfo::TPropInfoHead) + 14);
    TCodeSnapshot Own(Records, kRecordsBytes), Sibling(ButtonRecords(), kRecordsBytes);
    BitBtnDefaultsFix::Install();
    EXPECT_EQ(PatchState(L"VCL.TBitBtnDoubleBufferDefault"), "failed ");
    EXPECT_TRUE(Own.Unchanged());
    EXPECT_TRUE(Sibling.Unchanged());

    EXPECT_EQ(rtlcalls::MissingAnchors(&BitBtnDefaultsFix::Finders), L"TBitBtn's own DoubleBuffered record;");
}

// A class under TBitBtn that redeclares nothing: GetPropInfo answers TBitBtn's records for it,
// which the patch must not take as the class's own.
TEST_F(BitBtnDefaults, InheritedRecordIsRefused)
{
    TDerivedClass Derived(BitBtn(), "TTestBitBtn");
    const void* Ref = Derived.Ref();
    const void* ParentInfo = typinfo::ClassTypeInfo(BitBtn());
    const void* const* Cell = &ParentInfo;
    // tkClass "TTestBitBtn": class, parent cell, 2 properties, unit "Test", an empty own table.
    std::vector<uint8_t> Info = {typinfo::tkClass, 11, 'T', 'T', 'e', 's', 't', 'B', 'i', 't', 'B', 't', 'n'};
    Info.resize(Info.size() + 8);
    std::memcpy(&Info[13], &Ref, 4);
    std::memcpy(&Info[17], &Cell, 4);
    Info.insert(Info.end(), {2, 0, 4, 'T', 'e', 's', 't', 0, 0});
    auto* TypeInfoSlot = reinterpret_cast<const void**>(static_cast<uint8_t*>(const_cast<void*>(Ref)) + vmt::TypeInfo);
    *TypeInfoSlot = Info.data();

    EXPECT_EQ(GetPropInfo(Ref, L"DoubleBuffered"), GetPropInfo(BitBtn(), L"DoubleBuffered"));
    TProcessModules Ctx;
    BitBtnDefaultsFix::TDefaultTargets T;
    EXPECT_FALSE(BitBtnDefaultsFix::FindDefaults(Ctx, Ref, T));
    EXPECT_EQ(T.ParentDoubleBuffered, nullptr);
    ASSERT_EQ(Ctx.Missing().size(), 1u);
    EXPECT_EQ(Ctx.Missing()[0], L"TBitBtn's own DoubleBuffered record");

    // TBitBtn itself: both records are its own.
    Ctx.Reset();
    EXPECT_TRUE(BitBtnDefaultsFix::FindDefaults(Ctx, BitBtn(), T));
    EXPECT_EQ(T.DoubleBuffered, GetPropInfo(BitBtn(), L"DoubleBuffered"));
    EXPECT_EQ(T.ParentDoubleBuffered, GetPropInfo(BitBtn(), L"ParentDoubleBuffered"));
}

// A write that fails: DoubleBuffered's leaves the patch failed; ParentDoubleBuffered's is its own
// transaction and does not decide the state. The records are put back after each case.
TEST_F(BitBtnDefaults, FailedWrites)
{
    static uint8_t* FailAt;
    struct TCase {
        size_t FailOffset;
        const char* State;
        TDefaults After;
    };
    for (const TCase& C : {TCase{typinfo::DefaultOffset, "failed ", {0, 0}}, TCase{kParentDefaultAt, "applied", {1, 1}}}) {
        ResetRegistry();
        uint8_t* Records = BitBtnRecords();
        std::vector<uint8_t> Saved(Records, Records + kRecordsBytes);
        FailAt = Records + C.FailOffset;
        SetPatchWriteFunction([](void* Address, const void* Data, size_t Size) {
            if (Address == FailAt) return false;
            WriteCode(Address, Data, Size);
            return true;
        });
        BitBtnDefaultsFix::Install();
        SetPatchWriteFunction(nullptr);
        EXPECT_EQ(PatchState(L"VCL.TBitBtnDoubleBufferDefault"), C.State) << C.FailOffset;
        EXPECT_EQ(Defaults(BitBtn()), C.After) << C.FailOffset;
        EXPECT_EQ(Defaults(Button()), (TDefaults{0, 1}));
        WriteCode(Records, Saved.data(), Saved.size());
    }
    ASSERT_EQ(Defaults(BitBtn()), (TDefaults{0, 1}));
}

TEST_F(BitBtnDefaults, InstallChangesTBitBtnOnly)
{
    TCodeSnapshot Own(BitBtnRecords(), kRecordsBytes), Sibling(ButtonRecords(), kRecordsBytes);
    BitBtnDefaultsFix::Install();
    EXPECT_EQ(PatchState(L"VCL.TBitBtnDoubleBufferDefault"), "applied");
    EXPECT_EQ(Defaults(BitBtn()), (TDefaults{1, 0}));
    EXPECT_EQ(Defaults(Button()), (TDefaults{0, 1}));
    EXPECT_TRUE(Sibling.Unchanged());
    // Only the low bytes of the two default fields changed (0 -> 1 and 1 -> 0).
    EXPECT_EQ(Own.ChangedOffsets(), (std::vector<size_t>{typinfo::DefaultOffset, kParentDefaultAt}));
}

TEST_F(BitBtnDefaults, AlreadyTrueIsIgnored)
{
    ASSERT_EQ(Defaults(BitBtn()), (TDefaults{1, 0})); // after the previous test
    TCodeSnapshot Own(BitBtnRecords(), kRecordsBytes), Sibling(ButtonRecords(), kRecordsBytes);
    BitBtnDefaultsFix::Install();
    // Ignored: registered, but left out of the report.
    EXPECT_TRUE(IsPatchRegistered(L"VCL.TBitBtnDoubleBufferDefault"));
    EXPECT_EQ(PatchState(L"VCL.TBitBtnDoubleBufferDefault"), "");
    EXPECT_TRUE(Own.Unchanged());
    EXPECT_TRUE(Sibling.Unchanged());
}

} // namespace
