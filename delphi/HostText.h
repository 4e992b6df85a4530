// Host text types the form converter and the stand-in run-time library share: the general
// category order, the leading part of TFormatSettings, resource-string records, the Currency
// scaling and the form-stream writer's layout. No <windows.h>: the form tokenizer builds natively.
//
// Chosen here for the stand-in and fixed for every reader:
//   TFormatSettings: the host's field order up to ListSeparator; only DecimalSeparator is read, and
//     the record is passed by reference (const record parameter).
//   TResStringRec: Module points at the module handle, Identifier is the string-table entry;
//     LoadResString loads it.
//   TWriter: TFiler's Stream 4, Buffer 8, BufSize 12, BufPos 16; size 20.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// TUnicodeCategory, in the run-time library's order.
enum TUnicodeCategory : uint8_t {
    ucControl, ucFormat, ucUnassigned, ucPrivateUse, ucSurrogate, ucLowercaseLetter, ucModifierLetter,
    ucOtherLetter, ucTitlecaseLetter, ucUppercaseLetter, ucCombiningMark, ucEnclosingMark, ucNonSpacingMark,
    ucDecimalNumber, ucLetterNumber, ucOtherNumber, ucConnectPunctuation, ucDashPunctuation,
    ucClosePunctuation, ucFinalPunctuation, ucInitialPunctuation, ucOtherPunctuation, ucOpenPunctuation,
    ucCurrencySymbol, ucModifierSymbol, ucMathSymbol, ucOtherSymbol, ucLineSeparator, ucParagraphSeparator,
    ucSpaceSeparator,
};

#pragma pack(push, 4)
struct TFormatSettingsHead {
    uint8_t CurrencyFormat;
    uint8_t NegCurrFormat;
    wchar_t ThousandSeparator;
    wchar_t DecimalSeparator;
    uint8_t CurrencyDecimals;
    wchar_t DateSeparator;
    wchar_t TimeSeparator;
    wchar_t ListSeparator;
};
static_assert(offsetof(TFormatSettingsHead, DecimalSeparator) == 4);

struct TResStringRec {
    void* const* Module;
    int32_t Identifier;
};
static_assert(sizeof(TResStringRec) == 8);

struct TWriterRec {
    const void* ClassRef;
    void* Stream;
    uint8_t* Buffer;
    int32_t BufSize;
    int32_t BufPos;
};
static_assert(sizeof(TWriterRec) == 20);
#pragma pack(pop)

// Currency is a 64-bit integer scaled by 10000: the value of an extended, rounded to the nearest.
inline int64_t CurrencyFromExtended(long double Value) { return int64_t(llroundl(Value * 10000)); }

// Form-stream value codes of the writer's format.
namespace formval {
constexpr uint8_t Null = 0, List = 1, Int8 = 2, Int16 = 3, Int32 = 4, Extended = 5, String = 6, Ident = 7,
                  False = 8, True = 9, Binary = 10, Set = 11, LString = 12, Nil = 13, Collection = 14,
                  Single = 15, Currency = 16, Date = 17, WString = 18, Int64 = 19, Utf8String = 20;
} // namespace formval
