// Runs a form text conversion routine (the stand-in's ObjectTextToBinary or the replacement) on
// memory streams and reports what came out: the bytes, where the input stood, or what was raised.
#pragma once

#include <cstdint>
#include <string>

namespace dfmtest {

struct TConversion {
    bool Ok = false;
    std::string Bytes;     // the output stream's content (also what was flushed before a failure)
    int64_t InputPos = -1; // the input stream's position afterwards
    std::string Class;     // the raised exception's class
    std::string Message;   // and its message (UTF-8)
};

// The stand-in run-time library's stock routine, and the replacement's entry.
const void* HostConverter();
const void* NewConverter();

TConversion Convert(const void* Proc, const std::string& Text);
// The same with the input's memory ending where an inaccessible page begins.
TConversion ConvertAtGuardPage(const void* Proc, const std::string& Text);
// A generated form (StandInGenerateForm) as bytes.
std::string GeneratedForm(int Kilobytes, int Seed, bool Utf8);

// Hexadecimal bytes for failure output.
std::string Hex(const std::string& Bytes);

} // namespace dfmtest
