// TypInfo of the stand-in run-time library: GetPropInfo over the published-property tables
// (delphi/TypInfo.h), the walk from the type info's own table up through its parents.
#include "Rtl.h"

#include "delphi/TypInfo.h"

#include <windows.h>

#include <string>

extern "C" {

// function GetPropInfo(TypeInfo: PTypeInfo; const PropName: string): PPropInfo
HOST_REGISTER void* TypinfoGetPropInfo(const void* TypeInfo, const wchar_t* PropName)
{
    if (!PropName) return nullptr;
    char Name[256];
    const int N = WideCharToMultiByte(CP_UTF8, 0, PropName, -1, Name, sizeof Name, nullptr, nullptr);
    if (N <= 1) return nullptr;
    return typinfo::FindPropInfo(TypeInfo, Name);
}

} // extern "C"
