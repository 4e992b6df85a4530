// report <IDE bin folder>: which patches would apply to that IDE installation. Every module of the
// folder is mapped as an image (its code never runs: no entry point, no imports resolved), every
// registered patch's find phase runs against those images, and nothing is written anywhere. One
// line per patch in the plug-in's unit order, then a summary; exit 0 when nothing is missing.
#include "CheckCommand.h"

#include "engine/PatchFind.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The modules of one folder, mapped on demand by file name.
class TMappedModules : public TFindContext {
public:
    explicit TMappedModules(std::wstring Folder) : Folder_(std::move(Folder)) {}
    ~TMappedModules() override
    {
        for (const TMapped& M : Mapped_)
            if (M.Own) FreeLibrary(M.Handle);
    }

    HMODULE Module(const wchar_t* FileName) override
    {
        if (!FileName || !*FileName || wcspbrk(FileName, L"\\/:")) return nullptr;
        for (const TMapped& M : Mapped_)
            if (lstrcmpiW(M.Name.c_str(), FileName) == 0) return M.Handle;
        const std::wstring Path = Folder_ + L"\\" + FileName;
        HMODULE H = nullptr;
        bool Own = false;
        if (GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            H = LoadLibraryExW(Path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
            Own = H != nullptr;
        } else {
            H = SystemModule(FileName); // Windows' own modules are the same in the IDE's process
        }
        Mapped_.push_back({FileName, H, Own}); // a missing module is looked for once
        if (Own) BindImports(H);
        return H;
    }

    // Forgets what the last patch noted missing; the mapped images stay for the next one.
    void NextPatch() { Reset(); }

private:
    struct TMapped {
        std::wstring Name;
        HMODULE Handle;
        bool Own; // mapped by us from the folder
    };

    // Fills the import cells of an image mapped from the folder, as the loader would, from the
    // folder's other modules and Windows' own; its code never runs, but find phases follow import
    // thunks and read import cells. Only our private copy of the pages changes, never the file.
    void BindImports(HMODULE Image)
    {
        auto* Base = reinterpret_cast<uint8_t*>(Image);
        const auto* Nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base + reinterpret_cast<const IMAGE_DOS_HEADER*>(Base)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& Dir = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (Dir.VirtualAddress == 0) return;
        for (auto* D = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base + Dir.VirtualAddress); D->Name; ++D) {
            const char* DllName = reinterpret_cast<const char*>(Base + D->Name);
            wchar_t Wide[MAX_PATH];
            if (!MultiByteToWideChar(CP_ACP, 0, DllName, -1, Wide, MAX_PATH)) continue;
            HMODULE From = Module(Wide);
            if (!From || !D->FirstThunk) continue;
            auto* Cells = reinterpret_cast<IMAGE_THUNK_DATA32*>(Base + D->FirstThunk);
            const auto* Names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
                Base + (D->OriginalFirstThunk ? D->OriginalFirstThunk : D->FirstThunk));
            for (size_t I = 0; Names[I].u1.AddressOfData; ++I) {
                const DWORD Entry = Names[I].u1.AddressOfData;
                FARPROC Proc = IMAGE_SNAP_BY_ORDINAL32(Entry)
                                   ? GetProcAddress(From, MAKEINTRESOURCEA(IMAGE_ORDINAL32(Entry)))
                                   : GetProcAddress(From, reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(Base + Entry)->Name);
                if (!Proc) continue;
                DWORD Old;
                if (!VirtualProtect(&Cells[I], sizeof Cells[I], PAGE_READWRITE, &Old)) continue;
                Cells[I].u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(Proc));
                VirtualProtect(&Cells[I], sizeof Cells[I], Old, &Old);
            }
        }
    }

    // A module of the system folder already loaded in this process (kernel32.dll, user32.dll, ...);
    // nullptr for anything else, so an IDE module missing from the folder is reported missing.
    static HMODULE SystemModule(const wchar_t* FileName)
    {
        HMODULE H = GetModuleHandleW(FileName);
        if (!H) return nullptr;
        wchar_t System[MAX_PATH], Loaded[MAX_PATH];
        const UINT N = GetSystemDirectoryW(System, MAX_PATH);
        const DWORD M = GetModuleFileNameW(H, Loaded, MAX_PATH);
        if (N == 0 || N >= MAX_PATH || M <= N || M >= MAX_PATH) return nullptr;
        return CompareStringOrdinal(System, static_cast<int>(N), Loaded, static_cast<int>(N), TRUE) == CSTR_EQUAL &&
                       (Loaded[N] == L'\\' || Loaded[N] == L'/')
                   ? H
                   : nullptr;
    }
    std::wstring Folder_;
    std::vector<TMapped> Mapped_;
};

// Paths and identifiers as UTF-8, so every character the user gave comes out as given.
void PrintUtf8(std::FILE* To, const std::wstring& Text)
{
    const int N = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Out(static_cast<size_t>(N > 0 ? N : 0), '\0');
    if (N > 0) WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), static_cast<int>(Text.size()), Out.data(), N, nullptr, nullptr);
    std::fwrite(Out.data(), 1, Out.size(), To);
}

} // namespace

int RunReportCommand(const TCheckArgs& Args)
{
    if (Args.size() != 1) {
        std::fprintf(stderr, "report: give the IDE's bin folder, e.g. report \"C:\\Program Files\\Embarcadero\\RAD Studio\\7.0\\bin\"\n");
        return CheckBadInput;
    }
    std::wstring Folder = Args[0];
    while (Folder.size() > 1 && (Folder.back() == L'\\' || Folder.back() == L'/')) Folder.pop_back();
    const DWORD Attributes = GetFileAttributesW(Folder.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        PrintUtf8(stderr, L"report: not a folder: " + Folder + L"\n");
        return CheckBadInput;
    }

    TMappedModules Modules(Folder);
    int Ready = 0, Missing = 0, NeedIde = 0;
    std::size_t UnitCount = 0;
    const TUnitEntry* Units = GetUnitTable(UnitCount);
    for (std::size_t U = 0; U < UnitCount; ++U) {
        if (!Units[U].Finders) continue;
        std::size_t Count = 0;
        const TPatchFinder* Finders = Units[U].Finders(Count);
        for (std::size_t I = 0; I < Count; ++I) {
            std::wstring Line = std::wstring(Finders[I].Id) + L": ";
            if (!Finders[I].Find) {
                Line += L"needs the running IDE";
                ++NeedIde;
            } else {
                Modules.NextPatch();
                Finders[I].Find(Modules);
                if (Modules.Complete()) {
                    Line += L"ready";
                    ++Ready;
                } else {
                    Line += L"missing: ";
                    for (std::size_t K = 0; K < Modules.Missing().size(); ++K)
                        Line += (K ? L", " : L"") + Modules.Missing()[K];
                    ++Missing;
                }
            }
            PrintUtf8(stdout, Line + L"\n");
        }
    }
    std::printf("%d ready, %d missing, %d need the IDE\n", Ready, Missing, NeedIde);
    return Missing == 0 ? CheckOk : CheckRefused;
}
