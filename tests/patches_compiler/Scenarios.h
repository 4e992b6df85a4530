// Workloads run on the stand-in compiler twice in one process: once before the unit-list patches
// are installed (the compiler's own routines) and once after, with results that must be equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TScenario {
    std::string Name;
    std::string (*Run)(unsigned Seed);
    unsigned Seed;
};

// Every scenario; each leaves the stand-in's project empty when it returns.
const std::vector<TScenario>& Scenarios();

// Code sites of the stand-in compiler that the patches write to, and their bytes before installation.
struct TCodeSite {
    const char* Routine;  // name for StandInRoutine
    const char* PatchId;  // the patch that writes there
};
const std::vector<TCodeSite>& CodeSites();
constexpr size_t CodeSiteWindow = 31;  // the shortest patched routine
std::vector<uint8_t> CurrentCode(const char* Routine);
// Taken by the environment before anything is installed.
const std::vector<std::vector<uint8_t>>& CodeBefore();

// The results of the unpatched run, taken before installation (empty when no baseline was taken).
const std::vector<std::string>& HostResults();
