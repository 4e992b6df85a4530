// "IDE.WriteStreamedSource" on the stand-in delphicoreide140.bpl: the module handler's source is
// written whole, in chunks of at most 256 KiB, where the host cuts text with non-ASCII characters.
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "patches/ide/EditorPatches.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kDelphi[] = L"delphicoreide140.bpl";
const char kWriteStreamedSource[] = "@Delphimodule@TPascalCodeMgrModHandler@WriteStreamedSource$qqrp15Classes@TStream";

struct TWrite {
    std::string Text;       // what the stream received
    std::vector<int> Reads; // the counts asked of the source
};

// Source text of Size bytes with a two-byte UTF-8 character ("ä") every 97 bytes.
std::string Source(size_t Size)
{
    std::string S;
    while (S.size() < Size) S += (S.size() % 97 == 0 && S.size() + 2 <= Size) ? "\xC3\xA4" : "x";
    return S;
}

TWrite WriteSource(const std::string* Text, int StartPos = 0)
{
    auto Create = StandIn<void* (*)(const char*, int, int)>(kDelphi, "StandInCreateModuleHandler");
    auto Free = StandIn<void (*)(void*)>(kDelphi, "StandInFreeModuleHandler");
    auto Reads = StandIn<int (*)(int*, int)>(kDelphi, "StandInSourceReads");
    void* Handler = Create(Text ? Text->data() : nullptr, Text ? static_cast<int>(Text->size()) : 0, StartPos);
    void* MS = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    HostCall<void(void*, void*)>(testsupport::ModuleExport(kDelphi, kWriteStreamedSource), Handler, MS);
    auto* Rec = static_cast<TMemoryStreamRec*>(MS);
    TWrite R{std::string(static_cast<const char*>(Rec->Memory), static_cast<size_t>(Rec->Size)), {}};
    R.Reads.resize(64);
    R.Reads.resize(static_cast<size_t>(Reads(R.Reads.data(), 64)));
    Rtl_TObject_Free(MS);
    Free(Handler);
    return R;
}

} // namespace

TEST(WriteStreamedSource, WholeSourceInChunks)
{
    ASSERT_NE(LoadStandIn(kDelphi), nullptr);
    const std::string Big = Source(600000);

    // Unpatched: one character count's worth of bytes, so the end of the text is lost.
    TWrite Host = WriteSource(&Big);
    EXPECT_LT(Host.Text.size(), Big.size());
    EXPECT_EQ(Host.Text, Big.substr(0, Host.Text.size()));

    auto* Entry = static_cast<uint8_t*>(testsupport::ModuleExport(kDelphi, kWriteStreamedSource));
    ResetRegistry();
    WriteStreamedSourceUnicodeFix::Install();
    ASSERT_EQ(PatchState(L"IDE.WriteStreamedSource"), "applied");
    EXPECT_EQ(Entry[0], 0xE9);
    EXPECT_EQ(Entry[5], 0x57); // only the five bytes of the jump

    TWrite Patched = WriteSource(&Big);
    EXPECT_EQ(Patched.Text, Big);
    EXPECT_EQ(Patched.Reads, (std::vector<int>{262144, 262144, 75712}));

    // Nothing to write: no source interface, or an empty source.
    EXPECT_TRUE(WriteSource(nullptr).Text.empty());
    const std::string Empty;
    TWrite None = WriteSource(&Empty);
    EXPECT_TRUE(None.Text.empty());
    EXPECT_TRUE(None.Reads.empty());

    // A source read from before: it is rewound first, so the copy starts at its first byte.
    TWrite Moved = WriteSource(&Big, 300000);
    EXPECT_EQ(Moved.Text, Big);
    EXPECT_EQ(StandIn<long (*)()>(kDelphi, "StandInSourceLiveRefs")(), 0);
}

TEST(WriteStreamedSource, ABrokenEntryNameLeavesItFailed)
{
    // The host's routine is found by its export: a module without it leaves the patch failed and
    // the find phase names what is missing.
    struct TNoModules : TFindContext {
        HMODULE Module(const wchar_t*) override { return nullptr; }
    } None;
    size_t Count = 0;
    const TPatchFinder* F = WriteStreamedSourceUnicodeFix::Finders(Count);
    ASSERT_EQ(Count, 1u);
    F[0].Find(None);
    ASSERT_EQ(None.Missing().size(), 1u);
    EXPECT_EQ(None.Missing()[0], L"TPascalCodeMgrModHandler.WriteStreamedSource");
}
