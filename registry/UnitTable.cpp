// The unit table: every unit's Initialize/Finalize pair in load order. Started forward from DllMain
// at process attach, stopped in reverse at detach.
//
// Add a unit with one UNIT(Name) line at its place in the order (see registry/UnitTable.h); units
// that do nothing at load (Hooking, IDEHooks, DccStructs, ImportHooking, ...) have no entry.
#include "registry/UnitTable.h"

// clang-format off
#define BREVANTO_UNITS(UNIT) \
    /* shared helpers and the registry */ \
    UNIT(PatchRegistry) \
    /* patch units */ \

// clang-format on

#define BREVANTO_DECLARE_UNIT(name) namespace name { void Initialize(); void Finalize(); }
BREVANTO_UNITS(BREVANTO_DECLARE_UNIT)

namespace {

#define BREVANTO_UNIT_ENTRY(name) TUnitEntry{L## #name, &name::Initialize, &name::Finalize},
const TUnitEntry kUnits[] = {BREVANTO_UNITS(BREVANTO_UNIT_ENTRY)};

std::size_t g_started = 0;  // units whose Initialize returned

void FinalizeStarted()
{
    while (g_started > 0) {
        --g_started;
        try {
            kUnits[g_started].Finalize();
        } catch (...) {
            // A unit that fails to stop must not keep the others from restoring their redirects.
        }
    }
}

}  // namespace

const TUnitEntry* GetUnitTable(std::size_t& count)
{
    count = sizeof kUnits / sizeof kUnits[0];
    return kUnits;
}

bool InitializeUnits()
{
    for (const TUnitEntry& unit : kUnits) {
        try {
            unit.Initialize();
        } catch (...) {
            FinalizeStarted();
            return false;
        }
        ++g_started;
    }
    return true;
}

void FinalizeUnits() { FinalizeStarted(); }
