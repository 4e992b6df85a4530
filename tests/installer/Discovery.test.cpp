// Discovery of the IDE's registry keys and the "Globals" flags, against the real (Wine) registry.
#include "InstallerFixture.h"
#include "installer/Discovery.h"

namespace installer_test {
namespace {

// Keeps the order of the list, so comparing the result checks the position of the keys as well as
// their presence.
std::vector<std::wstring> Names(const TInstallerState& state) {
  std::vector<std::wstring> names;
  for (auto& item : state.RegKeys) names.push_back(item.Name);
  return names;
}

using Discovery = InstallerTest;

// A key is kept only when its "7.0" subkey holds ProductVersion as the string "14". Each other
// seeded key breaks one part of that rule, and "BDS" and "Second" remain.
TEST_F(Discovery, KeepsKeysOfThisIdeVersionWithTheDefaultKeyFirst) {
  SeedDefaultIde();
  SeedIdeKey(L"Second");
  SeedIdeKey(L"Third", L"15");
  SetString(L"Software\\CodeGear\\NoVersion\\7.0", L"RootDir", IdeRoot);  // "7.0" without ProductVersion
  // The version is right here, but it stands under "6.0" instead of "7.0".
  SetString(L"Software\\CodeGear\\NoSubkey\\6.0", L"ProductVersion", L"14");
  // The number 14 stored as a DWORD does not count as the string "14".
  SetDword(L"Software\\CodeGear\\NumericVersion\\7.0", L"ProductVersion", 14);

  TInstallerState state;
  // A leftover entry shows that loading replaces the list instead of adding to it.
  state.RegKeys = {{L"Stale", true}};
  LoadRegKeys(state);
  EXPECT_EQ(Names(state), (std::vector<std::wstring>{L"BDS", L"Second"}));
  for (auto& item : state.RegKeys) EXPECT_TRUE(item.Checked);
  EXPECT_EQ(state.BDSRootDir, IdeRoot);  // trailing delimiter removed
}

// If the registry lists A1, BDS, Z1, Z2, the visit from the end gives Z2, Z1, BDS, A1, and the
// swap then gives BDS, Z1, Z2, A1. The expected order is worked out from a real enumeration,
// because the registry promises no particular order of subkeys.
TEST_F(Discovery, DefaultKeyChangesPlacesWithTheFirstKept) {
  // Keys are visited last to first; "BDS" then swaps with whatever came first.
  for (auto* name : {L"A1", L"Z1", L"Z2"}) SeedIdeKey(name);
  SeedDefaultIde();
  TInstallerState state;
  LoadRegKeys(state);
  std::vector<std::wstring> visited = Names(state);
  ASSERT_EQ(visited.size(), 4u);
  EXPECT_EQ(visited[0], L"BDS");

  // The order without "BDS" is the reverse of the enumeration, with the first and BDS's places exchanged.
  std::vector<std::wstring> enumerated;
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\CodeGear", 0, KEY_READ, &key), ERROR_SUCCESS);
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites the length with that of the name it found, so it has to be set to the
    // buffer size again on each round.
    DWORD len = 256;
    // Any result other than 0 ends the loop, including the normal "no more items".
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr)) break;
    enumerated.emplace_back(name, len);
  }
  RegCloseKey(key);
  std::vector<std::wstring> expected(enumerated.rbegin(), enumerated.rend());
  // SeedDefaultIde created "BDS", so the search yields a real position; the swap must not be given
  // the end iterator.
  auto bds = std::find(expected.begin(), expected.end(), L"BDS");
  std::iter_swap(expected.begin(), bds);
  EXPECT_EQ(visited, expected);
}

// The fallback takes two levels off App: "<root>\bin\bds.exe" gives "<root>\bin" and then
// "<root>". That folder has to exist too, or the result stays empty as in the last case.
TEST_F(Discovery, RootDirFallsBackToTwoLevelsAboveApp) {
  struct TCase {
    const char* Title;
    std::wstring RootDir, App, Expected;
  } cases[] = {
      {"RootDir exists", IdeRoot + L"\\", L"", IdeRoot},
      {"RootDir missing, App's bin folder has a parent", IdeRoot + L"\\missing", IdeRoot + L"\\bin\\bds.exe", IdeRoot},
      {"no RootDir value", L"<none>", IdeRoot + L"\\bin\\bds.exe", IdeRoot},
      {"neither exists", IdeRoot + L"\\missing", L"Q:\\nowhere\\bin\\bds.exe", L""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // Clearing the tree keeps a RootDir or App of the previous case from answering for this one.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear");
    // SeedDefaultIde would not do here, since it writes a valid RootDir and App itself.
    SeedIdeKey(L"BDS");
    if (c.RootDir != L"<none>") SetString(IdeKey(L"BDS"), L"RootDir", c.RootDir);
    if (!c.App.empty()) SetString(IdeKey(L"BDS"), L"App", c.App);
    TInstallerState state;
    LoadRegKeys(state);
    EXPECT_EQ(state.BDSRootDir, c.Expected);
  }
}

TEST_F(Discovery, NoCodeGearKeyLeavesNothing) {
  TInstallerState state;
  LoadRegKeys(state);
  EXPECT_TRUE(state.RegKeys.empty());
  EXPECT_TRUE(state.BDSRootDir.empty());
  EXPECT_FALSE(state.DisablePackageCache);
}

// The flag under "Other" must have no effect, and only the one under "BDS" turns the option on.
// The same state is loaded twice, so the second call has to pick up the changed registry.
TEST_F(Discovery, PackageCacheOptionComesFromTheDefaultKeysGlobals) {
  SeedDefaultIde();
  SeedIdeKey(L"Other");
  SetString(IdeKey(L"Other") + L"\\Globals", L"BrevantoDisablePackageCache", L"1");
  TInstallerState state;
  LoadRegKeys(state);
  EXPECT_FALSE(state.DisablePackageCache);
  SetString(IdeKey(L"BDS") + L"\\Globals", L"BrevantoDisablePackageCache", L"1");
  LoadRegKeys(state);
  EXPECT_TRUE(state.DisablePackageCache);
}

// Where the stored value must decide, Default is the opposite of Expected; where the default must
// hold, the two are equal. So " -3" with default false has to give true because it reads as a
// non-zero number, while "yes" gives back whichever default was passed.
TEST_F(Discovery, GlobalsFlagByValueType) {
  const std::wstring key = L"Software\\CodeGear\\Flags\\7.0";
  const std::wstring globals = key + L"\\Globals";
  struct TCase {
    const char* Title;
    // Runs inside the loop after the tree is cleared, so each row finds only its own value. The
    // "missing key" row seeds nothing and depends on that clearing.
    std::function<void()> Seed;
    bool Default, Expected;
  } cases[] = {
      {"string 1", [&] { SetString(globals, L"F", L"1"); }, false, true},
      {"string 0", [&] { SetString(globals, L"F", L"0"); }, true, false},
      {"string with blanks and sign", [&] { SetString(globals, L"F", L" -3"); }, false, true},
      {"expandable string", [&] { SetString(globals, L"F", L"2", REG_EXPAND_SZ); }, false, true},
      {"not a number keeps the default", [&] { SetString(globals, L"F", L"yes"); }, true, true},
      {"not a number keeps the default (false)", [&] { SetString(globals, L"F", L"yes"); }, false, false},
      {"empty string keeps the default", [&] { SetString(globals, L"F", L""); }, true, true},
      {"dword non-zero", [&] { SetDword(globals, L"F", 7); }, false, true},
      {"dword zero", [&] { SetDword(globals, L"F", 0); }, true, false},
      {"binary first byte set", [&] { SetBinary(globals, L"F", {1, 0}); }, false, true},
      {"binary first byte clear", [&] { SetBinary(globals, L"F", {0, 1}); }, true, false},
      {"binary empty", [&] { SetBinary(globals, L"F", {}); }, true, false},
      {"multi-string keeps the default", [&] { SetString(globals, L"F", L"1", REG_MULTI_SZ); }, true, true},
      {"missing value", [&] { CreateKey(globals); }, true, true},
      {"missing key", [] {}, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Title);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear");
    c.Seed();
    // The key path is accepted with and without a leading backslash, and both forms must give the
    // same answer.
    EXPECT_EQ(ReadGlobalsFlag(L"\\" + key, L"F", c.Default), c.Expected);
    EXPECT_EQ(ReadGlobalsFlag(key, L"F", c.Default), c.Expected);
  }
}

}  // namespace
}  // namespace installer_test
