// "Compiler.WarnLoadResString": the compiler's warning-text routines against the hooked ones, in one
// process (the hooked bytes switched before each run): 100,000 warnings 46/47 while both are
// switched off, and 100,000 warnings 47 of one message while shown. Count: resource-string loads.
#include "bench/Bench.h"
#include "bench/BenchModules.h"
#include "delphi/HostCall.h"
#include "patches/compiler/CompilerFix.h"
#include "patches/compiler/WarnLoadResStringPatch.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A stretch of code as the host has it and as the patch left it.
struct TStretch {
    uint8_t* At;
    size_t Size;
    std::vector<uint8_t> Host, Patched;
};

void Use(std::vector<TStretch>& S, bool Patched)
{
    for (TStretch& X : S) workbench::WriteCode(X.At, (Patched ? X.Patched : X.Host).data(), X.Size);
}

}  // namespace

int main()
{
    HMODULE dcc = LoadLibraryW(workbench::IdeModule(L"dcc140.dll").c_str());
    if (!dcc) {
        std::printf("bench warnings: dcc140.dll not found\n");
        return 1;
    }
    using TTextProc = void(HOST_REGISTER*)(const void*);
    auto* w47 = bench::Export<uint8_t*>(dcc, "StandInWarn47");
    auto* w46 = bench::Export<uint8_t*>(dcc, "StandInWarn46");
    auto* site = bench::Export<uint8_t*>(dcc, "StandInWarningTextSite");
    auto loads = bench::Export<long (*)()>(dcc, "StandInResourceStringLoads");
    auto setState = bench::Export<void (*)(int, int, int)>(dcc, "StandInSetWarningState");
    auto setSwitch = bench::Export<void (*)(int, int)>(dcc, "StandInSetWarningSwitch");
    auto takeLog = bench::Export<const char* (*)()>(dcc, "StandInTakeCompileLog");
    auto takeReported = bench::Export<const char* (*)()>(dcc, "StandInTakeReportedWarnings");
    std::vector<TStretch> code = {{w47, 8, {}, {}}, {w46, 8, {}, {}}, {site + 23, 5, {}, {}}};
    for (TStretch& X : code) X.Host.assign(X.At, X.At + X.Size);
    CompilerFix::Initialize();
    WarnLoadResStringPatch::Initialize();
    RunDeferredInstallers();
    for (TStretch& X : code) X.Patched.assign(X.At, X.At + X.Size);
    if (code[0].Host == code[0].Patched || code[2].Host == code[2].Patched) {
        std::printf("bench warnings: the patch did not install\n");
        return 1;
    }
    static const char kSymbol[16] = {0, 0, 0, 0, 1};  // kind below "A": a message's text
    auto warnings = [&](bool Off) {
        setSwitch(46, Off ? 0 : 1);
        setSwitch(47, Off ? 0 : 1);
        setState(0x40, 0, 1);
        for (int I = 0; I < 50000; ++I) {
            reinterpret_cast<TTextProc>(w47)(reinterpret_cast<const void*>(uintptr_t(Off ? 100 + I % 7 : 42)));
            reinterpret_cast<TTextProc>(Off ? w46 : w47)(Off ? static_cast<const void*>(kSymbol) : reinterpret_cast<const void*>(42));
        }
        takeLog();
        takeReported();
    };
    for (bool off : {true, false}) {
        const char* name = off ? "Compiler.WarnLoadResString switched off" : "Compiler.WarnLoadResString one message shown";
        long hostLoads = 0, newLoads = 0;
        bench::Compare(name, 100000, [&] { Use(code, false); long b = loads(); warnings(off); hostLoads = loads() - b; },
                       [&] { Use(code, true); long b = loads(); warnings(off); newLoads = loads() - b; });
        bench::Count(name, "resource loads host", hostLoads);
        bench::Count(name, "resource loads new", newLoads);
    }
    Use(code, true);
    return 0;
}
