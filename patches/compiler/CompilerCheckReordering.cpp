// Cheap tests of the compiler moved in front of expensive ones:
//   "Compiler.NoDiscardUnitsAfterCompile"  the discard decision after a compilation, "" counted as unset
//   "Compiler.SymLookupScope"              the scope walk tests flags and scope before the name
//   "Compiler.ImportedSymbol"              the imported-symbol look-up tests byte 3 before the name
//   "Compiler.InterfaceToClassName"        the call stack skips the interface-to-class-name look-up
// Each rewrites a few bytes inside the compiler for good; moved calls keep their target.
#include "patches/compiler/CompilerFileChecks.h"
#include "patches/compiler/DccFind.h"

#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr int16_t __ = SigAny;
// Code with a rel32 call at CallAt whose target is the one the original code called.
template <size_t N>
void PutCall(uint8_t (&Code)[N], size_t CallAt, const uint8_t* WriteAt, const void* Target)
{
    const auto disp = static_cast<int32_t>(reinterpret_cast<intptr_t>(Target) -
                                           reinterpret_cast<intptr_t>(WriteAt + CallAt + 5));
    std::memcpy(Code + CallAt + 1, &disp, 4);
}

// ---- NoDiscardUnitsAfterCompile -------------------------------------------------------------------

// test bl,bl; jz; test esi,esi; jnz +105; cmp [A],0 (+10); jz; cmp [B],0 (+19); jz; the byte-wise
// comparison of both strings; the decision reaches +110 in EAX.
const int16_t SigNoDiscard[] = {
    0x84, 0xDB, 0x74, 0x04, 0x85, 0xF6, 0x75, 0x61, 0x83, 0x3D, __,   __,   __,   __,   0x00, 0x74,
    0x23, 0x83, 0x3D, __,   __,   __,   __,   0x00, 0x74, 0x29, 0xA1, __,   __,   __,   __,   0x8B,
    0x15, __,   __,   __,   __,   0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x0F, 0x95, 0xC0, 0x0F,
    0xB6, 0xC0, 0xEB, 0x3A, 0x83, 0x3D, __,   __,   __,   __,   0x00, 0x0F, 0x95, 0xC0, 0x0F};
static_assert(sizeof SigNoDiscard / sizeof(int16_t) == 63);

bool FindNoDiscard(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigNoDiscard, 0x10000, L"unit discard decision");
}

char** NoDiscardA = nullptr;
char** NoDiscardB = nullptr;

bool IsSet(const char* S, bool EmptyIsSet) { return S && (EmptyIsSet || *S); }

}  // namespace

extern "C" {
// 1 when exactly one of A and B is set or both are set and differ; with Value 0 an empty string
// counts as unset.
int __cdecl CompilerCheckReordering_Discard(int Value)
{
    const char* a = *NoDiscardA;
    const char* b = *NoDiscardB;
    const bool hasA = IsSet(a, Value != 0), hasB = IsSet(b, Value != 0);
    if (hasA != hasB) return 1;
    return hasA && std::strcmp(a, b) != 0 ? 1 : 0;
}
// Called from +8 with the tested value in ESI; keeps every register but EAX.
void CompilerCheckReordering_DiscardStub();
}

asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
_CompilerCheckReordering_DiscardStub:
    push ecx
    push edx
    push esi
    call _CompilerCheckReordering_Discard
    add esp, 4
    pop edx
    pop ecx
    ret
    .att_syntax prefix
)");

namespace {

// ---- SymLookupScope ---------------------------------------------------------------------------------

// push ebx/esi/edi/ebp; mov ebp,ecx; mov esi,eax; cmp [var],0; ... the walk (EBX candidate, EDI its
// scope); +44 the name compared first (CompareName at +49), then the flags and the scope.
const int16_t SigSymLookupScope[] = {
    0x53, 0x56, 0x57, 0x55, 0x8B, 0xE9, 0x8B, 0xF0, 0x83, 0x3D, __,   __,   __,   __,   0x00, 0x74,
    0x41, 0x8B, 0xDA, 0xEB, 0x03, 0x8B, 0x5B, 0x18, 0x85, 0xDB, 0x0F, 0x84, 0x30, 0x00, 0x00, 0x00,
    0x0F, 0xB6, 0x03, 0x3C, 0x19, 0x74, 0xEE, 0x8B, 0x7B, 0x04, 0x33, 0xC0, 0x8D, 0x53, 0x1E, 0x8B,
    0xC5, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x75, 0x14, 0xF6, 0x43, 0x01, 0x40, 0x75, 0x0A,
    0x3B, 0xFE, 0x75, 0x0A, 0x80, 0x7B, 0x03, 0x00, 0x75, 0x04};
static_assert(sizeof SigSymLookupScope / sizeof(int16_t) == 74);

bool FindSymLookupScope(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigSymLookupScope, 0x10000, L"symbol scope walk");
}

// ---- ImportedSymbol ---------------------------------------------------------------------------------

const int16_t SigImportedSymbol[] = {
    0x33, 0xD2, 0x8A, 0xD3, 0x8B, 0x0D, __,   __,   __,   __,   0x8B, 0xAC, 0x91, __,   __,   __,   __,
    0x85, 0xED, 0x74, 0x52, 0x8D, 0x55, 0x1E, 0x8D, 0x46, 0x1E, 0xE8, __,   __,   __,   __,   0x85, 0xC0,
    0x75, 0x3C, 0x8A, 0x4F, 0x03, 0x3A, 0x4D, 0x03, 0x75, 0x34};
static_assert(sizeof SigImportedSymbol / sizeof(int16_t) == 44);

bool FindImportedSymbol(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigImportedSymbol, 0x10000, L"imported symbol look-up");
}

// ---- InterfaceToClassName ---------------------------------------------------------------------------

const int16_t SigInterfaceToClassName[] = {
    0xFF, 0x74, 0x24, 0x6C, 0xFF, 0x74, 0x24, 0x6C, 0xFF, 0x74, 0x24, 0x6C, 0x8D, 0x44, 0x24, 0x28,
    0xE8, __,   __,   __,   __,   0x8B, 0x0D, __,   __,   __,   __,   0x89, 0x4C, 0x24, 0x0C, 0x83,
    0x7C, 0x24, 0x0C, 0x00, 0x0F, 0x84, __,   __,   __,   __,   0x83, 0xCD, 0xFF};
static_assert(sizeof SigInterfaceToClassName / sizeof(int16_t) == 45);

bool FindInterfaceToClassName(TFindContext& Ctx, TDccSite& T)
{
    return FindDccSite(Ctx, T, SigInterfaceToClassName, 0, L"call stack class-name service");
}

const TPatchFinder kFinders[] = {
    {L"Compiler.NoDiscardUnitsAfterCompile", &ReportFind<TDccSite, &FindNoDiscard>},
    {L"Compiler.SymLookupScope", &ReportFind<TDccSite, &FindSymLookupScope>},
    {L"Compiler.ImportedSymbol", &ReportFind<TDccSite, &FindImportedSymbol>},
    {L"Compiler.InterfaceToClassName", &ReportFind<TDccSite, &FindInterfaceToClassName>},
};

// Registers Id and finds its site; false leaves the patch as it is (unregistered or failed).
bool Prepare(const wchar_t* Id, const wchar_t* Description, HMODULE Dcc, bool (*Find)(TFindContext&, TDccSite&),
             TDccSite& T)
{
    if (!RegisterPatch(Id, Description)) return false;
    TDccModules Ctx(Dcc);
    return Dcc && Find(Ctx, T);
}

template <size_t N>
void Commit(const wchar_t* Id, uint8_t* At, const uint8_t (&Code)[N])
{
    TPatchWrites W;
    W.Bytes(At, Code, N);
    CommitPatch(Id, W);
}

}  // namespace

namespace CompilerCheckReordering {

void InstallNoDiscardUnitsAfterCompile(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.NoDiscardUnitsAfterCompile";
    TDccSite T{};
    if (!Prepare(id, L"Compiler optimizations (NoUnitDiscardAfterCompile)", Dcc, &FindNoDiscard, T)) return;
    NoDiscardA = *reinterpret_cast<char***>(T.Site + 10);
    NoDiscardB = *reinterpret_cast<char***>(T.Site + 19);
    uint8_t code[7] = {0xE8, 0, 0, 0, 0, 0xEB, 0x5F};  // call the decision; jmp +110
    PutCall(code, 0, T.Site + 8, ProcPtr(&CompilerCheckReordering_DiscardStub));
    Commit(id, T.Site + 8, code);
}

void InstallSymLookupScope(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.SymLookupScope";
    TDccSite T{};
    if (!Prepare(id, L"Compiler optimizations (SymLookupScope)", Dcc, &FindSymLookupScope, T)) return;
    // test byte [ebx+1],$40; jnz name; cmp edi,esi; jne skip; cmp byte [ebx+3],0; jnz skip;
    // name: lea edx,[ebx+30]; mov eax,ebp; call CompareName; test eax,eax; jnz skip
    uint8_t code[30] = {0xF6, 0x43, 0x01, 0x40, 0x75, 0x0A, 0x3B, 0xFE, 0x75, 0x18, 0x80, 0x7B, 0x03, 0x00, 0x75,
                        0x12, 0x8D, 0x53, 0x1E, 0x8B, 0xC5, 0xE8, 0,    0,    0,    0,    0x85, 0xC0, 0x75, 0x04};
    PutCall(code, 21, T.Site + 44, GetCallTargetAddress(T.Site + 49));
    Commit(id, T.Site + 44, code);
}

void InstallImportedSymbol(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.ImportedSymbol";
    TDccSite T{};
    if (!Prepare(id, L"Compiler optimizations (ImportedSymbol)", Dcc, &FindImportedSymbol, T)) return;
    // mov cl,[edi+3]; cmp cl,[ebp+3]; jnz +96; lea edx,[ebp+30]; lea eax,[esi+30]; call CompareName;
    // test eax,eax; jnz +96
    uint8_t code[23] = {0x8A, 0x4F, 0x03, 0x3A, 0x4D, 0x03, 0x75, 0x43, 0x8D, 0x55, 0x1E, 0x8D,
                        0x46, 0x1E, 0xE8, 0,    0,    0,    0,    0x85, 0xC0, 0x75, 0x34};
    PutCall(code, 14, T.Site + 21, GetCallTargetAddress(T.Site + 27));
    Commit(id, T.Site + 21, code);
}

void InstallInterfaceToClassName(HMODULE Dcc)
{
    const wchar_t* id = L"Compiler.InterfaceToClassName";
    TDccSite T{};
    if (!Prepare(id, L"Call stack interface to class name optimization", Dcc, &FindInterfaceToClassName, T)) return;
    static const uint8_t code[6] = {0xB9, 0x00, 0x00, 0x00, 0x00, 0x90};  // mov ecx,0; nop
    Commit(id, T.Site + 21, code);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

}  // namespace CompilerCheckReordering
