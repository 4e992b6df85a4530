// Open Tools API services the palette and package-cache patches ask BorlandIDEServices for, with
// the methods they call (interface-table positions count QueryInterface, AddRef, Release as 0 to 2).
#pragma once

#include "delphi/ClassTable.h" // TGUID

#include <string>

// IOTAServices {80E56DFA-82B2-425A-921E-8E5ED6164A11}
//   position 5: function GetBaseRegistryKey: string   register: EAX Self, EDX @Result
//   position 13: function GetTemplateDirectory: string (the folder of DefProject.bdsproj), the same
constexpr TGUID IID_IOTAServices = {0x80E56DFA, 0x82B2, 0x425A, {0x92, 0x1E, 0x8E, 0x5E, 0xD6, 0x16, 0x4A, 0x11}};
namespace ota {
constexpr int Services_GetBaseRegistryKey = 5;
constexpr int Services_GetTemplateDirectory = 13;

// A string function of the IDE's IOTAServices (one of the positions above): empty without
// BorlandIDEServices or the interface, or when asking raises.
std::wstring ServicesString(int Position);
}
