// Script commands around the IDE's commands and dialogs (CommandScripts.h).
#include "standin/bds/CommandScripts.h"

#include "delphi/HostCall.h"
#include "delphi/VclForms.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Transcript.h"

#include <windows.h>

#include <fstream>
#include <string>

namespace bds {
namespace {

// A folder of its own under the temporary folder, made now.
std::wstring WorkFolder(const wchar_t* Name)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + Name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

}  // namespace

bool CmdSearchFiles(TIde&, const std::wstring& args)
{
    HMODULE core = GetModuleHandleW(L"coreide140.bpl");
    using TSearch = int (*)(const char*, const wchar_t*);
    auto search = core ? reinterpret_cast<TSearch>(GetProcAddress(core, "StandInSearchInFiles")) : nullptr;
    if (!search) {
        TranscriptLine("searchfiles: error: coreide140.bpl has no search in files");
        return false;
    }
    const std::wstring dir = WorkFolder(L"bds-search-");
    const std::wstring files[] = {dir + L"\\unit1.pas", dir + L"\\unit2.pas"};
    std::ofstream(files[0].c_str(), std::ios::binary) << "// Die Gr\xC3\xB6\xC3\x9F" "e z\xC3\xA4hlt\r\n";
    std::ofstream(files[1].c_str(), std::ios::binary) << "// Size matters\r\n";
    // The text as the search dialog hands it on: in the ANSI code page.
    const int n = WideCharToMultiByte(CP_ACP, 0, args.c_str(), int(args.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, args.c_str(), int(args.size()), ansi.data(), n, nullptr, nullptr);
    int hits = -1;
    std::wstring what;
    const bool ok = Guarded([&] { hits = search(ansi.c_str(), dir.c_str()); }, what);
    for (const std::wstring& f : files) DeleteFileW(f.c_str());
    RemoveDirectoryW(dir.c_str());
    if (!ok) {
        TranscriptLine(L"searchfiles: error: " + what);
        return false;
    }
    TranscriptLine(L"search: " + args + L": " + std::to_wstring(hits) + L" files");
    return true;
}

bool CmdSwapView(TIde&, const std::wstring& args)
{
    HMODULE delphi = GetModuleHandleW(L"delphicoreide140.bpl");
    using TSwap = bool (*)(bool, const wchar_t*, int);
    auto swap = delphi ? reinterpret_cast<TSwap>(GetProcAddress(delphi, "StandInSwapView")) : nullptr;
    if (!swap || (args != L"form" && args != L"text")) {
        TranscriptLine(!swap ? "swapview: error: delphicoreide140.bpl has no view switch" : "swapview: error: form or text");
        return false;
    }
    constexpr int kFiles = 3;
    const std::wstring dir = WorkFolder(L"bds-swapview-");
    std::wstring what;
    const bool ok = Guarded([&] { swap(args == L"form", dir.c_str(), kFiles); }, what);
    int left = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring f = dir + L"\\view" + std::to_wstring(i) + L".~tmp";
        if (GetFileAttributesW(f.c_str()) != INVALID_FILE_ATTRIBUTES) ++left;
        DeleteFileW(f.c_str());
    }
    RemoveDirectoryW(dir.c_str());
    if (!ok) {
        TranscriptLine(L"swapview: error: " + what);
        return false;
    }
    TranscriptLine("swapview: " + std::to_string(left) + " temporary files left");
    return true;
}

bool CmdRefactorKey(TIde&, const std::wstring& args)
{
    HMODULE refactor = GetModuleHandleW(L"refactoride140.bpl");
    HMODULE vcl = GetModuleHandleW(L"vcl140.bpl");
    using TMenu = void* (*)(int, void**);
    using TCount = LONG (*)();
    auto menu = refactor ? reinterpret_cast<TMenu>(GetProcAddress(refactor, "StandInRefactorMenu")) : nullptr;
    auto updates = refactor ? reinterpret_cast<TCount>(GetProcAddress(refactor, "StandInRefactorUpdates")) : nullptr;
    void* isShortCut = vcl ? reinterpret_cast<void*>(GetProcAddress(vcl, "@Menus@TMenu@IsShortCut$qqrr17Messages@TWMKey")) : nullptr;
    void* freeObj = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"rtl140.bpl"), "@System@TObject@Free$qqrv"));
    if (!menu || !updates || !isShortCut || !freeObj || args.size() != 1) {
        TranscriptLine("refactorkey: error: no refactoring menu, or not one letter");
        return false;
    }
    void* actions[5] = {};
    void* m = nullptr;
    LONG before = 0, after = 0;
    std::wstring what;
    const bool ok = Guarded([&] {
        m = menu(4, actions);
        before = updates();
        vclforms::TMessage key{WM_SYSKEYDOWN, WPARAM(args[0]), LPARAM(0x20000000), 0};
        HostCall<bool(void*, vclforms::TMessage*)>(isShortCut, m, &key);
        after = updates();
        HostCall<void(void*)>(freeObj, m);
    }, what);
    if (!ok) {
        TranscriptLine(L"refactorkey: error: " + what);
        return false;
    }
    TranscriptLine("refactorkey: " + std::to_string(after - before) + " updates");
    return true;
}

}  // namespace bds
