// Interfaces implemented in C++ and called by slot, with the about-box service contract: the
// host's caller layout reaches our entry, and our calls reach the host's layout.
#include "LiveBlocks.h"
#include "Probe.h"
#include "delphi/HostString.h"
#include "delphi/ToolsApi.h"

#include <string>
#include <vector>

namespace {

// The strings are owned copies, so entries can still be checked after the caller's host strings
// are gone. AddPluginInfo fills this by position, with the four strings first and Image and
// Unregistered last, so reordering fields means changing that initializer too.
struct TEntry {
    std::wstring Title, Description, License, Sku;
    HBITMAP Image;
    bool Unregistered;
};

// The address handed out as the interface pointer is that of Face, not of the object, so the
// methods go back through FromFace. A new object starts with no references, and the release that
// brings the count to zero destroys it, so create it with new. The flag passed in must outlive it.
class TAboutBox : public TIntfObject {
public:
    explicit TAboutBox(bool* Destroyed) : Destroyed_(Destroyed) { Face.Owner = this; }
    ~TAboutBox() override { *Destroyed_ = true; }
    TIntfFace* QueryFace(const TGUID& IID) override { return IID == IID_IOTAAboutBoxServices ? &Face : nullptr; }

    // Self is the interface pointer the caller holds. A nil string is stored as an empty one, and
    // the result is the zero-based index of the new entry.
    static int AddPluginInfo(void* Self, const wchar_t* Title, const wchar_t* Description, HBITMAP Image,
                             bool IsUnRegistered, const wchar_t* LicenseStatus, const wchar_t* SKUName)
    {
        auto* Box = FromFace<TAboutBox>(Self);
        Box->Entries.push_back({UStrView(Title).Str(), UStrView(Description).Str(), UStrView(LicenseStatus).Str(),
                                UStrView(SKUName).Str(), Image, IsUnRegistered});
        return int(Box->Entries.size()) - 1;
    }
    // Only notes the index. Entries keeps its size, so earlier indexes stay valid and the removed
    // entry can still be inspected.
    static void RemovePluginInfo(void* Self, int Index) { FromFace<TAboutBox>(Self)->Removed.push_back(Index); }

    static const void* const Table[5];
    TIntfFace Face{Table, nullptr};
    std::vector<TEntry> Entries;
    std::vector<int> Removed;

private:
    bool* Destroyed_;
};

// Callers pick a method by its position here, so the two entries must stay in this order after the
// standard ones.
const void* const TAboutBox::Table[5] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&TAboutBox::AddPluginInfo>(),
                                         RegisterEntry<&TAboutBox::RemovePluginInfo>()};

} // namespace

using Interfaces = LiveBlocksTest;

TEST_F(Interfaces, QueryInterfaceAndReferenceCountingOfOurImplementation)
{
    bool Destroyed = false;
    auto* Box = new TAboutBox(&Destroyed);
    void* Intf = &Box->Face;
    EXPECT_EQ(IntfAddRef(Intf), 1u);
    void* Svc = nullptr;
    // A successful query adds a reference for the caller, taking the count from 1 to 2.
    ASSERT_TRUE(IntfQuery(Intf, IID_IOTAAboutBoxServices, &Svc));
    EXPECT_EQ(Svc, Intf);
    EXPECT_EQ(Box->RefCount(), 2);
    void* Unknown = nullptr;
    // IInterface is answered although QueryFace knows only the service's IID. The count goes to 3
    // here, and the release returns 2.
    ASSERT_TRUE(IntfQuery(Intf, IID_IInterface, &Unknown));
    EXPECT_EQ(IntfRelease(Unknown), 2u);
    TGUID Other = IID_IOTAAboutBoxServices;
    Other.D1 ^= 1;
    // Starts non-null so the check below proves that a failed query clears the result.
    void* None = reinterpret_cast<void*>(1);
    EXPECT_FALSE(IntfQuery(Intf, Other, &None));
    EXPECT_EQ(None, nullptr);
    EXPECT_EQ(IntfRelease(Svc), 1u);
    EXPECT_FALSE(Destroyed);
    EXPECT_EQ(IntfRelease(Intf), 0u);
    EXPECT_TRUE(Destroyed);
}

TEST_F(Interfaces, AboutBoxSlotsCalledTheHostsWayAndOurs)
{
    bool Destroyed = false;
    auto* Box = new TAboutBox(&Destroyed);
    Box->AddRef(); // the reference Ref adopts
    Box->AddRef(); // ours
    IntfRef Ref(&Box->Face);
    {
        UnicodeString Title(L"Brevanto"), Descr(L"3 patches"), License(L"Open"), Sku(L"Std");
        // Host-style caller: Self EAX, Title EDX, Description ECX; Image, IsUnRegistered,
        // LicenseStatus, SKUName pushed left to right; the callee removes 16 bytes.
        void* Self = Ref.Get();
        uint32_t Regs[3] = {uint32_t(uintptr_t(Self)), uint32_t(uintptr_t(Title.Raw())), uint32_t(uintptr_t(Descr.Raw()))};
        // The image handle is an arbitrary number that is only stored and compared, never used as
        // a bitmap.
        uint32_t Stack[4] = {0x1234, 1, uint32_t(uintptr_t(License.Raw())), uint32_t(uintptr_t(Sku.Raw()))};
        uint32_t Edx;
        int Imbalance = -1;
        uint32_t Index = ProbeCall(IntfSlot(Self, ota::AboutBox_AddPluginInfo), Regs, Stack, 4, &Edx, &Imbalance);
        EXPECT_EQ(Index, 0u);
        EXPECT_EQ(Imbalance, 0);

        // Our own call through the header's declaration lands the same way.
        int Second = ota::AddPluginInfo(Self, Title.Raw(), nullptr, nullptr, false, nullptr, Sku.Raw());
        EXPECT_EQ(Second, 1);
        ota::RemovePluginInfo(Self, Second);
    }
    ASSERT_EQ(Box->Entries.size(), 2u);
    const TEntry& E = Box->Entries[0];
    EXPECT_EQ(E.Title, L"Brevanto");
    EXPECT_EQ(E.Description, L"3 patches");
    EXPECT_EQ(E.Image, reinterpret_cast<HBITMAP>(0x1234));
    EXPECT_TRUE(E.Unregistered);
    EXPECT_EQ(E.License, L"Open");
    EXPECT_EQ(E.Sku, L"Std");
    EXPECT_EQ(Box->Entries[1].Description, L"");
    EXPECT_FALSE(Box->Entries[1].Unregistered);
    EXPECT_EQ(Box->Removed, std::vector<int>{1});
    // Drops the adopted reference, 2 to 1. The object must survive until our own Release takes it
    // to 0.
    Ref.Reset();
    EXPECT_FALSE(Destroyed);
    Box->Release();
    EXPECT_TRUE(Destroyed);
}
