// find <module file> <pattern>: where the engine's signature search finds a pattern in a module,
// as an RVA. The module is mapped as an image without running any of its code.
#include "CheckCommand.h"

#include "engine/Signatures.h"

#include <windows.h>

#include <cstdio>
#include <string>

int RunFindCommand(const TCheckArgs& Args)
{
    if (Args.size() < 2) {
        std::fprintf(stderr, "find: give a module file and a pattern, e.g. find dcc140.dll 55 8B EC ?? 53\n");
        return CheckBadInput;
    }
    std::string Text;
    for (size_t I = 1; I < Args.size(); ++I) {
        for (wchar_t C : Args[I]) Text += C < 128 ? static_cast<char>(C) : '\x7F';
        Text += ' ';
    }
    std::vector<int16_t> Pattern;
    if (!ParseSignature(Text, Pattern)) {
        std::fprintf(stderr, "find: the pattern must be hex bytes and ?? separated by blanks\n");
        return CheckBadInput;
    }
    size_t Fixed = 0;
    for (int16_t E : Pattern) Fixed += E != SigAny;
    if (Pattern.size() < 4 || Fixed == 0) {
        std::fprintf(stderr, "find: a pattern needs at least 4 elements, not all of them ??\n");
        return CheckBadInput;
    }

    // Mapped with its sections' protections, but neither its imports resolved nor its entry run.
    HMODULE Module = LoadLibraryExW(Args[0].c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (Module == nullptr) {
        std::fwprintf(stderr, L"find: cannot map \"%ls\" (error %lu)\n", Args[0].c_str(), GetLastError());
        return CheckBadInput;
    }
    void* Found = FindMethodPtr(Module, Pattern.data(), Pattern.size(), 0x10000);
    if (Found == nullptr) {
        std::printf("not found\n");
        FreeLibrary(Module);
        return CheckRefused;
    }
    std::printf("0x%X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(Found) - reinterpret_cast<uintptr_t>(Module)));
    FreeLibrary(Module);
    return CheckOk;
}
