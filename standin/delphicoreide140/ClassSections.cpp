// The class text EnsureSection works on (ClassSections.S): the lines of one class declaration,
// its sections by visibility (private 0, protected 1, public 2, published 3; the members before
// the first section keyword are published), and the workload a test runs: class text in,
// completed class text out.
#include "delphi/HostCall.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const wchar_t* const kSections[] = {L"private", L"protected", L"public", L"published"};

struct TClassText {
    std::vector<std::wstring> Lines;
};

std::wstring Trim(const std::wstring& S)
{
    size_t B = S.find_first_not_of(L" \t"), E = S.find_last_not_of(L" \t;");
    return B == std::wstring::npos ? L"" : S.substr(B, E - B + 1);
}

int SectionOf(const std::wstring& Line)
{
    const std::wstring T = Trim(Line);
    for (int I = 0; I < 4; ++I)
        if (T == kSections[I]) return I;
    return -1;
}

// The updater the routine reads: its field at 0x40 says the class is a designed form's.
struct TUpdater {
    uint8_t Reserved[0x40];
    int32_t FormClass;
};

} // namespace

extern "C" {

// The highest visibility the class has a section for (-1 for none).
HOST_REGISTER int ClassHighestSection(void* Class)
{
    int High = -1;
    for (const std::wstring& L : static_cast<TClassText*>(Class)->Lines) High = std::max(High, SectionOf(L));
    return High;
}

// Adds the section keyword for Access before the class's "end", unless it has that section.
HOST_REGISTER void ClassAddSection(void*, void* Class, int Access)
{
    auto& Lines = static_cast<TClassText*>(Class)->Lines;
    if (Access < 0 || Access > 3) return;
    for (const std::wstring& L : Lines)
        if (SectionOf(L) == Access) return;
    for (size_t I = Lines.size(); I-- > 0;)
        if (Trim(Lines[I]) == L"end") {
            Lines.insert(Lines.begin() + std::ptrdiff_t(I), std::wstring(L"  ") + kSections[Access]);
            return;
        }
}

HOST_REGISTER void Pasmgr_TPascalCodeUpdater_EnsureSection(void* Self, void* Class, int Access);

// Workload: EnsureSection(Access) on the class text Text (lines separated by "\n"), for a designed
// form's class or another; the completed text into Out. Its length, or -1 when Out is too small.
__declspec(dllexport) int StandInEnsureSection(const wchar_t* Text, int Access, bool FormClass, wchar_t* Out, int OutLength)
{
    TClassText C;
    std::wstring Cur;
    for (const wchar_t* P = Text; ; ++P) {
        if (*P == L'\n' || !*P) {
            C.Lines.push_back(Cur);
            Cur.clear();
            if (!*P) break;
        } else {
            Cur += *P;
        }
    }
    TUpdater U{};
    U.FormClass = FormClass ? 1 : 0;
    Pasmgr_TPascalCodeUpdater_EnsureSection(&U, &C, Access);
    std::wstring R;
    for (size_t I = 0; I < C.Lines.size(); ++I) R += (I ? L"\n" : L"") + C.Lines[I];
    if (int(R.size()) >= OutLength) return -1;
    R.copy(Out, R.size());
    Out[R.size()] = 0;
    return int(R.size());
}
}
