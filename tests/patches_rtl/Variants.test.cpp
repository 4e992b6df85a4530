// "RTL.VariantsConvOptimization" against the stand-in rtl140.bpl: every type code and by-reference
// form through the exported conversions (to Unicode, 8-bit and wide text, to Boolean, VarToStr),
// host routines first and replacements after, with strict null on and off and each boolean rule:
// equal results and equal exception classes; small integers and booleans convert without an
// allocation; the string-to-variant assignments; a VarToBool body without E8 writes none of the
// seven entries. The tests run in order in a process of their own.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"
#include "patches/rtl/VariantsConvOptimize.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace testsupport;
using namespace rtlvariants;

namespace {

const wchar_t kId[] = L"RTL.VariantsConvOptimization";
const char* const kEntries[] = {kVarToLStr, kVarToWStr, kVarToUStr, kVarFromWStr, kOleVarFromLStr, kOleVarFromUStr};

void* Rtl(const char* Name) { return rtlcalls::Export(Name); }
template <typename T>
T* Data(const char* Name)
{
    return static_cast<T*>(ModuleExport(L"rtl140.bpl", Name));
}

// A COM object whose IDispatch has no value (Invoke fails): interfaces take the general path.
struct TNoValue : IDispatch {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Out) override
    {
        *Out = nullptr;
        if (Iid != IID_IUnknown && Iid != IID_IDispatch) return E_NOINTERFACE;
        *Out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* N) override { *N = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
} Bare;

char* Ansi(const char* S)
{
    const int N = int(std::strlen(S));
    char* A = Rtl_NewAnsiString(N, uint16_t(GetACP()));
    std::memcpy(A, S, size_t(N));
    return A;
}

// The variants of the table; the values by reference point into Store.
struct TValues {
    int32_t I32 = 255;
    int16_t Bool = -1;
    int64_t Big = int64_t(1) << 40;
    BSTR Ole = SysAllocString(L"abc");
    char* AnsiText = Ansi("-1");
    wchar_t* UniText = UnicodeString(L"2").Detach();
    TVarData Inner{};
    std::vector<TVarData> All;
    std::vector<std::string> Names;
    template <typename F>
    void Add(const char* Name, uint16_t Type, F Set)
    {
        TVarData V{};
        V.VType = Type;
        Set(V);
        All.push_back(V);
        Names.push_back(Name);
    }
    TValues()
    {
        Inner.VType = varInteger;
        Inner.VInteger = -129;
        Add("empty", varEmpty, [](TVarData&) {});
        Add("null", varNull, [](TVarData&) {});
        for (int32_t I : {-129, -128, 0, 7, 255, 256, 2147483647})
            Add(("int " + std::to_string(I)).c_str(), varInteger, [&](TVarData& V) { V.VInteger = I; });
        for (int16_t I : {int16_t(-129), int16_t(-128), int16_t(255), int16_t(256), int16_t(-32768)})
            Add(("smallint " + std::to_string(I)).c_str(), varSmallint, [&](TVarData& V) { V.VSmallInt = I; });
        Add("shortint -128", varShortInt, [](TVarData& V) { V.VShortInt = -128; });
        Add("shortint 127", varShortInt, [](TVarData& V) { V.VShortInt = 127; });
        Add("byte 255", varByte, [](TVarData& V) { V.VByte = 255; });
        Add("word 256", varWord, [](TVarData& V) { V.VWord = 256; });
        Add("word 65535", varWord, [](TVarData& V) { V.VWord = 65535; });
        Add("longword 255", varLongWord, [](TVarData& V) { V.VLongWord = 255; });
        Add("longword 4294967295", varLongWord, [](TVarData& V) { V.VLongWord = 4294967295u; });
        Add("int64 min", varInt64, [](TVarData& V) { V.VInt64 = std::numeric_limits<int64_t>::min(); });
        Add("int64 max", varInt64, [](TVarData& V) { V.VInt64 = std::numeric_limits<int64_t>::max(); });
        Add("int64 high half", varInt64, [](TVarData& V) { V.VInt64 = int64_t(1) << 32; });
        Add("int64 7", varInt64, [](TVarData& V) { V.VInt64 = 7; });
        Add("uint64 max", varUInt64, [](TVarData& V) { V.VUInt64 = ~uint64_t(0); });
        Add("single", varSingle, [](TVarData& V) { V.VSingle = 1.5f; });
        Add("single 0", varSingle, [](TVarData& V) { V.VSingle = 0; });
        Add("double", varDouble, [](TVarData& V) { V.VDouble = -2.25; });
        Add("double NaN", varDouble, [](TVarData& V) { V.VDouble = std::nan(""); });
        Add("currency", varCurrency, [](TVarData& V) { V.VCurrency = 12345678; });
        Add("currency 0", varCurrency, [](TVarData& V) { V.VCurrency = 0; });
        Add("date", varDate, [](TVarData& V) { V.VDate = 45000.5; });
        Add("bool true", varBoolean, [](TVarData& V) { V.VBoolean = 0xFFFF; });
        Add("bool false", varBoolean, [](TVarData& V) { V.VBoolean = 0; });
        for (const wchar_t* S : {L"0", L"-1", L"True", L"false", L"2", L"abc", L"", L" -1"}) {
            BSTR B = SysAllocString(S);
            Add("olestr", varOleStr, [&](TVarData& V) { V.VOleStr = B; });
            UnicodeString U(S);
            Add("ustring", varUString, [&](TVarData& V) { V.VUString = U.Detach(); });
        }
        for (const char* S : {"0", "-1", "TRUE", "abc"}) Add("string", varString, [&](TVarData& V) { V.VString = Ansi(S); });
        Add("byref int", varInteger | varByRef, [&](TVarData& V) { V.VPointer = &I32; });
        Add("byref olestr", varOleStr | varByRef, [&](TVarData& V) { V.VPointer = &Ole; });
        Add("byref variant", varVariant | varByRef, [&](TVarData& V) { V.VPointer = &Inner; });
        Add("byref bool", varBoolean | varByRef, [&](TVarData& V) { V.VPointer = &Bool; });
        Add("byref int64", varInt64 | varByRef, [&](TVarData& V) { V.VPointer = &Big; });
        Add("byref string", varString | varByRef, [&](TVarData& V) { V.VPointer = &AnsiText; });
        Add("byref ustring", varUString | varByRef, [&](TVarData& V) { V.VPointer = &UniText; });
        Add("unknown", varUnknown, [](TVarData& V) { V.VUnknown = &Bare; });
        Add("dispatch", varDispatch, [](TVarData& V) { V.VDispatch = &Bare; });
        Add("error", varError, [](TVarData& V) { V.VInteger = int32_t(0x80020004); });
        Add("any", varAny, [](TVarData& V) { V.VAny = nullptr; });
    }
};

std::string Narrow(std::wstring_view W)
{
    std::string R;
    for (wchar_t C : W) R += C < 128 ? char(C) : '?';
    return R;
}

// Each conversion of V: "=text" or "!ExceptionClass".
std::string Caught(const std::function<std::string()>& F)
{
    std::string R;
    THostException E;
    if (HostTryExcept([&] { R = "=" + F(); }, &E)) return R;
    R = "!" + E.ClassName();
    E.Release();
    return R;
}
std::vector<std::string> Convert(const TVarData& V)
{
    std::vector<std::string> R;
    R.push_back(Caught([&] {
        UnicodeString S(L"old");
        HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToUStr), S.Var(), &V);
        return Narrow(S.Str());
    }));
    R.push_back(Caught([&] {
        char* A = Ansi("old");
        HostCall<void(char**, const TVarData*)>(Rtl(kVarToLStr), &A, &V);
        std::string S(A ? A : "", A ? size_t(reinterpret_cast<const int32_t*>(A)[-1]) : 0);
        Rtl_LStrClr(&A);
        return S;
    }));
    R.push_back(Caught([&] {
        BSTR B = SysAllocString(L"old");
        HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToWStr), &B, &V);
        std::string S = Narrow(std::wstring_view(B ? B : L"", B ? SysStringLen(B) : 0));
        SysFreeString(B);
        return S;
    }));
    R.push_back(Caught([&] { return std::to_string(HostCall<bool(const TVarData*)>(Rtl(kVarToBool), &V)); }));
    R.push_back(Caught([&] {
        UnicodeString S;
        HostCall<void(const TVarData*, wchar_t**)>(Rtl(kVarToStr), &V, S.Var());
        return Narrow(S.Str());
    }));
    return R;
}

// Every variant under strict null on and off and the three boolean rules.
std::vector<std::vector<std::string>> ConvertAll(const TValues& Values)
{
    std::vector<std::vector<std::string>> R;
    for (bool Strict : {true, false})
        for (uint8_t Rule : {0, 1, 2}) {
            *Data<bool>(kNullStrictConvert) = Strict;
            *Data<uint8_t>(kBooleanToStringRule) = Rule;
            for (const TVarData& V : Values.All) R.push_back(Convert(V));
        }
    *Data<bool>(kNullStrictConvert) = true;
    *Data<uint8_t>(kBooleanToStringRule) = 0;
    return R;
}

// The string-to-variant assignments on a variant holding each kind: its type and text afterwards.
std::vector<std::string> Assignments()
{
    std::vector<std::string> R;
    for (int Kind = 0; Kind < 3; ++Kind)
        for (uint16_t Held : {varInteger, varUString, varOleStr}) {
            TVarData V{};
            V.VType = Held;
            if (Held == varUString) V.VUString = UnicodeString(L"held").Detach();
            if (Held == varOleStr) V.VOleStr = SysAllocString(L"held");
            if (Kind == 0) {
                BSTR B = SysAllocString(L"w\u00E9");
                HostCall<void(TVarData*, const wchar_t*)>(Rtl(kVarFromWStr), &V, B);
                SysFreeString(B);
            } else if (Kind == 1) {
                char* A = Ansi("ansi");
                HostCall<void(TVarData*, const char*)>(Rtl(kOleVarFromLStr), &V, A);
                Rtl_LStrClr(&A);
            } else {
                UnicodeString U(L"uni\u00E9");
                HostCall<void(TVarData*, const wchar_t*)>(Rtl(kOleVarFromUStr), &V, U.Raw());
            }
            R.push_back(std::to_string(V.VType) + ":" + Narrow(std::wstring_view(V.VOleStr, SysStringLen(V.VOleStr))));
            HostCall<void(TVarData*)>(Rtl(kVarClear), &V);
        }
    return R;
}

long GetMems() { return Counter(L"rtl140.bpl", "GetMemCalls"); }

class Variants : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(L"rtl140.bpl"));
        ResetRegistry();
        UnicodeString Null(L"(null)");
        Rtl_UStrAsg(Data<wchar_t*>(kNullAsStringValue), Null.Raw());
    }
};

std::vector<std::vector<std::string>> HostResults;
std::vector<std::string> HostAssignments;

TEST_F(Variants, HostConversions)
{
    TValues Values;
    HostResults = ConvertAll(Values);
    HostAssignments = Assignments();
    // A few host answers on their own (strict null, rule 0).
    const auto At = [&](const char* Name) {
        for (size_t I = 0; I < Values.Names.size(); ++I)
            if (Values.Names[I] == Name) return HostResults[I];
        return std::vector<std::string>{};
    };
    EXPECT_EQ(At("int 255")[0], "=255");
    EXPECT_EQ(At("int -129")[0], "=-129");
    EXPECT_EQ(At("longword 4294967295")[0], "=4294967295");
    EXPECT_EQ(At("null")[0], "!EVariantTypeCastError");
    EXPECT_EQ(At("null")[4], "=(null)"); // VarToStr: the null text even when strict
    EXPECT_EQ(At("bool true")[0], "=True");
    EXPECT_EQ(At("bool true")[3], "=1");
    EXPECT_EQ(At("any")[3], "!EVariantTypeCastError");
    EXPECT_EQ(HostResults[Values.All.size()][0].substr(0, 1), "="); // null with strict off
    // the host allocates for every small integer
    TVarData Seven{};
    Seven.VType = varInteger;
    Seven.VInteger = 7;
    ResetCounter(L"rtl140.bpl", "GetMemCalls");
    Convert(Seven);
    EXPECT_GT(GetMems(), 0);
}

TEST_F(Variants, BodyWithoutCallWritesNothing)
{
    auto* Body = static_cast<uint8_t*>(Rtl(kVarToBool));
    ASSERT_EQ(Body[0], 0xE8);
    std::vector<TCodeSnapshot> Before;
    for (const char* E : kEntries) Before.emplace_back(Rtl(E), 8);
    Before.emplace_back(GetCallTargetAddress(Body), 8);
    {
        TBrokenByte Broken(Body, 0x90);
        VariantsConvOptimize::Install();
        EXPECT_EQ(PatchState(kId), "failed ");
        EXPECT_EQ(rtlcalls::MissingAnchors(&VariantsConvOptimize::Finders), L"Variants.VarToBool (call of its converter);");
    }
    for (const TCodeSnapshot& S : Before) EXPECT_TRUE(S.Unchanged());
}

TEST_F(Variants, ReplacementsAgreeWithHostWithoutAllocatingSmallValues)
{
    if (HostResults.empty()) GTEST_SKIP() << "needs the host run first";
    VariantsConvOptimize::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    for (const char* E : kEntries) EXPECT_TRUE(rtlcalls::Redirected(E)) << E;
    TValues Values;
    const auto Patched = ConvertAll(Values);
    ASSERT_EQ(Patched.size(), HostResults.size());
    for (size_t I = 0; I < Patched.size(); ++I)
        EXPECT_EQ(Patched[I], HostResults[I]) << Values.Names[I % Values.Names.size()] << " (run " << I / Values.Names.size() << ")";
    EXPECT_EQ(Assignments(), HostAssignments);

    // Small integers and booleans: the shared strings, no allocation.
    for (int32_t I : {-128, 0, 255}) {
        TVarData V{};
        V.VType = varInteger;
        V.VInteger = I;
        UnicodeString A, B;
        ResetCounter(L"rtl140.bpl", "GetMemCalls");
        HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToUStr), A.Var(), &V);
        HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToUStr), B.Var(), &V);
        EXPECT_EQ(GetMems(), 0) << I;
        EXPECT_EQ(A.Raw(), B.Raw());
    }
    TVarData T{};
    T.VType = varBoolean;
    T.VBoolean = 1;
    UnicodeString S;
    ResetCounter(L"rtl140.bpl", "GetMemCalls");
    HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToUStr), S.Var(), &T);
    EXPECT_EQ(GetMems(), 0);
    EXPECT_EQ(std::wstring(S.Str()), L"True");
}

} // namespace
