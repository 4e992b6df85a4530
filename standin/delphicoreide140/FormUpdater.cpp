// delphicoreide140's form updater (TPascalFormUpdater) for visual inheritance: the methods of the
// form's own class and of its ancestor, set by a test (StandInSetFormMethods), and the routines
// of FormUpdater.S that read them.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> OwnMethods, AncestorMethods;

std::vector<std::wstring> Split(const wchar_t* List)
{
    std::vector<std::wstring> R;
    std::wstring Cur;
    for (const wchar_t* P = List ? List : L""; ; ++P) {
        if (*P == L';' || !*P) {
            if (!Cur.empty()) R.push_back(Cur);
            Cur.clear();
            if (!*P) break;
        } else {
            Cur += wchar_t(std::towupper(*P));
        }
    }
    return R;
}

bool Has(const std::vector<std::wstring>& L, const wchar_t* Name)
{
    std::wstring N;
    for (const wchar_t* P = Name ? Name : L""; *P; ++P) N += wchar_t(std::towupper(*P));
    for (const std::wstring& M : L)
        if (M == N) return true;
    return false;
}

} // namespace

extern "C" {
HOST_REGISTER bool FormUpdaterHasOwnMethod(void*, const wchar_t* Name) { return Has(OwnMethods, Name); }
HOST_REGISTER bool FormUpdaterAncestorHasMethod(const wchar_t* Name) { return Has(AncestorMethods, Name); }
// GetMethods(List): the own class's methods into a TStrings.
HOST_REGISTER void FormUpdaterGetMethods(void*, void* List)
{
    for (const std::wstring& M : OwnMethods) {
        wchar_t* S = nullptr;
        Rtl_UStrFromPWCharLen(&S, M.c_str(), int(M.size()));
        Rtl_TStringList_Add(List, S);
        Rtl_UStrClr(&S);
    }
}
// The form's methods: ";"-separated lists for its own class and its ancestor.
__declspec(dllexport) void StandInSetFormMethods(const wchar_t* Own, const wchar_t* Ancestor)
{
    OwnMethods = Split(Own);
    AncestorMethods = Split(Ancestor);
}
}
