// A native binding of the form converter's seams, for sanitizer and fuzz builds: input from
// memory, a writer that records every operation as bytes, and host services written plainly
// (numbers by the C library, ANSI as Latin-1, a coarse general category). Errors of the services
// are TServiceError.
#pragma once

#include "patches/rtl/DfmParser.h"

#include <string>

namespace dfmref {

struct TServiceError {
    std::string What;
};

// Converts Text; true when it converted, false for a conversion error or a service error (the
// only outcomes allowed). Output gets what the writer recorded.
bool Convert(const std::string& Text, std::string& Output, std::string& Error);

} // namespace dfmref
