// The find phases of the run-time library patch units, as BrevantoCheck report runs them: against
// the loaded, unpatched stand-in modules every anchor is found; without xmlrtl140 and coreide140
// the patches that need them name what is missing. Runs in a process of its own (CMakeLists).
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/ClassTable.h"
#include "delphi/XmlIntf.h"
#include "engine/PatchFind.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace testsupport;

namespace XMLIniFilePerformance { const TPatchFinder* Finders(size_t& Count); }
namespace MasksOptimization { const TPatchFinder* Finders(size_t& Count); }
namespace IDEAnsiCompareFileName { const TPatchFinder* Finders(size_t& Count); }
namespace FastFilePathStrFunctions { const TPatchFinder* Finders(size_t& Count); }
namespace StringChecksOpt { const TPatchFinder* Finders(size_t& Count); }

namespace {

// Modules as loaded, except the ones named Hidden.
class TSomeModules : public TFindContext {
public:
    // Hidden is a list of file names separated by single spaces; an empty string hides nothing.
    explicit TSomeModules(std::wstring Hidden) : Hidden_(std::move(Hidden)) {}
    HMODULE Module(const wchar_t* FileName) override
    {
        // The spaces around both strings make only whole names match. Without them, hiding
        // "xmlrtl140.bpl" would also hide "rtl140.bpl", which is a part of it. GetModuleHandleW
        // loads nothing, so a module must be loaded beforehand to be found.
        return (L" " + Hidden_ + L" ").find(L" " + std::wstring(FileName) + L" ") != std::wstring::npos ? nullptr
                                                                                                     : GetModuleHandleW(FileName);
    }

private:
    std::wstring Hidden_;
};

// Maps each patch id to its missing anchors, each followed by a semicolon; an empty value means
// that everything was found.
std::map<std::wstring, std::wstring> RunFinders(TFindContext& Ctx)
{
    std::map<std::wstring, std::wstring> Missing;
    for (auto Finders : {&XMLIniFilePerformance::Finders, &MasksOptimization::Finders, &IDEAnsiCompareFileName::Finders,
                         &FastFilePathStrFunctions::Finders, &StringChecksOpt::Finders}) {
        size_t N = 0;
        const TPatchFinder* F = Finders(N);
        for (size_t I = 0; I < N; ++I) {
            // One context serves all finders, so it is reset before each to keep one patch's
            // missing names out of the next one's entry.
            Ctx.Reset();
            EXPECT_NE(F[I].Find, nullptr) << Utf8(F[I].Id);
            F[I].Find(Ctx);
            std::wstring Names;
            for (const auto& M : Ctx.Missing()) Names += M + L";";
            Missing[F[I].Id] = Names;
        }
    }
    return Missing;
}

} // namespace

TEST(Finders, EveryAnchorOfTheUnpatchedStandIn)
{
    for (const wchar_t* M : {L"rtl140.bpl", L"coreide140.bpl", L"xmlrtl140.bpl"}) ASSERT_NE(LoadStandIn(M), nullptr);
    // An installed redirect overwrites the entry's first bytes, so this test can judge the finders
    // only in a process where nothing is patched; otherwise it skips instead of failing.
    for (const char* Entry : {rtlname::StringsIndexOf, rtlname::MaskMatches, rtlname::SameFileName, rtlname::ExtractFileName})
        if (rtlcalls::Redirected(Entry)) GTEST_SKIP() << "patched in this process already (the test's own run checks)";
    // This patch shows in the class's method table instead of at an entry: the check expects the
    // class to share TObject's NewInstance, and takes a different pointer as a sign of patching.
    if (ClassView(ModuleExport(L"xmlrtl140.bpl", xmlini::kClass)).RootMethod(vmt::NewInstance) !=
        ClassView(ModuleExport(L"rtl140.bpl", "@System@TObject@")).RootMethod(vmt::NewInstance))
        GTEST_SKIP() << "patched in this process already (the test's own run checks)";
    TSomeModules All(L"");
    const auto Found = RunFinders(All);
    // Counts distinct ids: a duplicate would overwrite its predecessor in the map and lower the
    // number.
    EXPECT_EQ(Found.size(), 8u);
    for (const auto& [Id, Missing] : Found) EXPECT_EQ(Missing, L"") << Utf8(Id) << ": " << Utf8(Missing);

    // Both modules stay loaded and are only hidden from the finders. A finder may report the
    // module's file name or the name of the anchor it could not reach, as the next two lines show.
    TSomeModules NoXml(L"xmlrtl140.bpl coreide140.bpl");
    const auto Partial = RunFinders(NoXml);
    EXPECT_EQ(Partial.at(L"RTL.XmlIniFile"), L"xmlrtl140.bpl;");
    EXPECT_EQ(Partial.at(L"RTL.XmlWriter"), L"TXmlWriter.Write;");
    EXPECT_EQ(Partial.at(L"IDE.Compiler.SameFileName"), L"coreide140.bpl;");
    EXPECT_EQ(Partial.at(L"RTL.Masks"), L"");
}
