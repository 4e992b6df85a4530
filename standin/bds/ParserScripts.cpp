// The background parser's workloads: HelpInsight hints, goto declaration, closing a module. They
// drive coreide140's (and designide140's) routines through their exports, as the IDE's own code
// calls them, so a patch on those routines is what runs.
#include "standin/bds/ParserScripts.h"

#include <windows.h>

#include <string>

#include "delphi/HelpInsightHost.h"
#include "delphi/HostCall.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlThreads.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Script.h"
#include "standin/bds/ModuleExports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

// The bare address for HostCall, which takes the signature as its template argument.
void* Code(const wchar_t* module, const char* name) { return Export<void*>(module, name); }

// Serves the main thread's queued calls for Ms milliseconds, as the IDE's message loop does.
void ServeMainThread(int ms)
{
    void* check = Code(rtlthreads::kRtl, rtlthreads::kCheckSynchronize);
    const DWORD until = GetTickCount() + DWORD(ms);
    // The signed difference keeps the wait right when the tick count wraps. Starting at 0xFFFFFFF0
    // with 50 ms, until is 0x22; at tick 0x10 the difference is still 18. A zero or negative ms
    // returns at once. When no queued call was served, or the routine isn't there, the loop sleeps
    // 1 ms so that it doesn't spin.
    while (int(until - GetTickCount()) > 0)
        if (!check || !HostCall<bool(int)>(check, 10)) Sleep(1);
}

bool Failed(const std::wstring& command, const std::wstring& what)
{
    TranscriptLine(command + L": error: " + what);
    return false;
}

}  // namespace

bool CmdHelpInsight(TIde&, const std::wstring& args)
{
    using namespace helpinsighthost;
    const std::vector<std::wstring> w = Words(args);
    int lines = 0, x = 0, y = 0;
    // ParseCount takes plain digits only, so signs, fractions and values over the limit all end in
    // the usage line.
    if (w.size() != 3 || !ParseCount(w[0], 10000000, lines) || !ParseCount(w[1], 100000, x) ||
        !ParseCount(w[2], 100000, y))
        return Failed(L"helpinsight", L"usage: helpinsight <lines> <x> <y>");
    auto parser = Export<void* (*)()>(kCoreIde, "StandInParser");
    auto setWork = Export<void (*)(void*, int, int, int)>(kCoreIde, "StandInSetParseWork");
    auto newHandler = Export<void* (*)(int, void**)>(kCoreIde, "StandInNewHintHandler");
    auto freeHandler = Export<void (*)(void*)>(kCoreIde, "StandInFreeHintHandler");
    auto edit = Export<void (*)()>(kCoreIde, "StandInEditSource");
    auto setModule = Export<void (*)(int)>(kCoreIde, "StandInSetCurrentModule");
    auto mainParses = Export<long (*)()>(kCoreIde, "StandInMainThreadParses");
    auto waitIdle = Export<bool (*)(void*, int)>(kCoreIde, "StandInWaitParserIdle");
    // A Delphi register routine takes its first argument in EAX, and regparm(3) makes the compiler
    // pass it there.
    auto clear = Export<void(__attribute__((regparm(3))) *)(wchar_t**)>(rtlthreads::kRtl, "@System@@UStrClr$qqrpv");
    void* hintShow = Code(kCoreIde, kFormHintShow);
    if (!parser || !setWork || !newHandler || !freeHandler || !edit || !setModule || !mainParses || !waitIdle ||
        !clear || !hintShow)
        return Failed(L"helpinsight", L"coreide140.bpl lacks the HelpInsight routines");
    void* p = parser();
    if (!p) return Failed(L"helpinsight", L"no background parser");
    setWork(p, lines, 100, 0);
    setModule(1);
    void* handler = newHandler(1, nullptr);
    edit();
    // The export gives a running total, so the report is the difference from this point; parses
    // counted before it, during the edit for instance, are left out.
    const long parsesBefore = mainParses();
    std::wstring tip = L"(none)", what;
    int requests = 0;
    bool ok = Guarded(
        [&] {
            // Asks for the hint again and again as a hint window would. A refusal ends with
            // "(none)", a reshow time of 0 makes the text final, and any other time is spent
            // serving the main thread before the next request. After 50 requests the last text
            // stands as the tip.
            for (; requests < 50;) {
                // Zeroed for each request, so no string or timeout from the previous answer is
                // carried over.
                THintInfo h{};
                h.CursorX = x;
                h.CursorY = y;
                bool canShow = true;
                ++requests;
                HostCall<void(void*, void*, THintInfo*, bool*)>(hintShow, handler, nullptr, &h, &canShow);
                // The text and the timeout are taken out of h before the host string is cleared.
                const std::wstring text = h.HintStr ? h.HintStr : L"";
                const int reshow = h.ReshowTimeout;
                clear(&h.HintStr);
                if (!canShow) {
                    tip = L"(none)";
                    break;
                }
                tip = text;
                if (reshow == 0) break;
                ServeMainThread(reshow);
            }
        },
        what);
    freeHandler(handler);
    // Gives the parser up to a minute to finish, so that its work doesn't normally run on into the
    // next command. This happens also when the guarded calls failed.
    waitIdle(p, 60000);
    if (!ok) return Failed(L"helpinsight", what);
    TranscriptLine(L"helpinsight: tip " + tip);
    TranscriptLine(L"helpinsight: requests " + std::to_wstring(requests) + L", main-thread parses " +
                   std::to_wstring(mainParses() - parsesBefore));
    return true;
}

bool CmdGotoDecl(TIde&, const std::wstring& args)
{
    // The whole rest of the script line is the path, so it may contain spaces without quotes.
    if (args.empty()) return Failed(L"gotodecl", L"usage: gotodecl <project file>");
    auto setProject = Export<void (*)(const wchar_t*)>(parserhost::kDesignIde, "StandInSetActiveProject");
    // The export is a variable holding the routine's address, not the routine itself. Both the
    // variable and its content are checked, and the call below goes through the content, so a
    // replaced pointer is what runs.
    auto var = Export<void**>(parserhost::kCoreIde, parserhost::kGotoSymbolDeclVar);
    if (!setProject || !var || !*var) return Failed(L"gotodecl", L"no goto-declaration command");
    setProject(args.c_str());
    wchar_t before[MAX_PATH] = {}, after[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    bool found = false;
    std::wstring what;
    const bool ok = Guarded([&] { found = HostCall<bool()>(*var); }, what);
    // The project is deactivated before the result is looked at, so a failed command doesn't leave
    // it active.
    setProject(nullptr);
    GetCurrentDirectoryW(MAX_PATH, after);
    if (!ok) return Failed(L"gotodecl", what);
    TranscriptLine(found ? "gotodecl: found" : "gotodecl: not found");
    TranscriptLine(std::wstring(before) == after ? "gotodecl: current directory unchanged"
                                                 : "gotodecl: current directory changed");
    return true;
}

bool CmdCloseModule(TIde&, const std::wstring& args)
{
    using namespace parserhost;
    int lines = 0;
    if (!ParseCount(args, 10000000, lines)) return Failed(L"closemodule", L"usage: closemodule <lines>");
    auto parser = Export<void* (*)()>(kCoreIde, "StandInParser");
    auto setWork = Export<void (*)(void*, int, int, int)>(kCoreIde, "StandInSetParseWork");
    auto newModule = Export<void* (*)()>(kCoreIde, "StandInNewDocModule");
    auto freeModule = Export<void (*)(void*)>(kCoreIde, "StandInFreeDocModule");
    auto start = Export<bool (*)(void*, void*)>(kCoreIde, "StandInStartParse");
    auto waitIdle = Export<bool (*)(void*, int)>(kCoreIde, "StandInWaitParserIdle");
    auto useAfterDestroy = Export<long (*)()>(kCoreIde, "StandInUseAfterDestroy");
    void* notify = Code(kCoreIde, kNotifyDestroyed);
    if (!parser || !setWork || !newModule || !freeModule || !start || !waitIdle || !useAfterDestroy || !notify)
        return Failed(L"closemodule", L"coreide140.bpl lacks the module routines");
    void* p = parser();
    if (!p) return Failed(L"closemodule", L"no background parser");
    void* module = newModule();
    setWork(p, lines, 1000, 0);
    // Another running total; only the increase during this command is printed.
    const long before = useAfterDestroy();
    start(p, module);
    // Gives the parser 20 ms to get into the module, so that the notification below arrives while
    // it is reading.
    Sleep(20);
    std::wstring what;
    const bool ok = Guarded([&] { HostCall<void(void*, void*, void*)>(notify, module, nullptr, nullptr); }, what);
    // The wait has to come before freeModule, because the parser may still hold the module after
    // the notification returns.
    waitIdle(p, 60000);
    freeModule(module);
    if (!ok) return Failed(L"closemodule", what);
    // Read after the parser's wait, so late uses are included; 0 means none was counted during
    // this run.
    TranscriptLine(L"closemodule: use-after-destroy " + std::to_wstring(useAfterDestroy() - before));
    return true;
}

}  // namespace bds
