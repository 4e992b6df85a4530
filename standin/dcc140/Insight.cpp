// What a compilation does with its units in the stand-in compiler: every unit of the project has a
// source with a number of errors and warnings; compiling it reports them through the compiler's
// error and warning routines (Insight.S), generates its code and, at the end, finalizes the main
// unit. A build (CompilerCompileCmdLine) compiles every unit of the project, a code-insight
// compilation (KibitzCompiler, compile mode 3) the units it is given. A log of what happened is
// read by tests.
// Each source has a version that an edit in the IDE bumps without touching the unit's file time: a
// unit still loaded (not reset) keeps the version it was made from, a reset unit is made again from
// the current one.
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(FinalizeMainUnitCalls)
STANDIN_COUNTER(LinkUnitCalls)

extern "C" {
volatile uint8_t CompileMode = 0;      // 1: a build, 3: code insight
volatile uint8_t ErrorMode = 1;        // 2: errors are recorded and the compilation goes on
volatile uint8_t ErrorStopKind = 1;    // the kind recorded with an error that stops the compilation
volatile uint8_t CompileStopped = 0;
volatile int32_t ErrorCount = 0;
volatile uint8_t WarningOptions = 0x40;  // bit $40: warnings shown
uint8_t WarningSwitches[256];            // one per warning number, 0 = off

__attribute__((stdcall)) void CompilerError(int32_t Number);
__attribute__((stdcall)) void CompilerWarning(int32_t Number);
DCC_REGISTER int32_t CompileUnitCode(TUnit* U);
DCC_REGISTER void CompileFinish(void* Project, int Progress);
DCC_REGISTER int EventHandlerFits(void* Method, void* Handler, int Strict);
}

namespace {

struct TSource {
    std::string Unit;
    int Errors;
    int Warnings;
    bool Main;
    int Version = 1;
    int Builds = 0;  // unit records made from it
};
std::vector<TSource> g_sources;
std::string g_log;
bool g_switchesSet = false;

void Log(const char* Format, long A, long B = 0)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, Format, A, B);
    g_log += buf;
}

TSource* SourceOf(const char* Unit)
{
    for (TSource& s : g_sources)
        if (CompareName(s.Unit.c_str(), Unit) == 0) return &s;
    return nullptr;
}

void CompileUnits(const std::vector<const char*>& Names, uint8_t Mode)
{
    if (!g_switchesSet) {
        std::memset(WarningSwitches, 1, sizeof WarningSwitches);
        g_switchesSet = true;
    }
    CompileMode = Mode;
    ErrorCount = 0;
    CompileStopped = 0;
    static int32_t nextId = 100000;
    for (const char* name : Names) {
        if (CompileStopped) break;
        TUnit* U = FindUnitByName(name);
        const TSource* src = SourceOf(name);
        if (!U) {
            U = NewUnit(name, nextId++);
            U->State = UnitStateCompiled;
            AppendUnit(U);
            if (TSource* made = SourceOf(name)) {
                StandInUnit(U)->SourceVersion = made->Version;
                ++made->Builds;
            }
        }
        if (src && src->Main) U->Flags |= 0x0001;
        for (int e = 0; src && e < src->Errors && !CompileStopped; ++e) CompilerError(e);
        for (int w = 0; src && w < src->Warnings && !CompileStopped; ++w) CompilerWarning(w % 8);
        if (!CompileStopped) CompileUnitCode(U);
    }
    if (!CompileStopped) CompileFinish(nullptr, Mode);
    Log("end%ld:%ld ", ErrorCount, CompileStopped);
}

}  // namespace

extern "C" {

DCC_REGISTER void RecordError(int32_t Kind, int32_t Number)
{
    ErrorCount = ErrorCount + 1;
    Log("E%ld:%ld ", Kind, Number);
}
DCC_REGISTER void RecordWarning(int32_t Number) { Log("W%ld ", Number); }
int32_t GenerateUnitCode(TUnit*) { return 0; }
DCC_REGISTER void NoteUnitGenerated(TUnit* U)
{
    g_log += "G:" + std::string(UnitName(U)) + " ";
}
DCC_REGISTER void LinkUnit(TUnit*) { StandInCount(LinkUnitCalls); }
DCC_REGISTER void FinalizeMainUnit(TUnit* U)
{
    StandInCount(FinalizeMainUnitCalls);
    g_log += "F:" + std::string(UnitName(U)) + " ";
}
DCC_REGISTER void NoteUnitFinished(TUnit*) {}
DCC_REGISTER void ReportUnitProgress(void*, int) {}

// The build: every unit of the project.
void BuildProjectUnits()
{
    std::vector<const char*> names;
    for (const TSource& s : g_sources) names.push_back(s.Unit.c_str());
    if (!names.empty()) CompileUnits(names, 1);
}

// Code insight: the nil-terminated Units.
DCC_REGISTER void KibitzCompileUnits(const char* const* Units)
{
    std::vector<const char*> names;
    for (; Units && *Units; ++Units) names.push_back(*Units);
    CompileUnits(names, 3);
}

// ---- The project and its log, for tests ------------------------------------------------------------

// A unit of the project with the errors and warnings its source holds; Main marks the main unit.
__declspec(dllexport) void StandInSetUnitSource(const char* Unit, int Errors, int Warnings, int Main)
{
    if (TSource* s = SourceOf(Unit)) *s = TSource{Unit, Errors, Warnings, Main != 0, s->Version, s->Builds};
    else g_sources.push_back(TSource{Unit, Errors, Warnings, Main != 0});
}
// An edit of the unit's source in the IDE: a new version, the file time unchanged. False without
// such a source.
__declspec(dllexport) int StandInEditUnitSource(const char* Unit)
{
    TSource* s = SourceOf(Unit);
    if (s) ++s->Version;
    return s != nullptr;
}
// The version the loaded unit was made from (-1: not loaded, 0: no source) and the unit records made
// from its source so far (-1: no source).
__declspec(dllexport) void StandInUnitVersion(const char* Unit, int* Version, int* Builds)
{
    TUnit* U = FindUnitByName(Unit);
    const TSource* s = SourceOf(Unit);
    *Version = U ? StandInUnit(U)->SourceVersion : -1;
    *Builds = s ? s->Builds : -1;
}
__declspec(dllexport) void StandInClearSources() { g_sources.clear(); }
__declspec(dllexport) void StandInSetErrorMode(int Mode) { ErrorMode = static_cast<uint8_t>(Mode); }
__declspec(dllexport) void StandInSetWarningSwitch(int Number, int On)
{
    if (!g_switchesSet) {
        std::memset(WarningSwitches, 1, sizeof WarningSwitches);
        g_switchesSet = true;
    }
    WarningSwitches[Number & 0xFF] = static_cast<uint8_t>(On);
}
// What the compilations since the last call reported ("E<kind>:<number>", "W<number>",
// "G:<unit>" for generated code, "F:<unit>" for the finalized main unit, "end<errors>:<stopped>"),
// then cleared.
__declspec(dllexport) const char* StandInTakeCompileLog()
{
    static std::string taken;
    taken.swap(g_log);
    g_log.clear();
    return taken.c_str();
}
__declspec(dllexport) int StandInEventHandlerFits(void* Method, void* Handler, int Strict)
{
    return EventHandlerFits(Method, Handler, Strict);
}

}  // extern "C"
