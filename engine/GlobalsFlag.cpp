/*
 * ReadGlobalsFlag fetches a value's type and raw bytes from the registry, and GlobalsFlagFromValue
 * turns them into a Boolean without touching the registry. A missing key, failed query or
 * malformed text yields the caller's Default. Nothing is cached, so each call sees the current
 * value.
 */
#include "engine/GlobalsFlag.h"

#include <vector>

namespace {

// Decimal text as the run-time library reads it: optional blanks and sign, then digits only.
bool ParseInteger(const std::wstring& Text, long long& Out)
{
    size_t i = 0;
    while (i < Text.size() && Text[i] == L' ') ++i;
    bool Negative = false;
    if (i < Text.size() && (Text[i] == L'+' || Text[i] == L'-')) Negative = Text[i++] == L'-';
    if (i >= Text.size()) return false;
    long long Value = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < L'0' || Text[i] > L'9') return false;
        Value = Value * 10 + (Text[i] - L'0');
        // Checked after each digit, so Value cannot overflow: 4294967295 passes, 4294967296 is no
        // number.
        if (Value > 0xFFFFFFFFLL) return false;
    }
    Out = Negative ? -Value : Value;
    return true;
}

} // namespace

bool GlobalsFlagFromValue(DWORD Type, const uint8_t* Data, size_t Size, bool Default)
{
    switch (Type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // Stored terminators count in Size and would fail the digit test, so they are stripped; an
        // odd last byte is dropped.
        std::wstring Text(reinterpret_cast<const wchar_t*>(Data), Size / sizeof(wchar_t));
        while (!Text.empty() && Text.back() == L'\0') Text.pop_back();
        long long Number = 0;
        return ParseInteger(Text, Number) ? Number != 0 : Default;
    }
    case REG_DWORD: {
        DWORD Number = 0;
        // Little-endian; missing high bytes count as zero, so the two bytes 00 01 give 256.
        for (size_t i = 0; i < Size && i < 4; ++i) Number |= DWORD(Data[i]) << (8 * i);
        return Number != 0;
    }
    case REG_BINARY:
        return Size > 0 && Data[0] != 0;
    default:
        return Default;
    }
}

bool ReadGlobalsFlag(const std::wstring& Key, const std::wstring& Name, bool Default)
{
    std::wstring Path = Key + L"\\Globals";
    if (Path[0] == L'\\') Path.erase(0, 1);
    HKEY H = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &H) != ERROR_SUCCESS) return Default;
    DWORD Type = 0, Size = 0;
    bool Result = Default;
    if (RegQueryValueExW(H, Name.c_str(), nullptr, &Type, nullptr, &Size) == ERROR_SUCCESS) {
        // Sized by the first query; a value that grows in between is read again as unreadable.
        std::vector<uint8_t> Data(Size + 2);
        DWORD Got = Size;
        // Got, not Size, bounds the data, since the value may have shrunk.
        if (RegQueryValueExW(H, Name.c_str(), nullptr, &Type, Data.data(), &Got) == ERROR_SUCCESS)
            Result = GlobalsFlagFromValue(Type, Data.data(), Got, Default);
    }
    RegCloseKey(H);
    return Result;
}
