// 100,000 look-ups in a case-insensitive string table of 20,000 keys on the stand-in vclide140.bpl:
// a table made before the patch (the host's hash of AnsiUpperCase(key)) against one made after it
// (the new hash), the same keys in both, queried in upper case, one query in 21 a miss. A third
// table, made before the patch and re-hashed at its first add after it, is counted alongside.
//
// Two key sets: the names of a project (identifiers, numbered components and their handlers), and
// 20,000 unit names numbered 0 to 19,999. The new hash adds the weights of each group of four
// characters before rotating, so numbers whose digits are permutations of each other within one
// group hash alike: the second set shows that worst case (several key compares per look-up).
// A last case times the two hash functions alone on the project's names.
#include "bench/Bench.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "patches/ide/IdeCollectionPatches.h"
#include "standin/kit/ProjectNames.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using workbench::Export;

namespace {

struct TTableApi {
    void* (*New)(bool, uint32_t);
    bool (*Add)(void*, const wchar_t*, int);
    int (*Find)(void*, const wchar_t*);
    void (*Free)(void*);
    long (*Hashes)();
    long (*Compares)();
    long (*Steps)();
    void (*ResetHashes)();
    void (*ResetCompares)();
    void (*ResetSteps)();
};

struct TKeySet {
    std::string Name;
    std::vector<std::wstring> Keys, Queries;
};

TKeySet MakeKeySet(std::string Name, std::vector<std::wstring> Keys, int Lookups)
{
    TKeySet S{std::move(Name), std::move(Keys), {}};
    const int N = static_cast<int>(S.Keys.size());
    for (int I = 0; I < Lookups; ++I) {
        const int K = static_cast<int>((int64_t(I) * 7919) % (N + N / 20));
        // "_" occurs in no key, so the names past the keys are misses.
        std::wstring Q = K < N ? S.Keys[K] : S.Keys[K - N] + L"_";
        CharUpperBuffW(Q.data(), static_cast<DWORD>(Q.size()));
        S.Queries.push_back(std::move(Q));
    }
    return S;
}

struct TTables {
    void* Host;
    void* Rehashed;
    void* Patched;
};

void Report(const TTableApi& Api, const TKeySet& S, const TTables& T)
{
    const std::string Name = S.Name;
    auto Run = [&](void* Table) {
        long Found = 0;
        for (const std::wstring& Q : S.Queries) Found += Api.Find(Table, Q.c_str()) >= 0;
        return Found;
    };
    bench::Compare(Name, static_cast<int64_t>(S.Queries.size()), [&] { Run(T.Host); }, [&] { Run(T.Patched); });
    bench::Count(Name, "keys", static_cast<int64_t>(S.Keys.size()));
    std::set<uint32_t> Hashes;
    for (const std::wstring& K : S.Keys) Hashes.insert(IDECollectionOptimization::NewStrHashIgnoreCase(K.c_str()));
    bench::Count(Name, "patched.distinctHashes", static_cast<int64_t>(Hashes.size()));
    const std::pair<const char*, void*> Sides[] = {{"host.", T.Host}, {"rehashed.", T.Rehashed}, {"patched.", T.Patched}};
    for (const auto& [Prefix, Table] : Sides) {
        Api.ResetHashes();
        Api.ResetCompares();
        Api.ResetSteps();
        const long Found = Run(Table);
        bench::Count(Name, std::string(Prefix) + "found", Found);
        bench::Count(Name, std::string(Prefix) + "hostHashCalls", Api.Hashes());
        bench::Count(Name, std::string(Prefix) + "keyCompares", Api.Compares());
        bench::Count(Name, std::string(Prefix) + "chainSteps", Api.Steps());
    }
}

// The host's hash and the new one, called as the tables call them, on the same host strings.
void CompareHashes(const std::string& Name, const std::vector<std::wstring>& Keys, void* HostHash, void* NewHash)
{
    std::vector<wchar_t*> Strings(Keys.size(), nullptr);
    for (size_t I = 0; I < Keys.size(); ++I)
        Rtl_UStrFromPWCharLen(&Strings[I], Keys[I].c_str(), static_cast<int>(Keys[I].size()));
    volatile uint32_t Sink = 0;
    auto Run = [&](void* Hash) {
        for (wchar_t* S : Strings) Sink = Sink + HostCall<uint32_t(const wchar_t*)>(Hash, S);
    };
    bench::Compare(Name, static_cast<int64_t>(Strings.size()), [&] { Run(HostHash); }, [&] { Run(NewHash); });
    for (wchar_t*& S : Strings) Rtl_UStrClr(&S);
}

} // namespace

int main()
{
    const char* Name = "IDE.Collections.StrHash";
    HMODULE M = LoadLibraryW(workbench::IdeModule(L"vclide140.bpl").c_str());
    if (!M) {
        std::printf("bench %s: vclide140.bpl not found\n", Name);
        return 1;
    }
    const TTableApi Api{Export<void* (*)(bool, uint32_t)>(M, "StandInStringHashNew"),
                        Export<bool (*)(void*, const wchar_t*, int)>(M, "StandInStringHashAdd"),
                        Export<int (*)(void*, const wchar_t*)>(M, "StandInStringHashFind"),
                        Export<void (*)(void*)>(M, "StandInStringHashFree"),
                        Export<long (*)()>(M, "StandInStringHashCalls"),
                        Export<long (*)()>(M, "StandInStringHashCompares"),
                        Export<long (*)()>(M, "StandInStringHashChainSteps"),
                        Export<void (*)()>(M, "StandInResetStringHashCalls"),
                        Export<void (*)()>(M, "StandInResetStringHashCompares"),
                        Export<void (*)()>(M, "StandInResetStringHashChainSteps")};

    const int Names = 20000, Lookups = 100000;
    std::vector<std::wstring> Numbered;
    for (int I = 0; I < Names; ++I) Numbered.push_back(L"Vcl.Unit" + std::to_wstring(I) + L"Impl");
    const TKeySet Sets[] = {MakeKeySet(Name, workbench::ProjectNames(Names), Lookups),
                            MakeKeySet(std::string(Name) + ".numberedUnits", Numbered, Lookups)};

    // All but the last key: the last one is added after installation, which re-hashes a table
    // made before it.
    auto Build = [&](const TKeySet& S) {
        void* T = Api.New(false, 20011);
        for (size_t I = 0; I + 1 < S.Keys.size(); ++I) Api.Add(T, S.Keys[I].c_str(), static_cast<int>(I));
        return T;
    };
    auto AddLast = [&](const TKeySet& S, void* T) {
        Api.Add(T, S.Keys.back().c_str(), static_cast<int>(S.Keys.size() - 1));
    };
    TTables Tables[2];
    for (int I = 0; I < 2; ++I) Tables[I].Host = Build(Sets[I]), Tables[I].Rehashed = Build(Sets[I]);
    for (int I = 0; I < 2; ++I) AddLast(Sets[I], Tables[I].Host);
    IDECollectionOptimization::Install();
    for (int I = 0; I < 2; ++I) {
        AddLast(Sets[I], Tables[I].Rehashed);
        Tables[I].Patched = Build(Sets[I]);
        AddLast(Sets[I], Tables[I].Patched);
    }
    auto Function = Export<void* (*)(void*)>(M, "StandInStringHashFunction");
    if (Function(Tables[0].Patched) == Function(Tables[0].Host)
        || Function(Tables[0].Rehashed) != Function(Tables[0].Patched)) {
        std::printf("bench %s: the patch did not install\n", Name);
        return 1;
    }
    for (int I = 0; I < 2; ++I) Report(Api, Sets[I], Tables[I]);
    CompareHashes(std::string(Name) + ".hashOnly", Sets[0].Keys, Function(Tables[0].Host), Function(Tables[0].Patched));
    for (const TTables& T : Tables)
        for (void* Table : {T.Host, T.Rehashed, T.Patched}) Api.Free(Table);
    return 0;
}
