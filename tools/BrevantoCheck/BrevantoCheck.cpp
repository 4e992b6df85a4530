// BrevantoCheck: checks the engine's view of host code from the command line.
#include "CheckCommand.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

// Runs the check command named by the first argument. Commands.inc is expanded twice: here into
// handler declarations, and below into the table that wmain searches and Usage prints, so one
// entry there serves all three. ParseHexBytes turns command arguments into bytes.
#define BREVANTO_CHECK_COMMAND(name, handler, usage) int handler(const TCheckArgs& Args);
#include "Commands.inc"
#undef BREVANTO_CHECK_COMMAND

namespace {

struct TCheckCommand {
    const wchar_t* Name;
    int (*Run)(const TCheckArgs& Args);
    const wchar_t* Usage;
};

// The empty wide literal joined to the stringized name makes the whole name a wide string, as
// wcscmp needs.
const TCheckCommand Commands[] = {
#define BREVANTO_CHECK_COMMAND(name, handler, usage) {L"" #name, handler, usage},
#include "Commands.inc"
#undef BREVANTO_CHECK_COMMAND
};

int Usage()
{
    std::fwprintf(stderr, L"usage: BrevantoCheck <command> <arguments>\n");
    for (const TCheckCommand& command : Commands)
        std::fwprintf(stderr, L"  %ls\n", command.Usage);
    return CheckBadInput;
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

} // namespace

// Appends to Bytes without clearing it, and bytes read before a bad token remain there when it
// returns false.
bool ParseHexBytes(const TCheckArgs& Args, std::vector<unsigned char>& Bytes)
{
    for (const std::wstring& arg : Args) {
        size_t i = 0;
        while (i < arg.size()) {
            if (std::iswspace(arg[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < arg.size() && !std::iswspace(arg[end]))
                ++end;
            const std::wstring token = arg.substr(i, end - i);
            // Digits pair up only within a token: "488B" and "48 8B" both give 0x48, 0x8B, while
            // "4 8" is rejected.
            bool ok = token.size() % 2 == 0;
            for (size_t k = 0; ok && k < token.size(); k += 2) {
                const int hi = HexDigit(token[k]), lo = HexDigit(token[k + 1]);
                ok = hi >= 0 && lo >= 0;
                if (ok)
                    Bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
            }
            if (!ok) {
                std::fwprintf(stderr, L"not a hex byte sequence: \"%ls\"\n", token.c_str());
                return false;
            }
            i = end;
        }
    }
    return true;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    for (const TCheckCommand& command : Commands) {
        // The match is case-sensitive, and the handler receives only what follows the command
        // name, possibly an empty list.
        if (std::wcscmp(argv[1], command.Name) == 0)
            return command.Run(TCheckArgs(argv + 2, argv + argc));
    }
    std::fwprintf(stderr, L"unknown command \"%ls\"\n", argv[1]);
    return Usage();
}
