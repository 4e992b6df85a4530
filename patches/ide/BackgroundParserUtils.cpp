// The background parser's services for the patches that cooperate with it (parsing test, lock),
// and "IDE.BackgroundParserUtils", registered only to report that the parsing flag's offset could
// not be read out of TParseThread.Parse (it is never applied). At load the unit also lets the user
// cancel code-insight compilations (TKibitzingMonitor.FUserCanCancelKibitzing := true).
#include "patches/ide/BackgroundParserUtils.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

namespace BackgroundParserUtils {

namespace {

// Locates the IDE parser's routines by exported name, reads one object offset out of machine code,
// and wraps both for other patches. Initialize fills the shared Parser, ParsingOffset and
// UserCanCancel; until then the wrappers find null or zero there and do nothing. Each wrapper
// fetches the parser object afresh through ParseThreadObject, except Unlock, which works on the
// object CancelAndLock returned. A failed look-up disables only the operations that depend on it.
const wchar_t kPatchId[] = L"IDE.BackgroundParserUtils";

// Parse's protected block: push fs:[eax]; mov fs:[eax],esp; mov eax,[ebp-4]; mov byte [eax+d],1;
// call <clock>; mov eax,[ebp-4]; fstp qword [eax+d]; wait
const int16_t ParseFlagSite[] = {0x64, 0xFF, 0x30, 0x64, 0x89, 0x20, 0x8B, 0x45, 0xFC, 0xC6, 0x40, SigAny, 0x01,
                                 0xE8, SigAny, SigAny, SigAny, SigAny, 0x8B, 0x45, 0xFC, 0xDD, 0x58, SigAny, 0x9B};
static_assert(sizeof ParseFlagSite / 2 == 25);
// Index in ParseFlagSite of the store's displacement byte: C6 40 sits at 9 and 10, the
// displacement at 11, the stored 01 at 12.
constexpr size_t kFlagDisplacement = 11;

TParserTargets Parser{};
uint32_t* UserCanCancel = nullptr;
uint8_t ParsingOffset = 0; // 0: unknown

// The results are dropped; only what the look-ups note on Ctx counts. Without Parse there is no
// code to scan, so the offset search is skipped.
void FindFlag(TFindContext& Ctx)
{
    TParserTargets T{};
    uint8_t Offset = 0;
    FindParserTargets(Ctx, T);
    if (T.Parse) FindParsingOffset(Ctx, T.Parse, Offset);
}

const TPatchFinder kFinders[] = {{kPatchId, &FindFlag}};

} // namespace

void* DataExport(TFindContext& Ctx, const wchar_t* Module, const char* Name) { return Ctx.Data(Module, Name); }

bool FindParserTargets(TFindContext& Ctx, TParserTargets& T)
{
    using namespace parserhost;
    T.ParseThreadVar = Ctx.Need(static_cast<void**>(DataExport(Ctx, kCoreIde, kParseThreadVar)), L"Parserthread.ParseThread");
    T.Parse = Ctx.Need(Ctx.Export(kCoreIde, kParse), L"TParseThread.Parse");
    T.ParseNow = Ctx.Need(Ctx.Export(kCoreIde, kParseNow), L"TParseThread.ParseNow");
    T.CancelAndLock = Ctx.Need(Ctx.Export(kCoreIde, kCancelAndLock), L"TParseThread.CancelAndLock");
    T.Unlock = Ctx.Need(Ctx.Export(kCoreIde, kUnlock), L"TParseThread.Unlock");
    return Ctx.Complete();
}

bool FindParsingOffset(TFindContext& Ctx, const void* Parse, uint8_t& Offset)
{
    auto* Site = static_cast<const uint8_t*>(FindMethodPtr(Parse, ParseFlagSite, 256));
    if (!Ctx.Need(Site, L"ParseFlagSite")) return false;
    // Read as signed, as the processor does: 0x48 gives offset 72, while 0xF0 gives -16 and is
    // refused. Zero is refused too, since ParsingOffset uses it for unknown.
    const int8_t D = static_cast<int8_t>(Site[kFlagDisplacement]);
    if (!Ctx.Need(D > 0, L"ParseFlagSite (flag displacement)")) return false;
    Offset = static_cast<uint8_t>(D);
    return true;
}

void* ParseThreadObject()
{
    void* P = nullptr;
    if (Parser.ParseThreadVar && !SafeRead(&P, Parser.ParseThreadVar, sizeof P)) return nullptr;
    return P;
}

bool IsParsing()
{
    if (!ParsingOffset) return false;
    auto* P = static_cast<const uint8_t*>(ParseThreadObject());
    uint8_t Flag = 0;
    // The object can vanish between fetching its pointer and reading the flag, hence the guarded
    // read; a fault counts as not parsing.
    return P && SafeRead(&Flag, P + ParsingOffset, 1) && Flag != 0;
}

bool ParseNow()
{
    void* P = ParseThreadObject();
    if (!P || !Parser.ParseNow) return false;
    HostCall<void(void*)>(Parser.ParseNow, P);
    return true;
}

void* CancelAndLock()
{
    void* P = ParseThreadObject();
    // Unlock is required before locking, so a lock that could not be given back is never taken.
    if (!P || !Parser.CancelAndLock || !Parser.Unlock) return nullptr;
    HostCall<void(void*)>(Parser.CancelAndLock, P);
    return P;
}

void Unlock(void* LockedParser)
{
    // Accepts the null of a failed CancelAndLock, so callers can unlock unconditionally.
    if (LockedParser && Parser.Unlock) HostCall<void(void*)>(Parser.Unlock, LockedParser);
}

void SetUserCanCancelKibitzing(bool Value)
{
    if (UserCanCancel) *UserCanCancel = Value ? parserhost::kUserCanCancelTrue : parserhost::kUserCanCancelFalse;
}

void Initialize()
{
    TProcessModules Ctx;
    Parser = TParserTargets{};
    ParsingOffset = 0;
    // The result is ignored on purpose: a partial find is still usable, because each operation
    // tests the pointers it needs.
    FindParserTargets(Ctx, Parser);
    UserCanCancel = static_cast<uint32_t*>(DataExport(Ctx, parserhost::kCoreIde, parserhost::kUserCanCancelKibitzing));
    uint8_t Offset = 0;
    if (Parser.Parse && FindParsingOffset(Ctx, Parser.Parse, Offset))
        ParsingOffset = Offset;
    else
        RegisterPatch(kPatchId, L"Could not get \"Parsing: Boolean\" offset");
    SetUserCanCancelKibitzing(true);
}

void Finalize() {}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

} // namespace BackgroundParserUtils
