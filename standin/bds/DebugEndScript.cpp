// debug-end [<kilobytes>]: what the IDE does when a debug session ends: dbkdebugide140's
// TDebugKernel.ntfyProcObjectDeleted for the session's process object. With a size, the compiler
// module (dcc140.dll from bds.exe's folder) first gives a pool a block of that many kilobytes and
// releases the pool, so that much of its memory is free. Prints the compiler's memory chunks before
// and after the deletion.
#include "standin/bds/DebugEndScript.h"

#include "delphi/DccStructs.h"
#include "delphi/DebugKernel.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Ide.h"
#include "standin/bds/ModuleExports.h"
#include "standin/bds/Script.h"
#include "standin/bds/Transcript.h"

#include <windows.h>

#include <cstdint>

namespace bds {

namespace {

// The compiler's memory chunks (its chunk list), -1 without the compiler module.
int Chunks(HMODULE Dcc)
{
    auto variable = Dcc ? reinterpret_cast<void** (*)(int)>(GetProcAddress(Dcc, "StandInMemoryVariable")) : nullptr;
    if (!variable) return -1;
    int n = 0;
    for (auto* c = static_cast<TDccBlock*>(*variable(1)); c; c = c->Next) ++n;
    return n;
}

}  // namespace

bool CmdDebugEnd(TIde& ide, const std::wstring& args)
{
    const std::vector<std::wstring> w = Words(args);
    int kilobytes = 0;
    if (w.size() > 1 || (w.size() == 1 && !ParseCount(w[0], 1 << 20, kilobytes))) {
        TranscriptLine("debug-end: error: usage: debug-end [<kilobytes>]");
        return false;
    }
    auto deleted = Export<TDebugKernelProcObjectDeleted>(L"dbkdebugide140.bpl", kDebugKernelProcObjectDeleted);
    if (!deleted) {
        TranscriptLine("debug-end: error: dbkdebugide140.bpl is missing or lacks ntfyProcObjectDeleted");
        return false;
    }
    HMODULE dcc = LoadLibraryW((ide.BinDir() + L"\\dcc140.dll").c_str());
    if (kilobytes) {
        auto newPool = dcc ? reinterpret_cast<TDccPool* (*)()>(GetProcAddress(dcc, "StandInNewPool")) : nullptr;
        auto poolAlloc = dcc ? reinterpret_cast<void* (*)(TDccPool*, uint32_t)>(GetProcAddress(dcc, "StandInPoolAlloc")) : nullptr;
        auto releasePool = dcc ? reinterpret_cast<void (*)(TDccPool*)>(GetProcAddress(dcc, "StandInReleasePool")) : nullptr;
        if (!newPool || !poolAlloc || !releasePool) {
            TranscriptLine("debug-end: error: dcc140.dll is missing or lacks its memory exports");
            return false;
        }
        TDccPool* pool = newPool();
        poolAlloc(pool, static_cast<uint32_t>(kilobytes) * 1024);
        releasePool(pool);
    }
    const int before = Chunks(dcc);
    int processObject = 0;  // the session's process object as the kernel passes it
    std::wstring what;
    if (!Guarded([&] { deleted(nullptr, &processObject); }, what)) {
        TranscriptLine(L"debug-end: error: " + what);
        return false;
    }
    TranscriptLine("debug-end: process object deleted, compiler chunks " + std::to_string(before) + " -> " +
                   std::to_string(Chunks(dcc)));
    return true;
}

}  // namespace bds
