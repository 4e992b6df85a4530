// What the debugger kernel (bordbk140N.dll) and its integration leave open, fixed once here for the
// plug-in and the stand-in host.
#pragma once

#include <cstddef>

// The buffer the kernel formats a program's command line into ("%c%s%c %s": quote, program, quote,
// blank, arguments) before it starts the program: 32768 bytes, the text and its zero. The
// command-line format patch never writes beyond it.
constexpr std::size_t kDbkCommandLineBufferSize = 32768;
