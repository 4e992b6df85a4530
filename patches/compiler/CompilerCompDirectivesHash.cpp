// CompilerCompDirectivesHash: "Compiler.CompDirectivedHash". FindDirective compares a long directive
// name with every entry of the compiler's directive table; the replacement answers from a dictionary
// of the table's names built at installation, with the compiler's own compare routine as its
// equality, and the directive count (the compiler's answer) for a name that is not there.
#include "patches/compiler/CompilerCompDirectivesHash.h"

#include "patches/compiler/DccFind.h"

#include "delphi/HostCall.h"
#include "engine/Hooking.h"
#include "engine/IDEHooks.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstring>

namespace CompilerCompDirectivesHash {

constexpr int16_t __ = SigAny;

const int16_t SigFindDirective[53] = {
    0x53, 0x56, 0x51, 0x8B, 0xF4, 0x8B, 0xD8, 0xC6, 0x06, 0x00, 0x80, 0x3E, __,   0x7D, 0x20, // index := 0; cmp index,count
    0x0F, 0xB6, 0x06, 0x8B, 0x04, 0x85, __,   __,   __,   __,                                 // +15 eax := table[index]
    0x8B, 0xD3, 0xE8, __,   __,   __,   __,   0x85, 0xC0, 0x74, 0x0B,                         // +25 compare; je found
    0xFF, 0x05, __,   __,   __,   __,   0x80, 0x06, 0x01, 0xEB, 0xDB,                         // +36 next index
    0x8A, 0x06, 0x5A, 0x5E, 0x5B, 0xC3};                                                      // +47 al := index
constexpr int CountOffset = 12;
constexpr int TableOffset = 21;
constexpr int CompareCall = 27;

}  // namespace CompilerCompDirectivesHash

namespace {

using TDirectiveCompareProc = int(HOST_REGISTER*)(const char* TableName, const char* Name);

// The directive names to their indexes, equal when the compiler's compare routine says so.
class TLongDirectivesHashtable : public TAnsiStrIntDictionary {
public:
    TLongDirectivesHashtable(int Capacity, TDirectiveCompareProc Compare) : TAnsiStrIntDictionary(Capacity), Compare_(Compare) {}
    bool KeyEquals(const char* Key1, const char* Key2) const override { return Compare_(Key1, Key2) == 0; }
    uint32_t GetHash(const char* Key) const override { return IdentifierHash(Key); }

private:
    TDirectiveCompareProc Compare_;
};

TLongDirectivesHashtable* Directives = nullptr;
uint8_t DirectiveCount = 0;
const char* const* DirectiveTable = nullptr;

HOST_REGISTER uint32_t FindDirectiveReplacement(const char* Name)
{
    int32_t value;
    return Directives->TryGetValue(Name, value) ? static_cast<uint32_t>(value) : DirectiveCount;
}

struct TDirectiveTargets {
    uint8_t* FindDirective;
};

bool FindFindDirective(TFindContext& Ctx, TDirectiveTargets& T)
{
    TDccSite site{};
    if (!FindDccSite(Ctx, site, CompilerCompDirectivesHash::SigFindDirective, 0, L"FindDirective")) return false;
    T.FindDirective = site.Site;
    return true;
}

const TPatchFinder kFinders[] = {
    {L"Compiler.CompDirectivedHash", &ReportFind<TDirectiveTargets, &FindFindDirective>},
};

void InstallCompDirectivesHash(HMODULE Dcc)
{
    using namespace CompilerCompDirectivesHash;
    const wchar_t* id = L"Compiler.CompDirectivedHash";
    if (!RegisterPatch(id, L"Compiler directives hash table")) return;
    TDccModules Ctx(Dcc);
    TDirectiveTargets T{};
    if (!FindFindDirective(Ctx, T)) return;

    int32_t disp;
    std::memcpy(&disp, T.FindDirective + CompareCall + 1, 4);
    auto compare = reinterpret_cast<TDirectiveCompareProc>(T.FindDirective + CompareCall + 5 + disp);
    DirectiveCount = T.FindDirective[CountOffset];
    std::memcpy(&DirectiveTable, T.FindDirective + TableOffset, 4);
    auto* dictionary = new TLongDirectivesHashtable(DirectiveCount, compare);
    for (int i = 0; i < DirectiveCount; ++i) dictionary->Add(DirectiveTable[i], i);
    delete Directives;
    Directives = dictionary;

    TPatchWrites W;
    W.EntryJump(T.FindDirective, reinterpret_cast<const void*>(&FindDirectiveReplacement));
    CommitPatch(id, W);
}

}  // namespace

namespace CompilerCompDirectivesHash {

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install() { InstallCompDirectivesHash(GetDccHandle()); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    delete Directives;
    Directives = nullptr;
}

}  // namespace CompilerCompDirectivesHash
