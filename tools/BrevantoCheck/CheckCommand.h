// What every BrevantoCheck command is: a handler that gets the arguments after its name, prints
// its result on stdout (problems on stderr) and returns the process exit code.
#pragma once

#include <string>
#include <vector>

using TCheckArgs = std::vector<std::wstring>;

// Exit codes shared by the commands.
constexpr int CheckOk = 0;
constexpr int CheckRefused = 1; // the check ran and said no (a refusal, "not found")
constexpr int CheckBadInput = 2; // the arguments could not be used

// Hex bytes from the arguments: tokens separated by blanks, each an even number of hex digits
// ("55 8B EC" or "558BEC"). False, with a message on stderr, when a token is not hex.
bool ParseHexBytes(const TCheckArgs& Args, std::vector<unsigned char>& Bytes);
