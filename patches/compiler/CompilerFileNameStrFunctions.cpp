// CompilerFileNameStrFunctions: "Compiler.FileNameStringFunctions". The compiler's file-name
// routines go one byte at a time and call a helper per byte; the four entries, found in a chain,
// jump to plain loops with the same answers.
#include "patches/compiler/CompilerFileNameStrFunctions.h"

#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <cstring>

namespace CompilerFileNameStrFunctions {

constexpr int16_t __ = SigAny;

const int16_t SigExtensionPosition[85] = {
    0x53, 0x56, 0x57, 0x55, 0x8B, 0xE8, 0x8B, 0xDD, 0x8D, 0x34, 0x1A, 0x8B, 0xFE, 0x3B, 0xF3, 0x76, 0x21,  // end; answer Len
    0x4E, 0x0F, 0xB6, 0x06, 0xE8, 0x21, 0x00, 0x00, 0x00, 0x84, 0xC0, 0x75, 0x14,  // +17 separator? stop
    0x0F, 0xB6, 0x06, 0xE8, 0x27, 0x00, 0x00, 0x00, 0x84, 0xC0, 0x74, 0x04,        // +30 dot?
    0x8B, 0xFE, 0xEB, 0x04, 0x3B, 0xF3, 0x77, 0xDF,                                // +42 keep it / loop
    0x8B, 0xC7, 0x2B, 0xC5, 0x5D, 0x5F, 0x5E, 0x5B, 0xC3,                          // +50 answer - P
    0x3C, 0x2F, 0x74, 0x0A, 0x3C, 0x5C, 0x74, 0x06, 0x3C, 0x3A, 0x74, 0x02,        // +59 the separator test
    0x32, 0xC0, 0xC3, 0xB0, 0x01, 0xC3, 0x3C, 0x2E, 0x0F, 0x94, 0xC0, 0xC3, 0x90, 0x90};  // the dot test
const int16_t SigPathLength[88] = {
    0x53, 0x56, 0x57, 0x55, 0x8B, 0xE8, 0x33, 0xFF, 0x83, 0xFA, 0x02, 0x7C, 0x1B, 0x8D, 0x34, 0x2A,  // < 2: 0
    0x4E, 0x0F, 0xB6, 0x06, 0xE8, 0x16, 0x00, 0x00, 0x00, 0x84, 0xC0, 0x74, 0x07,  // +16 separator?
    0x8B, 0xFE, 0x2B, 0xFD, 0x47, 0xEB, 0x04, 0x3B, 0xF5, 0x77, 0xE8,              // +29 length / loop
    0x8B, 0xC7, 0x5D, 0x5F, 0x5E, 0x5B, 0xC3,                                      // +40
    0x3C, 0x2F, 0x74, 0x0A, 0x3C, 0x5C, 0x74, 0x06, 0x3C, 0x3A, 0x74, 0x02,        // +47 the separator test
    0x32, 0xC0, 0xC3, 0xB0, 0x01, 0xC3,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,  // +65 filler
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
const int16_t SigExtensionStart[23] = {0x53, 0x8B, 0xD8, 0x53, 0xE8, __,   __,   __,   __,   0x59, 0x8B, 0xD0,
                                       0x8B, 0xC3, 0xE8, __,   __,   __,   __,   0x03, 0xC3, 0x5B, 0xC3};
const int16_t SigPathCopy[61] = {
    0x53, 0x56, 0x57, 0x8B, 0xFA, 0x8B, 0xD8, 0x53, 0xE8, __, __, __, __, 0x59,  // Dst, Src; strlen
    0x8B, 0xD0, 0x8B, 0xC3, 0xE8, __, __, __, __, 0x8B, 0xF0,                    // +14 n := PathLength
    0x3B, 0xFB, 0x74, 0x0F, 0x33, 0xC9, 0x3B, 0xCE, 0x7D, 0x09,                  // +25 same buffer? copy
    0x8A, 0x04, 0x0B, 0x88, 0x04, 0x0F, 0x41, 0xEB, 0xF3,                        // +35
    0xC6, 0x04, 0x37, 0x00, 0x8B, 0xC7, 0x5F, 0x5E, 0x5B, 0xC3,                  // +44 terminate
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

namespace {
bool IsSeparator(char C) { return C == '/' || C == '\\' || C == ':'; }
}  // namespace

HOST_REGISTER int32_t ExtensionPosition(const char* P, int32_t Len)
{
    for (int32_t I = Len - 1; I >= 0; --I) {
        if (IsSeparator(P[I])) break;
        if (P[I] == '.') return I;
    }
    return Len;
}

HOST_REGISTER int32_t PathLength(const char* P, int32_t Len)
{
    if (Len < 2) return 0;
    for (int32_t I = Len - 1; I >= 0; --I)
        if (IsSeparator(P[I])) return I + 1;
    return 0;
}

HOST_REGISTER char* ExtensionStart(char* Name) { return Name + ExtensionPosition(Name, static_cast<int32_t>(std::strlen(Name))); }

HOST_REGISTER char* PathCopy(const char* Src, char* Dst)
{
    const int32_t N = PathLength(Src, static_cast<int32_t>(std::strlen(Src)));
    if (Dst != Src)
        for (int32_t I = 0; I < N; ++I) Dst[I] = Src[I];  // forward, as the compiler copies
    Dst[N] = 0;
    return Dst;
}

}  // namespace CompilerFileNameStrFunctions

namespace {

constexpr wchar_t kId[] = L"Compiler.FileNameStringFunctions";
constexpr int kChainLimit = 0x2000;

struct TFileNameTargets {
    uint8_t* ExtensionPosition;
    uint8_t* PathLength;
    uint8_t* ExtensionStart;
    uint8_t* PathCopy;
};

bool FindFileNameRoutines(TFindContext& Ctx, TFileNameTargets& T)
{
    using namespace CompilerFileNameStrFunctions;
    TDccSite site{};
    if (!FindDccSite(Ctx, site, SigExtensionPosition, 0x10000, L"extension position")) return false;
    T.ExtensionPosition = site.Site;
    T.PathLength = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.ExtensionPosition, SigPathLength, kChainLimit)), L"path length");
    if (!T.PathLength) return false;
    T.ExtensionStart = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.PathLength, SigExtensionStart, kChainLimit)), L"extension start");
    if (!T.ExtensionStart) return false;
    T.PathCopy = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.ExtensionStart, SigPathCopy, kChainLimit)), L"path copy");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TFileNameTargets, &FindFileNameRoutines>},
};

void InstallFileNameFunctions(HMODULE Dcc)
{
    using namespace CompilerFileNameStrFunctions;
    if (!RegisterPatch(kId, L"Optimized file name string function")) return;
    TDccModules Ctx(Dcc);
    TFileNameTargets T{};
    if (!FindFileNameRoutines(Ctx, T)) return;
    TPatchWrites W;
    W.EntryJump(T.ExtensionPosition, reinterpret_cast<const void*>(&ExtensionPosition));
    W.EntryJump(T.PathLength, reinterpret_cast<const void*>(&PathLength));
    W.EntryJump(T.ExtensionStart, reinterpret_cast<const void*>(&ExtensionStart));
    W.EntryJump(T.PathCopy, reinterpret_cast<const void*>(&PathCopy));
    CommitPatch(kId, W);
}

}  // namespace

namespace CompilerFileNameStrFunctions {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallFileNameFunctions(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace CompilerFileNameStrFunctions
