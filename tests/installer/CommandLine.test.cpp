// Command-line parsing and the help text, as pure functions.
#include <gtest/gtest.h>

#include "installer/CommandLine.h"

namespace {

using Action = TCommandLineAction;

// One row holds the arguments and a value for each result field that the loop compares. A field
// the arguments leave alone is therefore still written out, as an empty text, an empty list or -1,
// so a row also proves that nothing else was set.
struct TParseCase {
  std::vector<std::wstring> Args;
  bool Help;
  Action ExpectedAction;
  std::wstring Error;
  std::vector<std::wstring> Selection;
  int DisablePackageCache;  // -1 unset, 0 false, 1 true
  // Coded like the field above: -1 unset, 0 false, 1 true.
  int DudiroziVizudUrov;
};

// Joins the arguments for the failure trace. Each wide character is cut to one byte, which is
// enough for the ASCII arguments of the table.
std::string Describe(const std::vector<std::wstring>& args) {
  std::string s;
  for (auto& a : args) s += std::string(a.begin(), a.end()) + " ";
  return s;
}

// Each row is parsed on its own and all fields are checked, so an error row also fixes what had
// been gathered by then. For "/install" with "--extract" both the conflict text and
// Action::Extract are expected: the second action replaces the first although it is reported.
TEST(CommandLineParse, ArgumentTable) {
  const TParseCase cases[] = {
      {{}, false, Action::None, L"", {}, -1, -1},
      {{L"/install"}, false, Action::Install, L"", {}, -1, -1},
      {{L"--UNINSTALL"}, false, Action::Uninstall, L"", {}, -1, -1},
      {{L"/Extract"}, false, Action::Extract, L"", {}, -1, -1},
      // Conflicts: the text names the action of the argument met second.
      {{L"/install", L"/uninstall"}, false, Action::Uninstall, L"/UNINSTALL can't be used with /INSTALL ", {}, -1, -1},
      {{L"/uninstall", L"--install"}, false, Action::Install, L"/INSTALL can't be used with /UNINSTALL ", {}, -1, -1},
      {{L"/install", L"/install"}, false, Action::Install, L"/INSTALL can't be used with /UNINSTALL ", {}, -1, -1},
      {{L"/install", L"--extract"}, false, Action::Extract, L"/EXTRACT can't be used with /INSTALL /UNINSTALL ", {}, -1, -1},
      // Key selection: sorted, duplicates ignoring case dropped, blanks after the prefix trimmed.
      {{L"/R"}, false, Action::None, L"", {}, -1, -1},
      {{L"/Rmykey", L"-r MyKey"}, false, Action::None, L"", {L"mykey"}, -1, -1},
      {{L"/Rzeta", L"-RAlpha", L"/defaultregkey", L"/rbds"}, false, Action::None, L"", {L"Alpha", L"BDS", L"zeta"}, -1, -1},
      // Options.
      {{L"/O+DisablePackageCache"}, false, Action::None, L"", {}, 1, -1},
      {{L"-o- dudirozivizudurov", L"/O+ DISABLEPACKAGECACHE", L"/o-DisablePackageCache"}, false, Action::None, L"", {}, 0, 0},
      {{L"/O*DisablePackageCache"}, false, Action::None, L"Invalid option: \"/O*DisablePackageCache\"", {}, -1, -1},
      {{L"/O  "}, false, Action::None, L"Invalid option: \"/O  \"", {}, -1, -1},
      {{L"/O+Unknown"}, false, Action::None, L"Unknown option: \"/O+Unknown\"", {}, -1, -1},
      {{L"/O+"}, false, Action::None, L"Unknown option: \"/O+\"", {}, -1, -1},
      // Unknown words; processing stops at the first error.
      {{L"install"}, false, Action::None, L"Unknown command line parameter \"install\"", {}, -1, -1},
      {{L"/bogus", L"/install", L"-h"}, false, Action::None, L"Unknown command line parameter \"/bogus\"", {}, -1, -1},
      {{L"/O+Unknown", L"/O+DisablePackageCache"}, false, Action::None, L"Unknown option: \"/O+Unknown\"", {}, -1, -1},
      // Help ends processing where it stands.
      {{L"/install", L"-h"}, true, Action::Install, L"", {}, -1, -1},
      {{L"--HELP", L"/bogus"}, true, Action::None, L"", {}, -1, -1},
      {{L"/?"}, true, Action::None, L"", {}, -1, -1},
  };
  for (auto& c : cases) {
    // All rows share the same checks below, so without the trace a failure would not tell which
    // arguments caused it.
    SCOPED_TRACE(Describe(c.Args));
    TCommandLine cl = ParseCommandLine(c.Args);
    EXPECT_EQ(cl.Help, c.Help);
    EXPECT_EQ(cl.Action, c.ExpectedAction);
    EXPECT_EQ(cl.Error, c.Error);
    EXPECT_EQ(cl.Selection, c.Selection);
    // The optional is folded into one number so that "not given" stays distinct from "switched
    // off": empty gives -1, false 0, true 1. In the row with "/O+ DISABLEPACKAGECACHE" followed by
    // "/o-DisablePackageCache" the last one wins, giving 0.
    EXPECT_EQ(cl.DisablePackageCache.has_value() ? int(*cl.DisablePackageCache) : -1, c.DisablePackageCache);
    EXPECT_EQ(cl.InstallDudiroziVizudUrov.has_value() ? int(*cl.InstallDudiroziVizudUrov) : -1, c.DudiroziVizudUrov);
  }
}

// The text is compared as a whole, so padding, tabs and line ends count. The first column is 14
// characters wide, the length of "/DEFAULTREGKEY", and the second 15, the length of
// "--defaultregkey". No line break follows the last option.
TEST(CommandLineParse, HelpTextColumns) {
  const std::wstring expected =
      L"/INSTALL      \t--install      \tInstall Brevanto\r\n"
      L"/UNINSTALL    \t--uninstall    \tUninstall Brevanto\r\n"
      L"/EXTRACT      \t--extract      \tExtract the files without installation\r\n"
      L"/DEFAULTREGKEY\t--defaultregkey\tAuto select default regkey\r\n"
      L"/R<regkey>    \t-r<regkey>     \tAuto select regkey\r\n"
      L"/O+<option>   \t-o+<option>    \tSet option\r\n"
      L"/O-<option>   \t-o-<option>    \tUnset option\r\n"
      L"\r\n"
      L"Options:\r\n"
      L"  DudiroziVizudUrov\r\n"
      L"  DisablePackageCache";
  EXPECT_EQ(HelpText(), expected);
}

TEST(CommandLineApply, SelectionChecksExactlyTheNamedKeys) {
  TInstallerState state;
  // The start values are mixed so that both directions show: "Other" has to become checked and
  // "Third" has to lose its check.
  state.RegKeys = {{L"BDS", false}, {L"Other", false}, {L"Third", true}};

  // "-rOTHER" must find "Other" regardless of case, while "/Rmissing" matches no key and simply
  // has no effect at this level.
  TCommandLine cl = ParseCommandLine({L"-rOTHER", L"/Rmissing", L"/O+DisablePackageCache", L"/O-DudiroziVizudUrov"});
  ApplyCommandLine(state, cl);
  EXPECT_FALSE(state.RegKeys[0].Checked);
  EXPECT_TRUE(state.RegKeys[1].Checked);
  EXPECT_FALSE(state.RegKeys[2].Checked);
  EXPECT_TRUE(state.DisablePackageCache);
  EXPECT_FALSE(state.InstallDudiroziVizudUrov);

  // No selection: every key is checked; options not given stay as they were.
  ApplyCommandLine(state, ParseCommandLine({}));
  // The state is reused from the first call, which left two of the three keys unchecked, so this
  // proves that they are switched back on.
  for (auto& item : state.RegKeys) EXPECT_TRUE(item.Checked) << std::string(item.Name.begin(), item.Name.end());
  EXPECT_TRUE(state.DisablePackageCache);
}

}  // namespace
