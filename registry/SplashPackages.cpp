#include "registry/SplashPackages.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace splash {
namespace {

// Ordinal comparison ignores case without depending on the user's locale; strings of different
// length can never match, so the size test comes first.
bool SameText(std::wstring_view A, std::wstring_view B)
{
    return A.size() == B.size() &&
           CompareStringOrdinal(A.data(), int(A.size()), B.data(), int(B.size()), TRUE) == CSTR_EQUAL;
}

bool StartsText(std::wstring_view Prefix, std::wstring_view S)
{
    return S.size() >= Prefix.size() && SameText(Prefix, S.substr(0, Prefix.size()));
}

// Strips tabs and other control characters as well as spaces. The result is a view into the
// caller's buffer and must not outlive it.
std::wstring_view Trim(std::wstring_view S)
{
    while (!S.empty() && S.front() <= L' ') S.remove_prefix(1);
    while (!S.empty() && S.back() <= L' ') S.remove_suffix(1);
    return S;
}

std::wstring Unquote(std::wstring_view S)
{
    std::wstring R;
    for (wchar_t C : S)
        if (C != L'"') R += C;
    return R;
}

// Adds the file name of every value name whose data is neither empty nor starts with '_'.
void AddPackagesOf(const std::wstring& Key, std::vector<std::wstring>& To)
{
    // In these keys the value name carries the package path; the data only decides whether the
    // entry counts.
    for (const auto& [Name, Data] : StringValues(Key))
        if (!Data.empty() && Data[0] != L'_') To.push_back(FileNameOf(Name));
}

std::wstring ReadText(const std::wstring& Path)
{
    HANDLE F = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (F == INVALID_HANDLE_VALUE) return {};
    std::string B;
    char Buf[4096];
    // A read error ends the loop like end of file does, and the bytes read so far are used.
    for (DWORD Got; ReadFile(F, Buf, sizeof Buf, &Got, nullptr) && Got;) B.append(Buf, Got);
    CloseHandle(F);
    // A UTF-16 little-endian mark means the bytes are taken as they are, a trailing odd byte being
    // dropped; anything else is decoded as UTF-8, with or without its mark.
    if (B.size() >= 2 && uint8_t(B[0]) == 0xFF && uint8_t(B[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(B.data() + 2), (B.size() - 2) / 2);
    size_t Skip = B.size() >= 3 && B.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int N = MultiByteToWideChar(CP_UTF8, 0, B.data() + Skip, int(B.size() - Skip), nullptr, 0);
    std::wstring W(size_t(N), L'\0');
    if (N) MultiByteToWideChar(CP_UTF8, 0, B.data() + Skip, int(B.size() - Skip), W.data(), N);
    return W;
}

} // namespace

// "C:\Bin\a.bpl" and "C:a.bpl" both give "a.bpl"; a path ending in a separator gives an empty
// name.
std::wstring FileNameOf(std::wstring_view Path)
{
    size_t P = Path.find_last_of(L"\\/:");
    return std::wstring(P == std::wstring_view::npos ? Path : Path.substr(P + 1));
}

std::vector<std::wstring> Personalities(const std::vector<std::wstring>& Params)
{
    std::vector<std::wstring> R;
    bool Named = false;
    for (const std::wstring& Raw : Params) {
        std::wstring P = Unquote(Raw);
        if (!StartsText(L"-p", P) && !StartsText(L"/p", P)) continue;
        // Set by the switch itself, so a bare "-p" yields an empty list and not the two defaults.
        Named = true;
        // The added semicolon lets the loop end the last name like the others: "-pDelphi;CBuilder"
        // becomes "Delphi;CBuilder;" and yields two names.
        std::wstring Rest = Unquote(std::wstring_view(P).substr(2)) + L";";
        size_t Start = 0;
        for (size_t Semi; (Semi = Rest.find(L';', Start)) != std::wstring::npos; Start = Semi + 1) {
            std::wstring Name = Unquote(Trim(std::wstring_view(Rest).substr(Start, Semi - Start)));
            Name = std::wstring(Trim(Name));
            if (!Name.empty()) R.push_back(Name);
        }
    }
    if (!Named) R = {L"CBuilder", L"Delphi"};
    return R;
}

std::vector<std::wstring> ExcludedPackages(std::wstring_view Text, const std::vector<std::wstring>& Pers)
{
    static constexpr std::wstring_view kExcluded = L"<Excluded_Packages Name=\"";
    std::vector<std::wstring> Lines;
    for (size_t Start = 0; Start <= Text.size();) {
        size_t End = Text.find_first_of(L"\r\n", Start);
        if (End == std::wstring_view::npos) End = Text.size();
        Lines.emplace_back(Trim(Text.substr(Start, End - Start)));
        // CR LF counts as one break: in "a\r\nb" the first line ends at 1 and the next starts at
        // 3. At the end of the text Start becomes size + 1, which stops the loop.
        Start = End + (End < Text.size() && Text[End] == L'\r' && End + 1 < Text.size() && Text[End + 1] == L'\n' ? 2 : 1);
    }
    std::vector<std::wstring> R;
    for (const std::wstring& P : Pers) {
        // Only these two personalities have a section to search; others are skipped.
        std::wstring Tag = SameText(P, L"Delphi") ? L"Delphi" : SameText(P, L"CBuilder") ? L"CPlusPlusBuilder" : L"";
        if (Tag.empty()) continue;
        const std::wstring Open = L"<" + Tag + L".Personality>", Close = L"</" + Tag + L".Personality>";
        bool Inside = false;
        for (const std::wstring& L : Lines) {
            if (!Inside) {
                // The tag must fill the whole trimmed line, and the opening line itself is never
                // examined for exclusions.
                Inside = SameText(L, Open);
                continue;
            }
            if (SameText(L, Close)) {
                Inside = false;
                continue;
            }
            if (!StartsText(kExcluded, L)) continue;
            std::wstring_view Name = std::wstring_view(L).substr(kExcluded.size());
            // Without a closing quote find returns npos and the rest of the line is kept.
            Name = Name.substr(0, Name.find(L'"'));
            R.push_back(FileNameOf(Trim(Name)));
        }
    }
    return R;
}

std::vector<std::pair<std::wstring, std::wstring>> StringValues(const std::wstring& Key)
{
    std::vector<std::pair<std::wstring, std::wstring>> R;
    HKEY K;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Key.c_str(), 0, KEY_READ, &K) != ERROR_SUCCESS) return R;
    for (DWORD I = 0;; ++I) {
        // Registry value names have at most 16383 characters, so this holds the longest one and
        // its terminator.
        wchar_t Name[16384];
        DWORD NameLen = DWORD(std::size(Name)), Type = 0, Bytes = 0;
        // The first call gets only type and data size; the second fetches the data.
        LONG E = RegEnumValueW(K, I, Name, &NameLen, nullptr, &Type, nullptr, &Bytes);
        if (E == ERROR_NO_MORE_ITEMS) break;
        if (E != ERROR_SUCCESS && E != ERROR_MORE_DATA) break;
        if (Type != REG_SZ && Type != REG_EXPAND_SZ) continue;
        // One character more than reported, because stored strings need not end in a null.
        std::wstring Data(Bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD DataBytes = DWORD(Data.size() * sizeof(wchar_t));
        // The first call overwrote this with the name's length; the full capacity must be given
        // again.
        NameLen = DWORD(std::size(Name));
        if (RegEnumValueW(K, I, Name, &NameLen, nullptr, &Type, reinterpret_cast<BYTE*>(Data.data()), &DataBytes) !=
            ERROR_SUCCESS)
            continue;
        // Cuts at the first null: data stored as "ab" plus terminator reports 6 bytes, gets a
        // buffer of 4 characters and ends up as "ab".
        Data.resize(wcsnlen(Data.c_str(), DataBytes / sizeof(wchar_t)));
        R.emplace_back(std::wstring(Name, NameLen), Data);
    }
    RegCloseKey(K);
    return R;
}

int TExpectedPackages::IndexOf(std::wstring_view Name) const
{
    for (size_t I = 0; I < Items_.size(); ++I)
        if (SameText(Items_[I], Name)) return int(I);
    return -1;
}

void TExpectedPackages::RemoveLoaded()
{
    // Goes backwards because Delete shifts the entries after I, which have already been visited.
    for (int I = Count() - 1; I >= 0; --I)
        if (GetModuleHandleW(Items_[size_t(I)].c_str())) Delete(I);
}

void TExpectedPackages::Build(const std::vector<std::wstring>& Params, const std::wstring& BaseKey,
                              const std::wstring& ProjectDir)
{
    Items_.clear();
    const std::vector<std::wstring> Pers = Personalities(Params);
    // The IDE may give the key with a leading backslash; the registry wants it relative.
    const std::wstring Base = (!BaseKey.empty() && BaseKey[0] == L'\\' ? BaseKey.substr(1) : BaseKey) + L"\\";
    for (const auto& [Name, Data] : StringValues(Base + L"Experts")) {
        std::wstring_view D = Trim(Data);
        if (D.empty()) continue;
        std::wstring N = FileNameOf(D);
        if (IndexOf(N) < 0) Items_.push_back(N);
    }
    bool Packages = false, Assemblies = false;
    for (const std::wstring& P : Pers) {
        if (SameText(P, L"Delphi") || SameText(P, L"CBuilder")) Packages = true;
        if (SameText(P, L"DelphiDotNet") || SameText(P, L"CSharp") || SameText(P, L"VB")) Assemblies = true;
        AddPackagesOf(Base + L"Known Packages\\" + P, Items_);
        AddPackagesOf(Base + L"Known IDE Packages\\" + P, Items_);
    }
    if (Assemblies) AddPackagesOf(Base + L"Known Assemblies", Items_);
    if (Packages) AddPackagesOf(Base + L"Known Packages", Items_);
    if (!ProjectDir.empty()) {
        std::wstring Dir = ProjectDir;
        if (Dir.back() != L'\\' && Dir.back() != L'/') Dir += L'\\';
        for (const std::wstring& N : ExcludedPackages(ReadText(Dir + L"DefProject.bdsproj"), Pers))
            if (int I = IndexOf(N); I >= 0) Delete(I);
    }
    RemoveLoaded();
    Total_ = Count();
    std::stable_sort(Items_.begin(), Items_.end(), [](const std::wstring& A, const std::wstring& B) {
        return CompareStringOrdinal(A.c_str(), int(A.size()), B.c_str(), int(B.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<std::wstring> Disabled;
    AddPackagesOf(Base + L"Disabled Packages", Disabled);
    for (const std::wstring& N : Disabled)
        if (int I = IndexOf(N); I >= 0) Delete(I);
    Built_ = true;
}

} // namespace splash
