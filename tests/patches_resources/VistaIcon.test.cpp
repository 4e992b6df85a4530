// "IDE.VistaIconFix" on the stand-in coreide140.bpl: the group-icon directory AddIco builds from the
// same icon files unpatched and patched, the 21 bytes written after the kept first instruction,
// nothing written without the anchor, the 24 bytes back at uninstall, and the stub's registers.
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "engine/PatchWritesTesting.h"
#include "patches/ide/IconPatches.h"
#include "tests/patches_resources/IconFiles.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;
using namespace icontest;

extern "C" {
void IconPlanesAndBits();
void CallIconStub();
struct TStubRegs {
    uint32_t Eax, Ecx, Edx, Ebx, Esi, Edi, Ebp, Flags;
};
TStubRegs IconStubIn, IconStubOut;
}

namespace {

const wchar_t kCoreIde[] = L"coreide140.bpl";
const wchar_t kId[] = L"IDE.VistaIconFix";
const char kAddIco[] = "@Resutils@TResFile@AddIco$qqrpbp15Classes@TStream";
const char kSite[] = "8B 55 DC 0F B7 52 0C 66 89 54 46 04 8B 55 DC 0F B7 52 0E 66 89 54 46";

struct TEntry {
    uint16_t Planes, Bits;
    bool operator==(const TEntry&) const = default;
};

struct TAdded {
    TBytes Group;          // the whole group directory
    std::vector<TEntry> Entries;
    uint32_t LastBits;
};

// AddIco on a memory stream holding File, read from Skip bytes in.
TAdded AddIco(const TBytes& File, size_t Skip = 0)
{
    void* Proc = ModuleExport(kCoreIde, kAddIco);
    void* M = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    TBytes Lead(Skip, 0xEE);
    if (Skip) Rtl_TStream_WriteBuffer(M, Lead.data(), int(Skip));
    Rtl_TStream_WriteBuffer(M, File.data(), int(File.size()));
    Rtl_TStream_Seek(M, int(Skip), 0);
    HostCall<void(void*, const wchar_t*, void*)>(Proc, nullptr, L"MAINICON", M);
    Rtl_TObject_Free(M);
    TAdded R;
    R.Group.resize(StandIn<int (*)(uint8_t*, int)>(kCoreIde, "StandInIconGroup")(nullptr, 0));
    StandIn<int (*)(uint8_t*, int)>(kCoreIde, "StandInIconGroup")(R.Group.data(), int(R.Group.size()));
    for (size_t E = 6; E + 14 <= R.Group.size(); E += 14)
        R.Entries.push_back({Get16(&R.Group[E + 4]), Get16(&R.Group[E + 6])});
    R.LastBits = StandIn<uint32_t (*)()>(kCoreIde, "StandInIconLastBits")();
    return R;
}

// The group directory without the planes and bit count of each entry.
TBytes WithoutPlanesAndBits(TBytes G)
{
    for (size_t E = 6; E + 14 <= G.size(); E += 14) std::memset(&G[E + 4], 0, 4);
    return G;
}

struct TImageCase {
    const char* Name;
    TBytes Image;
    TEntry Unpatched, Patched;
};

std::vector<TImageCase> ImageCases()
{
    return {
        {"BMP 4-bit", Bmp(4), {1, 4}, {1, 4}},
        {"BMP 32-bit", Bmp(32), {1, 32}, {1, 32}},
        // the host reads "IH" and "DR" of the IHDR chunk as planes and bit count
        {"PNG", Png(), {0x4849, 0x5244}, {1, 32}},
        {"MNG", Mng(), {0x484D, 0x5244}, {1, 32}},
        {"PNG signature with its last byte off", NearPng(), {0x4849, 0x5244}, {0x4849, 0x5244}},
    };
}

uint8_t* FindSite(void* AddIco)
{
    auto* P = static_cast<uint8_t*>(AddIco);
    for (int I = 0; I < 512; ++I)
        if (PatternMismatch(P + I, kSite) < 0) return P + I;
    return nullptr;
}

} // namespace

TEST(VistaIconFix, PngEntriesGetOnePlaneAnd32BitsOtherImagesTheirHeaders)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    auto* Proc = static_cast<uint8_t*>(GetActualAddr(ModuleExport(kCoreIde, kAddIco)));
    ASSERT_NE(Proc, nullptr);
    uint8_t* Site = FindSite(Proc);
    ASSERT_NE(Site, nullptr);
    const TBytes Original(Proc, Proc + 512);

    // Every image, and the PNG last, so the routine's last depth is the PNG's.
    std::vector<TBytes> Images;
    for (const TImageCase& C : ImageCases()) Images.push_back(C.Image);
    Images.push_back(Png());
    const TBytes File = IconFile(Images);

    const TAdded Before = AddIco(File, 7);
    ASSERT_EQ(Before.Entries.size(), Images.size());
    for (size_t I = 0; I < ImageCases().size(); ++I)
        EXPECT_EQ(Before.Entries[I], ImageCases()[I].Unpatched) << "unpatched: " << ImageCases()[I].Name;
    EXPECT_EQ(Before.LastBits, 0x5244u);

    // One anchor byte broken at a time (first, inside, last element): failed, nothing written.
    for (int Offset : {0, 4, 22}) {
        ResetRegistry();
        {
            TBrokenByte Break(Site + Offset);
            TCodeSnapshot Around(Proc, 512);
            VistaIconFix::Install();
            EXPECT_TRUE(Around.Unchanged()) << "anchor byte " << Offset;
        }
        EXPECT_EQ(PatchState(kId), "failed ") << "anchor byte " << Offset;
    }

    ResetRegistry();
    VistaIconFix::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    // Only X+3..X+23 changed: a call to the stub, then NOPs.
    for (size_t I = 0; I < 512; ++I) {
        const uint8_t* P = Proc + I;
        if (P >= Site + 3 && P < Site + 24) continue;
        ASSERT_EQ(*P, Original[I]) << "byte " << I << " of AddIco";
    }
    EXPECT_EQ(Site[3], 0xE8);
    EXPECT_EQ(RelTarget(Site + 3), GetActualAddr(ProcPtr(&IconPlanesAndBits)));
    for (int I = 8; I < 24; ++I) EXPECT_EQ(Site[I], 0x90) << "X+" << I;

    const TAdded After = AddIco(File, 7);
    ASSERT_EQ(After.Entries.size(), Images.size());
    for (size_t I = 0; I < ImageCases().size(); ++I)
        EXPECT_EQ(After.Entries[I], ImageCases()[I].Patched) << "patched: " << ImageCases()[I].Name;
    EXPECT_EQ(After.LastBits, 32u); // EDX as the replaced movzx left it, for the stored value
    EXPECT_EQ(WithoutPlanesAndBits(After.Group), WithoutPlanesAndBits(Before.Group));

    // Uninstalling puts the 24 bytes back, and the host's results with them.
    VistaIconFix::Uninstall();
    EXPECT_EQ(TBytes(Proc, Proc + 512), Original);
    const TAdded Again = AddIco(File);
    EXPECT_EQ(Again.Group, Before.Group);
    VistaIconFix::Uninstall(); // nothing left to undo
    EXPECT_EQ(TBytes(Proc, Proc + 512), Original);
}

namespace {
// A torn write: its first byte lands, then it fails.
bool TornWrite(void* Address, const void* Data, size_t)
{
    WriteProtectedMemory(Address, Data, 1);
    return false;
}
} // namespace

// The one write failing: the site as it was, the patch failed, and uninstalling writes nothing
// (no saved bytes from a commit that did not happen).
TEST(VistaIconFix, FailedWriteLeavesTheSiteAndUninstallWritesNothing)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    auto* Proc = static_cast<uint8_t*>(GetActualAddr(ModuleExport(kCoreIde, kAddIco)));
    ASSERT_NE(Proc, nullptr);
    const TBytes Original(Proc, Proc + 512);
    ResetRegistry();
    SetPatchWriteFunction(&TornWrite);
    VistaIconFix::Install();
    SetPatchWriteFunction(nullptr);
    EXPECT_EQ(PatchState(kId), "failed ");
    EXPECT_EQ(TBytes(Proc, Proc + 512), Original);
    VistaIconFix::Uninstall();
    EXPECT_EQ(TBytes(Proc, Proc + 512), Original);
}

// A stream that holds no icon directory raises the stand-in's error rather than adding anything.
TEST(VistaIconFix, StandInRefusesWhatIsNoIcon)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    TBytes Bad = IconFile({Png()});
    Put32(Bad, 6 + 12, 0x10000); // image offset past the end
    for (const TBytes& File : {TBytes{}, TBytes{1, 2, 3, 4, 5, 6}, Bad}) {
        THostException E;
        EXPECT_FALSE(HostTryExcept([&] { AddIco(File); }, &E));
        EXPECT_EQ(E.Message(), L"Invalid icon file");
        E.Release();
    }
}

// The stub keeps every register but EDX, and the flags; EDX is the stored bit count. It writes the
// two words of entry EAX (scaled) and nothing else of the directory.
TEST(VistaIconFix, StubKeepsRegistersAndFlags)
{
    for (const TImageCase& C : ImageCases()) {
        for (uint32_t Flags : {0x002u, 0x8D7u}) {
            uint8_t Directory[64];
            std::memset(Directory, 0xAB, sizeof Directory);
            IconStubIn = {7, 0x11111111, uint32_t(uintptr_t(C.Image.data())), 0x22222222,
                          uint32_t(uintptr_t(Directory)), 0x33333333, 0x44444444, Flags};
            CallIconStub();
            const TStubRegs& O = IconStubOut;
            EXPECT_EQ(O.Eax, 7u) << C.Name;
            EXPECT_EQ(O.Ecx, 0x11111111u) << C.Name;
            EXPECT_EQ(O.Edx, C.Patched.Bits) << C.Name;
            EXPECT_EQ(O.Ebx, 0x22222222u) << C.Name;
            EXPECT_EQ(O.Esi, uint32_t(uintptr_t(Directory))) << C.Name;
            EXPECT_EQ(O.Edi, 0x33333333u) << C.Name;
            EXPECT_EQ(O.Ebp, 0x44444444u) << C.Name;
            EXPECT_EQ(O.Flags & 0x8D5u, Flags & 0x8D5u) << C.Name;
            EXPECT_EQ((TEntry{Get16(Directory + 18), Get16(Directory + 20)}), C.Patched) << C.Name;
            for (size_t I = 0; I < sizeof Directory; ++I) {
                if (I >= 18 && I < 22) continue;
                ASSERT_EQ(Directory[I], 0xAB) << C.Name << " byte " << I;
            }
        }
    }
}
