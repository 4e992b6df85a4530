// The stand-in IDE's splash screen: an Application-owned vcl140 form "SplashScreen" (480 x 280,
// background RGB 40 60 80, no border, centred on the screen) shown while the packages load, and
// the captures tests read back (--splash-capture): the window's pixels as splash-<n>.bmp and the
// geometry of a label named "BrevantoLabel" on it, if one is there.
#pragma once
#include <string>

namespace bds {

class TSplash {
public:
    // Made and shown with vcl140 (already loaded); nothing when vcl140 lacks an export it uses.
    // CaptureFolder empty: no captures.
    TSplash(const std::wstring& vclPath, std::wstring captureFolder);
    ~TSplash();
    TSplash(const TSplash&) = delete;
    TSplash& operator=(const TSplash&) = delete;

    bool Exists() const { return form_ != nullptr; }
    // Paints what is pending (no window: nothing).
    void Update();
    // Update, then (when capturing) splash-<n>.bmp of the window DC (when there is a window) and the
    // "splash label:" and "splash caption:" lines.
    void Capture();
    // Keeps the window on screen for ms, serving its messages.
    void Hold(unsigned ms);
    // Frees the form (and what it owns); the window goes.
    void Free();

private:
    void* form_ = nullptr;
    std::wstring captureFolder_;
    int captures_ = 0;
};

}  // namespace bds
