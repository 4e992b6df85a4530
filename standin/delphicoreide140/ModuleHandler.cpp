// delphicoreide140.bpl: TPascalCodeMgrModHandler and the source buffer interface it holds at
// offset 0x20. WriteStreamedSource as the IDE has it before patching: it reads the whole source
// (UTF-8 bytes), then writes as many bytes as the text has characters, so text with characters
// outside ASCII loses its end.
//
// The source interface: slots 0-2 IInterface, 4 GetSize (bytes), 5 Read(Buffer, Count): fills the
// buffer with the next Count bytes and answers S_OK, 6 Rewind; all stdcall with the interface first.
// (What Read returns is the stand-in's choice: S_OK, which says nothing about a byte count.)
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TSourceBuffer;

struct TSourceVtbl {
    HRESULT(__stdcall* QueryInterface)(TSourceBuffer*, const GUID*, void**);
    ULONG(__stdcall* AddRef)(TSourceBuffer*);
    ULONG(__stdcall* Release)(TSourceBuffer*);
    int(__stdcall* GetText)(TSourceBuffer*);
    int(__stdcall* GetSize)(TSourceBuffer*);
    int(__stdcall* Read)(TSourceBuffer*, void*, int);
    void(__stdcall* Rewind)(TSourceBuffer*);
};

struct TSourceBuffer {
    const TSourceVtbl* Vtbl;
    LONG RefCount;
    std::string Bytes;
    size_t Pos; // where the next Read starts
};

std::vector<int> ReadSizes; // Count asked by every Read
LONG LiveRefs = 0;

HRESULT __stdcall SrcQueryInterface(TSourceBuffer* S, const GUID*, void** Out)
{
    *Out = S;
    InterlockedIncrement(&S->RefCount);
    InterlockedIncrement(&LiveRefs);
    return S_OK;
}
ULONG __stdcall SrcAddRef(TSourceBuffer* S)
{
    InterlockedIncrement(&LiveRefs);
    return InterlockedIncrement(&S->RefCount);
}
ULONG __stdcall SrcRelease(TSourceBuffer* S)
{
    InterlockedDecrement(&LiveRefs);
    LONG N = InterlockedDecrement(&S->RefCount);
    if (N == 0) delete S;
    return N;
}
int __stdcall SrcGetText(TSourceBuffer* S) { return 0; }
int __stdcall SrcGetSize(TSourceBuffer* S) { return static_cast<int>(S->Bytes.size()); }
int __stdcall SrcRead(TSourceBuffer* S, void* Buffer, int Count)
{
    ReadSizes.push_back(Count);
    size_t N = Count > 0 ? static_cast<size_t>(Count) : 0;
    N = std::min(N, S->Bytes.size() - std::min(S->Pos, S->Bytes.size()));
    std::memcpy(Buffer, S->Bytes.data() + S->Pos, N);
    S->Pos += N;
    return S_OK;
}
void __stdcall SrcRewind(TSourceBuffer* S) { S->Pos = 0; }

const TSourceVtbl kSourceVtbl = {SrcQueryInterface, SrcAddRef, SrcRelease, SrcGetText,
                                 SrcGetSize,        SrcRead,   SrcRewind};

constexpr size_t kSourceOffset = 0x20;
constexpr size_t kHandlerSize = 0x40;

TSourceBuffer*& SourceOf(void* Handler)
{
    return *reinterpret_cast<TSourceBuffer**>(static_cast<uint8_t*>(Handler) + kSourceOffset);
}

} // namespace

extern "C" HOST_REGISTER void DmWriteStreamedSourceImpl(void* Self, void* Stream)
{
    TSourceBuffer* Source = SourceOf(Self);
    if (!Source) return;
    Source->Vtbl->Rewind(Source);
    const int Size = Source->Vtbl->GetSize(Source);
    if (Size <= 0) return;
    std::vector<char> Text(static_cast<size_t>(Size));
    Source->Vtbl->Read(Source, Text.data(), Size);
    // The length of the text in characters, taken for its length in bytes.
    const int Chars = MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, nullptr, 0);
    if (Chars > 0) Rtl_TStream_WriteBuffer(Stream, Text.data(), Chars);
}

// A module handler whose source holds Size bytes of Bytes (nullptr: no source interface), with
// its read position at StartPos (a source read from before, not rewound).
extern "C" __declspec(dllexport) void* StandInCreateModuleHandler(const char* Bytes, int Size, int StartPos)
{
    void* Handler = std::calloc(1, kHandlerSize);
    if (Bytes) {
        auto* S = new TSourceBuffer{&kSourceVtbl, 1, std::string(Bytes, static_cast<size_t>(Size)),
                                   static_cast<size_t>(StartPos > 0 ? StartPos : 0)};
        InterlockedIncrement(&LiveRefs);
        SourceOf(Handler) = S;
    }
    ReadSizes.clear();
    return Handler;
}

extern "C" __declspec(dllexport) void StandInFreeModuleHandler(void* Handler)
{
    if (TSourceBuffer* S = SourceOf(Handler)) SrcRelease(S);
    std::free(Handler);
}

// The counts asked by the source's reads since the handler was made: up to Max of them into Out;
// returns how many there were.
extern "C" __declspec(dllexport) int StandInSourceReads(int* Out, int Max)
{
    for (int I = 0; I < Max && I < static_cast<int>(ReadSizes.size()); ++I) Out[I] = ReadSizes[I];
    return static_cast<int>(ReadSizes.size());
}

// References held on source interfaces now (0 when every AddRef was released).
extern "C" __declspec(dllexport) long StandInSourceLiveRefs() { return LiveRefs; }

STANDIN_PACKAGE(L"Delphi personality core", STANDIN_NO_UNITS)
