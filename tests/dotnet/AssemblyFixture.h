// The managed assembly stand-in for the patcher tests: its methods run through the stand-in's IL
// interpreter, snapshots of its method image, and the debugger output the patcher writes.
#pragma once

#include "tests/support/PatchFixture.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace asmfix {

constexpr const wchar_t* kAssembly = L"Borland.Studio.Delphi.dll";

// Method indexes of the stand-in (standin/Borland.Studio.Delphi/Methods.h).
enum { kResolve, kLookupInScope, kClamp, kTwoTries, kFatSection, kLong, kDecoyInside, kDecoySize, kMethodCount };

HMODULE Assembly();

struct TRun {
    int Status; // 0 ran to ret; else the interpreter's refusal
    int Result;
    bool operator==(const TRun&) const = default;
};
// A first run of the method on the image as it is now (what a run after a fresh start would do).
TRun RunMethod(int Method, int A = 0, int B = 0);
int Verify(int Method);

// The method's first code byte and code size.
const uint8_t* Code(int Method, uint32_t* Size = nullptr);

// The first byte of the method image (the first method's header).
const uint8_t* ImageStart();

// The whole method image, copied; Restore writes a copy back.
std::vector<uint8_t> Snapshot();
void Restore(const std::vector<uint8_t>& Image);

// Debugger output lines written while a TDebugCapture lives.
class TDebugCapture {
public:
    TDebugCapture();
    ~TDebugCapture();
    std::vector<std::wstring> Lines() const;

private:
    void* Handler_;
};

} // namespace asmfix
