// The pieces of the serializer cache that only read text: splitting a command line into its
// arguments, and the cache key of a generated serializer source. Plain C++ (no <windows.h>).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Appends the arguments of CommandLine to List (without the first one when SkipFirst) and returns
// whether List then holds at least two entries. Blanks are characters up to 32; an argument that
// starts with a double quote ends right after its closing quote; any other runs to the next blank,
// double-quoted parts inside it may hold blanks. Arguments keep their quotes (see Unquote).
bool SplitArguments(std::vector<std::wstring>& List, std::wstring_view CommandLine, bool SkipFirst);

// Removes one pair of double quotes that encloses the whole argument.
std::wstring Unquote(std::wstring_view Argument);

// The file-name part of a path (after the last "\" or "/").
std::wstring_view FileNamePart(std::wstring_view Path);

// The cache key of a generated serializer source, from its first bytes (at most 4096 are looked
// at): "7.0." and the name between " void Write" and the next "(" after the generated assembly's
// namespace, trimmed. The name must be 1 to 128 characters of [A-Za-z0-9_] (it becomes part of a
// file name); otherwise, or without those markers, there is no key: "".
std::wstring SerializerKey(std::string_view Head);

constexpr std::size_t kSerializerKeyHead = 4096;
constexpr std::size_t kSerializerKeyMaxName = 128;
