// "Editor.PublishedBlock" on the stand-in delphicoreide140.bpl: class texts completed with a new
// section, unpatched (a designed form's class gets an empty "published" section first) and
// patched; nothing written without the anchor or when the write fails.
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "engine/Hooking.h"
#include "patches/ide/DesignerPatches.h"

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;

namespace {

const wchar_t kCoreIde[] = L"delphicoreide140.bpl";
const wchar_t kPatchId[] = L"Editor.PublishedBlock";
const char kSite[] = "3B 45 F4 7D 7E 8B 45 FC 83 B8 ?? ?? ?? ?? 00 74 72 8B 45 FC";

uint8_t* Site() { return static_cast<uint8_t*>(StandIn<void*>(kCoreIde, "StandInPublishedBlockSite")); }

std::wstring Complete(const wchar_t* Text, int Access, bool FormClass)
{
    wchar_t Out[1024];
    int N = StandIn<int (*)(const wchar_t*, int, bool, wchar_t*, int)>(kCoreIde, "StandInEnsureSection")(Text, Access, FormClass, Out, 1024);
    return N < 0 ? L"(too long)" : std::wstring(Out, size_t(N));
}

const wchar_t kForm[] = L"  TForm1 = class(TForm)\n    Button1: TButton;\n  end;";
const wchar_t kWithPrivate[] = L"  TForm1 = class(TForm)\n    Button1: TButton;\n  private\n    F: Integer;\n  end;";

struct TCase {
    const char* Name;
    const wchar_t* Text;
    int Access;
    bool FormClass;
    const wchar_t *Unpatched, *Patched;
};
const TCase kCases[] = {
    {"form class, public added", kForm, 2, true,
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  published\n  public\n  end;",
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  public\n  end;"},
    {"form class, private added", kForm, 0, true,
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  published\n  private\n  end;",
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  private\n  end;"},
    {"form class with a section, public added", kWithPrivate, 2, true,
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  private\n    F: Integer;\n  published\n  public\n  end;",
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  private\n    F: Integer;\n  public\n  end;"},
    {"form class, section there", kWithPrivate, 0, true, kWithPrivate, kWithPrivate},
    {"other class, public added", kForm, 2, false,
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  public\n  end;",
     L"  TForm1 = class(TForm)\n    Button1: TButton;\n  public\n  end;"},
};

} // namespace

TEST(PublishedBlock, NothingWrittenWithoutTheAnchorOrWhenTheWriteFails)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    ASSERT_EQ(PatternMismatch(Site(), kSite), -1);
    for (int At : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19}) {
        SCOPED_TRACE(At);
        ResetRegistry();
        TBrokenByte Broken(Site() + At);
        TCodeSnapshot Code = ModuleCode(LoadStandIn(kCoreIde));
        ClassComplPublishedFix::Install();
        EXPECT_EQ(PatchState(kPatchId), "failed ");
        EXPECT_TRUE(Code.Unchanged());
    }
    ResetRegistry();
    TCodeSnapshot Code = ModuleCode(LoadStandIn(kCoreIde));
    EXPECT_EQ(InstallWithFailingWrite(&ClassComplPublishedFix::Install, 1), 1); // raises nothing
    EXPECT_EQ(PatchState(kPatchId), "failed ");
    EXPECT_TRUE(Code.Unchanged());
}

TEST(PublishedBlock, CompletedClassTextsUnpatchedAndPatched)
{
    ASSERT_NE(LoadStandIn(kCoreIde), nullptr);
    for (const TCase& C : kCases) EXPECT_EQ(Complete(C.Text, C.Access, C.FormClass), C.Unpatched) << C.Name;
    ResetRegistry();
    ClassComplPublishedFix::Install();
    ASSERT_EQ(PatchState(kPatchId), "applied");
    EXPECT_EQ(Site()[15], 0xEB);
    for (const TCase& C : kCases) EXPECT_EQ(Complete(C.Text, C.Access, C.FormClass), C.Patched) << C.Name;
}
