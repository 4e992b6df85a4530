// The inspector, designer and class completion patches end to end: bds.exe with the real
// Brevanto.dll lists all ten applied, and F1 in the object inspector finds the Delphi personality's
// help only patched; a personality that has its help trait is left as it is; with
// "Brevanto.DisabledPatches" = "*" none of them is listed.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kApplied = {
    "applied: Object Inspector F1 key fix [IDE.ObjectInspectorHelp]",
    "applied: Clicking on Object Inspector rejects Focus [IDE.ObjectInspector.Focus]",
    "applied: ObjectInspector shows \"EditControl\" instead of the real content [IDE.ObjectInspector.InplaceEdit]",
    "applied: Unnecessary published block after code completion [Editor.PublishedBlock]",
    "applied: Visual inheritance MethodExists bug [IDE.MethodExistsFix]",
    "applied: Visual inheritance looses ancestor after unloading packages [IDE.VisualInheritanceFix]",
    "applied: TComponentDesigner.GetRootStream fix [VCL.ComponentDesignerRootStream]",
    "applied: Hide Designer Guidelines [IDE.VCLDesigner.GuidelinesHide]",
    "applied: FindItemParent returns wrong TabSheet [IDE.Designer.FindItemParent]",
    "applied: ClassCompletion fix for class operator In [IDE.ClassCompletion.ClassOperatorIn]",
};
const char kHelpTraitAdded[] = "trait added: Delphi.Personality {E5C7F259-B34C-4ADE-B27B-E5B7E23FB6E2}";

testsupport::TBdsResult RunIde(const wchar_t* Disabled, const wchar_t* Personalities = nullptr)
{
    testsupport::TIdeKey Key;
    Key.KnownPackages = testsupport::DefaultKnownPackages();
    Key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
    testsupport::TBdsOptions Options;
    if (Disabled) Options.Env.push_back({L"Brevanto.DisabledPatches", Disabled});
    if (Personalities) Options.Args.push_back(std::wstring(L"-p") + Personalities);
    Options.Script = L"inspectorhelp Caption\ncompletion\nmethodexists FormCreate,FormDestroy,Nowhere\nrootstream\n";
    testsupport::TBdsResult R = testsupport::RunBds(Key, Options);
    EXPECT_FALSE(R.TimedOut);
    EXPECT_EQ(R.ExitCode, 0u) << R.Transcript;
    return R;
}

} // namespace

TEST(DesignerEndToEnd, AppliedAndInspectorHelpOnlyPatched)
{
    const testsupport::TBdsResult All = RunIde(nullptr);
    for (const std::string& L : kApplied) EXPECT_TRUE(All.HasLine(L)) << L << "\n" << All.Transcript;
    EXPECT_TRUE(All.HasLine("help: Delphi: Caption")) << All.Transcript;
    EXPECT_EQ(All.CountContaining("trait added:"), 1) << All.Transcript;
    EXPECT_TRUE(All.HasLine(kHelpTraitAdded));

    const testsupport::TBdsResult None = RunIde(L"*");
    for (const char* Id : {"IDE.ObjectInspector", "Editor.PublishedBlock", "IDE.MethodExistsFix", "IDE.VisualInheritanceFix",
                           "VCL.ComponentDesignerRootStream", "IDE.VCLDesigner.GuidelinesHide", "IDE.Designer.FindItemParent",
                           "IDE.ClassCompletion"})
        EXPECT_EQ(None.CountContaining(Id), 0) << Id;
    EXPECT_TRUE(None.HasLine("help: none")) << None.Transcript;
    EXPECT_EQ(None.CountContaining("trait added:"), 0);
}

// The scripted workloads with every patch and with none: the lines that differ are exactly the
// defects fixed.
TEST(DesignerEndToEnd, WorkloadsDifferOnlyInTheDefectsFixed)
{
    auto Workload = [](const testsupport::TBdsResult& R) {
        std::vector<std::string> Out;
        for (const std::string& L : R.Lines())
            for (const char* P : {"help: ", "completion: ", "methodexists: ", "rootstream: ", "ancestor: "})
                if (L.rfind(P, 0) == 0) Out.push_back(L);
        return Out;
    };
    const std::vector<std::string> Host = {
        "help: none",
        "completion:   TForm1 = class(TForm)", "completion:     Button1: TButton;", "completion:   published",
        "completion:   public", "completion:   end;",
        "completion: skipped: class operator In(const A: Integer; const B: TSet): Boolean;",
        "completion: decl: &In", "completion: impl: TSet.&In",
        "methodexists: FormCreate 1", "methodexists: FormDestroy 0", "methodexists: Nowhere 1",
        "rootstream: object Form1: TForm ", "rootstream: end ",
        "ancestor: TForm1 -> ",
    };
    const std::vector<std::string> Fixed = {
        "help: Delphi: Caption",
        "completion:   TForm1 = class(TForm)", "completion:     Button1: TButton;", "completion:   public",
        "completion:   end;",
        "completion: decl: In", "completion: impl: TSet.In",
        "completion: decl: &In", "completion: impl: TSet.&In",
        "methodexists: FormCreate 1", "methodexists: FormDestroy 1", "methodexists: Nowhere 0",
        "rootstream: object Form1: TForm ", "rootstream:   Caption = 'Form1' ", "rootstream:   ClientHeight = 240 ",
        "rootstream: end ",
        "ancestor: TForm1 -> TForm1",
    };
    const testsupport::TBdsResult None = RunIde(L"*");
    EXPECT_EQ(Workload(None), Host) << None.Transcript;
    const testsupport::TBdsResult All = RunIde(nullptr);
    EXPECT_EQ(Workload(All), Fixed) << All.Transcript;
}

// C++Builder holds the help trait itself: nothing is added, F1 answers the same either way.
TEST(DesignerEndToEnd, APersonalityWithTheTraitIsLeftAlone)
{
    for (const wchar_t* Disabled : {static_cast<const wchar_t*>(nullptr), L"*"}) {
        const testsupport::TBdsResult R = RunIde(Disabled, L"CBuilder");
        EXPECT_TRUE(R.HasLine("help: C++Builder: Caption")) << R.Transcript;
        EXPECT_EQ(R.CountContaining("trait added:"), 0) << R.Transcript;
    }
}
