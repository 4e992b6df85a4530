#include "standin/kit/ProjectNames.h"

#include <cstdint>
#include <set>

namespace workbench {

namespace {

const wchar_t* const kWords[] = {
    L"Custom", L"String", L"Hash", L"Table", L"Form", L"Button", L"Click", L"Item", L"Items", L"Count",
    L"Index", L"List", L"Tree", L"Node", L"View", L"Edit", L"Text", L"Caption", L"Name", L"Value",
    L"Data", L"Source", L"Field", L"Grid", L"Column", L"Row", L"Cell", L"Menu", L"Action", L"Image",
    L"Panel", L"Label", L"Check", L"Box", L"Combo", L"Memo", L"Color", L"Font", L"Brush", L"Pen",
    L"Canvas", L"Draw", L"Paint", L"Key", L"Down", L"Up", L"Press", L"Mouse", L"Move", L"Enter",
    L"Exit", L"Change", L"Create", L"Destroy", L"Show", L"Hide", L"Close", L"Open", L"Save", L"Load",
    L"File", L"Stream", L"Reader", L"Writer", L"Buffer", L"Size", L"Width", L"Height", L"Left", L"Top",
    L"Align", L"Anchor", L"Parent", L"Owner", L"Component", L"Control", L"Window", L"Handle", L"Message",
    L"Notify", L"Event", L"Handler", L"Style", L"Options", L"State", L"Visible", L"Enabled", L"Focus",
    L"Scroll", L"Bar", L"Page", L"Tab", L"Sheet", L"Dialog", L"Project", L"Unit", L"Module", L"Package",
    L"Library", L"Symbol", L"Scope", L"Type", L"Class", L"Method", L"Property", L"Param", L"Result",
    L"Error", L"Exception"};
const wchar_t* const kPrefixes[] = {L"T", L"F", L"Get", L"Set", L"Do", L"On", L"I", L"Is", L"Has", L""};
const wchar_t* const kComponents[] = {L"Button", L"Label", L"Edit", L"Panel", L"Memo", L"Image",
                                      L"Action", L"CheckBox", L"ComboBox", L"ListView", L"Timer", L"Splitter"};
const wchar_t* const kEvents[] = {L"Click", L"Change", L"Exit", L"KeyDown"};

struct TGenerator {
    uint32_t S = 0x2545F491u;
    uint32_t Next(uint32_t n)
    {
        S = S * 1664525u + 1013904223u;
        return static_cast<uint32_t>((uint64_t(S) * n) >> 32);
    }
};

template <typename T, size_t N>
constexpr uint32_t Size(T (&)[N])
{
    return N;
}

std::wstring Folded(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    return s;
}

}  // namespace

std::vector<std::wstring> ProjectNames(int count)
{
    std::vector<std::wstring> names;
    std::set<std::wstring> seen;
    auto add = [&](std::wstring name) {
        if (static_cast<int>(names.size()) < count && seen.insert(Folded(name)).second) names.push_back(std::move(name));
    };
    // About one name in ten is a numbered component or its handler, as on a form designer's forms.
    for (const wchar_t* c : kComponents)
        for (int i = 1; i <= 24 && static_cast<int>(names.size()) * 10 < count; ++i) {
            add(c + std::to_wstring(i));
            if (i % 3 == 1) add(c + std::to_wstring(i) + kEvents[i % Size(kEvents)]);
        }
    TGenerator g;
    const uint32_t wordCounts[] = {1, 2, 2, 3, 3, 4};
    while (static_cast<int>(names.size()) < count) {
        std::wstring name = kPrefixes[g.Next(Size(kPrefixes))];
        for (uint32_t w = wordCounts[g.Next(Size(wordCounts))]; w; --w) name += kWords[g.Next(Size(kWords))];
        add(std::move(name));
    }
    for (size_t i = names.size(); i > 1; --i) std::swap(names[i - 1], names[g.Next(static_cast<uint32_t>(i))]);
    return names;
}

}  // namespace workbench
