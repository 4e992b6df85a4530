// The splash label's progress: position, percentage and the text shown, kept apart from the
// control so the rules hold for any label.
#pragma once

#include <cstdint>
#include <string>

namespace splash {

constexpr const wchar_t* kTitle = L"Brevanto 2010 5.71";

struct TSplashProgress {
    int32_t Percent = 0;
    int32_t Position = 0;
    int32_t Max = 100;
    bool Active = false; // false until the first position is set

    // Sets the position; true when the text changed and the label must repaint.
    bool SetPosition(int32_t V)
    {
        if (V != Position) {
            Active = true;
            Position = V;
            int32_t P = Max < 1 ? 0 : int32_t(int64_t(V) * 100 / Max);
            if (P == Percent) return false;
            Percent = P;
            return true;
        }
        if (Active) return false;
        Active = true;
        return true;
    }

    // The title and CR LF; once active, the percentage and "%".
    std::wstring Text() const
    {
        std::wstring T = std::wstring(kTitle) + L"\r\n";
        if (Active) T += std::to_wstring(Percent) + L"%";
        return T;
    }

    // Columns of a bar Width wide that show the position: 0 when Max < 1, never beyond Width.
    int32_t BarColumns(int32_t Width) const
    {
        if (Max < 1 || Width <= 0 || Position <= 0) return 0;
        int64_t W = int64_t(Width) * Position / Max;
        return W > Width ? Width : int32_t(W);
    }
};

} // namespace splash
