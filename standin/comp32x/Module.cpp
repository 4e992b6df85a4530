// Stand-in for comp32x.dll: the C++ compiler, loaded on demand by the modules that use it. Its
// debug-symbol reader (SymbolReader.S) looks symbols up by a linear scan over the current
// context's table; what the routines call is here.
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>

STANDIN_COUNTER(ProcessAttached)
STANDIN_COUNTER(SymbolScans)
STANDIN_COUNTER(SymbolDataFreed)

extern "C" {

struct TReaderSymbol {
    const char* Name;
    int32_t Kind;
    int32_t Value;
};

// The reader's current context (a module object: +0xB8 symbol data, +0xC0 symbols, +0x12C count).
__declspec(dllexport) void* volatile StandInCurrentContext = nullptr;
volatile int32_t ReaderTraceLevel = 0;
static uint8_t ReaderStatsBlock[0x104];
void* ReaderStats = ReaderStatsBlock;

int __cdecl ReaderNameLength(const char* Name) { return Name ? static_cast<int>(std::strlen(Name)) : 0; }
void __cdecl ReaderFree(void* Data)
{
    HeapFree(GetProcessHeap(), 0, Data);
    StandInCount(SymbolDataFreed);
}

int __cdecl DbkScanSymbols(uint8_t* Context, const char* Name, int Len, int Kind)
{
    StandInCount(SymbolScans);
    auto* Symbols = *reinterpret_cast<TReaderSymbol**>(Context + 0xC0);
    const int32_t Count = *reinterpret_cast<int32_t*>(Context + 0x12C);
    for (int32_t I = 0; I < Count; ++I)
        if (Symbols[I].Kind == (Kind & 0xFF) && std::strlen(Symbols[I].Name) == static_cast<size_t>(Len) &&
            std::memcmp(Symbols[I].Name, Name, Len) == 0)
            return Symbols[I].Value;
    return 0;
}

// Loads a table into a context (the table stays the caller's; the symbol data is a block B frees).
__declspec(dllexport) void StandInLoadSymbols(uint8_t* Context, TReaderSymbol* Symbols, int32_t Count)
{
    *reinterpret_cast<void**>(Context + 0xB8) = HeapAlloc(GetProcessHeap(), 0, 64);
    *reinterpret_cast<TReaderSymbol**>(Context + 0xC0) = Symbols;
    *reinterpret_cast<int32_t*>(Context + 0x12C) = Count;
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) StandInCount(ProcessAttached);
    return TRUE;
}
