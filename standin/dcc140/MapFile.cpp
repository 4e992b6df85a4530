// The linker's formatter behind LinkerPrint (MapFile.S), writing into a map text per file, and its
// map formats. The line format prints the symbol's number, segment and offset; its defect: the
// segment is padded with blanks, not zeros ("   1:00401000").
#include "standin/kit/StandIn.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {

struct TMapFile {
    std::string* Text;
};

uint32_t LinkerPrintState = 0;  // formatter calls
volatile uint8_t MapOptions = 0;  // bits 3: no header
extern const char MapHeaderFormat[] = "\n  Number Address";
extern const char MapLineFormat[] = "\n %5ld %4X:%08lX";

int __cdecl LinkerFormat(uint32_t* State, TMapFile* File, const char* Format, int, int, va_list Args)
{
    ++*State;
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, Format, Args);
    if (n > 0) File->Text->append(buf, static_cast<size_t>(n < int(sizeof buf) ? n : int(sizeof buf) - 1));
    return n;
}

void __attribute__((regparm(3))) StandInWriteMapSymbols(TMapFile* File, const void* Symbols, int32_t Count);

// The map text of Count symbols (number, segment, offset triples), with or without the header.
__declspec(dllexport) const char* StandInWriteMap(const uint32_t* Triples, int32_t Count, int Header)
{
    static std::string text;
    text.clear();
    struct TSym {
        int32_t Number;
        uint16_t Segment, Pad;
        uint32_t Offset;
    };
    static TSym syms[1024];
    if (Count > 1024) Count = 1024;
    for (int32_t I = 0; I < Count; ++I)
        syms[I] = {static_cast<int32_t>(Triples[3 * I]), static_cast<uint16_t>(Triples[3 * I + 1]), 0, Triples[3 * I + 2]};
    MapOptions = Header ? 0 : 3;
    TMapFile file{&text};
    StandInWriteMapSymbols(&file, syms, Count);
    MapOptions = 0;
    return text.c_str();
}

}  // extern "C"
