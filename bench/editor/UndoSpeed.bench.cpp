// Undoing a 10,000-line change in a 100,000-line buffer shown in four views: the host's loop (one
// per-line call per line) against the patched path (one range call). Both run in one process on the
// stand-in boreditu.dll: the loop site's bytes are switched between the host's and the patched ones
// before each run.
#include "bench/Bench.h"
#include "patches/ide/EditorPatches.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

template <typename F>
F Export(HMODULE M, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(M, Name));
}

} // namespace

int main()
{
    HMODULE Editor = LoadLibraryW(workbench::IdeModule(L"boreditu.dll").c_str());
    if (!Editor) {
        std::printf("bench IDE.Editor.UndoSpeed: boreditu.dll not found\n");
        return 1;
    }
    auto Create = Export<void* (*)(int, int)>(Editor, "StandInCreateUndoBuffer");
    auto Undo = Export<void (*)(void*, int, int)>(Editor, "StandInUndo");
    auto Free = Export<void (*)(void*)>(Editor, "StandInFreeUndoBuffer");
    auto Site = Export<uint8_t*>(Editor, "StandInUndoLoopSite");
    auto LineCalls = Export<long (*)()>(Editor, "StandInUndoLineCalls");
    auto RangeCalls = Export<long (*)()>(Editor, "StandInUndoRangeCalls");
    auto Notifications = Export<long (*)()>(Editor, "StandInViewNotifications");
    auto ResetLine = Export<void (*)()>(Editor, "StandInResetUndoLineCalls");
    auto ResetRange = Export<void (*)()>(Editor, "StandInResetUndoRangeCalls");
    auto ResetNotify = Export<void (*)()>(Editor, "StandInResetViewNotifications");

    const int Lines = 100000, First = 45000, Last = 54999, Views = 4;
    const std::vector<uint8_t> HostBytes(Site, Site + 35);
    EditKernelUndoSpeed::Install();
    const std::vector<uint8_t> PatchedBytes(Site, Site + 35);
    if (PatchedBytes == HostBytes) {
        std::printf("bench IDE.Editor.UndoSpeed: the patch did not install\n");
        return 1;
    }

    void* Buffer = Create(Lines, Views);
    auto Run = [&](const std::vector<uint8_t>& Code) {
        workbench::WriteCode(Site, Code.data(), Code.size());
        Undo(Buffer, First, Last);
    };
    bench::Compare("IDE.Editor.UndoSpeed", Last - First + 1, [&] { Run(HostBytes); }, [&] { Run(PatchedBytes); });

    for (const auto* Side : {&HostBytes, &PatchedBytes}) {
        ResetLine();
        ResetRange();
        ResetNotify();
        Run(*Side);
        const char* Name = Side == &HostBytes ? "host" : "patched";
        bench::Count("IDE.Editor.UndoSpeed", std::string(Name) + ".perLineCalls", LineCalls());
        bench::Count("IDE.Editor.UndoSpeed", std::string(Name) + ".rangeCalls", RangeCalls());
        bench::Count("IDE.Editor.UndoSpeed", std::string(Name) + ".viewNotifications", Notifications());
    }
    Free(Buffer);
    return 0;
}
