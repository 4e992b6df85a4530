// Running the stand-in IDE from a test: write its registry key, start bds.exe with chosen
// arguments, environment and script, and get the transcript back.
//
// A test that uses this is registered with brevanto_bds_test() (Support.cmake), which gives it a
// fresh Wine prefix of its own under the build tree: the registry it writes here and the bds.exe
// processes it starts live in that prefix only.
//
//   testsupport::TIdeKey key;                       // HKCU\Software\CodeGear\BDS\7.0
//   key.KnownPackages = testsupport::DefaultKnownPackages();
//   key.Experts = {{L"Brevanto", testsupport::OutDir() + L"\\Brevanto.dll"}};
//   testsupport::TBdsOptions run;
//   run.Env = {{L"Brevanto.DisabledPatches", L"*"}};  // names with dots work here
//   run.Script = L"compile 100 10\n";
//   testsupport::TBdsResult r = testsupport::RunBds(key, run);
//   EXPECT_EQ(r.ExitCode, 0u);
//   EXPECT_TRUE(r.HasLine("about removed: Brevanto 2010 5.71"));
#pragma once
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Folders of the build tree (standin/kit/Workbench.h).
using workbench::BuildDir;
using workbench::IdeBinDir;
using workbench::IdeModule;
using workbench::OutDir;
using workbench::ParentOf;
using workbench::TestBinDir;

// The stand-in IDE's own "Known IDE Packages", full paths in the IDE's load order.
std::vector<std::wstring> DefaultKnownPackages();

using TNamedValues = std::vector<std::pair<std::wstring, std::wstring>>;

// HKCU\Software\CodeGear\<Key>\7.0 for the stand-in IDE.
struct TIdeKey {
    std::wstring Key = L"BDS";
    std::wstring RootDir;               // empty: the stand-in IDE's root (bin's parent)
    std::wstring App;                   // empty: the stand-in's bds.exe
    std::wstring ProductVersion = L"14";
    std::vector<std::wstring> KnownPackages;  // value names (package files), written in this order
    std::wstring PackageDescription = L"Stand-in IDE package";  // their data
    std::vector<std::wstring> DisabledPackages;  // "Disabled Packages" value names
    TNamedValues Experts;               // value name = expert name, data = its file
    // Design packages: value name = package file, data = description ("_..." or empty: not
    // expected by the splash screen). "Known Packages", and per personality "Known Packages\<P>"
    // and "Known IDE Packages\<P>".
    TNamedValues DesignPackages;
    std::vector<std::pair<std::wstring, TNamedValues>> PersonalityPackages, PersonalityIdePackages;
    TNamedValues KnownAssemblies;       // "Known Assemblies"
    // Non-empty: written (UTF-8) as <RootDir>\ObjRepos\DefProject.bdsproj, the folder the IDE's
    // services name; needs a RootDir of the test's own. With a RootDir given and no text, the
    // file is removed.
    std::wstring DefProject;
    TNamedValues Globals;               // "Globals" string values (value name, data)
};

// Replaces the whole key (subkeys included) with what key describes. Throws on failure.
void WriteIdeKey(const TIdeKey& key);
void DeleteIdeKey(const std::wstring& key);

// The value names of a registry key in the order the registry enumerates them.
std::vector<std::wstring> RegistryValueOrder(HKEY root, const std::wstring& subkey);

struct TBdsOptions {
    std::vector<std::wstring> Args;  // passed as they are; "-r<Key>" comes first unless Args has one
    TNamedValues Env;                // set in bds.exe's environment (an empty value removes it)
    std::wstring Script;             // non-empty: written to a file and passed with --script
    std::wstring CurrentDir;         // empty: the test's own
    std::wstring BdsExe;             // empty: IdeBinDir() + "\bds.exe"
    DWORD TimeoutMs = 120000;        // then bds.exe is terminated and TimedOut set
};

struct TBdsResult {
    DWORD ExitCode = 0;
    bool TimedOut = false;
    std::string Transcript;  // UTF-8, lines ended by "\n" (CR removed)

    std::vector<std::string> Lines() const;
    bool HasLine(std::string_view line) const;
    // Index of the first line equal to line (or starting with it, for LineStartingWith), or -1.
    int LineIndex(std::string_view line) const;
    int LineStartingWith(std::string_view prefix) const;
    // Number of lines that contain text.
    int CountContaining(std::string_view text) const;
    // The text lines of each block whose head line is "--- <head>", in transcript order.
    std::vector<std::vector<std::string>> Blocks(std::string_view head) const;
};

// Writes key, then runs bds.exe with "-r<key.Key>" and the options.
TBdsResult RunBds(const TIdeKey& key, const TBdsOptions& options = {});
// Runs bds.exe with exactly options.Args, writing no registry key.
TBdsResult RunBdsProcess(const TBdsOptions& options);

// bds.exe with the real Brevanto.dll (Disabled sets "Brevanto.DisabledPatches") running Script.
TBdsResult RunScriptWithPlugin(const std::wstring& Script, const wchar_t* Disabled = nullptr);

// bds.exe with the real Brevanto.dll and, loaded after it, a probe expert of the test folder
// (<Probe>.dll) that reports through one message box; Disabled sets "Brevanto.DisabledPatches".
struct TProbeRun {
    TBdsResult Bds;
    std::vector<std::string> About; // the about-box entry's text (empty when there is not one entry)
    std::vector<std::string> Probe; // the probe's report (empty when there is not one report)
};
TProbeRun RunWithProbe(const std::wstring& Probe, const wchar_t* Disabled = nullptr);

// UTF-16 to UTF-8, for comparing paths and names with transcript lines.
std::string Utf8(std::wstring_view text);

}  // namespace testsupport
