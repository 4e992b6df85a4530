// TSplashLabel: the splash screen's title-and-progress label, a run-time class derived from
// vcl140's TCustomLabel. vcl140 is reached by export name at first use; without it (or without one
// of the exports used) there is no label and nothing is reported.
#pragma once

#include "registry/SplashProgress.h"

#include <windows.h>

#include <cstdint>

namespace splashlabel {

// What a TSplashLabel instance holds after TCustomLabel's fields.
struct TLabelExtra {
    splash::TSplashProgress Progress; // Percent, Position, Max, Active
    HBITMAP BarBitmap;                // 24-bit DIB section, made on the first active paint
    uint8_t* BarBits;
    int32_t BarWidth, BarHeight;
};

// The application's component "SplashScreen", or nil.
void* FindSplashForm();
// The form's "BrevantoLabel" when it is a TSplashLabel, else a new one (owned by the form, parent
// the form). OnDestroy runs when a TSplashLabel is destroyed. Nil without vcl140's exports, or
// when the form already has a component of that name of another class.
void* FindOrCreateLabel(void* Form, void (*OnDestroy)());
// The label's progress state (Label must be a TSplashLabel).
TLabelExtra& Extra(void* Label);
// Sets the position: text updated and repainted as the progress rules say.
void SetPosition(void* Label, int32_t V);

// The tint of the bar: blue + 255, green − 50, red − 50, clamped (BGR bytes in place).
void TintPixels(uint8_t* Bgr, size_t PixelCount);

} // namespace splashlabel
