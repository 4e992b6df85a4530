// "Start.XmlSerializer": the framework's serializer compile of a 200 KB generated source, run by
// the stand-in csc.exe (host) against served from the cache (patched), side by side in one
// process through the assembly stand-in's driver. Counts: compiler processes started per side.
#include "bench/Bench.h"
#include "standin/csc/CompilerLog.h"
#include "registry/PatchRegistry.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace DotNetXmlSerializerOptimize {
// Declared by hand here. The calls in main put Finalize ahead of Initialize on each install.
void Initialize();
void Finalize();
}

namespace {

// This path is both handed to the compiler through STANDIN_CSC_LOG and read back by Runs, so the
// two must stay the same.
std::wstring Log() { return workbench::BuildDir() + L"\\bench\\bin\\xmlserializer_csc.log"; }

int Runs() { return csclog::Runs(Log()); }

} // namespace

// Installs the patch, fills the cache with one compile, times both sides, then repeats one compile
// per side to count compiler processes. The exit code is 1 if the driver is missing or the first
// compile fails.
int main()
{
    using TDriver = int (*)(const wchar_t*, const wchar_t*, const wchar_t*, int, int, int, uint32_t*);
    HMODULE Assembly = LoadLibraryW(workbench::IdeModule(L"Borland.Studio.Delphi.dll").c_str());
    auto Driver = Assembly ? reinterpret_cast<TDriver>(GetProcAddress(Assembly, "StandInCompileSerializer")) : nullptr;
    if (!Driver) {
        std::printf("bench Start.XmlSerializer: Borland.Studio.Delphi.dll not found\n");
        return 1;
    }
    const std::wstring Bin = workbench::IdeBinDir();
    // Drops the last path component, so a bin folder of C:\Ide\bin gives
    // C:\Ide\Microsoft.NET\Framework\v2.0.50727.
    const std::wstring Framework = Bin.substr(0, Bin.find_last_of(L'\\')) + L"\\Microsoft.NET\\Framework\\v2.0.50727";
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const std::wstring Work = std::wstring(Temp) + L"BrevantoSerializerBench";
    CreateDirectoryW(Work.c_str(), nullptr);
    DeleteFileW(Log().c_str());
    // Set before the first compile, so that a compiler process started from here can inherit it.
    SetEnvironmentVariableW(L"STANDIN_CSC_LOG", Log().c_str());

    const int Padding = 200 * 1024;
    uint32_t Hash = 0;
    // The arguments stay the same on each call, which lets a later compile hit the cache. Each
    // call may overwrite Hash.
    auto Compile = [&] { return Driver(Framework.c_str(), Work.c_str(), L"BenchItem", 1, Padding, 0, &Hash); };
    auto Install = [] {
        DotNetXmlSerializerOptimize::Finalize();
        ReleasePatchList();
        DotNetXmlSerializerOptimize::Initialize();
    };
    Install();
    if (Compile() != 0) { // fills the cache
        std::printf("bench Start.XmlSerializer: the compile failed\n");
        return 1;
    }
    // Copied now because later compiles write to Hash again.
    const uint32_t Expected = Hash;

    bench::Compare(
        "Start.XmlSerializer", Padding,
        [&] {
            // The switch sits inside the callback, so neither side depends on which one ran before
            // it.
            DotNetXmlSerializerOptimize::Finalize();
            Compile();
        },
        [&] {
            Install();
            Compile();
        });

    DotNetXmlSerializerOptimize::Finalize();
    // The log is not cleared between the sides, so a count is the difference of two readings: 7
    // before and 8 after means one process.
    int Before = Runs();
    Compile();
    bench::Count("Start.XmlSerializer", "host.processes", Runs() - Before);
    Install();
    Before = Runs();
    Compile();
    bench::Count("Start.XmlSerializer", "patched.processes", Runs() - Before);
    bench::Count("Start.XmlSerializer", "patched.sameOutput", Hash == Expected);
    DotNetXmlSerializerOptimize::Finalize();
    return 0;
}
