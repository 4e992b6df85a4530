// "IDE.CodeTemplates": the code-template loader of codetemplates140.bpl checks every template file
// (an open and a read), asks its age and scans the folder once more, none of which changes what it
// loads. Three byte edits in the loop skip that work: the two jumps to the folder re-scan go 12 bytes
// further, and the jump into the check becomes a jump straight to the load.
//
// The module is taken when loaded, else loaded by full path from the IDE's own folder. The edits go
// in as one write of X+1..X+57 through the patch's transaction; the patch is applied only when that
// write succeeded.
#include "patches/ide/IdeCollectionPatches.h"

#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.CodeTemplates";
const wchar_t kModule[] = L"codetemplates140.bpl";

// jge +82; lea ecx,[ebp-38h]; mov edx,ebx; mov eax,[ebp-0Ch]; call path; mov eax,[ebp-38h];
// cmp dword [eax-4],5; jl +40; jmp +55; lea ecx,[ebp-20h]; mov edx,[ebp-38h]; mov eax,[ebp-8];
// call load; mov eax,ebx; call next; test eax,eax; jnz +53; jmp +2; jmp +82; mov eax,[ebp-0Ch];
// mov edx,[ebp-38h]; call check
const int16_t TemplateLoadSite[] = {
    0x7D, 0x50, 0x8D, 0x4D, 0xC8, 0x8B, 0xD3, 0x8B, 0x45, 0xF4, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x8B,
    0x45, 0xC8, 0x83, 0x78, 0xFC, 0x05, 0x7C, 0x10, 0xEB, 0x1D, 0x8D, 0x4D, 0xE0, 0x8B, 0x55, 0xC8,
    0x8B, 0x45, 0xF8, 0xE8, SigAny, SigAny, SigAny, SigAny, 0x8B, 0xC3, 0xE8, SigAny, SigAny, SigAny, SigAny,
    0x85, 0xC0, 0x75, 0x02, 0xEB, 0xCD, 0xEB, 0x1B, 0x8B, 0x45, 0xF4, 0x8B, 0x55, 0xC8, 0xE8, SigAny};
static_assert(sizeof TemplateLoadSite / 2 == 63);

constexpr size_t kEditFrom = 1, kEditSize = 57; // X+1 .. X+57

bool FindTargets(TFindContext& Ctx, uint8_t*& Site)
{
    HMODULE M = Ctx.Need(Ctx.Module(kModule), kModule);
    if (M) Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(M, TemplateLoadSite, 0x10000)), L"template load site");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    uint8_t* Site = nullptr;
    FindTargets(Ctx, Site);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace CodeTemplateOptimization {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Code Templates loading I/O optimzation")) return;
    TProcessModules Ctx;
    if (HMODULE M = LoadIdeModule(kModule)) Ctx.Provide(kModule, M);
    uint8_t* X = nullptr;
    if (!FindTargets(Ctx, X)) return;

    uint8_t Code[kEditSize];
    std::memcpy(Code, X + kEditFrom, kEditSize);
    auto At = [&](size_t Offset) -> uint8_t& { return Code[Offset - kEditFrom]; };
    At(1) += 12;  // jge at X: past the re-scan
    At(54) += 12; // jmp at X+53: likewise
    At(55) = 0xEB; // jmp X+26: straight to the load
    At(56) = 0xE1;
    At(57) = 0x90;
    TPatchWrites W;
    W.Bytes(X + kEditFrom, Code, kEditSize);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace CodeTemplateOptimization
