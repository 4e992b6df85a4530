// The run-time library's SameText rule for UnicodeStrings: equal when of one length and equal after
// folding the ASCII letters a..z to upper case (other characters compare as they are). Shared by
// the plug-in and the stand-in so both decide alike.
#pragma once

#include <string_view>

inline bool HostSameText(std::wstring_view A, std::wstring_view B)
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        wchar_t X = A[i], Y = B[i];
        if (X >= L'a' && X <= L'z') X = wchar_t(X - 32);
        if (Y >= L'a' && Y <= L'z') Y = wchar_t(Y - 32);
        if (X != Y) return false;
    }
    return true;
}
