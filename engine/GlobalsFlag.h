// A Boolean flag of the IDE's "Globals" key in HKEY_CURRENT_USER, read the same way by the
// installer and the plug-in so both take the user's value alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// What a registry value of that type and data says: a string (plain or expandable) as decimal
// text (optional blanks and sign; Default when it is no number), an integer non-zero, binary data
// its first byte non-zero (no data: false); any other type Default. Data of any length.
bool GlobalsFlagFromValue(DWORD Type, const uint8_t* Data, size_t Size, bool Default);

// The value Name of Key + "\Globals" (Key may start with a backslash), opened read-only; Default
// when the key or value is missing or unreadable.
bool ReadGlobalsFlag(const std::wstring& Key, const std::wstring& Name, bool Default);
