// Loading a folder of 500 code-template files: the host's loader (head check, age query and a
// second folder scan besides each load) against the patched loop. Both run in one process on the
// stand-in codetemplates140.bpl: the site's bytes are switched between the host's and the patched
// ones per run.
#include "bench/Bench.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using workbench::Export;

// Writes the template files to a temporary folder, saves the site's bytes before and after the
// install, and times the loader under each set. A separate run per side then supplies the counts.
// The folder is removed at the end even when the patch did not install.
int main()
{
    const char* Name = "IDE.CodeTemplates";
    HMODULE M = LoadLibraryW(workbench::IdeModule(L"codetemplates140.bpl").c_str());
    if (!M) {
        std::printf("bench %s: codetemplates140.bpl not found\n", Name);
        return 1;
    }
    auto LoadAll = Export<int (*)(const wchar_t*)>(M, "StandInLoadTemplates");
    auto* Site = Export<uint8_t*>(M, "StandInTemplateLoadSite");
    // Name stems: each is joined to "StandInReset" to find the reset export and to "StandIn" to
    // find the reader.
    const char* Counters[] = {"TemplateFileOpens", "TemplateFileReads", "TemplateFileFinds", "TemplateFileAttributes"};

    const int Files = 500;
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    // The process id keeps two benches running at once from sharing a folder.
    const std::wstring Folder = std::wstring(Temp) + L"brevanto bench templates " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(Folder.c_str(), nullptr);
    for (int I = 0; I < Files; ++I) {
        std::string Text = "<codetemplate name=\"t" + std::to_string(I) + "\"><code>" + std::string(400, 'x') + "</code></codetemplate>";
        HANDLE H = CreateFileW((Folder + L"\\t" + std::to_wstring(I) + L".xml").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        // WriteFile needs somewhere to put the byte count when no OVERLAPPED is passed.
        DWORD Put = 0;
        WriteFile(H, Text.data(), static_cast<DWORD>(Text.size()), &Put, nullptr);
        CloseHandle(H);
    }

    // Must be copied before Install, which changes these bytes in place. An unchanged copy
    // afterwards means that the patch did not go in.
    const std::vector<uint8_t> HostBytes(Site, Site + 64);
    CodeTemplateOptimization::Install();
    const std::vector<uint8_t> PatchedBytes(Site, Site + 64);
    // Carries the exit code down to the end instead of returning early, so the files are still
    // deleted.
    int Status = 0;
    if (PatchedBytes == HostBytes) {
        std::printf("bench %s: the patch did not install\n", Name);
        Status = 1;
    } else {
        int Loaded[2] = {0, 0};
        // Writes its side's bytes before loading, so runs may come in any order. Returns the
        // loader's result, reported below as the template count.
        auto Run = [&](const std::vector<uint8_t>& Code) {
            workbench::WriteCode(Site, Code.data(), Code.size());
            return LoadAll(Folder.c_str());
        };
        bench::Compare(Name, Files, [&] { Run(HostBytes); }, [&] { Run(PatchedBytes); });
        // Counters are reset right before a single run, which keeps the loads done by the timed
        // comparison out of the counts.
        for (int Side = 0; Side < 2; ++Side) {
            for (const char* C : Counters) Export<void (*)()>(M, ("StandInReset" + std::string(C)).c_str())();
            Loaded[Side] = Run(Side == 0 ? HostBytes : PatchedBytes);
            const std::string Prefix = Side == 0 ? "host." : "patched.";
            for (const char* C : Counters)
                bench::Count(Name, Prefix + C, Export<long (*)()>(M, ("StandIn" + std::string(C)).c_str())());
            bench::Count(Name, Prefix + "templates", Loaded[Side]);
        }
    }
    // The files go first because RemoveDirectoryW fails on a folder that is not empty.
    for (int I = 0; I < Files; ++I) DeleteFileW((Folder + L"\\t" + std::to_wstring(I) + L".xml").c_str());
    RemoveDirectoryW(Folder.c_str());
    return Status;
}
