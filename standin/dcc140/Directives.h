/* The number of long directive names in the stand-in compiler's directive table (Symbols.S), for the
   assembler and for C++. */
#pragma once
#define DIRECTIVE_COUNT 70
