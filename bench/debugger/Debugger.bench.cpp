// Host routine and patched code run alternately in one process on the stand-in modules: each
// patch is installed once, and before each run the changed bytes are switched between the host's
// and the patched ones. Counts come from the stand-ins' StandIn counters.
#include "bench/Bench.h"
#include "patches/debugger/DebuggerPatches.h"
#include "patches/rtl/FastMove.h"
#include "registry/TestHooks.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename F>
F Export(HMODULE M, const char* Name)
{
    // Null for a missing export, which Counter relies on. Data exports go through here too, with F
    // as a pointer to the variable.
    return reinterpret_cast<F>(GetProcAddress(M, Name));
}

// "SymbolScans" reads StandInSymbolScans and, with Reset, then calls StandInResetSymbolScans. The
// value is taken before the clearing; -1 means the module has no such counter.
long Counter(HMODULE M, const std::string& Name, bool Reset)
{
    auto Get = Export<long (*)()>(M, ("StandIn" + Name).c_str());
    auto Clear = Export<void (*)()>(M, ("StandInReset" + Name).c_str());
    long V = Get ? Get() : -1;
    if (Reset && Clear) Clear();
    return V;
}

// The bytes at a few places, host and patched, switched as a whole.
struct TSwitch {
    // Host is filled by Before and Patched by After, both with the same length, so either can be
    // written over the other.
    struct TPlace {
        uint8_t* At;
        std::vector<uint8_t> Host, Patched;
    };
    std::vector<TPlace> Places;
    // Has to run before the patch is installed, since it takes whatever bytes are there now as the
    // host's.
    void Before(uint8_t* At, size_t Size) { Places.push_back({At, std::vector<uint8_t>(At, At + Size), {}}); }
    // Reads the patched bytes after installation. True means that at least one place changed, not
    // that all of them did.
    bool After()
    {
        bool Changed = false;
        for (TPlace& P : Places) {
            P.Patched.assign(P.At, P.At + P.Host.size());
            Changed |= P.Patched != P.Host;
        }
        return Changed;
    }
    void Host() { for (TPlace& P : Places) workbench::WriteCode(P.At, P.Host.data(), P.Host.size()); }
    // Usable only after After(); until then the Patched vectors are empty.
    void Patched() { for (TPlace& P : Places) workbench::WriteCode(P.At, P.Patched.data(), P.Patched.size()); }
};

void PageLoop(HMODULE Kernel)
{
    const char* Name = "Debugger.PageLoop";
    const int N = 2000, Calls = 100000;
    void* Process = Export<void* (*)(int)>(Kernel, "StandInCreatePages")(N);
    auto Record = Export<uint8_t* (*)(void*, int)>(Kernel, "StandInPageRecord");
    auto ByRecord = Export<uint8_t* (*)(void*, uint8_t**, uint32_t, void*)>(Kernel, "StandInPageLoopByRecord");
    TSwitch S;
    S.Before(Export<uint8_t*>(Kernel, "StandInPageLoop"), 174);
    DebuggerOptimizations::Initialize();
    // A patch that changed nothing ends this benchmark with a message, and main goes on to the
    // next one.
    if (!S.After()) return (void)std::printf("bench %s: the patch did not install\n", Name);
    // The caller holds the record (spread over the table) in EAX.
    auto Run = [&] {
        uint8_t* Out;
        for (int I = 0; I < Calls; ++I) {
            // 7919 shares no factor with 2,000, so the index jumps about (0, 1919, 1838, ...) yet
            // reaches each record once per 2,000 calls, 50 times in a run. The largest product,
            // about 792 million, still fits an int.
            const int K = (I * 7919) % N;
            // The address and the record must belong to the same page: K = 1919 gives 0x1077F000
            // and record 1919.
            ByRecord(Process, &Out, 0x10000000u + K * 0x1000u, Record(Process, K));
        }
    };
    // The byte switch is inside the timed call, so Run has to be long enough to outweigh it.
    bench::Compare(Name, static_cast<int64_t>(N) * Calls, [&] { S.Host(); Run(); }, [&] { S.Patched(); Run(); });
    // The host's bytes go back because CRtl uses this same module afterwards.
    S.Host();
    Export<void (*)(void*)>(Kernel, "StandInFreePages")(Process);
}

void Symbols(HMODULE Reader, HMODULE Win32Debug)
{
    const char* Name = "Debugger.CppDebugSymbolReader";
    // Passed to the reader as an untyped pointer, so the field order and sizes must stay as
    // StandInLoadSymbols expects them.
    struct TSym { const char* Name; int32_t Kind; int32_t Value; };
    const int N = 20000, Lookups = 200000, Names = 2000;
    std::vector<std::string> Text;
    // All the names are stored before Table takes their c_str() pointers; growing Text later could
    // move the strings and leave those pointers dangling. I = 100 gives "@Unit3@Symbol100".
    for (int I = 0; I < N; ++I) Text.push_back("@Unit" + std::to_string(I % 97) + "@Symbol" + std::to_string(I));
    std::vector<TSym> Table;
    for (int I = 0; I < N; ++I) Table.push_back({Text[I].c_str(), 1, I + 1});
    std::vector<uint8_t> Context(0x140);
    Export<void (*)(void*, void*, int32_t)>(Reader, "StandInLoadSymbols")(Context.data(), Table.data(), N);
    *Export<void**>(Reader, "StandInCurrentContext") = Context.data();
    auto Lookup = Export<int (*)(const char*, int)>(Reader, "StandInSymbolLookup");
    auto* A = Export<uint8_t*>(Reader, "StandInSymbolLookup");
    auto* Hook = Export<uint8_t*>(Win32Debug, "@Win32debug@TWin32Process@GetDebugHook$qqrv");
    TSwitch S;
    S.Before(A, 8);
    // The release site is switched along with the look-up, so that a patched look-up is paired
    // with a patched release.
    S.Before(Export<uint8_t*>(Reader, "StandInSymbolReleaseSite"), 6);
    S.Before(Hook, 10);
    DebuggerCppSymbolOptimization::Install();
    if (!S.After()) return (void)std::printf("bench %s: the patch did not install\n", Name);
    // 2,000 names spread over the table, each looked up 100 times.
    auto Run = [&] {
        // The step is 20,000 / 2,000 = 10, so the look-ups go through Text[0], Text[10] up to
        // Text[19990] and then start over.
        for (int I = 0; I < Lookups; ++I) Lookup(Text[(I % Names) * (N / Names)].c_str(), 1);
    };
    bench::Options One;
    // A warm-up would leave the patched side's cache filled, and the timed round would then miss
    // the cost of filling it.
    One.warmup = 0;
    One.rounds = 1;
    bench::Compare(Name, Lookups, [&] { S.Host(); Run(); }, [&] { S.Patched(); Run(); }, One);
    auto Release = Export<void (*)()>(Reader, "StandInSymbolRelease");
    for (bool Patched : {false, true}) {
        // The switch comes before Release, because which release code runs depends on the bytes in
        // place.
        Patched ? S.Patched() : S.Host();
        // Released (the patched release empties the cache) and loaded again: a cold cache.
        Release();
        Export<void (*)(void*, void*, int32_t)>(Reader, "StandInLoadSymbols")(Context.data(), Table.data(), N);
        // Cleared after the release and reload, so that the count covers Run alone.
        Counter(Reader, "SymbolScans", true);
        Run();
        bench::Count(Name, std::string(Patched ? "patched" : "host") + ".hostLookups", Counter(Reader, "SymbolScans", true));
    }
    // Context and Text end with this function, so the reader gets its host code back and its
    // pointer to them is cleared.
    S.Host();
    *Export<void**>(Reader, "StandInCurrentContext") = nullptr;
}

void CRtl(HMODULE Kernel)
{
    const char* Name = "Debugger.CRTL";
    auto Memmove = Export<void* (*)(void*, const void*, size_t)>(Kernel, "StandInMemmove");
    auto Memcpy = Export<void* (*)(void*, const void*, size_t)>(Kernel, "StandInMemcpy");
    auto Stricmp = Export<int (*)(const char*, const char*)>(Kernel, "StandInStricmp");
    TSwitch S;
    for (const char* R : {"StandInMemcpy", "StandInStricmp", "StandInMemmove", "StandInMemset"})
        S.Before(Export<uint8_t*>(Kernel, R), 5);
    FastcodeCPUID::Initialize();
    FastMove::Initialize();
    DebuggerCRtl::Install();
    if (!S.After()) return (void)std::printf("bench %s: the patch did not install\n", Name);
    // The 64 spare bytes cover the offsets below: the largest move ends at 3 + 65,536.
    std::vector<uint8_t> A(65536 + 64), B(65536 + 64);
    for (size_t Size : {16u, 256u, 4096u, 65536u}) {
        // Each size copies the same volume per routine, 64 MB: 4,194,304 rounds of 16 bytes or
        // 1,024 rounds of 65,536.
        const int Times = static_cast<int>(64 * 1024 * 1024 / Size);
        auto Run = [&] {
            for (int I = 0; I < Times; ++I) {
                Memcpy(B.data() + 1, A.data(), Size);
                // The destination starts 3 bytes into the source, so this is the overlapping case
                // in which a plain forward copy would overwrite bytes not yet read. The Memcpy
                // above uses separate buffers.
                Memmove(A.data() + 3, A.data(), Size);
            }
        };
        bench::Compare(std::string(Name) + ".move" + std::to_string(Size), Size, [&] { S.Host(); Run(); },
                       [&] { S.Patched(); Run(); });
    }
    // The two names differ only in case, so a comparison cannot stop early and runs through 31
    // characters and the terminator.
    const char* X = "TDebuggerKernel.ReadProcessMem_";
    const char* Y = "tdebuggerkernel.readprocessmem_";
    auto Compare = [&] {
        for (int I = 0; I < 200000; ++I) Stricmp(X, Y);
    };
    bench::Compare(std::string(Name) + ".compare32", 32, [&] { S.Host(); Compare(); }, [&] { S.Patched(); Compare(); });
    for (bool Patched : {false, true}) {
        Patched ? S.Patched() : S.Host();
        // Clearing here and reading after a single Stricmp gives the calls per comparison, without
        // those of the timed runs.
        Counter(Kernel, "ToUpperCalls", true);
        Stricmp(X, Y);
        bench::Count(Name, std::string(Patched ? "patched" : "host") + ".toupperPerCompare", Counter(Kernel, "ToUpperCalls", true));
    }
    S.Host();
}

void Log(HMODULE Core, HMODULE Vcl)
{
    const char* Name = "Debugger.LogViewSpeed";
    auto Create = Export<void* (*)()>(Core, "StandInCreateDebuggerMgr");
    auto Add = Export<void (*)(void*, const wchar_t*)>(Core, "StandInLogLine");
    auto Free = Export<void (*)(void*)>(Core, "StandInFreeDebuggerMgr");
    auto Pump = Export<void (*)(DWORD)>(Vcl, "StandInPumpFor");
    // The patch takes the log list over at its first notification and removes its redirect, so
    // each patched run installs it afresh and each host run removes it.
    auto Host = [&] { DebuggerLogView::Finalize(); };
    // Finalize comes first so that a previous installation is gone before the new one.
    auto Patched = [&] {
        DebuggerLogView::Finalize();
        RegistryTestHooks::ResetRegistry();
        DebuggerLogView::Install();
    };
    const int Lines = 10000;
    auto Run = [&] {
        void* Mgr = Create();
        for (int I = 0; I < Lines; ++I) Add(Mgr, (L"Module load: " + std::to_wstring(I)).c_str());
        // Work that the added lines left queued is handled here, while Mgr still exists, and
        // counts in both sides' times.
        Pump(200);
        Free(Mgr);
    };
    bench::Options One;
    One.warmup = 0;
    One.rounds = 1;
    // The patched time also includes removing and installing the patch, as Patched() runs inside
    // the timed call.
    bench::Compare(Name, Lines, [&] { Host(); Run(); }, [&] { Patched(); Run(); }, One);
    for (bool IsPatched : {false, true}) {
        IsPatched ? Patched() : Host();
        // The timed runs above have raised both counters, so they are cleared before the one
        // counted run.
        Counter(Core, "LogRefreshes", true);
        Counter(Core, "LogLinesRead", true);
        Run();
        const std::string Side = IsPatched ? "patched" : "host";
        bench::Count(Name, Side + ".refreshes", Counter(Core, "LogRefreshes", true));
        bench::Count(Name, Side + ".linesRead", Counter(Core, "LogLinesRead", true));
    }
    // The last counted run was the patched one, so the patch is removed before the function
    // returns.
    Host();
}

} // namespace

// Exits with 1 only when a module cannot be loaded. A patch that did not install shows up in the
// printed text, not in the exit code.
int main()
{
    HMODULE Kernel = LoadLibraryW(workbench::IdeModule(L"bordbk140N.dll").c_str());
    HMODULE Reader = LoadLibraryW(workbench::IdeModule(L"comp32x.dll").c_str());
    HMODULE Win32Debug = LoadLibraryW(workbench::IdeModule(L"win32debugide140.bpl").c_str());
    HMODULE Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    HMODULE Vcl = LoadLibraryW(workbench::IdeModule(L"vcl140.bpl").c_str());
    if (!Kernel || !Reader || !Win32Debug || !Core || !Vcl) {
        std::printf("bench debugger: stand-in modules not found\n");
        return 1;
    }
    PageLoop(Kernel);
    Symbols(Reader, Win32Debug);
    CRtl(Kernel);
    Log(Core, Vcl);
    return 0;
}
