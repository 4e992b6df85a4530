// "IDE.VistaIconFix": PNG-compressed icon images (Windows Vista icons) in a project's resources.
//
// When TResFile.AddIco copies each image's planes and bit count into the group-icon directory, it
// reads them from the image's bitmap info header, which a PNG image does not have. The two copies
// (after the first instruction, which loads the image data pointer) become one call of
// IconPlanesAndBits and NOP filler; unloading puts the 24 bytes back.
#include "patches/ide/IconPatches.h"

#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

extern "C" {
// Called from the site: EDX = image data, EAX = the scaled index, ESI = the directory's entries.
// Stores planes at [ESI+EAX*2+4] and the bit count at [ESI+EAX*2+6]; leaves EDX the bit count (as
// the replaced movzx did) and every other register and the flags as they were.
void IconPlanesAndBits();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_IconPlanesAndBits:
    pushfd
    push ebx
    cmp dword ptr [edx], 8
    jbe 2f
    mov ebx, [edx+4]
    cmp dword ptr [edx], 0x474E5089     /* 89 50 4E 47: PNG */
    je 1f
    cmp dword ptr [edx], 0x474E4D8A     /* 8A 4D 4E 47: MNG */
    jne 2f
1:
    cmp ebx, 0x0A1A0A0D                 /* 0D 0A 1A 0A */
    jne 2f
    mov word ptr [esi+eax*2+4], 1
    mov edx, 32
    jmp 3f
2:
    movzx ebx, word ptr [edx+12]        /* bitmap info header: planes, bit count */
    mov [esi+eax*2+4], bx
    movzx edx, word ptr [edx+14]
3:
    mov [esi+eax*2+6], dx
    pop ebx
    popfd
    ret
    .att_syntax prefix
)");

namespace {

const wchar_t kPatchId[] = L"IDE.VistaIconFix";
const wchar_t kCoreIde[] = L"coreide140.bpl";
const char kAddIco[] = "@Resutils@TResFile@AddIco$qqrpbp15Classes@TStream";

// mov edx,[ebp-24h]; movzx edx,word [edx+0Ch]; mov [esi+eax*2+4],dx; mov edx,[ebp-24h];
// movzx edx,word [edx+0Eh]; mov [esi+eax*2+6],dx (its last byte, 06, follows the pattern)
const int16_t IconPlanesSite[] = {0x8B, 0x55, 0xDC, 0x0F, 0xB7, 0x52, 0x0C, 0x66, 0x89, 0x54, 0x46, 0x04,
                                  0x8B, 0x55, 0xDC, 0x0F, 0xB7, 0x52, 0x0E, 0x66, 0x89, 0x54, 0x46};
static_assert(sizeof IconPlanesSite / 2 == 23);

constexpr size_t kSiteBytes = 24; // the six instructions
constexpr size_t kKept = 3;       // mov edx,[ebp-24h] stays

struct TIconTargets {
    HMODULE Module;
    uint8_t* Site;
};

// Reads only: the site inside AddIco.
bool FindTargets(TFindContext& Ctx, TIconTargets& T)
{
    T.Module = Ctx.Need(Ctx.Module(kCoreIde), L"coreide140.bpl");
    if (!T.Module) return false;
    void* AddIco = Ctx.Need(Ctx.Export(kCoreIde, kAddIco), L"TResFile.AddIco");
    if (AddIco)
        T.Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(AddIco, IconPlanesSite, 512)), L"IconPlanesSite");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TIconTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

TIconTargets Patched{};          // the site while the patch is in place
uint8_t Saved[kSiteBytes] = {};  // its bytes before

} // namespace

namespace VistaIconFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Vista icon support")) return;
    TProcessModules Ctx;
    TIconTargets T{};
    if (!FindTargets(Ctx, T)) return;

    uint8_t Code[kSiteBytes - kKept];
    std::memset(Code, 0x90, sizeof Code);
    Code[0] = 0xE8;
    const int32_t Rel = int32_t(reinterpret_cast<uintptr_t>(GetActualAddr(ProcPtr(&IconPlanesAndBits))) -
                                reinterpret_cast<uintptr_t>(T.Site + kKept + 5));
    std::memcpy(Code + 1, &Rel, 4);

    uint8_t Before[kSiteBytes];
    std::memcpy(Before, T.Site, kSiteBytes);
    TPatchWrites W;
    W.Bytes(T.Site + kKept, Code, sizeof Code);
    if (!CommitPatch(kPatchId, W)) return;
    std::memcpy(Saved, Before, kSiteBytes);
    Patched = T;
}

// Puts the site's bytes back while coreide140 is still the module the patch wrote into.
void Uninstall()
{
    if (!Patched.Site) return;
    TProcessModules Ctx;
    if (Ctx.Module(kCoreIde) == Patched.Module) {
        TPatchWrites W;
        W.Bytes(Patched.Site, Saved, kSiteBytes);
        if (!W.Commit()) return;
    }
    Patched = {};
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() { Uninstall(); }

} // namespace VistaIconFix
