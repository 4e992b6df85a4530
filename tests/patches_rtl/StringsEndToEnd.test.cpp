// The run-time library patches end to end: bds.exe with the real Brevanto.dll lists them applied,
// and an expert loaded after it (RtlProbe.dll) gets the same string, file-name, mask,
// project-writer, resource-string, class-name, module, form-loading, variant and XML results as with
// every patch disabled.
#include "tests/support/BdsRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const Lines kApplied = {
    "applied: TXmlIniFile optimization/indention fix [RTL.XmlIniFile]",
    "applied: TXmlWriter I/O optimization [RTL.XmlWriter]",
    "applied: Masks unit optimization [RTL.Masks]",
    "applied: AnsiCompareFileName function optimized for the IDE [RTL.AnsiCompareFileName]",
    "applied: Replace inlined AnsiCompareFileName in compiler callback [IDE.Compiler.SameFileName]",
    "applied: Faster string functions for FilePath operations [IDE.FilePathStrFunctions]",
    "applied: Faster ExtractRelativePath replacement [IDE.ExtractRelativePath]",
    "applied: Remove StringChecks for performance [RTL.StringChecks]",
    "applied: System unit optimizations [RTL.SystemOptimization]",
    "applied: FindHInstance last request cache [RTL.FindHInstance]",
    "applied: DFM FieldAddress performance [RTL.FieldAddress]",
    "applied: Variants optimizations [RTL.VariantsConvOptimization]",
    "applied: XMLDoc optimizations [RTL.XMLDocOptimization]",
};

using TRun = testsupport::TProbeRun;

// A null list disables nothing, "*" disables every patch.
TRun RunIde(const wchar_t* Disabled)
{
    TRun R = testsupport::RunWithProbe(L"RtlProbe", Disabled);
    EXPECT_FALSE(R.Bds.TimedOut);
    return R;
}

bool Has(const Lines& L, const std::string& Line) { return std::find(L.begin(), L.end(), Line) != L.end(); }

} // namespace

TEST(RtlEndToEnd, AppliedInTheIdeSameResultsWithEveryPatchDisabled)
{
    TRun All = RunIde(nullptr);
    ASSERT_FALSE(All.About.empty()) << All.Bds.Transcript;
    for (const std::string& Line : kApplied) EXPECT_TRUE(Has(All.About, Line)) << Line << "\n" << All.Bds.Transcript;
    ASSERT_EQ(All.Probe.size(), 9u) << All.Bds.Transcript;
    EXPECT_EQ(All.Probe[0], "strings: x y|ABC?|mixed|-1|1|3");
    EXPECT_EQ(All.Probe[1], "lists: 1 2");
    EXPECT_EQ(All.Probe[2], "paths: b.pas|C:\\a|x.dcu|Unit1|..\\b\\u.pas|1");
    EXPECT_EQ(All.Probe[3], "masks: 1 0");
    EXPECT_EQ(All.Probe[5], "ini: v 1 -1 b=x; TXmlIniFile");
    EXPECT_EQ(All.Probe[6], "lookups: Line too long|Line too long|1100|1111|1 0 2 3 -1|1");
    EXPECT_EQ(All.Probe[7], "variants: 255|-129|True|1|0|1|x");
    EXPECT_EQ(All.Probe[8], "xml: 8t|80|1|1|[1][][2]|110");

    TRun None = RunIde(L"*");
    ASSERT_FALSE(None.About.empty()) << None.Bds.Transcript;
    for (const std::string& Line : None.About) EXPECT_EQ(Line.rfind("applied: ", 0), std::string::npos) << Line;
    EXPECT_EQ(None.Probe, All.Probe) << None.Bds.Transcript;
}
