// The C++ compiler's locale for its lower-case routine (Strings.S): a record whose word at +8
// selects the 256-byte table, and the slow fold used without it. The "C" locale: "A".."Z" fold,
// every other byte stays.
#include "standin/kit/StandIn.h"

#include <array>
#include <cstdint>

STANDIN_COUNTER(LowerSlowCalls)

extern "C" {

struct TCppLocaleRecord {
    uint32_t Name;
    uint32_t Flags;
    uint32_t UseTable;  // +8
};

constexpr uint8_t Lower(int C) { return static_cast<uint8_t>(C >= 'A' && C <= 'Z' ? C + 32 : C); }

constexpr std::array<uint8_t, 256> MakeLowerTable()
{
    std::array<uint8_t, 256> T{};
    for (int C = 0; C < 256; ++C) T[C] = Lower(C);
    return T;
}

constinit std::array<uint8_t, 256> CppLowerTable = MakeLowerTable();
TCppLocaleRecord CppLocaleRecord = {0x43, 0, 1};
TCppLocaleRecord* CppLocale = &CppLocaleRecord;  // static, so an image mapped unrun holds it too

int __cdecl CppLowerSlow(int C)
{
    StandInCount(LowerSlowCalls);
    return Lower(C & 0xFF);
}

__declspec(dllexport) void StandInSetLocaleTable(uint32_t UseTable) { CppLocaleRecord.UseTable = UseTable; }

}  // extern "C"
