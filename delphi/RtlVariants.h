// rtl140's Variants unit as the plug-in and the stand-in both see it: the variant record, its type
// codes and the conversion routines' names. Fixed here where the host leaves it open:
//   the string conversions take (EAX @Dest, EDX @V), the string-to-variant ones (EAX @V, EDX the
//     value); WideString is a system BSTR; AnsiString results are in the system code page;
//   VarToUStrAny / VarToBoolAny are the general conversions for interfaces, the "any" type and
//     custom types (the stand-in has no custom types: they raise the cast error);
//   VarCastError(Source, Dest) raises EVariantTypeCastError; VarResultCheck(HResult, Type) raises
//     EVariantError for a failed status (nothing for success);
//   TryStrToBool(S, out Value): "True"/"False" without regard to case, or a number (not zero: true);
//   BooleanToStringRule: 0 as is, 1 small letters, 2 capitals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtlvariants {

constexpr const wchar_t* kRtl = L"rtl140.bpl";
constexpr const char* kVarToBool = "@Variants@VarToBool$qqrrx14System@Variant";
constexpr const char* kVarToLStr = "@Variants@@VarToLStr$qqrr27System@%AnsiStringT$us$i0$%rx14System@TVarData";
constexpr const char* kVarToWStr = "@Variants@@VarToWStr$qqrr17System@WideStringrx14System@TVarData";
constexpr const char* kVarToUStr = "@Variants@@VarToUStr$qqrr20System@UnicodeStringrx14System@TVarData";
constexpr const char* kVarFromWStr = "@Variants@@VarFromWStr$qqrr14System@TVarDatax17System@WideString";
constexpr const char* kOleVarFromLStr = "@Variants@@OleVarFromLStr$qqrr14System@TVarDatax27System@%AnsiStringT$us$i0$%";
constexpr const char* kOleVarFromUStr = "@Variants@@OleVarFromUStr$qqrr14System@TVarDatax20System@UnicodeString";
constexpr const char* kVarToStr = "@Variants@VarToStr$qqrrx14System@Variant";
constexpr const char* kVarClear = "@Variants@VarClear$qqrr14System@Variant";
constexpr const char* kVarToUStrAny = "@Variants@@VarToUStrAny$qqrr20System@UnicodeStringrx14System@TVarData";
constexpr const char* kVarToBoolAny = "@Variants@@VarToBoolAny$qqrrx14System@TVarData";
constexpr const char* kVarCastError = "@Variants@VarCastError$qqrxusxus";
constexpr const char* kVarResultCheck = "@Variants@VarResultCheck$qqrlxus";
constexpr const char* kTryStrToBool = "@Sysutils@TryStrToBool$qqrx20System@UnicodeStringro";
constexpr const char* kNullStrictConvert = "@Variants@NullStrictConvert";     // data: Boolean
constexpr const char* kNullAsStringValue = "@Variants@NullAsStringValue";     // data: UnicodeString
constexpr const char* kBooleanToStringRule = "@Variants@BooleanToStringRule"; // data: byte

// Type codes (the low 12 bits of VType; 0x4000 marks a reference to the value).
enum : uint16_t {
    varEmpty = 0, varNull = 1, varSmallint = 2, varInteger = 3, varSingle = 4, varDouble = 5, varCurrency = 6,
    varDate = 7, varOleStr = 8, varDispatch = 9, varError = 10, varBoolean = 11, varVariant = 12, varUnknown = 13,
    varShortInt = 16, varByte = 17, varWord = 18, varLongWord = 19, varInt64 = 20, varUInt64 = 21,
    varString = 0x100, varAny = 0x101, varUString = 0x102,
    varTypeMask = 0x0FFF, varArray = 0x2000, varByRef = 0x4000,
    // a type with any of these bits holds something that clearing releases
    varNeedsClear = 0xBFE8,
};

struct TVarData {
    uint16_t VType;
    uint16_t Reserved1, Reserved2, Reserved3;
    union {
        int16_t VSmallInt;
        int32_t VInteger;
        float VSingle;
        double VDouble;
        int64_t VCurrency; // scaled by 10000
        double VDate;
        wchar_t* VOleStr; // BSTR
        void* VDispatch;
        uint16_t VBoolean;
        void* VUnknown;
        int8_t VShortInt;
        uint8_t VByte;
        uint16_t VWord;
        uint32_t VLongWord;
        int64_t VInt64;
        uint64_t VUInt64;
        char* VString;     // AnsiString
        wchar_t* VUString; // UnicodeString
        void* VPointer;    // by reference: the value's address
        void* VAny;
    }; // 16 bytes in all: the COM variant's size and layout
};
static_assert(sizeof(TVarData) == 16 && offsetof(TVarData, VInteger) == 8);

} // namespace rtlvariants
