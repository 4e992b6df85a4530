// 100,000 look-ups in a case-insensitive string table of 20,000 unit names: a table made before
// the patch (the host's hash of AnsiUpperCase(key)) against one made after it (the new hash), the
// same keys in both, on the stand-in vclide140.bpl.
#include "bench/Bench.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using workbench::Export;

// Builds one table on each side of the install and sends the same queries to both. No bytes are
// switched between runs, as the two tables exist side by side. The found counts should agree
// between the sides, while the hash calls and key compares show the difference in work.
int main()
{
    const char* Name = "IDE.Collections.StrHash";
    HMODULE M = LoadLibraryW(workbench::IdeModule(L"vclide140.bpl").c_str());
    if (!M) {
        std::printf("bench %s: vclide140.bpl not found\n", Name);
        return 1;
    }
    auto New = Export<void* (*)(bool, uint32_t)>(M, "StandInStringHashNew");
    auto Add = Export<bool (*)(void*, const wchar_t*, int)>(M, "StandInStringHashAdd");
    auto Find = Export<int (*)(void*, const wchar_t*)>(M, "StandInStringHashFind");
    auto Free = Export<void (*)(void*)>(M, "StandInStringHashFree");
    auto Hashes = Export<long (*)()>(M, "StandInStringHashCalls");
    auto Compares = Export<long (*)()>(M, "StandInStringHashCompares");
    auto ResetHashes = Export<void (*)()>(M, "StandInResetStringHashCalls");
    auto ResetCompares = Export<void (*)()>(M, "StandInResetStringHashCompares");

    const int Names = 20000, Lookups = 100000;
    std::vector<std::wstring> Keys, Queries;
    // Mixed-case keys against the upper-case queries below, so a hit depends on the table ignoring
    // case.
    for (int I = 0; I < Names; ++I) Keys.push_back(L"Vcl.Unit" + std::to_wstring(I) + L"Impl");
    // 7919 shares no factor with 21,000, so any 21,000 queries in a row ask for each number once:
    // 20,000 hits and 1,000 misses. For I = 3, 23,757 % 21,000 gives VCL.UNIT2757IMPL. The largest
    // product, 99,999 * 7919, still fits in an int.
    for (int I = 0; I < Lookups; ++I) Queries.push_back(L"VCL.UNIT" + std::to_wstring((I * 7919) % (Names + 1000)) + L"IMPL");

    auto Build = [&] {
        void* T = New(false, 20011);
        for (int I = 0; I < Names; ++I) Add(T, Keys[I].c_str(), I);
        return T;
    };
    // Must be built before Install. Moved below it, both tables would be made after the patch and
    // there would be nothing to compare.
    void* Host = Build();
    IDECollectionOptimization::Install();
    void* Patched = Build();

    long Found[2] = {0, 0};
    // Starts F again from zero on each run. The stored value is the key's index, so 0 is a hit and
    // a negative result a miss.
    auto Run = [&](void* T, long& F) {
        F = 0;
        for (const std::wstring& Q : Queries) F += Find(T, Q.c_str()) >= 0;
    };
    bench::Compare(Name, Lookups, [&] { Run(Host, Found[0]); }, [&] { Run(Patched, Found[1]); });
    // Runs each side once more after a reset, so the counts cover exactly 100,000 look-ups and
    // neither the building of the tables nor the timed runs.
    for (int Side = 0; Side < 2; ++Side) {
        ResetHashes();
        ResetCompares();
        Run(Side == 0 ? Host : Patched, Found[Side]);
        const std::string Prefix = Side == 0 ? "host." : "patched.";
        bench::Count(Name, Prefix + "found", Found[Side]);
        bench::Count(Name, Prefix + "hostHashCalls", Hashes());
        bench::Count(Name, Prefix + "keyCompares", Compares());
    }
    Free(Host);
    Free(Patched);
    return 0;
}
