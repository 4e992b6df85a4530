// Helpers for tests on loaded host code: find a site, break one byte of it before a patch
// installs (to prove the patch writes nothing without its anchor), see what was written, and
// check a routine's bytes against a pattern written as the host's bytes are ("55 8B EC ?? E8").
#pragma once
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// An export of a module already loaded in the process, or nullptr.
void* ModuleExport(const wchar_t* module, const char* name);

// Changes one byte of code in place (any protection; restored afterwards, cache flushed) and
// puts it back on Restore() or destruction. The default new value is the original with every
// bit flipped, which no signature byte survives.
class TBrokenByte {
public:
    explicit TBrokenByte(void* address);
    TBrokenByte(void* address, uint8_t value);
    ~TBrokenByte();
    TBrokenByte(const TBrokenByte&) = delete;
    TBrokenByte& operator=(const TBrokenByte&) = delete;

    void Restore();
    uint8_t Original() const { return original_; }

private:
    uint8_t* address_;
    uint8_t original_;
    bool broken_;
};

// The bytes of a stretch of memory at construction, to compare with later.
class TCodeSnapshot {
public:
    TCodeSnapshot(const void* address, size_t size);
    // Offsets (from address) whose byte differs now.
    std::vector<size_t> ChangedOffsets() const;
    bool Unchanged() const { return ChangedOffsets().empty(); }

private:
    const uint8_t* address_;
    std::vector<uint8_t> bytes_;
};

// A snapshot of every executable section of a loaded module (from the first to the end of the last).
TCodeSnapshot ModuleCode(HMODULE module);

// Writes bytes into code of any protection, as a test fixture does (never for the patch under
// test: patches write through the engine).
using workbench::WriteCode;  // standin/kit/Workbench.h

// The target of the E8/E9 rel32 instruction at Op.
const uint8_t* RelTarget(const void* Op);

// Whether Address lies in the image of Module (nullptr: the program's own executable).
bool InImage(const void* Address, HMODULE Module = nullptr);

// A pattern: hexadecimal bytes and "??" for any byte, separated by blanks. Elements are 0..255
// or -1. Throws std::invalid_argument for anything else.
std::vector<int> ParsePattern(std::string_view pattern);

// -1 when the bytes at code match the pattern, else the offset of the first byte that does not.
int PatternMismatch(const void* code, std::string_view pattern);

}  // namespace testsupport
