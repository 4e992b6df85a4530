// The package unit: the package's entry points and information table. The IDE loads the package
// with LoadLibraryW, then calls "Initialize", which runs the units' initializations in order;
// "Finalize" runs their finalizations in reverse.
#include "delphi/PackageInfo.h"
#include "startup/BrevantoStartup_Main.h"

namespace {

// Hooking and IDEHooks have nothing to do at load or unload.
const TPackageUnitEntry kUnits[] = {
    {nullptr, nullptr},                                              // Hooking
    {nullptr, nullptr},                                              // IDEHooks
    {BrevantoStartup_Main::Initialize, BrevantoStartup_Main::Finalize},
};

const wchar_t* const kRequires[] = {L"rtl140", nullptr};

const TPackageInfoTable kPackageInfo = {
    static_cast<int>(sizeof(kUnits) / sizeof(kUnits[0])), kUnits, L"Brevanto Startup", kRequires};

bool g_initialized;

} // namespace

extern "C" __declspec(dllexport) const TPackageInfoTable* GetPackageInfoTable() { return &kPackageInfo; }

extern "C" __declspec(dllexport) void Initialize()
{
    if (g_initialized) return;
    g_initialized = true;
    for (const TPackageUnitEntry& unit : kUnits)
        if (unit.Init) unit.Init();
}

extern "C" __declspec(dllexport) void Finalize()
{
    if (!g_initialized) return;
    g_initialized = false;
    for (int i = kPackageInfo.UnitCount - 1; i >= 0; --i)
        if (kUnits[i].FInit) kUnits[i].FInit();
}
