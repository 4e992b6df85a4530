#include "patches/compiler/UnsavedFiles.h"

#include "patches/compiler/DirectoryCache.h"
#include "patches/compiler/SearchPathNames.h"

#include "delphi/HelpInsightHost.h"
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/ToolsApi.h"
#include "engine/Utils.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

namespace {

// A string result of an interface method (EAX Self, EDX @Result) as UTF-8.
std::string StringResult(void* Intf, int Slot)
{
    UnicodeString name;
    IntfCall<void(void*, wchar_t**)>(Intf, Slot, Intf, name.Var());
    return name.View().Utf8();
}

// An interface result (EAX Self, EDX Index, ECX @Result); nullptr when none.
void* IndexedResult(void* Intf, int Slot, int Index)
{
    void* result = nullptr;
    IntfCall<void(void*, int, void**)>(Intf, Slot, Intf, Index, &result);
    return result;
}

}  // namespace

uint32_t DosTimeFromDateTime(double DateTime)
{
    constexpr double kDaysTo1899 = 109205.0;  // 1601-01-01 to 1899-12-30
    const double ms = std::floor((DateTime + kDaysTo1899) * 86400000.0 + 0.5);
    if (!(ms > 0) || ms > 1e15) return 0;
    const ULONGLONG ticks = static_cast<ULONGLONG>(ms) * 10000;
    // The buffer's date is local already: no local-time step, or a west-of-UTC buffer ages by hours.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    WORD date = 0, time = 0;
    if (!FileTimeToDosDateTime(&ft, &date, &time)) return 0;
    return (static_cast<uint32_t>(date) << 16) | time;
}

TUnsavedFileCache::TUnsavedFileCache(TSameName SameName) : SameName_(SameName), Dirs_(SameName) { Dirs_.Init(16); }

void TUnsavedFileCache::Add(const std::string& Path, uint32_t Time)
{
    std::string dir;
    const char* file = nullptr;
    if (!SplitFileName(Path.c_str(), dir, file) || !*file || dir.empty()) return;
    const uint32_t hash = IdentifierHash(dir.c_str());
    std::vector<TUnsavedFile>* files = Dirs_.Find(hash, 0, dir.c_str());
    if (!files) {
        Owned_.push_back(std::make_unique<std::vector<TUnsavedFile>>());
        files = Owned_.back().get();
        Dirs_.Add(hash, 0, dir.c_str(), files);
    }
    files->push_back(TUnsavedFile{file, Time});
}

const std::vector<TUnsavedFile>* TUnsavedFileCache::Files(uint32_t Hash, const std::string& Dir) const
{
    return Dirs_.Find(Hash, 0, Dir.c_str());
}

void TUnsavedFileCache::Load()
{
    Dirs_.Reset();
    Owned_.clear();
    Loaded_ = true;
    void* services = nullptr;
    if (!BorlandIDEServices || !IntfQuery(BorlandIDEServices, helpinsighthost::IID_IOTAModuleServices, &services)) return;
    void* module = nullptr;
    void* editor = nullptr;
    void* buffer = nullptr;
    auto release = [](void*& Intf) {
        if (Intf) IntfRelease(Intf);
        Intf = nullptr;
    };
    // Each reference is released also when the IDE raises half-way.
    const bool whole = HostTryExcept([&] {
        constexpr int kMaxModules = 100000;  // an answer beyond this is no module count
        const int modules = std::min(IntfCall<int(void*)>(services, ota::ModuleServices_ModuleCount, services), kMaxModules);
        for (int m = 0; m < modules; ++m) {
            release(module);
            module = IndexedResult(services, ota::ModuleServices_GetModule, m);
            if (!module) continue;
            const int editors = std::min(IntfCall<int(void*)>(module, ota::Module_GetModuleFileCount, module), kMaxModules);
            if (editors <= 0) Add(StringResult(module, ota::Module_GetFileName), kUnknownTime);
            for (int e = 0; e < editors; ++e) {
                release(editor);
                editor = IndexedResult(module, ota::Module_GetModuleFileEditor, e);
                if (!editor) continue;
                uint32_t time = kUnknownTime;
                if (IntfQuery(editor, ota::IID_IOTAEditBuffer, &buffer)) {
                    const double date = IntfCall<double(void*)>(buffer, ota::EditBuffer_GetCurrentDate, buffer);
                    release(buffer);
                    if (const uint32_t dos = DosTimeFromDateTime(date)) time = dos;
                }
                Add(StringResult(editor, ota::Editor_GetFileName), time);
            }
            release(editor);
        }
    });
    (void)whole;
    release(buffer);
    release(editor);
    release(module);
    release(services);
}
