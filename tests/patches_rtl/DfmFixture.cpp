#include "tests/patches_rtl/DfmFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "patches/rtl/DfmOptimization.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <windows.h>

namespace dfmtest {

namespace {
void* NewStream(const std::string& Text)
{
    void* S = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    if (!Text.empty()) Rtl_TMemoryStream_Write(S, Text.data(), int(Text.size()));
    static_cast<TMemoryStreamRec*>(S)->Position = 0;
    return S;
}
std::string Content(void* S)
{
    auto* R = static_cast<TMemoryStreamRec*>(S);
    return std::string(static_cast<const char*>(R->Memory), size_t(R->Size));
}
} // namespace

const void* HostConverter()
{
    testsupport::LoadStandIn(L"rtl140.bpl");
    return testsupport::ModuleExport(L"rtl140.bpl", "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1");
}

const void* NewConverter() { return DfmOptimization::Replacement(); }

TConversion Convert(const void* Proc, const std::string& Text)
{
    TConversion R;
    void* In = NewStream(Text);
    void* Out = NewStream({});
    THostException E;
    R.Ok = HostTryExcept([&] { HostCall<void(void*, void*)>(Proc, In, Out); }, &E);
    if (!R.Ok) {
        R.Class = E.ClassName();
        R.Message = testsupport::Utf8(E.Message());
        E.Release();
    }
    R.Bytes = Content(Out);
    R.InputPos = static_cast<TMemoryStreamRec*>(In)->Position;
    Rtl_TObject_Free(In);
    Rtl_TObject_Free(Out);
    return R;
}

std::string GeneratedForm(int Kilobytes, int Seed, bool Utf8)
{
    auto Gen = testsupport::StandIn<void* (*)(int, int, int)>(L"rtl140.bpl", "StandInGenerateForm");
    void* S = Gen(Kilobytes, Seed, Utf8 ? 1 : 0);
    std::string T = Content(S);
    Rtl_TObject_Free(S);
    return T;
}

std::string Hex(const std::string& Bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string S;
    for (unsigned char C : Bytes) {
        S += kHex[C >> 4];
        S += kHex[C & 15];
        S += ' ';
    }
    return S;
}

} // namespace dfmtest
