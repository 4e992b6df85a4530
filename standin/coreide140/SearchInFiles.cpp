// The search-in-files workload around SearchInFiles.S: every file of a folder read and searched
// byte-wise for the search's byte string; the number of files holding it is the result.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

STANDIN_COUNTER(SearchedFiles)

namespace {

#pragma pack(push, 4)
struct TGrepSearch {
    const void* ClassRef;
    uint8_t Reserved[0x60];
    const char* Text;       // 0x64 PAnsiChar: the text as typed, in the system's ANSI code page
    const wchar_t* Folder;  // 0x68
    int32_t Hits;           // 0x6C files holding the text
};
#pragma pack(pop)
static_assert(offsetof(TGrepSearch, Text) == 0x64 && offsetof(TGrepSearch, Hits) == 0x6C);

bool FileHolds(const std::wstring& Path, const char* Bytes, int Len)
{
    HANDLE F = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return false;
    std::vector<char> Data;
    char Buf[4096];
    DWORD Got = 0;
    while (ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got) Data.insert(Data.end(), Buf, Buf + Got);
    CloseHandle(F);
    StandInCount(SearchedFiles);
    return std::search(Data.begin(), Data.end(), Bytes, Bytes + Len) != Data.end();
}

} // namespace

extern "C" {
HOST_REGISTER void Grepsrch_SearchFiles(void* Self);

// PAnsiChar(S): never nil.
HOST_REGISTER const char* SearchText_ToPChar(const char* S) { return S ? S : ""; }

HOST_REGISTER void SearchText_InFiles(const char* Bytes, int Len, TGrepSearch* Self)
{
    Self->Hits = 0;
    if (Len <= 0 || !Self->Folder) return;
    const std::wstring Folder = Self->Folder;
    WIN32_FIND_DATAW D;
    HANDLE H = FindFirstFileW((Folder + L"\\*").c_str(), &D);
    if (H == INVALID_HANDLE_VALUE) return;
    do {
        if (D.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (FileHolds(Folder + L"\\" + D.cFileName, Bytes, Len)) ++Self->Hits;
    } while (FindNextFileW(H, &D));
    FindClose(H);
}

// Searches the files of Folder for Text (ANSI, as typed); returns how many hold it.
__declspec(dllexport) int StandInSearchInFiles(const char* Text, const wchar_t* Folder)
{
    TGrepSearch S{};
    S.Text = Text;
    S.Folder = Folder;
    S.Hits = -1;
    Grepsrch_SearchFiles(&S);
    return S.Hits;
}
}
