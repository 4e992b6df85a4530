// The IL patch script: ILDasm-style listings of methods of the IDE's managed assembly in which
// lines marked "+" are added and lines marked "-" removed, parsed into one TMethodPatch per entry.
//
// Plain C++ (no <windows.h>, no host RTL), so the parser also builds natively for sanitizers and
// fuzzing. Every format error throws EHookError with a fixed text (General), a malformed hex pair
// the run-time library's conversion error (ConvertError); the host boundary turns either into the
// host's exception class. The resource loader lives in ILScriptResource.h.
#pragma once

#include "engine/HookError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Diff marks of lines and clauses.
enum TDiff : uint8_t {
    DiffUnchanged = 0,
    DiffAdded = 1,   // "+"
    DiffRemoved = 2, // "-"
    DiffTakenOut = 3 // a removed line the patcher has taken out
};

// What a body line is.
enum class TOpKind : uint8_t { Instruction = 0, Label = 1, Try = 2, Finally = 3, Catch = 4, EndTry = 5, EndHandler = 6 };

#pragma pack(push, 1)
// One "// HEX:" line: its diff mark and the fat exception-handling clause it carries.
struct TPatchClause {
    uint8_t Diff;
    uint32_t Flags;
    uint32_t TryOffset;
    uint32_t TryLength;
    uint32_t HandlerOffset;
    uint32_t HandlerLength;
    uint32_t ClassToken; // or filter offset
};
#pragma pack(pop)
static_assert(sizeof(TPatchClause) == 25);

// One body line that matters.
struct TOpCode {
    int32_t Offset = 0;     // IL offset (added lines: 0 until the patcher places them)
    uint8_t OpcodeSize = 0; // 0..2
    uint8_t Opcode[2] = {};
    uint8_t ParamSize = 0;  // 0..4
    uint8_t Params[4] = {}; // operand bytes in stream order (branches: the signed displacement)
    bool HasTarget = false; // the operand is a branch displacement
    std::wstring LabelName; // "Label(name)" jumped to or declared
    TOpKind Kind = TOpKind::Instruction;
    int Clause = -1;        // EndHandler: index into TMethodPatch::Clauses
    uint8_t Diff = DiffUnchanged;

    int Size() const { return OpcodeSize + ParamSize; }
};

// Throws EHookError(Message) when Condition is false.
void PatchCheck(bool Condition, const char* Message);

// One script entry.
class TMethodPatch {
public:
    // Parses the entry starting at Lines[Index]; on return Index is the entry's last line (the one
    // before the next separator, or the last line).
    TMethodPatch(const std::vector<std::string>& Lines, std::size_t& Index);

    std::vector<TOpCode> Lines;
    std::vector<TPatchClause> Clauses;
    std::wstring PatchName;
    std::wstring Version;
    std::wstring MethodName;
    std::wstring AssemblyName;
    bool HasChanges = false;

    // Whether the unpatched method has an exception section: a clause the script keeps or removes.
    bool HasOriginalClauses() const;
};

// The parsed script: the entries that hold changes, in script order.
class TMethodPatches {
public:
    // Parses a script text (UTF-8, byte-order mark optional).
    explicit TMethodPatches(std::string_view Text);

    std::vector<std::unique_ptr<TMethodPatch>> Items;
};

// Splits a text into lines at CR LF, LF or CR, dropping a leading UTF-8 byte-order mark.
std::vector<std::string> SplitScriptLines(std::string_view Text);

// The script resource's text: a 4-byte little-endian length, then a zlib stream of exactly that
// many bytes which ends there. The length is capped at kMaxScriptSize.
constexpr uint32_t kMaxScriptSize = 16u << 20;
std::string InflateScript(const uint8_t* Data, std::size_t Size);
