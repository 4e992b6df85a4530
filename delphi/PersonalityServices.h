// The IDE's personality services and the inspector help traits, fixed once here for the plug-in
// and the stand-in IDE (interface-table positions count QueryInterface, AddRef, Release as 0..2).
//
// IOTAPersonalityServices {92D70AB5-F54F-4432-8E0E-5BEEF4B3BE77}:
//   position 7:  procedure AddTrait(const Personality: string; const TraitGUID: TGUID;
//                  const Trait: IInterface)     register: EAX Self, EDX name, ECX @GUID, Trait at [esp+4]
//   position 21: function GetTrait(const Personality: string; const TraitGUID: TGUID): IInterface
//                  register: EAX Self, EDX name, ECX @GUID, @Result at [esp+4]
//   position 32: function PersonalityExists(const Personality: string): Boolean
// The help trait {E5C7F259-...} (the stand-in's choice of its method):
//   position 3: function HelpTopic(const Keyword: string): string   EAX Self, EDX keyword, ECX @Result
#pragma once

#include "delphi/ClassTable.h" // TGUID

namespace personality {

constexpr TGUID IID_IOTAPersonalityServices = {0x92D70AB5, 0xF54F, 0x4432, {0x8E, 0x0E, 0x5B, 0xEE, 0xF4, 0xB3, 0xBE, 0x77}};
constexpr TGUID IID_HelpTrait = {0xE5C7F259, 0xB34C, 0x4ADE, {0xB2, 0x7B, 0xE5, 0xB7, 0xE2, 0x3F, 0xB6, 0xE2}};
constexpr TGUID IID_DelphiHelpTrait = {0x914E82DB, 0x4123, 0x4AA8, {0x91, 0xD9, 0xDB, 0x10, 0x5E, 0x1F, 0xEC, 0x64}};
constexpr int kAddTrait = 7, kGetTrait = 21, kPersonalityExists = 32;
constexpr int kHelpTopic = 3;
constexpr wchar_t kDelphi[] = L"Delphi.Personality";
constexpr wchar_t kCBuilder[] = L"CPlusPlusBuilder.Personality";

} // namespace personality
