// "RTL.Classes.ObjectTextToBinary": the run-time library's ObjectTextToBinary, which the whole IDE
// uses to turn form text into the binary form stream, redirected to TextToBinaryConverter, the
// in-place tokenizer and converter of DfmParser, bound here to the run-time library: the streams,
// the form-stream writer TWriter, StrToInt64/StrToFloat and the encodings.
//
// Host calls that can raise run inside HostTryExcept and come back as C++ exceptions (THostRaised),
// so every C++ object is released on the way out; TextToBinaryConverter then raises the host's
// way: the caught host exception again, or EParserError "<message> on line <n>" with the run-time
// library's texts. No C++ exception crosses a host frame, also not from the binary callback.
// Floats convert under a TFormatSettings of their own: the process-wide DecimalSeparator stays.
#include "patches/rtl/DfmOptimization.h"
#include "patches/rtl/DfmParser.h"

#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/HostText.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

namespace {

const wchar_t kPatchId[] = L"RTL.Classes.ObjectTextToBinary";
const char kTarget[] = "@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1";

TRedirectCode Redirect{};

// A host exception or fault caught around a host call, on its way to the converter's boundary.
struct THostRaised {
    THostException E;
};

template <typename F>
void Host(F&& Call)
{
    THostException E;
    if (!HostTryExcept(Call, &E)) throw THostRaised{E};
}

const void* VirtualSlot(void* Obj, int Index)
{
    return *reinterpret_cast<void* const*>(*static_cast<uint8_t* const*>(Obj) + 4 * Index);
}

UnicodeString HostText(const std::u16string& S)
{
    return UnicodeString(std::wstring_view(reinterpret_cast<const wchar_t*>(S.data()), S.size()));
}

class THostSource final : public dfm::TByteSource {
public:
    explicit THostSource(void* Stream) : Stream(Stream) {}
    int Read(void* Buffer, int Count) override
    {
        int N = 0;
        Host([&] { N = HostCall<int(void*, void*, int)>(VirtualSlot(Stream, tstream_slot::Read), Stream, Buffer, Count); });
        return N;
    }
    void SeekCurrent(int64_t Offset) override
    {
        Host([&] {
            HostCall<int64_t(void*, int64_t, uint32_t)>(VirtualSlot(Stream, tstream_slot::Seek64), Stream, Offset, 1u);
        });
    }

private:
    void* Stream;
};

class THostSink final : public dfm::TBinarySink {
public:
    explicit THostSink(void* Stream) : Stream(Stream) {}
    void Write(const void* Data, int Count) override { Host([&] { Rtl_TStream_WriteBuffer(Stream, Data, Count); }); }

private:
    void* Stream;
};

// WriteBinary's callback context: the producer, and what it threw (kept until the writer returns).
struct TBinaryCall {
    dfm::TBinaryProducer* Producer;
    std::exception_ptr Error;
};

// Called by the host writer: EAX = the context, EDX = the stream.
void BinaryCallback(void* Data, void* Stream)
{
    auto* Call = static_cast<TBinaryCall*>(Data);
    try {
        THostSink Sink(Stream);
        Call->Producer->Produce(Sink);
    } catch (...) {
        Call->Error = std::current_exception();
    }
}

class THostWriter final : public dfm::TFormWriter, public dfm::TWriterSession {
public:
    explicit THostWriter(void* Output) : Output(Output) {}
    ~THostWriter() override { Close(true); }

    dfm::TFormWriter& Open() override
    {
        Host([&] {
            W = HostCall<void*(const void*, uint32_t, void*, int)>(ProcPtr(&Rtl_TWriter_Create), RtlClass::TWriter(), 1u,
                                                                   Output, 4096);
        });
        return *this;
    }
    void Close(bool Failing) override
    {
        void* Writer = W;
        W = nullptr;
        if (!Writer) return;
        THostException E;
        if (!HostTryExcept([&] { Rtl_TWriter_Destroy(Writer, 1); }, &E)) {
            if (!Failing) throw THostRaised{E};
            E.Release(); // the failure already on its way stands
        }
    }

    void WriteSignature() override { Host([&] { Rtl_TWriter_WriteSignature(W); }); }
    void WritePrefix(uint8_t Flags, int32_t ChildPos) override { Host([&] { Rtl_TWriter_WritePrefix(W, Flags, ChildPos); }); }
    void WriteValue(uint8_t Code) override { Host([&] { Rtl_TWriter_WriteValue(W, Code); }); }
    void WriteInteger64(int64_t V) override
    {
        Host([&] { HostCall<void(void*, int64_t)>(ProcPtr(&Rtl_TWriter_WriteInteger64), W, V); });
    }
    void WriteInteger32(int32_t V) override { Host([&] { Rtl_TWriter_WriteInteger32(W, V); }); }
    void WriteFloat(long double V) override
    {
        Host([&] { HostCall<void(void*, long double)>(ProcPtr(&Rtl_TWriter_WriteFloat), W, V); });
    }
    void WriteSingle(float V) override { Host([&] { HostCall<void(void*, float)>(ProcPtr(&Rtl_TWriter_WriteSingle), W, V); }); }
    void WriteCurrency(long double V) override
    {
        const int64_t C = CurrencyFromExtended(V);
        Host([&] { HostCall<void(void*, int64_t)>(ProcPtr(&Rtl_TWriter_WriteCurrency), W, C); });
    }
    void WriteDate(double V) override { Host([&] { HostCall<void(void*, double)>(ProcPtr(&Rtl_TWriter_WriteDate), W, V); }); }
    void WriteString(const std::u16string& V) override
    {
        UnicodeString S = HostText(V);
        Host([&] { Rtl_TWriter_WriteString(W, S.Raw()); });
    }
    void WriteListBegin() override { Host([&] { Rtl_TWriter_WriteListBegin(W); }); }
    void WriteListEnd() override { Host([&] { Rtl_TWriter_WriteListEnd(W); }); }
    void WriteBinary(dfm::TBinaryProducer& Producer) override
    {
        TBinaryCall Call{&Producer, nullptr};
        const TMethod Method{RegisterEntry<&BinaryCallback>(), &Call};
        Host([&] { HostCall<void(void*, TMethod)>(ProcPtr(&Rtl_TWriter_WriteBinary), W, Method); });
        if (Call.Error) std::rethrow_exception(Call.Error);
    }
    void Write(const void* Data, int Count) override { Host([&] { Rtl_TWriter_Write(W, Data, Count); }); }

private:
    void* Output;
    void* W = nullptr;
};

class THostServicesImpl final : public dfm::THostServices {
public:
    THostServicesImpl()
    {
        std::memset(Settings, 0, sizeof Settings);
        reinterpret_cast<TFormatSettingsHead*>(Settings)->DecimalSeparator = L'.';
    }
    int64_t StrToInt64(const std::u16string& Text) override
    {
        UnicodeString S = HostText(Text);
        int64_t V = 0;
        Host([&] { V = Rtl_StrToInt64(S.Raw()); });
        return V;
    }
    long double StrToFloat(const std::u16string& Text) override
    {
        UnicodeString S = HostText(Text);
        long double V = 0;
        Host([&] { V = Rtl_StrToFloatFmt(S.Raw(), Settings); });
        return V;
    }
    std::u16string Decode(const uint8_t* Bytes, size_t Count, bool Utf8) override
    {
        if (Count == 0) return {};
        const UINT Cp = Utf8 ? CP_UTF8 : CP_ACP;
        const auto* Src = reinterpret_cast<const char*>(Bytes);
        const int N = MultiByteToWideChar(Cp, 0, Src, int(Count), nullptr, 0);
        std::u16string Out(size_t(N > 0 ? N : 0), u'\0');
        if (N > 0) MultiByteToWideChar(Cp, 0, Src, int(Count), reinterpret_cast<wchar_t*>(Out.data()), N);
        return Out;
    }
    std::string EncodeUtf8(const std::u16string& Text) override
    {
        if (Text.empty()) return {};
        const auto* Src = reinterpret_cast<const wchar_t*>(Text.data());
        const int N = WideCharToMultiByte(CP_UTF8, 0, Src, int(Text.size()), nullptr, 0, nullptr, nullptr);
        std::string Out(size_t(N > 0 ? N : 0), '\0');
        if (N > 0) WideCharToMultiByte(CP_UTF8, 0, Src, int(Text.size()), Out.data(), N, nullptr, nullptr);
        return Out;
    }
    uint8_t GeneralCategory(uint32_t CodePoint) override { return uint8_t(Rtl_GetUnicodeCategory(CodePoint)); }

private:
    // A TFormatSettings of our own (zeroed: empty strings), read only for its DecimalSeparator.
    alignas(4) uint8_t Settings[512];
};

std::wstring ResText(const char* Name)
{
    UnicodeString S;
    if (const void* Rec = RtlData::ResString(Name)) Rtl_LoadResString(Rec, S.Var());
    return std::wstring(S.Str());
}

std::wstring Format1(std::wstring F, const char* Spec, const std::wstring& Arg)
{
    const size_t At = F.find(std::wstring(Spec, Spec + 2));
    if (At != std::wstring::npos) F.replace(At, 2, Arg);
    return F;
}

// The message of a conversion error: "<text> on line <n>" through SParseError.
std::wstring ParserMessage(const dfm::EConversionError& E)
{
    using dfm::TMessage;
    const std::wstring Arg(E.Arg.begin(), E.Arg.end());
    std::wstring Text;
    switch (E.Message) {
    case TMessage::LineTooLong: Text = ResText("SLineTooLong"); break;
    case TMessage::AnsiUTF8Expected: Text = ResText("SAnsiUTF8Expected"); break;
    case TMessage::InvalidString: Text = ResText("SInvalidString"); break;
    case TMessage::IdentifierExpected: Text = ResText("SIdentifierExpected"); break;
    case TMessage::StringExpected: Text = ResText("SStringExpected"); break;
    case TMessage::NumberExpected: Text = ResText("SNumberExpected"); break;
    case TMessage::CharExpected: Text = Format1(ResText("SCharExpected"), "%s", Arg); break;
    case TMessage::SymbolExpected: Text = Format1(ResText("SSymbolExpected"), "%s", Arg); break;
    case TMessage::InvalidBinary: Text = ResText("SInvalidBinary"); break;
    case TMessage::InvalidProperty: Text = ResText("SInvalidProperty"); break;
    case TMessage::InvalidUtf8: Text = L"Invalid UTF8 Character"; break;
    case TMessage::NestingTooDeep: Text = L"Objects nested too deeply"; break;
    }
    return Format1(Format1(ResText("SParseError"), "%s", Text), "%d", std::to_wstring(E.Line));
}

// TextToBinaryConverter(Input, Output): EAX = Input, EDX = Output, as ObjectTextToBinary.
void TextToBinaryConverter(void* Input, void* Output)
{
    THostException Caught;
    bool HostError = false;
    void* Pending = nullptr;
    try {
        THostSource Source(Input);
        THostServicesImpl Services;
        THostWriter Writer(Output);
        dfm::ConvertTextToBinary(Source, Writer, Services);
    } catch (THostRaised& R) {
        Caught = R.E;
        HostError = true;
    } catch (dfm::EConversionError& E) {
        const std::wstring Message = ParserMessage(E);
        THostException Failed;
        UnicodeString Text(Message);
        if (!HostTryExcept([&] { Pending = Rtl_Exception_Create(RtlClass::EParserError(), 1, Text.Raw()); }, &Failed)) {
            Caught = Failed;
            HostError = true;
        }
    } catch (...) {
        Pending = HostExceptionFromCurrent();
    }
    // Raised outside the catch blocks, so no C++ exception is in flight while the host unwinds.
    if (HostError) Caught.Reraise();
    if (Pending) RaiseHostObject(Pending);
}

struct TDfmTargets {
    void* Convert;
};

// Reads only: the run-time library's export.
bool FindTargets(TFindContext& Ctx, TDfmTargets& T)
{
    T.Convert = Ctx.Need(Ctx.Export(L"rtl140.bpl", kTarget), L"Classes.ObjectTextToBinary");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TDfmTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace DfmOptimization {

// The host-callable replacement (for tests and benchmarks that run it without the redirect).
void* Replacement() { return RegisterEntry<&TextToBinaryConverter>(); }

void Install()
{
    if (!RegisterPatch(kPatchId, L"ObjectTextToBinary performance optimization")) return;
    TProcessModules Ctx;
    TDfmTargets T{};
    if (!FindTargets(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.Convert, Replacement(), &Redirect);
    // Applied only once the restore record holds the patched routine.
    if (W.Commit() && Redirect.RealProc) SetPatchApplied(kPatchId);
}

void Uninstall()
{
    if (Redirect.RealProc) CodeRestore(Redirect);
    Redirect = TRedirectCode{};
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

} // namespace DfmOptimization
