// SysUtils conversions of the stand-in run-time library: the process-wide DecimalSeparator,
// StrToInt64, StrToFloat (the global separator, or that of a TFormatSettings), and the resource
// strings the form converters fail with (records exported as data, loaded with LoadResString).
#include "Rtl.h"

#include "delphi/HostText.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

using namespace rtl;

// SysUtils.DecimalSeparator: a Char, process-wide.
extern "C" {
__declspec(dllexport) wchar_t RtlDecimalSeparator = L'.';
}

namespace {

int Digit(wchar_t C, int Base)
{
    int V = -1;
    if (C >= L'0' && C <= L'9') V = C - L'0';
    else if (C >= L'A' && C <= L'F') V = C - L'A' + 10;
    else if (C >= L'a' && C <= L'f') V = C - L'a' + 10;
    return V < Base ? V : -1;
}

} // namespace

// Val's rules: blanks before, a sign, "$" or "0x" for hexadecimal (up to 64 bits, wrapping), else
// decimal within the Int64 range; nothing after.
bool rtl::ParseInt64(const wchar_t* S, int Len, int64_t& Out)
{
    int I = 0;
    while (I < Len && S[I] == L' ') ++I;
    bool Neg = false;
    if (I < Len && (S[I] == L'-' || S[I] == L'+')) Neg = S[I++] == L'-';
    int Base = 10;
    if (I < Len && S[I] == L'$') {
        Base = 16;
        ++I;
    } else if (I + 1 < Len && S[I] == L'0' && (S[I + 1] == L'x' || S[I + 1] == L'X')) {
        Base = 16;
        I += 2;
    }
    if (I >= Len) return false;
    uint64_t V = 0;
    for (; I < Len; ++I) {
        const int D = Digit(S[I], Base);
        if (D < 0) return false;
        if (Base == 16) {
            if (V >> 60) return false;
            V = V * 16 + uint64_t(D);
        } else {
            if (V > (uint64_t(INT64_MAX) + 1 - uint64_t(D)) / 10) return false;
            V = V * 10 + uint64_t(D);
        }
    }
    if (Base == 10 && !Neg && V > uint64_t(INT64_MAX)) return false;
    Out = Neg ? int64_t(0 - V) : int64_t(V);
    return true;
}

// TextToFloat's rules: blanks around, a sign, digits with one separator, an exponent "E" with sign
// and digits; at least one digit before the exponent.
bool rtl::ParseFloat(const wchar_t* S, int Len, wchar_t Separator, long double& Out)
{
    char Buf[128];
    int N = 0, I = 0;
    while (I < Len && S[I] == L' ') ++I;
    while (Len > I && S[Len - 1] == L' ') --Len;
    if (Len - I >= int(sizeof Buf) - 1) return false;
    if (I < Len && (S[I] == L'-' || S[I] == L'+')) Buf[N++] = char(S[I++]);
    int Digits = 0;
    while (I < Len && S[I] >= L'0' && S[I] <= L'9') Buf[N++] = char(S[I++]), ++Digits;
    if (I < Len && S[I] == Separator) {
        Buf[N++] = '.';
        ++I;
        while (I < Len && S[I] >= L'0' && S[I] <= L'9') Buf[N++] = char(S[I++]), ++Digits;
    }
    if (Digits == 0) return false;
    if (I < Len && (S[I] == L'E' || S[I] == L'e')) {
        Buf[N++] = 'e';
        ++I;
        if (I < Len && (S[I] == L'-' || S[I] == L'+')) Buf[N++] = char(S[I++]);
        int E = 0;
        while (I < Len && S[I] >= L'0' && S[I] <= L'9') Buf[N++] = char(S[I++]), ++E;
        if (E == 0) return false;
    }
    if (I != Len) return false;
    Buf[N] = 0;
    Out = __mingw_strtold(Buf, nullptr);
    return true;
}

namespace {

[[noreturn]] void ConvertError(const wchar_t* Format, const wchar_t* S)
{
    RaiseFmtStr(EConvertErrorClass(), Format, S ? S : L"");
}

} // namespace

// StrToInt64(const S: string): Int64 (EDX:EAX).
extern "C" HOST_REGISTER int64_t SysStrToInt64(const wchar_t* S)
{
    int64_t V;
    if (!ParseInt64(S, UStrLen(S), V)) ConvertError(L"'%s' is not a valid integer value", S);
    return V;
}

// StrToFloat(const S: string): Extended under the process-wide separator; the overload with
// TFormatSettings (by reference) under its own.
extern "C" HOST_REGISTER long double SysStrToFloat(const wchar_t* S)
{
    long double V;
    if (!ParseFloat(S, UStrLen(S), RtlDecimalSeparator, V)) ConvertError(L"'%s' is not a valid floating point value", S);
    return V;
}
extern "C" HOST_REGISTER long double SysStrToFloatFmt(const wchar_t* S, const TFormatSettingsHead* Settings)
{
    long double V;
    if (!ParseFloat(S, UStrLen(S), Settings->DecimalSeparator, V))
        ConvertError(L"'%s' is not a valid floating point value", S);
    return V;
}

// FloatToStr(Value: Extended): string under the process-wide separator (Extended on the stack,
// the result through the hidden var parameter).
extern "C" void __attribute__((regparm(3), stdcall))
SysFloatToStr(wchar_t** Result, uint32_t, uint32_t, long double Value) asm("_SysFloatToStr");
extern "C" void __attribute__((regparm(3), stdcall))
SysFloatToStr(wchar_t** Result, uint32_t, uint32_t, long double Value)
{
    char Buf[64];
    __mingw_snprintf(Buf, sizeof Buf, "%.15Lg", Value);
    wchar_t W[64];
    int N = 0;
    for (; Buf[N]; ++N) W[N] = Buf[N] == '.' ? RtlDecimalSeparator : wchar_t(Buf[N]);
    UStrFromChars(Result, W, N);
}

// ---- Resource strings --------------------------------------------------------------------------

// The texts are the module's string table (ResStrings.rc); the records point at its handle.
namespace {
void* g_Module;
} // namespace

#define RTL_RESSTRING(Name) extern "C" __declspec(dllexport) const TResStringRec RtlRes_##Name = {&g_Module, rtlres::Name};
RTL_RESSTRING(SParseError)
RTL_RESSTRING(SLineTooLong)
RTL_RESSTRING(SAnsiUTF8Expected)
RTL_RESSTRING(SInvalidString)
RTL_RESSTRING(SIdentifierExpected)
RTL_RESSTRING(SStringExpected)
RTL_RESSTRING(SNumberExpected)
RTL_RESSTRING(SCharExpected)
RTL_RESSTRING(SSymbolExpected)
RTL_RESSTRING(SInvalidBinary)
RTL_RESSTRING(SInvalidProperty)
RTL_RESSTRING(SListIndexError)

void rtl::InitResourceStrings(void* Module) { g_Module = Module; }

std::wstring rtl::ResText(int Id)
{
    wchar_t Buffer[4096];
    const int N = LoadStringW(static_cast<HINSTANCE>(g_Module), UINT(Id), Buffer, 4096);
    return std::wstring(Buffer, N > 0 ? size_t(N) : 0);
}
