// LinkerIOBufferSize: "Compiler.InitialLinkerBufferSize". The linker keeps its $8000-byte output
// buffer between links; the call at the end of a link that flushes and keeps it is pointed at a
// stub that releases it with the linker's own release routine (which flushes first, so nothing
// written is lost) and clears the variable, so the next link creates a new one.
#include "patches/compiler/LinkerIOBufferSize.h"

#include "patches/compiler/DccFind.h"

#include "delphi/HostCall.h"
#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <cstring>

namespace LinkerIOBufferSize {

constexpr int16_t __ = SigAny;

const int16_t SigCreateBuffer[70] = {
    0x53, 0x56, 0x57, 0x55, 0x8B, 0xEA, 0x8B, 0xF8, 0xBB, 0x00, 0x80, 0x00, 0x00, 0x89, 0x1D, __, __, __, __,  // $8000
    0x8D, 0x43, 0x14, 0xE8, __, __, __, __,                                          // +19 the header and data
    0x89, 0x38, 0x89, 0x58, 0x04, 0x89, 0x68, 0x08, 0x83, 0xC0, 0x14, 0x89, 0x05, __, __, __, __,  // +27 variable
    0x33, 0xD2, 0x89, 0x50, 0xF8, 0x89, 0x50, 0xFC, 0xFF, 0x05, __, __, __, __,      // +44
    0x5D, 0x5F, 0x5E, 0x5B, 0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
const int16_t SigReleaseBuffer[38] = {0x53, 0x85, 0xC0, 0x74, 0x0C, 0x8D, 0x58, 0xEC, 0x8B, 0xC3, 0xE8, __,   __,
                                      __,   __,   0xEB, 0x02, 0x33, 0xDB, 0x53, 0xE8, __,   __,   __,   __,   0x59,
                                      0x33, 0xC0, 0x84, 0xC0, 0x0F, 0x95, 0xC0, 0x83, 0xE0, 0x01, 0x5B, 0xC3};
const int16_t SigFinishLink[64] = {
    0xEB, 0x10, 0x8D, 0x85, 0xC4, 0xFE, 0xFF, 0xFF, 0xBA, 0xF8, 0x00, 0x00, 0x00, 0xE8, __, __, __, __,  // summary
    0xA1, __, __, __, __, 0x85, 0xC0, 0x74, 0x14, 0xFF, 0x05, __, __, __, __,         // +18 a buffer?
    0x8B, 0xD0, 0x8D, 0x40, 0xEC, 0x52, 0xE8, __, __, __, __, 0x5A, 0x33, 0xC0,       // +33 flush and keep
    0x8D, 0x85, 0xC4, 0xFE, 0xFF, 0xFF, 0xE8, __, __, __, __, 0x8B, 0xE5, 0x5D, 0xC3, 0xCC, 0xCC};

}  // namespace LinkerIOBufferSize

namespace {

constexpr wchar_t kId[] = L"Compiler.InitialLinkerBufferSize";
constexpr int kVariableOperand = 40, kFlushCall = 39;

using TReleaseProc = uint32_t(HOST_REGISTER*)(uint8_t* Data);
uint8_t** BufferVar = nullptr;
TReleaseProc Release = nullptr;

HOST_REGISTER void ReleaseLinkerBuffer()
{
    if (!*BufferVar) return;
    Release(*BufferVar);
    *BufferVar = nullptr;
}

struct TBufferTargets {
    uint8_t* Create;
    uint8_t* Release;
    uint8_t* Finish;
};

bool FindBufferTargets(TFindContext& Ctx, TBufferTargets& T)
{
    using namespace LinkerIOBufferSize;
    HMODULE dcc = Ctx.Need(Ctx.Module(kDccModule), kDccModule);
    if (!dcc) return false;
    T.Create = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigCreateBuffer, 0)), L"linker buffer creation");
    T.Release = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigReleaseBuffer, 0)), L"linker buffer release");
    T.Finish = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(dcc, SigFinishLink, 0)), L"linker buffer flush");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TBufferTargets, &FindBufferTargets>},
};

void InstallLinkerBuffer(HMODULE Dcc)
{
    if (!RegisterPatch(kId, L"Increase initial Linker buffer size")) return;
    TDccModules Ctx(Dcc);
    TBufferTargets T{};
    if (!FindBufferTargets(Ctx, T)) return;
    std::memcpy(&BufferVar, T.Create + kVariableOperand, 4);
    Release = reinterpret_cast<TReleaseProc>(T.Release);
    TPatchWrites W;
    W.CallTarget(T.Finish + kFlushCall, reinterpret_cast<const void*>(&ReleaseLinkerBuffer));
    CommitPatch(kId, W);
}

}  // namespace

namespace LinkerIOBufferSize {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallLinkerBuffer(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace LinkerIOBufferSize
