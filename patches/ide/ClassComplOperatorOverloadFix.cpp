// "IDE.ClassCompletion.ClassOperatorIn": class completion rejects "class operator In", because the
// parser sees the keyword "in" where it wants the method's name, and escapes the name as "&In"
// where it does accept it. The parser's name-token query gets the method's kind as well (its
// argument set-up and call are rewritten together, in one write) and answers "identifier" for
// "in" after a class operator; both name tests let an operator named "In" (any letter case) pass
// unescaped. Not restored.
#include "patches/ide/DesignerPatches.h"

#include "delphi/ClassCompletion.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

using namespace classcompletion;

const wchar_t kPatchId[] = L"IDE.ClassCompletion.ClassOperatorIn";

// mov eax,[edi+48h]; mov edx,ebx; call (the kind); mov [ebp-11h],al; mov eax,esi (+13);
// call (the name token, +15); cmp al,2; je +0Dh; lea edx,[ebp-820h]; mov eax,esi; call
const int16_t OperatorMethodSite[] = {0x8B, 0x47, 0x48, 0x8B, 0xD3, 0xE8, -1,   -1,   -1,   -1,   0x88, 0x45, 0xEF,
                                      0x8B, 0xC6, 0xE8, -1,   -1,   -1,   -1,   0x3C, 0x02, 0x74, 0x0D, 0x8D, 0x95,
                                      0xE0, 0xF7, 0xFF, 0xFF, 0x8B, 0xC6, 0xE8, -1,   -1,   -1,   -1};
// mov eax,[ebp-4]; call (the name test, +3); test al,al; je +10h; lea eax,[ebp-4]; mov ecx,[ebp-4];
// mov edx,"&"; call; push 2; lea edx,[ebp-...]
const int16_t OperatorNameSiteA[] = {0x8B, 0x45, 0xFC, 0xE8, -1,   -1,   -1,   -1,   0x84, 0xC0, 0x74, 0x10,
                                     0x8D, 0x45, 0xFC, 0x8B, 0x4D, 0xFC, 0xBA, -1,   -1,   -1,   -1,   0xE8,
                                     -1,   -1,   -1,   -1,   0x6A, 0x02, 0x8D, 0x95, 0xDC, 0xEF, 0xFF, 0xFF};
const int16_t OperatorNameSiteB[] = {0x8B, 0x45, 0xFC, 0xE8, -1,   -1,   -1,   -1,   0x84, 0xC0, 0x74, 0x10, 0x8D,
                                     0x45, 0xFC, 0x8B, 0x4D, 0xFC, 0xBA, -1,   -1,   -1,   -1,   0xE8, -1,   -1,
                                     -1,   -1,   0x6A, 0x02, 0x8D, 0x95, 0xCC, 0xEF, 0xFF, 0xFF, 0x8B, 0xC3, 0xE8,
                                     -1,   -1,   -1,   -1};

struct TTargets {
    uint8_t *A, *B, *C;
};

bool FindTargets(TFindContext& Ctx, TTargets& T)
{
    Ctx.Need(Ctx.Module(kModule), L"delphicoreide140.bpl");
    void* Parse = Ctx.Need(Ctx.Export(kModule, kParseMethodOrAlias), L"TPascalClassManager.ParseMethodOrAlias");
    void* Names = Ctx.Need(Ctx.Export(kModule, kClassSymbolByPosition), L"TPascalClassCompleter.ClassSymbolByPosition");
    if (Parse) T.A = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Parse, OperatorMethodSite, 4096)), L"OperatorMethodSite");
    if (Names) T.B = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(Names, OperatorNameSiteA, 65536)), L"OperatorNameSiteA");
    if (T.B) T.C = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(T.B, OperatorNameSiteB, 8192)), L"OperatorNameSiteB");
    // Both name tests must call the one routine the filters stand in for.
    if (T.B && T.C) Ctx.Need(GetCallTargetAddress(T.B + 3) == GetCallTargetAddress(T.C + 3), L"one name test");
    return Ctx.Complete();
}

void FindReport(TFindContext& Ctx)
{
    TTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &FindReport}};

void* HostTokenKind = nullptr; // the parser's name-token query
void* HostNameTest = nullptr;  // the completer's reserved-name test

// The token query, called with the method's kind in AL and the parser in EDX.
uint8_t TokenKindFilter(uint32_t MethodKind, void* Parser)
{
    const uint8_t K = HostCall<uint8_t(void*)>(HostTokenKind, Parser);
    return (MethodKind & 0xFF) == kClassOperator && K == kTokenIn ? kTokenIdentifier : K;
}

bool IsIn(const wchar_t* Name)
{
    const UStrView N(Name);
    return N.Length() == 2 && (Name[0] | 0x20) == L'i' && (Name[1] | 0x20) == L'n';
}

} // namespace

extern "C" {
// The name test with the member's symbol: an operator named "In" needs no "&".
HOST_REGISTER bool ClassOperatorNameTest(const wchar_t* Name, const uint8_t* Symbol)
{
    if (Symbol && (Symbol[0] & kSymbolKindMask) == kClassOperator && IsIn(Name)) return false;
    return HostCall<bool(const wchar_t*)>(HostNameTest, Name);
}
void NameTestFilterB();
void NameTestFilterC();
}

// The host holds the symbol in ESI at the first site and in EBX at the second; EBX, ESI, EDI and
// EBP stay as they were.
asm(R"(
    .intel_syntax noprefix
    .text
    .balign 16
    .globl _NameTestFilterB
_NameTestFilterB:
    mov edx, esi
    jmp _ClassOperatorNameTest
    .balign 16
    .globl _NameTestFilterC
_NameTestFilterC:
    mov edx, ebx
    jmp _ClassOperatorNameTest
    .att_syntax prefix
)");

namespace ClassComplOperatorOverloadFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"ClassCompletion fix for class operator In")) return;
    TProcessModules Ctx;
    TTargets T{};
    if (!FindTargets(Ctx, T)) return;
    void* TokenKind = GetCallTargetAddress(T.A + 15);
    void* Filter = GetActualAddr(RegisterEntry<&TokenKindFilter>());
    if (!TokenKind) return;
    // mov edx,esi; call TokenKindFilter: the argument and the call in one write.
    uint8_t Code[7] = {0x89, 0xF2, 0xE8};
    const int32_t Rel = int32_t(reinterpret_cast<uintptr_t>(Filter) - reinterpret_cast<uintptr_t>(T.A + 20));
    std::memcpy(Code + 3, &Rel, 4);
    TPatchWrites W;
    W.Bytes(T.A + 13, Code, sizeof Code, TWriteKind::RelCall);
    void* NameTest = W.CallTarget(T.C + 3, ProcPtr(&NameTestFilterC));
    W.CallTarget(T.B + 3, ProcPtr(&NameTestFilterB));
    if (!NameTest) return;
    HostTokenKind = TokenKind;
    HostNameTest = NameTest;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace ClassComplOperatorOverloadFix
