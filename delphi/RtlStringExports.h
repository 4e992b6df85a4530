// The host's string, file-name and mask routines that the run-time library patches replace: their
// mangled export names (rtl140.bpl unless noted) and the layouts they read. The stand-in
// run-time library exports the same names (standin/rtl140/rtl140.def).
//
// Calling forms (register convention): strings are UnicodeString payload pointers; a string
// result is the trailing hidden parameter. ExtractStrings takes its two 32-byte sets by address
// (EAX, EDX; the callee copies them before adding characters), Content (PChar) in ECX and the
// list on the stack. The compiler's file-name callback of coreide140 has no export: it is found
// by its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtlname {
constexpr wchar_t kRtl[] = L"rtl140.bpl";
constexpr wchar_t kCoreIde[] = L"coreide140.bpl";

// function Pos(const SubStr, Str: UnicodeString): Integer
constexpr char Pos[] = "@System@Pos$qqrx20System@UnicodeStringx20System@UnicodeString";
// function ExtractStrings(Separators, WhiteSpace: TSysCharSet; Content: PChar; Strings: TStrings): Integer
constexpr char ExtractStrings[] =
    "@Classes@ExtractStrings$qqr41System@%Set$t17System@AnsiChar$iuc$0$iuc$-1%t1pb16Classes@TStrings";

// The fourteen routines of the string-check patch.
constexpr char StringListCompareStrings[] =
    "@Classes@TStringList@CompareStrings$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char StringsIndexOf[] = "@Classes@TStrings@IndexOf$qqrx20System@UnicodeString";
constexpr char StringsIndexOfName[] = "@Classes@TStrings@IndexOfName$qqrx20System@UnicodeString";
constexpr char AnsiUpperCase[] = "@Sysutils@AnsiUpperCase$qqrx20System@UnicodeString";
constexpr char AnsiLowerCase[] = "@Sysutils@AnsiLowerCase$qqrx20System@UnicodeString";
constexpr char AnsiCompareStr[] = "@Sysutils@AnsiCompareStr$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char AnsiSameStr[] = "@Sysutils@AnsiSameStr$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char AnsiCompareText[] = "@Sysutils@AnsiCompareText$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char AnsiSameText[] = "@Sysutils@AnsiSameText$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char Trim[] = "@Sysutils@Trim$qqrx20System@UnicodeString";
constexpr char TrimLeft[] = "@Sysutils@TrimLeft$qqrx20System@UnicodeString";
constexpr char TrimRight[] = "@Sysutils@TrimRight$qqrx20System@UnicodeString";
constexpr char UpperCase[] = "@Sysutils@UpperCase$qqrx20System@UnicodeString";
constexpr char LowerCase[] = "@Sysutils@LowerCase$qqrx20System@UnicodeString";

// function TStrings.GetNameValueSeparator: Char (the property's reader)
constexpr char StringsGetNameValueSeparator[] = "@Classes@TStrings@GetNameValueSeparator$qqrv";

// File names.
constexpr char AnsiCompareFileName[] =
    "@Sysutils@AnsiCompareFileName$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char SameFileName[] = "@Sysutils@SameFileName$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char ChangeFileExt[] = "@Sysutils@ChangeFileExt$qqrx20System@UnicodeStringx20System@UnicodeString";
constexpr char ExtractFilePath[] = "@Sysutils@ExtractFilePath$qqrx20System@UnicodeString";
constexpr char ExtractFileDir[] = "@Sysutils@ExtractFileDir$qqrx20System@UnicodeString";
constexpr char ExtractFileName[] = "@Sysutils@ExtractFileName$qqrx20System@UnicodeString";
constexpr char ExtractFileExt[] = "@Sysutils@ExtractFileExt$qqrx20System@UnicodeString";
constexpr char ExtractRelativePath[] =
    "@Sysutils@ExtractRelativePath$qqrx20System@UnicodeStringx20System@UnicodeString";
// coreide140: function ExtractModuleName(const FileName: string): string
constexpr char ExtractModuleName[] = "@Codemgr@ExtractModuleName$qqrx20System@UnicodeString";

// Masks.TMask: the class, constructor Create(const MaskValue: string), destructor, Matches.
constexpr char MaskClass[] = "@Masks@TMask@";
constexpr char MaskCreate[] = "@Masks@TMask@$bctr$qqrx20System@UnicodeString";
constexpr char MaskDestroy[] = "@Masks@TMask@$bdtr$qqrv";
constexpr char MaskMatches[] = "@Masks@TMask@Matches$qqrx20System@UnicodeString";
} // namespace rtlname

// TMask: the state array at 4, the state count at 8.
#pragma pack(push, 1)
struct TMaskState {
    uint8_t SkipTo; // 0: a "*" precedes this state
    uint8_t Pad1[3];
    uint8_t Kind;   // 4: TMaskKind
    uint8_t Negate; // 5: sets only
    wchar_t Literal; // 6: literal, or the first character of a pair
    union {
        const uint8_t* CharSet; // 8: 256-bit set (kind Set)
        wchar_t Second;         // 8: second character of a pair
    };
};
#pragma pack(pop)
static_assert(sizeof(TMaskState) == 12);
static_assert(offsetof(TMaskState, Kind) == 4 && offsetof(TMaskState, Literal) == 6);
static_assert(offsetof(TMaskState, CharSet) == 8);

enum TMaskKind : uint8_t { mkLiteral = 0, mkAny = 1, mkSet = 2, mkPair = 3 };

struct TMaskRec {
    const void* ClassRef;
    TMaskState* States; // 4
    int32_t Count;      // 8
};
static_assert(sizeof(TMaskRec) == 12);

// The host's builder allows at most this many skip states ("*"); more raise its invalid-mask error.
constexpr int kMaskMaxCards = 30;
