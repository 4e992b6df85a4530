// Form text to binary on generated forms (a 4 MB one: about 2,000 components over 6 levels with
// about 1.5 MB of binary data; a 40 KB one), UTF-8 and ANSI: the stand-in's stock ObjectTextToBinary
// against the replacement, side by side in one process, with the stream reads and writes and the
// memory manager's GetMem calls per megabyte of form text.
#include "bench/Bench.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "patches/rtl/DfmOptimization.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cctype>
#include <cstdint>
#include <string>

namespace {

template <typename F>
F Export(const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), Name));
}

size_t CountOf(const std::string& S, const std::string& What)
{
    size_t N = 0;
    for (size_t At = S.find(What); At != std::string::npos; At = S.find(What, At + 1)) ++N;
    return N;
}

// Bytes of binary data in the form: hexadecimal digits between braces, two per byte.
size_t BinaryBytes(const std::string& S)
{
    size_t Digits = 0;
    bool In = false;
    for (char C : S) {
        if (C == '{') In = true;
        else if (C == '}') In = false;
        else if (In && isxdigit(static_cast<unsigned char>(C))) ++Digits;
    }
    return Digits / 2;
}

} // namespace

int main()
{
    LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    auto Generate = Export<void* (*)(int, int, int)>("StandInGenerateForm");
    const void* Host = Export<const void*>("@Classes@ObjectTextToBinary$qqrp15Classes@TStreamt1");
    auto Reads = Export<long (*)()>("StandInReadCalls");
    auto Writes = Export<long (*)()>("StandInWriteCalls");
    auto GetMems = Export<long (*)()>("StandInGetMemCalls");
    auto ResetReads = Export<void (*)()>("StandInResetReadCalls");
    auto ResetWrites = Export<void (*)()>("StandInResetWriteCalls");
    auto ResetGetMems = Export<void (*)()>("StandInResetGetMemCalls");
    if (!Generate || !Host || !Reads || !Writes || !GetMems) {
        std::printf("bench RTL.Classes.ObjectTextToBinary: rtl140.bpl without the form routines\n");
        return 1;
    }
    const void* New = DfmOptimization::Replacement();

    for (int Kilobytes : {4096, 40}) {
        for (bool Utf8 : {true, false}) {
            void* Input = Generate(Kilobytes, 7, Utf8 ? 1 : 0);
            auto* In = static_cast<TMemoryStreamRec*>(Input);
            const std::string Text(static_cast<const char*>(In->Memory), size_t(In->Size));
            const std::string Name = "RTL.Classes.ObjectTextToBinary." + std::to_string(Kilobytes) + "KB." +
                                     (Utf8 ? "utf8" : "ansi");
            size_t OutSize = 0;
            auto Run = [&](const void* Proc) {
                In->Position = 0;
                // The output's memory is reserved up front, so its growth is not part of either side.
                void* Out = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
                Rtl_TMemoryStream_SetSize(Out, In->Size + 65536);
                static_cast<TMemoryStreamRec*>(Out)->Position = 0;
                HostCall<void(void*, void*)>(Proc, Input, Out);
                OutSize = size_t(static_cast<TMemoryStreamRec*>(Out)->Position);
                Rtl_TObject_Free(Out);
            };
            bench::Compare(Name, In->Size, [&] { Run(Host); }, [&] { Run(New); });
            const double MB = In->Size / 1048576.0;
            std::printf("form %s: %d bytes of text, %zu components, %zu bytes of binary data, %zu bytes out\n",
                        Name.c_str(), In->Size,
                        CountOf(Text, "object ") + CountOf(Text, "inherited ") + CountOf(Text, "inline "),
                        BinaryBytes(Text), OutSize);
            for (const void* Proc : {Host, New}) {
                ResetReads();
                ResetWrites();
                ResetGetMems();
                Run(Proc);
                const std::string Side = Proc == Host ? "host" : "new";
                bench::Count(Name, Side + ".readsPerMB", int64_t(Reads() / MB));
                bench::Count(Name, Side + ".writesPerMB", int64_t(Writes() / MB));
                bench::Count(Name, Side + ".getMemPerMB", int64_t(GetMems() / MB));
            }
            Rtl_TObject_Free(Input);
        }
    }
    return 0;
}
