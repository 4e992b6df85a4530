// UTF-16 <-> UTF-8, the one conversion every module shares (host symbol names, messages carried in
// C++ exceptions, transcripts). Header-only, so the installer, the stand-ins and tests can use it
// without linking the plug-in. Text that cannot be converted gives an empty result.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

inline std::string Utf8FromWide(std::wstring_view Text)
{
    if (Text.empty()) return {};
    const int N = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (N <= 0) return {};
    std::string Out(static_cast<size_t>(N), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), N, nullptr, nullptr);
    return Out;
}

inline std::wstring WideFromUtf8(std::string_view Text)
{
    if (Text.empty()) return {};
    const int N = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    if (N <= 0) return {};
    std::wstring Out(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Out.data(), N);
    return Out;
}
