// A project folder holding one unit and another folder to be in, under a temporary root whose
// name has a blank and a non-ASCII letter; removed again at the end.
#pragma once
#include <windows.h>

#include <string>

namespace parsertest {

struct TProjectDirs {
    std::wstring Root, Project, Elsewhere, Unit;
    explicit TProjectDirs(const wchar_t* UnitName)
    {
        wchar_t T[MAX_PATH];
        GetTempPathW(MAX_PATH, T);
        Root = std::wstring(T) + L"brevanto parser \u00e9 " + std::to_wstring(GetCurrentProcessId());
        Project = Root + L"\\Project";
        Elsewhere = Root + L"\\Elsewhere";
        Unit = Project + L"\\" + UnitName;
        for (const std::wstring& D : {Root, Project, Elsewhere}) CreateDirectoryW(D.c_str(), nullptr);
        CloseHandle(CreateFileW(Unit.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    ~TProjectDirs()
    {
        DeleteFileW(Unit.c_str());
        for (const std::wstring& D : {Project, Elsewhere, Root}) RemoveDirectoryW(D.c_str());
    }
};

} // namespace parsertest
