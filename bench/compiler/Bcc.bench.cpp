// The C++ compiler patches against the stand-in's host routines, in one process: the compare's entry
// and the ltolower call site are switched between the host's bytes and the patch's before each run,
// the progress variable between the host's routine and the plug-in's. Counts: compares, bytes
// lowered, PeekMessage calls.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "bench/EntrySwap.h"
#include "patches/compiler/BccOptimizations.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using TStricmp = int(__cdecl*)(const char*, const char*);
using TLowerSuffix = int(__cdecl*)(const uint8_t*, int, uint8_t*);

// Identifiers of 4 to 23 characters; each is compared with itself in upper case or with a copy
// that differs in its last byte (the compares that walk a whole name).
std::vector<std::string> Names(int N)
{
    std::mt19937 R(21);
    const char* kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
    std::vector<std::string> V;
    for (int I = 0; I < N; ++I) {
        std::string S(4 + R() % 20, 'x');
        for (char& C : S) C = kChars[R() % 63];
        V.push_back(S);
    }
    return V;
}

}  // namespace

int main()
{
    HMODULE comp = nullptr, dci = nullptr;
    for (const wchar_t* M : {L"comp32x.dll", L"delphicoreide140.bpl", L"coreide140.bpl", L"bccide.dll"}) {
        HMODULE H = LoadLibraryW(workbench::IdeModule(M).c_str());
        if (!H) {
            std::printf("bench bcc: a stand-in module is missing\n");
            return 1;
        }
        if (!comp) comp = H;
        else if (!dci) dci = H;
    }
    auto* stricmpEntry = bench::Export<uint8_t*>(comp, "StandInStricmp");
    auto* site = bench::Export<uint8_t*>(comp, "StandInLtolowerCallSite");
    auto** progressVar = bench::Export<void**>(dci, "@Pascppcominout@DoKibitzProgress");
    auto callProgress = bench::Export<int32_t (*)()>(dci, "StandInCallKibitzProgress");
    auto peeks = bench::Export<long (*)()>(dci, "StandInKibitzPeekMessages");
    auto lower = bench::Export<TLowerSuffix>(comp, "StandInLowerSuffix");

    bench::TEntrySwap entries({stricmpEntry});
    uint8_t siteHost[15], sitePatched[15];
    std::memcpy(siteHost, site, 15);
    void* progressHost = *progressVar;

    BccOptimizations::Initialize();
    RunDeferredInstallers();
    std::memcpy(sitePatched, site, 15);
    void* progressPatched = *progressVar;
    if (!entries.TakePatched() || std::memcmp(siteHost, sitePatched, 15) == 0 || progressHost == progressPatched) {
        std::printf("bench bcc: a patch did not install\n");
        return 1;
    }

    // 1,000,000 case-insensitive compares.
    const auto names = Names(1000);
    std::vector<std::string> upper = names;
    for (std::string& S : upper)
        for (char& C : S) C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
    std::vector<std::string> late = names;  // differing in the last byte only
    for (std::string& S : late) S.back() = S.back() == '_' ? 'a' : '_';
    auto compare = reinterpret_cast<TStricmp>(stricmpEntry);
    volatile int sink = 0;
    auto compares = [&] {
        for (int K = 0; K < 1000; ++K)
            for (int I = 0; I < 1000; ++I) sink = sink + compare(names[I].c_str(), (K & 1 ? upper : late)[I].c_str());
    };
    bench::Compare("bcc.stricmp", 1000000, [&] { entries.UseHost(); compares(); }, [&] { entries.UsePatched(); compares(); });
    bench::Count("bcc.stricmp", "compares", 1000000);

    // 1,000,000 bytes through the ltolower call site.
    std::vector<uint8_t> src(1000000), dst(1000000);
    for (size_t I = 0; I < src.size(); ++I) src[I] = static_cast<uint8_t>(I * 7);
    auto scan = [&] { sink = sink + lower(src.data(), static_cast<int>(src.size()), dst.data()); };
    bench::Compare("bcc.ltolowerCalls", 1000000, [&] { workbench::WriteCode(site, siteHost, 15); scan(); },
                   [&] { workbench::WriteCode(site, sitePatched, 15); scan(); });
    bench::Count("bcc.ltolowerCalls", "bytes", 1000000);

    // 100,000 progress calls.
    long hostPeeks = 0, newPeeks = 0;
    auto progress = [&](void* Routine, long& Peeks) {
        *progressVar = Routine;
        const long Before = peeks();
        for (int I = 0; I < 100000; ++I) sink = sink + callProgress();
        Peeks = peeks() - Before;
    };
    bench::Compare("bcc.DoKibitzProgress", 100000, [&] { progress(progressHost, hostPeeks); },
                   [&] { progress(progressPatched, newPeeks); });
    bench::Count("bcc.DoKibitzProgress", "PeekMessage host", hostPeeks);
    bench::Count("bcc.DoKibitzProgress", "PeekMessage new", newPeeks);
    *progressVar = progressPatched;
    return 0;
}
