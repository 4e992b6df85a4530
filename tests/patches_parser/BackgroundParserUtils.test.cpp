// BackgroundParserUtils on the stand-in parser: the flag's offset read out of Parse, the parsing
// test against a real parse, the parser read anew at every use, and "IDE.BackgroundParserUtils"
// registered (failed) only when the offset cannot be had.
#include "tests/patches_parser/ParserStandIn.h"

#include "patches/ide/BackgroundParserUtils.h"
#include "registry/PatchRegistry.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <memory>

using namespace parsertest;

namespace {

const wchar_t kId[] = L"IDE.BackgroundParserUtils";

uint32_t UserCanCancel() { return StandIn<uint32_t (*)()>(kCore, "StandInUserCanCancelKibitzing")(); }
void SetUserCanCancel(uint32_t V) { StandIn<void (*)(uint32_t)>(kCore, "StandInSetUserCanCancelKibitzing")(V); }

uint8_t* FlagDisplacement()
{
    return static_cast<uint8_t*>(Export(parserhost::kParse)) + 15 + 11; // the site starts at +15
}

// IsParsing while a 0.3 s parse runs, and after it.
std::pair<bool, bool> ParsingDuringAndAfter(void* P)
{
    SetWork(P, 300, 1000, 0);
    if (!StartParse(P, nullptr)) return {false, true};
    const bool During = BackgroundParserUtils::IsParsing();
    WaitIdle(P);
    return {During, BackgroundParserUtils::IsParsing()};
}

} // namespace

TEST(BackgroundParserUtils, ReadsTheFlagOfTheParserOfTheMoment)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    ResetRegistry();
    SetUserCanCancel(parserhost::kUserCanCancelFalse);
    BackgroundParserUtils::Initialize();
    EXPECT_FALSE(IsPatchRegistered(kId)); // the offset was found: nothing to report
    EXPECT_EQ(UserCanCancel(), parserhost::kUserCanCancelTrue);
    EXPECT_EQ(BackgroundParserUtils::ParseThreadObject(), P);
    EXPECT_EQ(ParsingDuringAndAfter(P), std::make_pair(true, false));

    // The IDE replaces its parser: the old object is gone, the new one is read.
    void* Q = NewParser();
    EXPECT_EQ(BackgroundParserUtils::ParseThreadObject(), Q);
    EXPECT_EQ(ParsingDuringAndAfter(Q), std::make_pair(true, false));

    // No parser at all: not parsing, nothing to start or lock.
    FreeParser();
    EXPECT_EQ(BackgroundParserUtils::ParseThreadObject(), nullptr);
    EXPECT_FALSE(BackgroundParserUtils::IsParsing());
    EXPECT_FALSE(BackgroundParserUtils::ParseNow());
    EXPECT_EQ(BackgroundParserUtils::CancelAndLock(), nullptr);
    BackgroundParserUtils::Unlock(nullptr);
}

TEST(BackgroundParserUtils, WithoutTheFlagOffsetReportsAndAnswersNotParsing)
{
    ASSERT_TRUE(LoadModules());
    void* P = NewParser();
    struct TCase {
        const char* Name;
        uint8_t* At;
        int Value; // -1: flip every bit
    };
    const TCase Cases[] = {
        {"site broken", FlagDisplacement() + 1, -1}, // the 01 of mov byte [eax+d], 1
        {"negative displacement", FlagDisplacement(), 0xF8},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        ResetRegistry();
        SetUserCanCancel(parserhost::kUserCanCancelFalse);
        {
            testsupport::TCodeSnapshot Before(Export(parserhost::kParse), 64);
            auto Break = C.Value < 0 ? std::make_unique<testsupport::TBrokenByte>(C.At)
                                     : std::make_unique<testsupport::TBrokenByte>(C.At, uint8_t(C.Value));
            BackgroundParserUtils::Initialize();
            Break.reset();
            EXPECT_TRUE(Before.Unchanged());
        }
        EXPECT_EQ(testsupport::PatchState(kId), "failed ");
        EXPECT_NE(GetPatchReport(true).find(L"Could not get \"Parsing: Boolean\" offset [IDE.BackgroundParserUtils]"),
                  std::wstring::npos);
        EXPECT_EQ(UserCanCancel(), parserhost::kUserCanCancelTrue); // set either way
        // A running parse is not seen: the flag's place is unknown. (Were offset 0 read as the flag,
        // the class pointer's low byte would answer; that tells only when the byte is not 0.)
        EXPECT_EQ(ParsingDuringAndAfter(P), std::make_pair(false, false));
        // The lock still works without the flag.
        void* Locked = BackgroundParserUtils::CancelAndLock();
        EXPECT_EQ(Locked, P);
        EXPECT_EQ(State(P).LockCount, 1);
        BackgroundParserUtils::Unlock(Locked);
        EXPECT_EQ(State(P).LockCount, 0);
    }
    ResetRegistry();
    BackgroundParserUtils::Initialize(); // leave the unit as a good load has it
}
