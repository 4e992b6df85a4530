/*
 * Runs a conversion routine between two memory streams of the run-time library and turns either
 * outcome, a result or an exception, into plain C++ data. Convert and ConvertAtGuardPage differ
 * only in how the input stream gets its text; both then pass it to Run, which makes the call under
 * an exception frame and collects output, position and error. Streams are created and freed
 * through the library's own routines.
 */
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

#include <cstring>

namespace dfmtest {

namespace {
void* NewStream(const std::string& Text)
{
    void* S = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    if (!Text.empty()) Rtl_TMemoryStream_Write(S, Text.data(), int(Text.size()));
    // Writing leaves the position at the end, so it is rewound for the converter to read from the
    // start.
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

namespace {
TConversion Run(const void* Proc, void* In)
{
    TConversion R;
    void* Out = NewStream({});
    THostException E;
    R.Ok = HostTryExcept([&] { HostCall<void(void*, void*)>(Proc, In, Out); }, &E);
    if (!R.Ok) {
        R.Class = E.ClassName();
        R.Message = testsupport::Utf8(E.Message());
        // Class and message are copied out first, since the exception object is given up here.
        E.Release();
    }
    R.Bytes = Content(Out);
    R.InputPos = static_cast<TMemoryStreamRec*>(In)->Position;
    Rtl_TObject_Free(Out);
    return R;
}
} // namespace

TConversion Convert(const void* Proc, const std::string& Text)
{
    void* In = NewStream(Text);
    TConversion R = Run(Proc, In);
    Rtl_TObject_Free(In);
    return R;
}

TConversion ConvertAtGuardPage(const void* Proc, const std::string& Text)
{
    // Whole pages for the text plus one for the guard. A text of 5,000 bytes takes 2 + 1 pages and
    // starts at offset 3,192, so its last byte is at 8,191 and the guard begins at 8,192.
    const size_t Pages = (Text.size() + 4095) / 4096 + 1;
    auto* Mem = static_cast<uint8_t*>(VirtualAlloc(nullptr, Pages * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD Old;
    VirtualProtect(Mem + (Pages - 1) * 4096, 4096, PAGE_NOACCESS, &Old);
    uint8_t* Start = Mem + (Pages - 1) * 4096 - Text.size();
    std::memcpy(Start, Text.data(), Text.size());
    void* In = NewStream({});
    auto* Rec = static_cast<TMemoryStreamRec*>(In);
    Rec->Memory = Start; // the stream reads the text in place, up to the guard page
    Rec->Size = Rec->Capacity = int32_t(Text.size());
    TConversion R = Run(Proc, In);
    // The text's memory came from VirtualAlloc, so the stream must let go of it before it is
    // freed; otherwise it would try to release a block it does not own.
    Rec->Memory = nullptr;
    Rec->Size = Rec->Capacity = 0;
    Rtl_TObject_Free(In);
    VirtualFree(Mem, 0, MEM_RELEASE);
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
