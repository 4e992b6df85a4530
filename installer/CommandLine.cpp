/*
 * Turns the program's arguments into a TCommandLine and carries it out against the installer
 * state. ProcessCommandLine drives it: ParseCommandLine only collects, help and errors end the run
 * before the state changes, then ApplyCommandLine writes options and check marks and the chosen
 * action runs. The state's RegKeys must be filled beforehand, since a selection can only check
 * keys already in that list. Without an action the program goes on to its window, with the given
 * options already in the state.
 */
#include "installer/CommandLine.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "installer/MessageBoxes.h"
#include "installer/Registration.h"
#include "installer/TextUtils.h"

namespace {

bool IsAnyOf(const std::wstring& arg, std::initializer_list<const wchar_t*> words) {
  for (auto* word : words)
    if (SameText(arg, word)) return true;
  return false;
}

bool LessText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_LESS_THAN;
}

// The first entry not less than the name is the only place where an equal one can be, so one test
// finds duplicates and inserting there keeps the order. With BDS and Test present, "bds" is
// dropped and "Foo" goes between them.
void AddSelection(TCommandLine& cl, const std::wstring& name) {
  auto pos = std::lower_bound(cl.Selection.begin(), cl.Selection.end(), name, LessText);
  if (pos == cl.Selection.end() || !SameText(*pos, name)) cl.Selection.insert(pos, name);
}

void ChooseAction(TCommandLine& cl, TCommandLineAction action, const wchar_t* conflict) {
  if (cl.Action != TCommandLineAction::None) cl.Error = conflict;
  cl.Action = action;
}

// "/O+Name" or "/O-Name".
void ParseOption(TCommandLine& cl, const std::wstring& arg) {
  // "/O-DisablePackageCache" leaves "-DisablePackageCache" here, which gives the value false and
  // the name after the sign.
  std::wstring rest = Trim(arg.substr(2));
  if (rest.empty() || (rest[0] != L'+' && rest[0] != L'-')) {
    cl.Error = L"Invalid option: \"" + arg + L"\"";
    return;
  }
  bool value = rest[0] == L'+';
  std::wstring name = Trim(rest.substr(1));
  if (SameText(name, L"DudiroziVizudUrov"))
    cl.InstallDudiroziVizudUrov = value;
  else if (SameText(name, L"DisablePackageCache"))
    cl.DisablePackageCache = value;
  else
    cl.Error = L"Unknown option: \"" + arg + L"\"";
}

std::wstring Pad(const std::wstring& s, size_t width) {
  return s.size() >= width ? s : s + std::wstring(width - s.size(), L' ');
}

}  // namespace

TCommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
  TCommandLine cl;
  for (auto& arg : args) {
    // Help wins over whatever follows it, but an error in an earlier argument has already ended
    // the loop.
    if (IsAnyOf(arg, {L"/?", L"--help", L"-h"})) {
      cl.Help = true;
      return cl;
    }
    if (IsAnyOf(arg, {L"/INSTALL", L"--install"}))
      ChooseAction(cl, TCommandLineAction::Install, L"/INSTALL can't be used with /UNINSTALL ");
    else if (IsAnyOf(arg, {L"/UNINSTALL", L"--uninstall"}))
      ChooseAction(cl, TCommandLineAction::Uninstall, L"/UNINSTALL can't be used with /INSTALL ");
    else if (IsAnyOf(arg, {L"/EXTRACT", L"--extract"}))
      ChooseAction(cl, TCommandLineAction::Extract, L"/EXTRACT can't be used with /INSTALL /UNINSTALL ");
    else if (IsAnyOf(arg, {L"/DEFAULTREGKEY", L"--defaultregkey"}))
      AddSelection(cl, L"BDS");
    else if (StartsText(L"/R", arg) || StartsText(L"-r", arg)) {
      // A bare "/R" adds nothing, and a selection that stays empty stands for every key.
      std::wstring name = Trim(arg.substr(2));
      if (!name.empty()) AddSelection(cl, name);
    } else if (StartsText(L"/O", arg) || StartsText(L"-o", arg))
      ParseOption(cl, arg);
    else
      cl.Error = L"Unknown command line parameter \"" + arg + L"\"";
    // Stopping here keeps a later error from replacing the first.
    if (!cl.Error.empty()) break;
  }
  return cl;
}

std::wstring HelpText() {
  static const wchar_t* const rows[][3] = {
      {L"/INSTALL", L"--install", L"Install Brevanto"},
      {L"/UNINSTALL", L"--uninstall", L"Uninstall Brevanto"},
      {L"/EXTRACT", L"--extract", L"Extract the files without installation"},
      {L"/DEFAULTREGKEY", L"--defaultregkey", L"Auto select default regkey"},
      {L"/R<regkey>", L"-r<regkey>", L"Auto select regkey"},
      {L"/O+<option>", L"-o+<option>", L"Set option"},
      {L"/O-<option>", L"-o-<option>", L"Unset option"},
  };
  // The widths 14 and 15 are the lengths of /DEFAULTREGKEY and --defaultregkey, so the columns
  // line up before each tab.
  std::wstring text;
  for (auto& row : rows) text += Pad(row[0], 14) + L"\t" + Pad(row[1], 15) + L"\t" + row[2] + L"\r\n";
  text += L"\r\nOptions:\r\n  DudiroziVizudUrov\r\n  DisablePackageCache";
  return text;
}

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  // The array is one block that LocalFree releases, so the strings are copied first. On failure
  // the list stays empty, as if no arguments had been given.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

void ApplyCommandLine(TInstallerState& state, const TCommandLine& cl) {
  if (cl.InstallDudiroziVizudUrov) state.InstallDudiroziVizudUrov = *cl.InstallDudiroziVizudUrov;
  if (cl.DisablePackageCache) state.DisablePackageCache = *cl.DisablePackageCache;
  // A name that matches no found key is passed over: /RTest with only BDS in the list leaves
  // everything unchecked.
  for (auto& item : state.RegKeys)
    item.Checked = cl.Selection.empty() ||
                   std::any_of(cl.Selection.begin(), cl.Selection.end(),
                               [&](const std::wstring& name) { return SameText(name, item.Name); });
}

TCommandLineOutcome ProcessCommandLine(TInstallerState& state, const std::vector<std::wstring>& args, HWND owner) {
  TCommandLine cl = ParseCommandLine(args);
  if (cl.Help) {
    ShowHelpBox(HelpText());
    return {true, ExitSuccess};
  }
  if (!cl.Error.empty()) {
    // Nothing is carried out: the user meant something other than what a guess would do.
    ShowErrorBox(owner, L"Command line option error:\r\n\r\n" + cl.Error);
    return {true, ExitCommandLineError};
  }
  ApplyCommandLine(state, cl);
  if (cl.Action == TCommandLineAction::None) return {false, ExitSuccess};

  // Only Install needs a checked key: Uninstall goes through all keys whatever their marks, and
  // extraction registers nothing.
  if (cl.Action == TCommandLineAction::Install &&
      std::none_of(state.RegKeys.begin(), state.RegKeys.end(), [](const TRegKeyItem& k) { return k.Checked; })) {
    // Installing into no key would write files, register nothing and still look successful.
    ShowErrorBox(owner, L"Command line option error:\r\n\r\nNo RAD Studio registry key selected");
    return {true, ExitCommandLineError};
  }
  try {
    switch (cl.Action) {
      // No action shows a success message here, so the exit code tells the result. The empty
      // directory makes Install fall back to GetInstallDir.
      case TCommandLineAction::Install: Install(state, owner, false, false, L""); break;
      case TCommandLineAction::Uninstall: Uninstall(state, owner, false); break;
      case TCommandLineAction::Extract: Install(state, owner, false, true, ModuleDir() + L"\\Files"); break;
      case TCommandLineAction::None: break;
    }
  } catch (const EInstallerError& e) {
    // This handler has to precede the std::exception one, where what() would give just "installer
    // error".
    ShowExceptionBox(owner, e.Message);
    return {true, ExitOperationFailed};
  } catch (const std::exception& e) {
    ShowExceptionBox(owner, std::wstring(e.what(), e.what() + strlen(e.what())));
    return {true, ExitOperationFailed};
  }
  return {true, ExitSuccess};
}
