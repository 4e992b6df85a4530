// "IDE.SearchUmlautInFiles": search in files turns the typed text (an ANSI character pointer) into
// a byte string that it only labels UTF-8, so text outside ASCII is never found in UTF-8 files.
// The call that makes the byte string goes to ToUtf8, which converts the text from the system's
// ANSI code page and stores its UTF-8 encoding. Not restored.
#include "patches/ide/IdeCommandPatches.h"

#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "engine/Signatures.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

const wchar_t kPatchId[] = L"IDE.SearchUmlautInFiles";
const wchar_t kCore[] = L"coreide140.bpl";

// lea eax,[ebp-4]; mov edx,[ebx+0x64]; mov ecx,65001; call (the byte string, at +11);
// mov eax,[ebp-4]; mov [ebp-0x1C],eax; cmp dword [ebp-0x1C],0; je +11; mov eax,[ebp-0x1C];
// sub eax,4; mov eax,[eax]; mov [ebp-0x1C],eax; mov eax,[ebp-4]; call
const int16_t SearchTextSite[] = {0x8D, 0x45, 0xFC, 0x8B, 0x53, 0x64, 0xB9, 0xE9, 0xFD, 0x00, 0x00, 0xE8,
                                  -1,   -1,   -1,   -1,   0x8B, 0x45, 0xFC, 0x89, 0x45, 0xE4, 0x83, 0x7D,
                                  0xE4, 0x00, 0x74, 0x0B, 0x8B, 0x45, 0xE4, 0x83, 0xE8, 0x04, 0x8B, 0x00,
                                  0x89, 0x45, 0xE4, 0x8B, 0x45, 0xFC, 0xE8, -1,   -1,   -1,   -1};
static_assert(sizeof SearchTextSite / 2 == 47);
constexpr int kByteStringCall = 11;

bool FindTargets(TFindContext& Ctx, uint8_t*& Site)
{
    HMODULE M = Ctx.Need(Ctx.Module(kCore), L"coreide140.bpl");
    if (M) Site = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(M, SearchTextSite, 0x10000)), L"SearchTextSite");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    uint8_t* Site = nullptr;
    FindTargets(Ctx, Site);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

// Text (system ANSI code page) as a host UnicodeString.
wchar_t* FromAnsi(const char* Text)
{
    wchar_t* U = nullptr;
    const int Len = Text ? int(std::strlen(Text)) : 0;
    const int N = Len ? MultiByteToWideChar(CP_ACP, 0, Text, Len, nullptr, 0) : 0;
    if (N <= 0) return nullptr;
    // Converted straight into the host string: no C++ allocation that could throw into the host
    // or be left behind when the host's allocation raises.
    Rtl_UStrSetLength(&U, N);
    MultiByteToWideChar(CP_ACP, 0, Text, Len, U, N);
    return U;
}

// The byte-string call's replacement (EAX = @Dest, EDX = Text, ECX = code page, not used).
void ToUtf8(char** Dest, const char* Text, uint32_t)
{
    wchar_t* U = FromAnsi(Text);
    HostTryFinally(
        [&] {
            Rtl_LStrClr(Dest);
            Rtl_UTF8Encode(U, Dest);
        },
        [&] { Rtl_UStrClr(&U); });
}

} // namespace

namespace SearchUmlautInFilesFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Search In Files Umlaut bug")) return;
    TProcessModules Ctx;
    uint8_t* Site = nullptr;
    if (!FindTargets(Ctx, Site)) return;
    TPatchWrites W;
    if (!W.CallTarget(Site + kByteStringCall, RegisterEntry<&ToUtf8>())) return;
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace SearchUmlautInFilesFix
