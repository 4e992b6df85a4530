// CompilerProtectProcessMsg: "Compiler.ProcessMessages". Trampolines over the compiler's
// CompilerGetUnit and KibitzCompiler count the calling thread's guarded depth (lowered also when
// the compiler raises); trampolines over the IDE's two message routines drop what a thread inside a
// guarded call reports: on the main thread all but kind 3 messages other than 2165, on any other
// thread everything. The depth is per thread, so an inner or another thread's guarded call ending
// never opens the filter for a call still running. All four routines or nothing is hooked.
#include "patches/compiler/CompilerProtectProcessMsg.h"

#include "patches/compiler/DccFind.h"

#include "delphi/CompilerMessages.h"
#include "delphi/DccStructs.h"
#include "delphi/RtlImports.h"
#include "delphi/SehFrames.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <windows.h>


namespace CompilerProtectProcessMsg {
const uint8_t kCompilerEntry[6] = {0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x14};
const uint8_t kBMsgEntry[5] = {0x55, 0x8B, 0xEC, 0x56, 0x57};
const uint8_t kMultiLineEntry[5] = {0x55, 0x8B, 0xEC, 0x53, 0x56};
}  // namespace CompilerProtectProcessMsg

namespace {

using namespace CompilerProtectProcessMsg;

constexpr wchar_t kId[] = L"Compiler.ProcessMessages";
constexpr wchar_t kCoreIde[] = L"coreide140.bpl";
constexpr uint8_t kShownKind = 3;
constexpr int32_t kDroppedNumber = 2165;  // $875

thread_local int t_depth = 0;

TCompilerGetUnitProc GetUnitOrg = nullptr;
TKibitzCompilerProc KibitzOrg = nullptr;
compilermsg::TBMsgProc BMsgOrg = nullptr;
compilermsg::TBMultiLineMessageProc MultiLineOrg = nullptr;

// Call inside the calling thread's guard: the depth is raised for it and lowered afterwards, also
// when the compiler raises through.
template <typename F>
auto Guarded(F&& Call)
{
    decltype(Call()) result{};
    ++t_depth;
    HostTryFinally([&] { result = Call(); }, [&] { --t_depth; });
    return result;
}

__attribute__((stdcall)) TUnit* GetUnitGuard(int Reserved3, int Reserved2, int Reserved1, const char* Name)
{
    return Guarded([&] { return GetUnitOrg(Reserved3, Reserved2, Reserved1, Name); });
}

__attribute__((stdcall)) int KibitzGuard(int Reserved6, int Reserved5, int Reserved4, const char* const* Units, int Reserved2,
                                         int Reserved1, const char* Project)
{
    return Guarded([&] { return KibitzOrg(Reserved6, Reserved5, Reserved4, Units, Reserved2, Reserved1, Project); });
}

// Whether a message reported now on this thread reaches the IDE. The kind is an enumeration: only
// its low byte counts.
bool Passes(uint32_t Kind, int32_t Number)
{
    if (t_depth == 0) return true;
    if (GetCurrentThreadId() != RtlData::MainThreadID()) return false;
    return static_cast<uint8_t>(Kind) == kShownKind && Number != kDroppedNumber;
}

__attribute__((stdcall)) void BMsgFilter(uint32_t Kind, int32_t Number, int32_t FileIndex, int32_t Column, const char* Text,
                                         int32_t Line, uint32_t Kind0)
{
    if (Passes(Kind, Number)) BMsgOrg(Kind, Number, FileIndex, Column, Text, Line, Kind0);
}

__attribute__((stdcall)) int32_t MultiLineFilter(void* Lines, uint32_t Kind, int32_t Number, int32_t FileIndex, int32_t Column,
                                                 const char* Text, int32_t Line, uint32_t Kind0)
{
    if (!Passes(Kind, Number)) return 0;
    return MultiLineOrg(Lines, Kind, Number, FileIndex, Column, Text, Line, Kind0);
}

struct TGuardTargets {
    uint8_t* GetUnit;
    uint8_t* Kibitz;
    uint8_t* BMsg;
    uint8_t* MultiLine;
};

bool FindGuardTargets(TFindContext& Ctx, TGuardTargets& T)
{
    T.GetUnit = NeedExportEntry(Ctx, kDccModule, "CompilerGetUnit", kCompilerEntry, L"CompilerGetUnit");
    T.Kibitz = NeedExportEntry(Ctx, kDccModule, "KibitzCompiler", kCompilerEntry, L"KibitzCompiler");
    T.BMsg = NeedExportEntry(Ctx, kCoreIde, compilermsg::kBMsg, kBMsgEntry, L"BMsg");
    T.MultiLine = NeedExportEntry(Ctx, kCoreIde, compilermsg::kBMultiLineMessage, kMultiLineEntry, L"BMultiLineMessage");
    return Ctx.Complete();
}

const TPatchFinder kFinders[] = {
    {kId, &ReportFind<TGuardTargets, &FindGuardTargets>},
};

}  // namespace

namespace CompilerProtectProcessMsg {

int GuardDepth() { return t_depth; }

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Install()
{
    if (!RegisterPatch(kId, L"Possible deadlock, background compiler calls ProcessMessages")) return;
    // The compiler is loaded with the IDE's packages before the plug-in: a handle query, no load.
    TProcessModules Ctx;
    TGuardTargets T{};
    if (!FindGuardTargets(Ctx, T)) return;
    TPatchWrites W;
    void* getUnit = W.Trampoline(T.GetUnit, reinterpret_cast<const void*>(&GetUnitGuard));
    void* kibitz = W.Trampoline(T.Kibitz, reinterpret_cast<const void*>(&KibitzGuard));
    void* bmsg = W.Trampoline(T.BMsg, reinterpret_cast<const void*>(&BMsgFilter));
    void* multi = W.Trampoline(T.MultiLine, reinterpret_cast<const void*>(&MultiLineFilter));
    // The trampolines are in place before any hook can run: the jumps are written by the commit.
    GetUnitOrg = reinterpret_cast<TCompilerGetUnitProc>(getUnit);
    KibitzOrg = reinterpret_cast<TKibitzCompilerProc>(kibitz);
    BMsgOrg = reinterpret_cast<compilermsg::TBMsgProc>(bmsg);
    MultiLineOrg = reinterpret_cast<compilermsg::TBMultiLineMessageProc>(multi);
    CommitPatch(kId, W);
}

void Initialize() { Install(); }

void Finalize() {}

}  // namespace CompilerProtectProcessMsg
