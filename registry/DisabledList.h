// Parsing of the user's disabled-patch list and the identifier comparison the registry sorts by.
#pragma once

#include <string>
#include <vector>

// Splits a ";"-delimited value in the non-strict mode of a delimited string list: blanks and control
// characters also separate items and are dropped; an item starting with a double quote runs to the
// closing quote (a doubled quote inside stands for one quote; an unclosed quote runs to the end) and
// is taken without its quotes. A ";" right at the end adds one empty item.
std::vector<std::wstring> SplitDisabledList(const std::wstring& value);

// User-locale comparison ignoring letter case: <0, 0, >0.
int CompareIdentifiers(const std::wstring& a, const std::wstring& b);
