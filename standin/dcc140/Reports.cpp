// What the compiler's exports report while they run: a test queues, on its thread, messages (sent
// to the IDE's message routines in coreide140.bpl, delphi/CompilerMessages.h) and calls (run from
// inside the export, e.g. a nested export call, a wait or a raise); the next CompilerGetUnit or
// KibitzCompiler on that thread takes them in queue order.
#include "delphi/CompilerMessages.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace {

struct TReport {
    uint32_t Kind;
    int32_t Number;
    int32_t MultiLine;
    void (*Call)(void*);  // set: a call instead of a message
    void* Arg;
};

thread_local std::vector<TReport> t_queue;
thread_local int32_t t_dropped = 0;  // multi-line messages answered 0 by the IDE's routine

void* CoreIdeExport(const char* Name)
{
    HMODULE core = GetModuleHandleW(L"coreide140.bpl");
    return core ? reinterpret_cast<void*>(GetProcAddress(core, Name)) : nullptr;
}

}  // namespace

extern "C" {

__declspec(dllexport) void StandInQueueCompilerMessage(uint32_t Kind, int32_t Number, int32_t MultiLine)
{
    t_queue.push_back({Kind, Number, MultiLine, nullptr, nullptr});
}

__declspec(dllexport) void StandInQueueCompilerCall(void (*Call)(void*), void* Arg)
{
    t_queue.push_back({0, 0, 0, Call, Arg});
}

// Multi-line messages of this thread that the IDE's routine answered with 0, reset by the read.
__declspec(dllexport) int32_t StandInDroppedMultiLineMessages()
{
    const int32_t n = t_dropped;
    t_dropped = 0;
    return n;
}

// Called by the exports (Exports.S). A queued call may itself queue and call an export again: the
// queue is taken whole first.
void ReportCompilerMessages()
{
    if (t_queue.empty()) return;
    std::vector<TReport> queue;
    queue.swap(t_queue);
    const auto msg = reinterpret_cast<compilermsg::TBMsgProc>(CoreIdeExport(compilermsg::kBMsg));
    const auto multi =
        reinterpret_cast<compilermsg::TBMultiLineMessageProc>(CoreIdeExport(compilermsg::kBMultiLineMessage));
    for (const TReport& r : queue) {
        if (r.Call) r.Call(r.Arg);
        else if (r.MultiLine && multi) {
            if (multi(nullptr, r.Kind, r.Number, 1, 1, "message", 1, r.Kind) == 0) ++t_dropped;
        } else if (!r.MultiLine && msg) msg(r.Kind, r.Number, 1, 1, "message", 1, r.Kind);
    }
}
}
