// The log of compiler messages that reached the IDE's message routines (Messages.S): one entry per
// message, "k<kind>#<number>" with "m" for a multi-line one and "@" when it came off the main
// thread, separated by blanks.
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

CRITICAL_SECTION& LogLock()
{
    static CRITICAL_SECTION Cs = [] {
        CRITICAL_SECTION c;
        InitializeCriticalSection(&c);
        return c;
    }();
    return Cs;
}

std::string g_log;

}  // namespace

extern "C" {

void StandInRecordMessage(uint32_t Kind, int32_t Number, int32_t MultiLine)
{
    char entry[48];
    std::snprintf(entry, sizeof entry, "%sk%u#%d%s", MultiLine ? "m" : "", Kind, Number,
                  GetCurrentThreadId() == RtlData::MainThreadID() ? "" : "@");
    EnterCriticalSection(&LogLock());
    if (!g_log.empty()) g_log += ' ';
    g_log += entry;
    LeaveCriticalSection(&LogLock());
}

// Copies the log (zero-terminated, cut to Size) and answers its full length.
__declspec(dllexport) int StandInMessageLog(char* Buffer, int Size)
{
    EnterCriticalSection(&LogLock());
    const int n = static_cast<int>(g_log.size());
    if (Buffer && Size > 0) {
        const int k = n < Size - 1 ? n : Size - 1;
        std::memcpy(Buffer, g_log.data(), k);
        Buffer[k] = 0;
    }
    LeaveCriticalSection(&LogLock());
    return n;
}

__declspec(dllexport) void StandInResetMessageLog()
{
    EnterCriticalSection(&LogLock());
    g_log.clear();
    LeaveCriticalSection(&LogLock());
}
}
