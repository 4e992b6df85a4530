// OptimizedUnitRead: "Compiler.Unit.RdName". The compiler's ReadName takes a length from the unit
// file and copies that many bytes one at a time; the replacement copies short names with direct
// moves and longer ones with one block move. A 32-bit length from a file is bounded here: the
// compiler's loop would copy it unbounded.
#include "patches/compiler/OptimizedUnitRead.h"

#include "patches/compiler/DccFind.h"

#include "engine/IDEHooks.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <cstring>

namespace OptimizedUnitRead {

constexpr int16_t __ = SigAny;

const int16_t SigReadName[31] = {0x53, 0x51, 0x8B, 0xDA, 0x8B, 0xD4, 0xE8, __,   __,   __,   __,
                                 0x8B, 0x14, 0x24, 0xEB, 0x06, 0x8A, 0x08, 0x40, 0x88, 0x0B, 0x43,
                                 0x4A, 0x79, 0xF7, 0xC6, 0x03, 0x00, 0x5A, 0x5B, 0xC3};

HOST_REGISTER void ReadName(TDccUnitReader* Reader, char* Dest)
{
    uint8_t* P = Reader->Position;
    uint8_t* const End = Reader->End;
    if (P >= End) {
        Dest[0] = 0;
        return;
    }
    uint32_t N = *P++;
    if (N == kDccLongNameLength) {
        if (End - P < 4) {
            Dest[0] = 0;
            Reader->Position = End;
            return;
        }
        std::memcpy(&N, P, 4);
        P += 4;
    }
    const size_t Available = static_cast<size_t>(End - P);
    size_t Count = N < Available ? N : Available;
    if (Count > kDccNameRoom - 1) Count = kDccNameRoom - 1;
    switch (Count) {  // direct moves for short names
    case 8: std::memcpy(Dest, P, 8); break;
    case 7: std::memcpy(Dest, P, 4); std::memcpy(Dest + 3, P + 3, 4); break;
    case 6: std::memcpy(Dest, P, 4); std::memcpy(Dest + 4, P + 4, 2); break;
    case 5: std::memcpy(Dest, P, 4); Dest[4] = static_cast<char>(P[4]); break;
    case 4: std::memcpy(Dest, P, 4); break;
    case 3: std::memcpy(Dest, P, 2); Dest[2] = static_cast<char>(P[2]); break;
    case 2: std::memcpy(Dest, P, 2); break;
    case 1: Dest[0] = static_cast<char>(P[0]); break;
    case 0: break;
    default: std::memcpy(Dest, P, Count); break;
    }
    Dest[Count] = 0;
    Reader->Position = N <= Available ? P + N : End;
}

}  // namespace OptimizedUnitRead

namespace {

constexpr wchar_t kId[] = L"Compiler.Unit.RdName";

struct TReadNameTargets {
    uint8_t* ReadName;
};

bool FindReadName(TFindContext& Ctx, TReadNameTargets& T)
{
    TDccSite site{};
    if (!FindDccSite(Ctx, site, OptimizedUnitRead::SigReadName, 0, L"ReadName")) return false;
    T.ReadName = site.Site;
    return true;
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TReadNameTargets, &FindReadName>},
};

void InstallReadName(HMODULE Dcc)
{
    if (!RegisterPatch(kId, L"Compiler Unit ReadName")) return;
    TDccModules Ctx(Dcc);
    TReadNameTargets T{};
    if (!FindReadName(Ctx, T)) return;
    TPatchWrites W;
    W.Trampoline(T.ReadName, reinterpret_cast<const void*>(&OptimizedUnitRead::ReadName));
    CommitPatch(kId, W);
}

}  // namespace

namespace OptimizedUnitRead {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallReadName(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

}  // namespace OptimizedUnitRead
