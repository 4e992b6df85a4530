// The lock workloads: coreide140's parser-thread work holds the locks, the main thread takes them
// through the exports the IDE's own code calls, so patches on those routines are what runs.
#include "standin/bds/LockScripts.h"

#include <windows.h>

#include <string>

#include "delphi/CompilerLock.h"
#include "delphi/HostCall.h"
#include "delphi/ParserHost.h"
#include "standin/bds/Guard.h"
#include "standin/bds/ModuleExports.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

using namespace parserhost;

bool Failed(const std::wstring& command, const std::wstring& what)
{
    TranscriptLine(command + L": error: " + what);
    return false;
}

std::wstring CurrentDir()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    return n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

using TStartWork = bool (*)(void*, void*, void*, int, const wchar_t*, int, int);
using TWaitWork = bool (*)(int);

}  // namespace

bool CmdLockDir(TIde&, const std::wstring&)
{
    auto parser = Export<void* (*)()>(kCoreIde, "StandInParser");
    auto start = Export<TStartWork>(kCoreIde, "StandInStartLockWork");
    auto wait = Export<TWaitWork>(kCoreIde, "StandInWaitLockWork");
    void* lock = Export<void*>(compilerlock::kDelphiCoreIde, compilerlock::kLock);
    void* unlock = Export<void*>(compilerlock::kDelphiCoreIde, compilerlock::kUnLock);
    if (!parser || !start || !wait || !lock || !unlock) return Failed(L"lockdir", L"the lock routines are missing");
    void* p = parser();
    if (!p) return Failed(L"lockdir", L"no background parser");
    const std::wstring home = CurrentDir();
    const std::wstring holder = home + L"\\lockdir-holder";
    CreateDirectoryW(holder.c_str(), nullptr);
    if (!start(p, lock, unlock, 0, holder.c_str(), 300, 0)) return Failed(L"lockdir", L"the work did not start");
    std::wstring what, during;
    const bool ok = Guarded(
        [&] {
            HostCall<void()>(lock);
            during = CurrentDir();
            HostCall<void()>(unlock);
        },
        what);
    const bool ended = wait(10000);
    SetCurrentDirectoryW(home.c_str());
    RemoveDirectoryW(holder.c_str());
    if (!ok) return Failed(L"lockdir", what);
    if (!ended) return Failed(L"lockdir", L"the work did not end");
    TranscriptLine(std::wstring(L"lockdir: main thread in ") +
                   (_wcsicmp(during.c_str(), home.c_str()) == 0 ? L"its own directory" : L"the holder's directory"));
    return true;
}

bool CmdParserLock(TIde&, const std::wstring&)
{
    auto parser = Export<void* (*)()>(kCoreIde, "StandInParser");
    auto start = Export<TStartWork>(kCoreIde, "StandInStartLockWork");
    auto wait = Export<TWaitWork>(kCoreIde, "StandInWaitLockWork");
    auto served = Export<int (*)()>(kCoreIde, "StandInLockWorkSyncsRun");
    auto timeouts = Export<long (*)()>(kCoreIde, "StandInLockTimeouts");
    auto limit = Export<void (*)(int)>(kCoreIde, "StandInSetParserLockLimit");
    void* parserLock = Export<void*>(kCoreIde, kLock);
    void* parserUnlock = Export<void*>(kCoreIde, kUnlock);
    if (!parser || !start || !wait || !served || !timeouts || !limit || !parserLock || !parserUnlock)
        return Failed(L"parserlock", L"the parser's lock routines are missing");
    void* p = parser();
    if (!p) return Failed(L"parserlock", L"no background parser");
    limit(1000);
    const long before = timeouts();
    if (!start(p, nullptr, nullptr, 1, nullptr, 0, 3)) return Failed(L"parserlock", L"the work did not start");
    std::wstring what;
    int calls = 0;
    const bool ok = Guarded(
        [&] {
            HostCall<void(void*)>(parserLock, p);
            calls = served();
            HostCall<void(void*)>(parserUnlock, p);
        },
        what);
    const bool ended = wait(10000);
    if (!ok) return Failed(L"parserlock", what);
    if (!ended) return Failed(L"parserlock", L"the work did not end");
    TranscriptLine(L"parserlock: " + std::to_wstring(timeouts() - before) + L" time-outs, " + std::to_wstring(calls) +
                   L" calls served");
    return true;
}

}  // namespace bds
