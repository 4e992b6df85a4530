// Starts a unit table forward and stops it in reverse.
#include "registry/UnitTable.h"

namespace {

const TUnitEntry* g_table = nullptr;
std::size_t g_started = 0;  // units whose Initialize returned
bool g_processEnding = false;

}  // namespace

bool InitializeUnits(const TUnitEntry* table, std::size_t count)
{
    g_table = table;
    g_started = 0;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            table[i].Initialize();
        } catch (...) {
            FinalizeUnits();
            return false;
        }
        g_started = i + 1;
    }
    return true;
}

bool ProcessEnding() { return g_processEnding; }

void FinalizeUnits(bool processEnding)
{
    g_processEnding = processEnding;
    while (g_started > 0) {
        --g_started;
        try {
            g_table[g_started].Finalize();
        } catch (...) {
            // A unit that fails to stop must not keep the others from restoring their redirects.
        }
    }
}
