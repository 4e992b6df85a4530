// "RTL.VariantsConvOptimization": see VariantsConvOptimize.h.
#include "patches/rtl/VariantsConvOptimize.h"

#include "delphi/HostString.h"
#include "engine/PatchWrites.h"
#include "patches/rtl/HostResult.h"
#include "registry/PatchRegistry.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>

namespace {

using namespace rtlvariants;
const wchar_t kPatchId[] = L"RTL.VariantsConvOptimization";
const char kFloatToStr[] = "@Sysutils@FloatToStr$qqrxg";

VariantsConvOptimize::TVariantTargets Targets;
// Made once, never released: the redirects that hand them out stay for the process.
wchar_t* SmallInts[384];  // -128..255
wchar_t* BoolTexts[6];    // false as is, small, capitals; true likewise
bool TablesBuilt = false;

// The value's address and the type without the reference bit.
uint16_t TypeOf(const TVarData* V, const void*& P)
{
    P = V->VType & varByRef ? V->VPointer : &V->VInteger;
    return V->VType & ~varByRef;
}

[[noreturn]] void CastError(uint16_t Source, uint16_t Dest)
{
    HostCall<void(uint16_t, uint16_t)>(Targets.VarCastError, Source, Dest);
    __builtin_unreachable();
}
void ResultCheck(HRESULT Hr, uint16_t Type) { HostCall<void(HRESULT, uint16_t)>(Targets.VarResultCheck, Hr, Type); }

// Decimal text into Buf (at least 21 units); the length.
int FormatUInt(uint64_t U, wchar_t* Buf)
{
    wchar_t T[24];
    int N = 0;
    do T[N++] = wchar_t(L'0' + U % 10); while (U /= 10);
    int L = 0;
    while (N) Buf[L++] = T[--N];
    return L;
}
int FormatInt(int64_t I, wchar_t* Buf)
{
    if (I >= 0) return FormatUInt(uint64_t(I), Buf);
    Buf[0] = L'-';
    return 1 + FormatUInt(0 - uint64_t(I), Buf + 1);
}

void StoreInt(wchar_t** Dest, int64_t I, bool UseTable)
{
    if (UseTable && I >= -128 && I <= 255) return hostresult::Assign(Dest, SmallInts[I + 128]);
    wchar_t B[24];
    hostresult::Copy(Dest, B, FormatInt(I, B));
}

// The system's text of a currency, date or boolean value (booleans as words: "True", "False").
HRESULT SystemText(uint16_t Type, const void* P, BSTR& Out)
{
    VARIANT Src, Dst;
    VariantInit(&Src);
    VariantInit(&Dst);
    Src.vt = Type;
    std::memcpy(&Src.llVal, P, Type == varBoolean ? 2 : 8);
    const HRESULT Hr = VariantChangeTypeEx(&Dst, &Src, LOCALE_USER_DEFAULT, Type == varBoolean ? VARIANT_ALPHABOOL : 0, VT_BSTR);
    Out = SUCCEEDED(Hr) ? Dst.bstrVal : nullptr;
    return Hr;
}

int AnsiLen(const char* S) { return S ? reinterpret_cast<const int32_t*>(S)[-1] : 0; }
UINT AnsiCodePage(const char* S) { return reinterpret_cast<const uint16_t*>(S)[-6]; }

void AnsiToUnicode(wchar_t** Dest, const char* S)
{
    const int Len = AnsiLen(S);
    const int N = Len ? MultiByteToWideChar(AnsiCodePage(S), 0, S, Len, nullptr, 0) : 0;
    wchar_t* R = hostresult::New(N);
    if (N) MultiByteToWideChar(AnsiCodePage(S), 0, S, Len, R, N);
    hostresult::Store(Dest, R);
}

// Every rule of the conversion to text, into a UnicodeString; the small-integer table only when
// UseTable.
void ToText(wchar_t** Dest, const TVarData* V, bool UseTable)
{
    const void* P;
    const uint16_t T = TypeOf(V, P);
    switch (T) {
    case varEmpty: return hostresult::Store(Dest, nullptr);
    case varNull:
        if (*Targets.NullStrictConvert) CastError(varNull, varOleStr);
        return hostresult::Assign(Dest, *Targets.NullAsStringValue);
    case varSmallint: return StoreInt(Dest, *static_cast<const int16_t*>(P), UseTable);
    case varInteger: return StoreInt(Dest, *static_cast<const int32_t*>(P), UseTable);
    case varShortInt: return StoreInt(Dest, *static_cast<const int8_t*>(P), UseTable);
    case varByte: return StoreInt(Dest, *static_cast<const uint8_t*>(P), UseTable);
    case varWord: return StoreInt(Dest, *static_cast<const uint16_t*>(P), UseTable);
    case varLongWord: return StoreInt(Dest, *static_cast<const uint32_t*>(P), UseTable);
    case varInt64: return StoreInt(Dest, *static_cast<const int64_t*>(P), false);
    case varUInt64: {
        wchar_t B[24];
        return hostresult::Copy(Dest, B, FormatUInt(*static_cast<const uint64_t*>(P), B));
    }
    case varSingle:
        return HostCall<void(long double, wchar_t**)>(Targets.FloatToStr, *static_cast<const float*>(P), Dest);
    case varDouble:
        return HostCall<void(long double, wchar_t**)>(Targets.FloatToStr, *static_cast<const double*>(P), Dest);
    case varCurrency:
    case varDate: {
        BSTR B = nullptr;
        const HRESULT Hr = SystemText(T, P, B);
        if (FAILED(Hr)) {
            ResultCheck(Hr, T);
            return;
        }
        wchar_t* R = nullptr;
        hostresult::Copy(&R, B, int(SysStringLen(B)));
        SysFreeString(B);
        return hostresult::Store(Dest, R);
    }
    case varBoolean: {
        const uint8_t Rule = *Targets.BooleanToStringRule;
        return hostresult::Assign(Dest, BoolTexts[(*static_cast<const int16_t*>(P) ? 3 : 0) + (Rule <= 2 ? Rule : 0)]);
    }
    case varOleStr: {
        const wchar_t* B = *static_cast<wchar_t* const*>(P);
        return hostresult::Copy(Dest, B, B ? int(SysStringLen(const_cast<BSTR>(B))) : 0);
    }
    case varString: return AnsiToUnicode(Dest, *static_cast<char* const*>(P));
    case varUString: return hostresult::Assign(Dest, *static_cast<wchar_t* const*>(P));
    case varVariant:
        if (V->VType & varByRef) return ToText(Dest, static_cast<const TVarData*>(P), UseTable);
        break;
    }
    HostCall<void(wchar_t**, const TVarData*)>(Targets.VarToUStrAny, Dest, V);
}

// A string variant's Boolean: "0" and "-1" at once, else the system's conversion, then the
// run-time library's; neither: the cast error.
bool StringToBool(const TVarData* V, uint16_t T, const void* P)
{
    const wchar_t* W = nullptr;
    int Len = 0;
    wchar_t* Own = nullptr; // a UnicodeString of ours for an 8-bit string
    if (T == varOleStr) {
        W = *static_cast<wchar_t* const*>(P);
        Len = W ? int(SysStringLen(const_cast<BSTR>(W))) : 0;
    } else if (T == varUString) {
        W = *static_cast<wchar_t* const*>(P);
        Len = hostresult::Len(W);
    } else {
        AnsiToUnicode(&Own, *static_cast<char* const*>(P));
        W = Own;
        Len = hostresult::Len(Own);
    }
    if (Len == 1 && W[0] == L'0') {
        Rtl_UStrClr(&Own);
        return false;
    }
    if (Len == 2 && W[0] == L'-' && W[1] == L'1') {
        Rtl_UStrClr(&Own);
        return true;
    }
    BSTR B = SysAllocStringLen(W, UINT(Len));
    VARIANT_BOOL R = 0;
    const HRESULT Hr = B ? VarBoolFromStr(B, LOCALE_USER_DEFAULT, 0, &R) : E_OUTOFMEMORY;
    SysFreeString(B);
    bool Value = false, Parsed = false;
    if (Hr == DISP_E_TYPEMISMATCH) {
        wchar_t* U = nullptr; // TryStrToBool takes a UnicodeString
        hostresult::Copy(&U, W, Len);
        Parsed = HostCall<bool(const wchar_t*, bool*)>(Targets.TryStrToBool, U, &Value);
        Rtl_UStrClr(&U);
    }
    Rtl_UStrClr(&Own);
    if (SUCCEEDED(Hr)) return R != 0;
    if (Hr == DISP_E_TYPEMISMATCH) {
        if (Parsed) return Value;
        CastError(V->VType, varBoolean);
    }
    ResultCheck(Hr, T);
    return false;
}

void SetOleStr(TVarData* V, const wchar_t* S, int Len)
{
    BSTR B = SysAllocStringLen(S, UINT(Len > 0 ? Len : 0));
    if (V->VType & varNeedsClear) HostCall<void(TVarData*)>(Targets.VarClear, V);
    V->VType = varOleStr;
    V->VOleStr = B;
}

bool BuildTables()
{
    if (TablesBuilt) return true;
    for (int I = 0; I < 384; ++I) {
        wchar_t B[8];
        hostresult::Copy(&SmallInts[I], B, FormatInt(I - 128, B));
    }
    for (int Value = 0; Value < 2; ++Value) {
        const int16_t B = Value ? VARIANT_TRUE : VARIANT_FALSE;
        BSTR Text = nullptr;
        if (FAILED(SystemText(varBoolean, &B, Text))) return false;
        const int Len = int(SysStringLen(Text));
        for (int Rule = 0; Rule < 3; ++Rule) {
            wchar_t* S = nullptr;
            hostresult::Copy(&S, Text, Len);
            if (Rule == 1 && S) CharLowerBuffW(S, DWORD(Len)); // a fresh string of ours: changed in place
            if (Rule == 2 && S) CharUpperBuffW(S, DWORD(Len));
            BoolTexts[Value * 3 + Rule] = S;
        }
        SysFreeString(Text);
    }
    return TablesBuilt = true;
}

void Find(TFindContext& Ctx)
{
    VariantsConvOptimize::TVariantTargets T;
    VariantsConvOptimize::FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace VariantsConvOptimize {

bool FindTargets(TFindContext& Ctx, TVariantTargets& T)
{
    auto* VarToBool = static_cast<uint8_t*>(Ctx.Need(Ctx.Export(kRtl, kVarToBool), L"Variants.VarToBool"));
    if (VarToBool && Ctx.Need(VarToBool[0] == 0xE8, L"Variants.VarToBool (call of its converter)"))
        T.BoolConverter = GetCallTargetAddress(VarToBool);
    T.VarToLStr = Ctx.Need(Ctx.Export(kRtl, kVarToLStr), L"Variants.VarToLStr");
    T.VarToWStr = Ctx.Need(Ctx.Export(kRtl, kVarToWStr), L"Variants.VarToWStr");
    T.VarToUStr = Ctx.Need(Ctx.Export(kRtl, kVarToUStr), L"Variants.VarToUStr");
    T.VarFromWStr = Ctx.Need(Ctx.Export(kRtl, kVarFromWStr), L"Variants.VarFromWStr");
    T.OleVarFromLStr = Ctx.Need(Ctx.Export(kRtl, kOleVarFromLStr), L"Variants.OleVarFromLStr");
    T.OleVarFromUStr = Ctx.Need(Ctx.Export(kRtl, kOleVarFromUStr), L"Variants.OleVarFromUStr");
    T.VarToUStrAny = Ctx.Need(Ctx.Export(kRtl, kVarToUStrAny), L"Variants.VarToUStrAny");
    T.VarToBoolAny = Ctx.Need(Ctx.Export(kRtl, kVarToBoolAny), L"Variants.VarToBoolAny");
    T.VarCastError = Ctx.Need(Ctx.Export(kRtl, kVarCastError), L"Variants.VarCastError");
    T.VarResultCheck = Ctx.Need(Ctx.Export(kRtl, kVarResultCheck), L"Variants.VarResultCheck");
    T.TryStrToBool = Ctx.Need(Ctx.Export(kRtl, kTryStrToBool), L"SysUtils.TryStrToBool");
    T.VarClear = Ctx.Need(Ctx.Export(kRtl, kVarClear), L"Variants.VarClear");
    T.FloatToStr = Ctx.Need(Ctx.Export(kRtl, kFloatToStr), L"SysUtils.FloatToStr");
    T.NullStrictConvert = Ctx.Need(static_cast<const bool*>(Ctx.Data(kRtl, kNullStrictConvert)), L"Variants.NullStrictConvert");
    T.NullAsStringValue = Ctx.Need(static_cast<wchar_t* const*>(Ctx.Data(kRtl, kNullAsStringValue)), L"Variants.NullAsStringValue");
    T.BooleanToStringRule = Ctx.Need(static_cast<const uint8_t*>(Ctx.Data(kRtl, kBooleanToStringRule)), L"Variants.BooleanToStringRule");
    return Ctx.Complete();
}

HOST_REGISTER void FastVarToUStr(wchar_t** Dest, const TVarData* V) { ToText(Dest, V, true); }

HOST_REGISTER void FastVarToLStr(char** Dest, const TVarData* V)
{
    wchar_t* U = nullptr;
    ToText(&U, V, false);
    const int Len = hostresult::Len(U);
    const int N = Len ? WideCharToMultiByte(CP_ACP, 0, U, Len, nullptr, 0, nullptr, nullptr) : 0;
    char* A = N ? Rtl_NewAnsiString(N, uint16_t(GetACP())) : nullptr;
    if (N) WideCharToMultiByte(CP_ACP, 0, U, Len, A, N, nullptr, nullptr);
    Rtl_UStrClr(&U);
    char* Old = *Dest;
    *Dest = A;
    Rtl_LStrClr(&Old);
}

HOST_REGISTER void FastVarToWStr(wchar_t** Dest, const TVarData* V)
{
    wchar_t* U = nullptr;
    ToText(&U, V, false);
    BSTR B = U ? SysAllocStringLen(U, UINT(hostresult::Len(U))) : nullptr;
    Rtl_UStrClr(&U);
    SysFreeString(*Dest);
    *Dest = B;
}

HOST_REGISTER bool FastVarToBool(const TVarData* V)
{
    const void* P;
    const uint16_t T = TypeOf(V, P);
    switch (T) {
    case varEmpty: return false;
    case varNull:
        if (*Targets.NullStrictConvert) CastError(varNull, varBoolean);
        return false;
    case varSmallint:
    case varBoolean: return *static_cast<const int16_t*>(P) != 0;
    case varInteger:
    case varLongWord: return *static_cast<const int32_t*>(P) != 0;
    case varShortInt:
    case varByte: return *static_cast<const uint8_t*>(P) != 0;
    case varWord: return *static_cast<const uint16_t*>(P) != 0;
    case varSingle: return *static_cast<const float*>(P) != 0;
    case varDouble:
    case varDate: return *static_cast<const double*>(P) != 0;
    case varCurrency:
    case varInt64:
    case varUInt64: {
        const auto* H = static_cast<const uint32_t*>(P);
        return H[0] != 0 || H[1] != 0;
    }
    case varOleStr:
    case varString:
    case varUString: return StringToBool(V, T, P);
    case varVariant:
        if (V->VType & varByRef) return FastVarToBool(static_cast<const TVarData*>(P));
        break;
    }
    return HostCall<bool(const TVarData*)>(Targets.VarToBoolAny, V);
}

HOST_REGISTER void FastVarFromWStr(TVarData* V, const wchar_t* Value)
{
    SetOleStr(V, Value, Value ? int(SysStringLen(const_cast<BSTR>(Value))) : 0);
}

HOST_REGISTER void FastOleVarFromLStr(TVarData* V, const char* Value)
{
    const int Len = AnsiLen(Value);
    const int N = Len ? MultiByteToWideChar(AnsiCodePage(Value), 0, Value, Len, nullptr, 0) : 0;
    BSTR B = SysAllocStringLen(nullptr, UINT(N));
    if (N) MultiByteToWideChar(AnsiCodePage(Value), 0, Value, Len, B, N);
    if (V->VType & varNeedsClear) HostCall<void(TVarData*)>(Targets.VarClear, V);
    V->VType = varOleStr;
    V->VOleStr = B;
}

HOST_REGISTER void FastOleVarFromUStr(TVarData* V, const wchar_t* Value) { SetOleStr(V, Value, hostresult::Len(Value)); }

void Install()
{
    if (!RegisterPatch(kPatchId, L"Variants optimizations")) return;
    TProcessModules Ctx;
    TVariantTargets T;
    if (!FindTargets(Ctx, T)) return;
    Targets = T;
    if (!BuildTables()) return; // before the redirects: a conversion right after must find them
    TPatchWrites W;
    W.EntryJump(T.BoolConverter, reinterpret_cast<const void*>(&FastVarToBool));
    W.EntryJump(T.VarToLStr, reinterpret_cast<const void*>(&FastVarToLStr));
    W.EntryJump(T.VarToWStr, reinterpret_cast<const void*>(&FastVarToWStr));
    W.EntryJump(T.VarFromWStr, reinterpret_cast<const void*>(&FastVarFromWStr));
    W.EntryJump(T.OleVarFromLStr, reinterpret_cast<const void*>(&FastOleVarFromLStr));
    W.EntryJump(T.VarToUStr, reinterpret_cast<const void*>(&FastVarToUStr));
    W.EntryJump(T.OleVarFromUStr, reinterpret_cast<const void*>(&FastOleVarFromUStr));
    (void)CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize() {} // the tables stay with the redirects

} // namespace VariantsConvOptimize
