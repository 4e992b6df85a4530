// codetemplates140.bpl: the routines the template loader (TemplateLoader.S) calls, doing real file
// calls, each counted, and the workload exports for tests and benchmarks.
//
// A template file is accepted when its text starts with '<' and holds name="..."; the loader keeps
// the names in load order.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <string>
#include <vector>

STANDIN_COUNTER(TemplateFileOpens)
STANDIN_COUNTER(TemplateFileReads)
STANDIN_COUNTER(TemplateFileFinds)      // FindFirstFile and FindNextFile
STANDIN_COUNTER(TemplateFileAttributes) // attribute and age queries

namespace {

struct TTemplateLoader {
    std::vector<std::wstring> Names;
    std::wstring Joined; // "name|" per template, for StandInTemplateNames
};

struct TSearch {
    HANDLE Handle;
    WIN32_FIND_DATAW Data;
};

HANDLE OpenRead(const wchar_t* Path)
{
    StandInCount(TemplateFileOpens);
    return CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Up to Max bytes from the start of the file.
std::string ReadHead(HANDLE H, DWORD Max)
{
    StandInCount(TemplateFileReads);
    std::string S(Max, '\0');
    DWORD Got = 0;
    if (!ReadFile(H, S.data(), Max, &Got, nullptr)) Got = 0;
    S.resize(Got);
    return S;
}

TTemplateLoader LastLoader;

bool LooksLikeTemplate(const std::string& S) { return !S.empty() && S[0] == '<'; }

std::wstring Pattern(const wchar_t* Folder) { return std::wstring(Folder ? Folder : L"") + L"\\*.xml"; }

} // namespace

extern "C" {

HOST_REGISTER int TemplateFindFirst(const wchar_t* Folder, TSearch** Rec) asm("_TemplateFindFirst");
HOST_REGISTER int TemplateFindFirst(const wchar_t* Folder, TSearch** Rec)
{
    StandInCount(TemplateFileFinds);
    auto* S = new TSearch{};
    S->Handle = FindFirstFileW(Pattern(Folder).c_str(), &S->Data);
    *Rec = S;
    return S->Handle == INVALID_HANDLE_VALUE ? ERROR_FILE_NOT_FOUND : 0;
}

HOST_REGISTER int TemplateFindNext(TSearch* Rec) asm("_TemplateFindNext");
HOST_REGISTER int TemplateFindNext(TSearch* Rec)
{
    StandInCount(TemplateFileFinds);
    return FindNextFileW(Rec->Handle, &Rec->Data) ? 0 : ERROR_NO_MORE_FILES;
}

HOST_REGISTER void TemplateFindClose(TSearch* Rec) asm("_TemplateFindClose");
HOST_REGISTER void TemplateFindClose(TSearch* Rec)
{
    if (!Rec) return;
    if (Rec->Handle != INVALID_HANDLE_VALUE) FindClose(Rec->Handle);
    delete Rec;
}

HOST_REGISTER void TemplatePath(const wchar_t* Folder, TSearch* Rec, wchar_t** Path) asm("_TemplatePath");
HOST_REGISTER void TemplatePath(const wchar_t* Folder, TSearch* Rec, wchar_t** Path)
{
    std::wstring P = std::wstring(Folder ? Folder : L"") + L"\\" + Rec->Data.cFileName;
    Rtl_UStrFromPWCharLen(Path, P.c_str(), static_cast<int>(P.size()));
}

// The file opens and its head looks like a template (and the folder is there).
HOST_REGISTER bool CheckTemplateFile(const wchar_t* Folder, const wchar_t* Path) asm("_CheckTemplateFile");
HOST_REGISTER bool CheckTemplateFile(const wchar_t* Folder, const wchar_t* Path)
{
    StandInCount(TemplateFileAttributes);
    DWORD A = GetFileAttributesW(Folder ? Folder : L"");
    if (A == INVALID_FILE_ATTRIBUTES || !(A & FILE_ATTRIBUTE_DIRECTORY)) return false;
    HANDLE H = OpenRead(Path);
    if (H == INVALID_HANDLE_VALUE) return false;
    bool Ok = LooksLikeTemplate(ReadHead(H, 16));
    CloseHandle(H);
    return Ok;
}

HOST_REGISTER void TemplateFileAge(const wchar_t* Path) asm("_TemplateFileAge");
HOST_REGISTER void TemplateFileAge(const wchar_t* Path)
{
    StandInCount(TemplateFileAttributes);
    WIN32_FILE_ATTRIBUTE_DATA D;
    GetFileAttributesExW(Path, GetFileExInfoStandard, &D);
}

// Reads the whole file; a template's name is added and Loaded counted, anything else is ignored.
HOST_REGISTER void LoadTemplateFile(TTemplateLoader* Loader, const wchar_t* Path, int* Loaded) asm("_LoadTemplateFile");
HOST_REGISTER void LoadTemplateFile(TTemplateLoader* Loader, const wchar_t* Path, int* Loaded)
{
    HANDLE H = OpenRead(Path);
    if (H == INVALID_HANDLE_VALUE) return;
    DWORD Size = GetFileSize(H, nullptr);
    std::string S = Size == INVALID_FILE_SIZE || Size > (1u << 24) ? std::string() : ReadHead(H, Size);
    CloseHandle(H);
    if (!LooksLikeTemplate(S)) return;
    size_t At = S.find("name=\"");
    if (At == std::string::npos) return;
    size_t End = S.find('"', At + 6);
    if (End == std::string::npos) return;
    std::wstring Name(S.begin() + At + 6, S.begin() + End);
    Loader->Names.push_back(Name);
    Loader->Joined += Name + L"|";
    ++*Loaded;
}

HOST_REGISTER void RescanTemplateFolder(const wchar_t* Folder, TSearch*, int) asm("_RescanTemplateFolder");
HOST_REGISTER void RescanTemplateFolder(const wchar_t* Folder, TSearch*, int)
{
    WIN32_FIND_DATAW D;
    StandInCount(TemplateFileFinds);
    HANDLE H = FindFirstFileW(Pattern(Folder).c_str(), &D);
    if (H == INVALID_HANDLE_VALUE) return;
    do StandInCount(TemplateFileFinds);
    while (FindNextFileW(H, &D));
    FindClose(H);
}

void Codetemplates_LoadTemplates();

// Loads the templates of Folder with a fresh loader; the number loaded. StandInTemplateNames then
// gives their names ("name|" each, in load order) until the next load.
__declspec(dllexport) int StandInLoadTemplates(const wchar_t* Folder)
{
    LastLoader = TTemplateLoader{};
    wchar_t* F = nullptr;
    Rtl_UStrFromPWCharLen(&F, Folder, static_cast<int>(wcslen(Folder)));
    int N = HostCall<int(void*, const wchar_t*)>(reinterpret_cast<void*>(&Codetemplates_LoadTemplates), &LastLoader, F);
    Rtl_UStrClr(&F);
    return N;
}

__declspec(dllexport) const wchar_t* StandInTemplateNames() { return LastLoader.Joined.c_str(); }

} // extern "C"
