// Variants of the stand-in run-time library as the host has them: the conversions to text and to
// Boolean by type (a new string for every conversion, the system's variant conversion for
// currency, dates and booleans), the string-to-variant assignments, VarToStr, VarClear, the
// general conversions for interfaces and the "any" type, the variant exceptions; and
// ESafecallException, which a failed safecall raises; ComObj's EOleSysError and CheckAutoResult,
// the status check of automation calls.
#include "Rtl.h"

#include "delphi/RtlVariants.h"

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace rtl;
using namespace rtlvariants;

RTL_CLASS(ESafecallExceptionVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "ESafecallException");
RTL_EXPORT_CLASS(RtlVmt_ESafecallException, ESafecallExceptionVmt);
RTL_CLASS(EVariantErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EVariantError");
RTL_EXPORT_CLASS(RtlVmt_EVariantError, EVariantErrorVmt);
RTL_CELL(EVariantErrorVmt);
RTL_CLASS(EVariantTypeCastErrorVmt, 0, sizeof(TExceptionRec), &EVariantErrorVmtCell, "EVariantTypeCastError");
RTL_EXPORT_CLASS(RtlVmt_EVariantTypeCastError, EVariantTypeCastErrorVmt);
RTL_CLASS(EOleErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EOleError");
RTL_CELL(EOleErrorVmt);
RTL_CLASS(EOleSysErrorVmt, 0, sizeof(TExternalRec), &EOleErrorVmtCell, "EOleSysError");
RTL_EXPORT_CLASS(RtlVmt_EOleSysError, EOleSysErrorVmt);

extern "C" {
bool SysNullStrictConvert = true;
wchar_t* SysNullAsStringValue = nullptr; // '' until set
uint8_t SysBooleanToStringRule = 0;
void __attribute__((regparm(3), stdcall)) SysFloatToStr(wchar_t** Result, uint32_t, uint32_t, long double Value)
    asm("_SysFloatToStr");
HOST_REGISTER char* SysNewAnsiString(int Length, uint16_t CodePage);
HOST_REGISTER void SysLStrClr(char** S);
}

namespace {

std::wstring TypeName(uint16_t T)
{
    wchar_t B[16];
    std::swprintf(B, 16, L"%04X", unsigned(T));
    return B;
}

const TVarData* Deref(const TVarData* V, uint16_t& Type, const void*& Value)
{
    Type = V->VType & ~varByRef;
    Value = V->VType & varByRef ? V->VPointer : &V->VInteger;
    return V;
}

void SetChars(wchar_t** Dest, const std::wstring& S) { UStrFromChars(Dest, S.data(), int(S.size())); }

std::wstring AnsiToWide(const char* S)
{
    if (!S) return {};
    const int Len = reinterpret_cast<const int32_t*>(S)[-1];
    const UINT Cp = reinterpret_cast<const uint16_t*>(S)[-6];
    std::wstring W(size_t(MultiByteToWideChar(Cp, 0, S, Len, nullptr, 0)), L'\0');
    MultiByteToWideChar(Cp, 0, S, Len, W.data(), int(W.size()));
    return W;
}

std::wstring BStr(const wchar_t* B) { return B ? std::wstring(B, SysStringLen(const_cast<BSTR>(B))) : std::wstring(); }

// The system's conversion of the value to text (currency, dates, booleans, interfaces).
bool SystemText(uint16_t Type, const void* Value, std::wstring& Out, HRESULT& Hr)
{
    VARIANT Src, Dst;
    VariantInit(&Src);
    VariantInit(&Dst);
    Src.vt = Type;
    std::memcpy(&Src.llVal, Value, Type == varBoolean ? 2 : 8);
    Hr = VariantChangeTypeEx(&Dst, &Src, LOCALE_USER_DEFAULT, Type == varBoolean ? VARIANT_ALPHABOOL : 0, VT_BSTR);
    if (FAILED(Hr)) return false;
    Out = BStr(Dst.bstrVal);
    VariantClear(&Dst);
    return true;
}

std::wstring BooleanText(bool B)
{
    std::wstring S;
    HRESULT Hr;
    const int16_t Value = B ? VARIANT_TRUE : VARIANT_FALSE;
    SystemText(varBoolean, &Value, S, Hr);
    if (SysBooleanToStringRule == 1) CharLowerBuffW(S.data(), DWORD(S.size()));
    if (SysBooleanToStringRule == 2) CharUpperBuffW(S.data(), DWORD(S.size()));
    return S;
}

} // namespace

extern "C" {

HOST_REGISTER void SysVarCastError(uint16_t Source, uint16_t Dest)
{
    const std::wstring M = L"Could not convert variant of type (" + TypeName(Source) + L") into type (" + TypeName(Dest) + L")";
    Raise(EVariantTypeCastErrorVmt.Ref(), M.c_str());
}

HOST_REGISTER void SysVarResultCheck(HRESULT Hr, uint16_t Type)
{
    if (SUCCEEDED(Hr)) return;
    wchar_t B[80];
    std::swprintf(B, 80, L"Variant error %08X for type (%04X)", unsigned(Hr), unsigned(Type));
    Raise(EVariantErrorVmt.Ref(), B);
}

HOST_REGISTER bool SysTryStrToBool(const wchar_t* S, bool* Value)
{
    const int Len = S ? StrRec(S)->Length : 0;
    if (Len && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, S, Len, L"True", 4) == CSTR_EQUAL) return *Value = true;
    if (Len && CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, S, Len, L"False", 5) == CSTR_EQUAL) {
        *Value = false;
        return true;
    }
    long double F;
    if (!Len || !ParseFloat(S, Len, L'.', F)) return false;
    *Value = F != 0;
    return true;
}

// The general conversion to text: interfaces through the system; "any" and custom types have no
// handler here.
HOST_REGISTER void SysVarToUStrAny(wchar_t** Dest, const TVarData* V)
{
    uint16_t T;
    const void* P;
    Deref(V, T, P);
    std::wstring S;
    HRESULT Hr;
    if ((T == varDispatch || T == varUnknown) && SystemText(T, P, S, Hr)) return SetChars(Dest, S);
    SysVarCastError(V->VType, varOleStr);
}

HOST_REGISTER bool SysVarToBoolAny(const TVarData* V)
{
    uint16_t T;
    const void* P;
    Deref(V, T, P);
    if (T == varDispatch || T == varUnknown) {
        VARIANT Src, Dst;
        VariantInit(&Src);
        VariantInit(&Dst);
        Src.vt = T;
        Src.punkVal = *static_cast<IUnknown* const*>(P);
        if (SUCCEEDED(VariantChangeTypeEx(&Dst, &Src, LOCALE_USER_DEFAULT, 0, VT_BOOL))) return Dst.boolVal != 0;
    }
    SysVarCastError(V->VType, varBoolean);
    return false;
}

// _VarToUStr(var Dest: string; const V: TVarData)
HOST_REGISTER void SysVarToUStr(wchar_t** Dest, const TVarData* V)
{
    uint16_t T;
    const void* P;
    Deref(V, T, P);
    auto Int = [&](long long I) { SetChars(Dest, std::to_wstring(I)); };
    std::wstring S;
    HRESULT Hr = S_OK;
    switch (T) {
    case varEmpty: return SetChars(Dest, L"");
    case varNull:
        if (SysNullStrictConvert) SysVarCastError(varNull, varOleStr);
        return UStrSet(Dest, SysNullAsStringValue);
    case varSmallint: return Int(*static_cast<const int16_t*>(P));
    case varInteger: return Int(*static_cast<const int32_t*>(P));
    case varShortInt: return Int(*static_cast<const int8_t*>(P));
    case varByte: return Int(*static_cast<const uint8_t*>(P));
    case varWord: return Int(*static_cast<const uint16_t*>(P));
    case varLongWord: return Int(*static_cast<const uint32_t*>(P));
    case varInt64: return Int(*static_cast<const int64_t*>(P));
    case varUInt64: return SetChars(Dest, std::to_wstring(*static_cast<const uint64_t*>(P)));
    case varSingle: return SysFloatToStr(Dest, 0, 0, *static_cast<const float*>(P));
    case varDouble: return SysFloatToStr(Dest, 0, 0, *static_cast<const double*>(P));
    case varCurrency:
    case varDate:
        if (!SystemText(T, P, S, Hr)) SysVarResultCheck(Hr, T);
        return SetChars(Dest, S);
    case varBoolean: return SetChars(Dest, BooleanText(*static_cast<const int16_t*>(P) != 0));
    case varOleStr: return SetChars(Dest, BStr(*static_cast<wchar_t* const*>(P)));
    case varString: return SetChars(Dest, AnsiToWide(*static_cast<char* const*>(P)));
    case varUString: return UStrSet(Dest, *static_cast<wchar_t* const*>(P));
    case varVariant:
        if (V->VType & varByRef) return SysVarToUStr(Dest, static_cast<const TVarData*>(P));
        break;
    }
    SysVarToUStrAny(Dest, V);
}

// _VarToLStr(var Dest: AnsiString; const V: TVarData): the text in the system code page.
HOST_REGISTER void SysVarToLStr(char** Dest, const TVarData* V)
{
    wchar_t* U = nullptr;
    SysVarToUStr(&U, V);
    const int Len = U ? StrRec(U)->Length : 0;
    const int N = Len ? WideCharToMultiByte(CP_ACP, 0, U, Len, nullptr, 0, nullptr, nullptr) : 0;
    char* A = N ? SysNewAnsiString(N, uint16_t(GetACP())) : nullptr;
    if (N) WideCharToMultiByte(CP_ACP, 0, U, Len, A, N, nullptr, nullptr);
    UStrRelease(U);
    SysLStrClr(Dest);
    *Dest = A;
}

// _VarToWStr(var Dest: WideString; const V: TVarData)
HOST_REGISTER void SysVarToWStr(wchar_t** Dest, const TVarData* V)
{
    wchar_t* U = nullptr;
    SysVarToUStr(&U, V);
    BSTR B = U ? SysAllocStringLen(U, UINT(StrRec(U)->Length)) : nullptr;
    UStrRelease(U);
    SysFreeString(*Dest);
    *Dest = B;
}

HOST_REGISTER void SysVarClear(TVarData* V)
{
    const uint16_t T = V->VType;
    if (!(T & varByRef)) {
        if (T == varUString) UStrRelease(V->VUString);
        else if (T == varString) SysLStrClr(&V->VString);
        else if (T == varOleStr) SysFreeString(V->VOleStr);
        else if ((T == varDispatch || T == varUnknown) && V->VUnknown) static_cast<IUnknown*>(V->VUnknown)->Release();
    }
    *V = TVarData{};
}

namespace {
void SetOleStr(TVarData* V, const wchar_t* S, int Len)
{
    BSTR B = SysAllocStringLen(S, UINT(Len));
    SysVarClear(V); // always: the host clears whatever the variant held
    V->VType = varOleStr;
    V->VOleStr = B;
}
} // namespace

// _VarFromWStr(var V: TVarData; const Value: WideString)
HOST_REGISTER void SysVarFromWStr(TVarData* V, const wchar_t* Value)
{
    const std::wstring S = BStr(Value);
    SetOleStr(V, S.data(), int(S.size()));
}
// _OleVarFromLStr(var V: TVarData; const Value: AnsiString)
HOST_REGISTER void SysOleVarFromLStr(TVarData* V, const char* Value)
{
    const std::wstring S = AnsiToWide(Value);
    SetOleStr(V, S.data(), int(S.size()));
}
// _OleVarFromUStr(var V: TVarData; const Value: string)
HOST_REGISTER void SysOleVarFromUStr(TVarData* V, const wchar_t* Value)
{
    const std::wstring S(Value ? Value : L"", Value ? size_t(StrRec(Value)->Length) : 0);
    SetOleStr(V, S.data(), int(S.size()));
}

// VarToStr(const V: Variant): string: NullAsStringValue for null, else the text.
HOST_REGISTER void SysVarToStr(const TVarData* V, wchar_t** Result)
{
    if ((V->VType & ~varByRef) == varNull) return UStrSet(Result, SysNullAsStringValue);
    SysVarToUStr(Result, V);
}

// VarToBool's internal converter (Variants.S calls it): EAX = @V, result in AL.
HOST_REGISTER bool SysVarToBoolConverter(const TVarData* V)
{
    uint16_t T;
    const void* P;
    Deref(V, T, P);
    switch (T) {
    case varEmpty: return false;
    case varNull:
        if (SysNullStrictConvert) SysVarCastError(varNull, varBoolean);
        return false;
    case varSmallint: return *static_cast<const int16_t*>(P) != 0;
    case varInteger: return *static_cast<const int32_t*>(P) != 0;
    case varShortInt: return *static_cast<const int8_t*>(P) != 0;
    case varByte: return *static_cast<const uint8_t*>(P) != 0;
    case varWord: return *static_cast<const uint16_t*>(P) != 0;
    case varLongWord: return *static_cast<const uint32_t*>(P) != 0;
    case varInt64:
    case varUInt64:
    case varCurrency: return *static_cast<const int64_t*>(P) != 0;
    case varSingle: return *static_cast<const float*>(P) != 0;
    case varDouble:
    case varDate: return *static_cast<const double*>(P) != 0;
    case varBoolean: return *static_cast<const int16_t*>(P) != 0;
    case varOleStr:
    case varString:
    case varUString: {
        wchar_t* U = nullptr;
        SysVarToUStr(&U, V);
        BSTR B = SysAllocStringLen(U, U ? UINT(StrRec(U)->Length) : 0);
        VARIANT_BOOL R = 0;
        const HRESULT Hr = VarBoolFromStr(B, LOCALE_USER_DEFAULT, 0, &R);
        SysFreeString(B);
        bool Value = false;
        const bool Parsed = Hr == DISP_E_TYPEMISMATCH && SysTryStrToBool(U, &Value);
        UStrRelease(U);
        if (SUCCEEDED(Hr)) return R != 0;
        if (Hr == DISP_E_TYPEMISMATCH) {
            if (Parsed) return Value;
            SysVarCastError(V->VType, varBoolean);
        }
        SysVarResultCheck(Hr, T);
        return false;
    }
    case varVariant:
        if (V->VType & varByRef) return SysVarToBoolConverter(static_cast<const TVarData*>(P));
        break;
    }
    return SysVarToBoolAny(V);
}

} // extern "C"

extern "C" TVmtImage<0> ExceptionVmt;

void rtl::InitVariantClasses()
{
    Inherit(ESafecallExceptionVmt, ExceptionVmt);
    Inherit(EVariantErrorVmt, ExceptionVmt);
    Inherit(EVariantTypeCastErrorVmt, EVariantErrorVmt);
    Inherit(EOleErrorVmt, ExceptionVmt);
    Inherit(EOleSysErrorVmt, EOleErrorVmt);
}

// CheckAutoResult(ResultCode: HResult): a failed status raises EOleSysError with the system's text
// of the status and the status as its ErrorCode; success statuses (S_FALSE included) pass.
extern "C" HOST_REGISTER void SysCheckAutoResult(HRESULT Code)
{
    if (SUCCEEDED(Code)) return;
    wchar_t Buf[512];
    DWORD Len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(Code), 0, Buf,
                               512, nullptr);
    while (Len > 0 && Buf[Len - 1] <= L' ') --Len;
    if (!Len) Len = DWORD(swprintf(Buf, 512, L"OLE error %08X", unsigned(Code)));
    wchar_t* Msg = nullptr;
    UStrFromChars(&Msg, Buf, int(Len));
    void* Obj = SysExceptionCreate(EOleSysErrorVmt.Ref(), 1, Msg);
    UStrRelease(Msg);
    *reinterpret_cast<HRESULT*>(static_cast<uint8_t*>(Obj) + kOleErrorCodeOffset) = Code;
    RaiseObject(Obj, __builtin_return_address(0));
}
