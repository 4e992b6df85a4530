#include "registry/DisabledList.h"

#include <windows.h>

namespace {

bool IsBlank(wchar_t c) { return c != L'\0' && c <= L' '; }

// The item that starts at the opening quote text[p]; p ends past the closing quote.
std::wstring ExtractQuoted(const std::wstring& text, std::size_t& p, wchar_t quote)
{
    std::wstring item;
    ++p;
    while (p < text.size()) {
        if (text[p] == quote) {
            if (p + 1 < text.size() && text[p + 1] == quote) {
                item += quote;
                p += 2;
                continue;
            }
            ++p;
            return item;
        }
        item += text[p++];
    }
    return item;  // no closing quote: the rest of the value
}

}  // namespace

std::vector<std::wstring> SplitDisabledList(const std::wstring& value)
{
    const wchar_t delimiter = L';';
    const wchar_t quote = L'"';
    // An embedded NUL ends the text, as in a zero-terminated string.
    const std::wstring text = value.substr(0, value.find(L'\0'));
    std::vector<std::wstring> items;
    std::size_t p = 0;
    const std::size_t n = text.size();
    while (p < n && IsBlank(text[p])) ++p;
    while (p < n) {
        if (text[p] == quote) {
            items.push_back(ExtractQuoted(text, p, quote));
        } else {
            std::size_t start = p;
            while (p < n && text[p] > L' ' && text[p] != delimiter) ++p;
            items.push_back(text.substr(start, p - start));
        }
        while (p < n && IsBlank(text[p])) ++p;
        if (p < n && text[p] == delimiter) {
            if (p + 1 == n) items.emplace_back();
            do ++p;
            while (p < n && IsBlank(text[p]));
        }
    }
    return items;
}

int CompareIdentifiers(const std::wstring& a, const std::wstring& b)
{
    int r = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                           static_cast<int>(b.size()));
    return r - CSTR_EQUAL;
}
