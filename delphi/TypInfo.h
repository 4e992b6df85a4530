// Published-property type information of a class, as the host's compiler lays it out, and the
// reads our code makes of it.
//
// A class's type info (class table slot vmt::TypeInfo) is a TTypeInfo of kind tkClass (7): the
// kind byte and the type name (ShortString), then the class data: class reference, pointer to a
// cell holding the parent's type info (nil cell or nil value: none), the total property count,
// the unit name (ShortString), and the class's own property table: a 16-bit count followed by
// the property records back to back (each TPropInfoHead plus its name, no padding).
//
// Chosen here for the stand-in and fixed for every reader: the records a class declares itself
// live in its own table only; a class that does not redeclare a property shares the ancestor's
// record (the name is then found in an ancestor's table).
#pragma once

#include "delphi/ClassTable.h"

#include <cstdint>
#include <cstring>

namespace typinfo {

constexpr uint8_t tkClass = 7;
// A default with only the top bit set: the property has none.
constexpr int32_t NoDefault = int32_t(0x80000000u);

#pragma pack(push, 1)
struct TPropInfoHead {
    const void* const* PropType; // PPTypeInfo
    const void* GetProc;
    const void* SetProc;
    const void* StoredProc;
    int32_t Index;
    int32_t Default;
    int16_t NameIndex;
    uint8_t NameLen; // the name's characters follow
};
#pragma pack(pop)
static_assert(sizeof(TPropInfoHead) == 27);
constexpr size_t DefaultOffset = 20;

inline const uint8_t* SkipShort(const uint8_t* P) { return P + 1 + *P; }

// The class data after kind and type name.
struct TClassTypeView {
    const void* ClassType = nullptr;
    const void* ParentInfo = nullptr; // the parent's type info, or nil
    const uint8_t* PropTable = nullptr; // 16-bit count, then the records
};

inline bool ReadClassType(const void* TypeInfo, TClassTypeView& V)
{
    const auto* P = static_cast<const uint8_t*>(TypeInfo);
    if (!P || P[0] != tkClass) return false;
    P = SkipShort(P + 1);
    std::memcpy(&V.ClassType, P, 4);
    const void* const* ParentCell;
    std::memcpy(&ParentCell, P + 4, 4);
    V.ParentInfo = ParentCell ? *ParentCell : nullptr;
    V.PropTable = SkipShort(P + 4 + 4 + 2);
    return true;
}

inline bool SameAsciiName(const uint8_t* Short, const char* Name)
{
    const size_t N = std::strlen(Name);
    if (Short[0] != N) return false;
    for (size_t I = 0; I < N; ++I) {
        uint8_t A = Short[1 + I], B = uint8_t(Name[I]);
        if (A >= 'a' && A <= 'z') A -= 32;
        if (B >= 'a' && B <= 'z') B -= 32;
        if (A != B) return false;
    }
    return true;
}

// The record named Name (letters in any case) in this one type info's own table, or nil.
inline TPropInfoHead* OwnPropInfo(const void* TypeInfo, const char* Name)
{
    TClassTypeView V;
    if (!ReadClassType(TypeInfo, V)) return nullptr;
    uint16_t Count;
    std::memcpy(&Count, V.PropTable, 2);
    const uint8_t* P = V.PropTable + 2;
    for (uint16_t I = 0; I < Count; ++I) {
        const uint8_t* NameAt = P + offsetof(TPropInfoHead, NameLen);
        if (SameAsciiName(NameAt, Name)) return reinterpret_cast<TPropInfoHead*>(const_cast<uint8_t*>(P));
        P = SkipShort(NameAt);
    }
    return nullptr;
}

// GetPropInfo's walk: the type info's own table, then each parent's; nil when no class has it.
inline TPropInfoHead* FindPropInfo(const void* TypeInfo, const char* Name)
{
    for (int Depth = 0; TypeInfo && Depth < 64; ++Depth) {
        if (TPropInfoHead* P = OwnPropInfo(TypeInfo, Name)) return P;
        TClassTypeView V;
        if (!ReadClassType(TypeInfo, V)) return nullptr;
        TypeInfo = V.ParentInfo;
    }
    return nullptr;
}

// A class's type info (nil for a class without published information).
inline const void* ClassTypeInfo(const void* ClassRef)
{
    return ClassRef ? *reinterpret_cast<const void* const*>(static_cast<const uint8_t*>(ClassRef) + vmt::TypeInfo)
                    : nullptr;
}

} // namespace typinfo
