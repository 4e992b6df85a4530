/*
 * Inspects machine code in the running process and alters single bytes of it for a while. Changes
 * go through WriteCode and are undone by TBrokenByte, while TCodeSnapshot compares live memory
 * with an earlier copy.
 */
#include "tests/support/CodeSites.h"

#include <algorithm>
#include <cstdint>

#include <cstring>
#include <stdexcept>

namespace testsupport {

// Finds only modules already loaded; a missing module and a missing export both give null.
void* ModuleExport(const wchar_t* module, const char* name)
{
    HMODULE h = GetModuleHandleW(module);
    return h ? reinterpret_cast<void*>(GetProcAddress(h, name)) : nullptr;
}

// The complement always differs from the current byte, 0x74 becoming 0x8B, so the check below
// cannot fail.
TBrokenByte::TBrokenByte(void* address)
    : TBrokenByte(address, static_cast<uint8_t>(~*static_cast<const uint8_t*>(address)))
{
}

TBrokenByte::TBrokenByte(void* address, uint8_t value)
    : address_(static_cast<uint8_t*>(address)), original_(*address_), broken_(false)
{
    if (value == original_) throw std::invalid_argument("breaking a byte needs a different value");
    WriteCode(address_, &value, 1);
    broken_ = true;
}

// An exception leaving a destructor would end the program; call Restore directly to see a failure.
TBrokenByte::~TBrokenByte()
{
    try {
        Restore();
    } catch (...) {
    }
}

// A second call writes nothing. The flag is cleared after the write, so a failed one can be tried
// again.
void TBrokenByte::Restore()
{
    if (!broken_) return;
    WriteCode(address_, &original_, 1);
    broken_ = false;
}

// The address is kept too, so the memory must stay readable until the comparison.
TCodeSnapshot::TCodeSnapshot(const void* address, size_t size)
    : address_(static_cast<const uint8_t*>(address)), bytes_(address_, address_ + size)
{
}

std::vector<size_t> TCodeSnapshot::ChangedOffsets() const
{
    std::vector<size_t> out;
    for (size_t i = 0; i < bytes_.size(); ++i)
        if (address_[i] != bytes_[i]) out.push_back(i);
    return out;
}

std::vector<int> ParsePattern(std::string_view pattern)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<int> out;
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == ' ' || pattern[i] == '\t' || pattern[i] == '\n') {
            ++i;
            continue;
        }
        // Rejects a lone character and elements run together, such as "EBF0".
        if (i + 1 >= pattern.size() ||
            (i + 2 < pattern.size() && pattern[i + 2] != ' ' && pattern[i + 2] != '\t' &&
             pattern[i + 2] != '\n'))
            throw std::invalid_argument("pattern elements are two characters: " +
                                        std::string(pattern.substr(i, 3)));
        if (pattern[i] == '?' && pattern[i + 1] == '?') {
            out.push_back(-1);
        } else {
            int hi = hex(pattern[i]), lo = hex(pattern[i + 1]);
            if (hi < 0 || lo < 0)
                throw std::invalid_argument("not a pattern byte: " + std::string(pattern.substr(i, 2)));
            out.push_back(hi * 16 + lo);
        }
        i += 2;
    }
    return out;
}

// Returns the offset of the first differing byte, or -1 for a match.
int PatternMismatch(const void* code, std::string_view pattern)
{
    std::vector<int> p = ParsePattern(pattern);
    const uint8_t* bytes = static_cast<const uint8_t*>(code);
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] >= 0 && bytes[i] != p[i]) return static_cast<int>(i);
    return -1;
}

TCodeSnapshot ModuleCode(HMODULE module)
{
    auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    // Spans the lowest to the highest executable section, including whatever lies between them.
    size_t first = SIZE_MAX, end = 0;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (!(section->Characteristics & IMAGE_SCN_MEM_EXECUTE)) continue;
        first = std::min<size_t>(first, section->VirtualAddress);
        end = std::max<size_t>(end, section->VirtualAddress + section->Misc.VirtualSize);
    }
    if (first == SIZE_MAX) return TCodeSnapshot(base, 0);
    return TCodeSnapshot(base + first, end - first);
}

// The displacement counts from the end of the five-byte instruction: at 0x1000, a displacement of
// 0x10 leads to 0x1015.
const uint8_t* RelTarget(const void* Op)
{
    const auto* p = static_cast<const uint8_t*>(Op);
    int32_t d;
    std::memcpy(&d, p + 1, 4);
    return p + 5 + d;
}

// An image's allocation base is its module handle. A null Module means the program itself.
bool InImage(const void* Address, HMODULE Module)
{
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(Address, &mbi, sizeof mbi);
    return mbi.AllocationBase == (Module ? Module : GetModuleHandleW(nullptr));
}

}  // namespace testsupport
