// The palette workloads: the stand-in modules' exports called as the IDE calls them, so patches on
// those routines are what runs. Answers are reported by their names, never by addresses, so two
// runs compare line by line.
#include "standin/bds/PaletteScripts.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/bds/Guard.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

const wchar_t kCore[] = L"coreide140.bpl";
const wchar_t kToolbar[] = L"comptoolbar140.bpl";
const char kFindName[] = "@Comptoolbarframe@TComponentToolbarFrame@FindComponentGroupName$qqrx20System@UnicodeString";
const char kFillTabs[] = "@Comptoolbarframe@TComponentToolbarFrame@FillTabs$qqrv";
// CmdPalette builds its look-up keys from the same counts that PaletteRoot passes to the
// generator, so a change here moves both together.
constexpr int kPages = 40, kPerPage = 20, kNestedEvery = 5, kDuplicateEvery = 7;

// Finds a module that is already loaded and neither loads it nor adds a reference. The result is
// null when the module or the name isn't there, so callers test it before use. With F as void* it
// gives the bare address that HostCall takes.
template <typename F>
F Export(const wchar_t* Module, const char* Name)
{
    HMODULE M = GetModuleHandleW(Module);
    return M ? reinterpret_cast<F>(GetProcAddress(M, Name)) : nullptr;
}

// Returns false so that a command can report and fail in one statement; RunScript stops the script
// at the first false.
bool Failed(const wchar_t* Command, const std::wstring& What)
{
    TranscriptLine(std::wstring(Command) + L": error: " + What);
    return false;
}

// One round of FNV-1a hashing over whole UTF-16 units instead of bytes. H carries the sum from one
// string to the next, and the closing 0xFFFF marks where a string ends, so "ab" then "c" sums
// differently from "a" then "bc".
uint32_t Fnv(uint32_t H, const std::wstring& S)
{
    for (wchar_t C : S) H = (H ^ uint32_t(C)) * 16777619u;
    return (H ^ 0xFFFFu) * 16777619u;
}

std::wstring Hex(uint32_t V)
{
    wchar_t B[16];
    swprintf(B, 16, L"%08x", V);
    return B;
}

// A string method's value (the host string released).
std::wstring StringOf(void* Intf, int Slot)
{
    wchar_t* S = nullptr;
    IntfCall<void(void*, wchar_t**)>(Intf, Slot, Intf, &S);
    // R owns its characters, so the copy has to be taken before the host string is cleared.
    std::wstring R = UStrView(S).Str();
    Rtl_UStrClr(&S);
    return R;
}

// Owns a host string for one scope. The length is passed explicitly, so nothing depends on a
// terminator. Don't copy the struct: a copy would hold the same pointer and clear it a second
// time.
struct THostText {
    wchar_t* S = nullptr;
    explicit THostText(const std::wstring& T) { Rtl_UStrFromPWCharLen(&S, T.c_str(), int(T.size())); }
    ~THostText() { Rtl_UStrClr(&S); }
};

}  // namespace

void* PaletteRoot()
{
    static void* Root = nullptr;
    if (Root) return Root;
    auto Mix = Export<void (*)(int)>(kCore, "StandInPaletteSetMix");
    auto Generate = Export<void* (*)(int, int, int, int)>(kCore, "StandInPaletteGenerate");
    // This failure isn't remembered: Root stays null, so a later call looks for the exports again.
    if (!Mix || !Generate) return nullptr;
    // Set just around Generate and put back to 0, so the setting doesn't outlast this call.
    Mix(1);
    void* Item = Generate(kPages, kPerPage, kNestedEvery, kDuplicateEvery);
    Mix(0);
    IntfQuery(Item, IID_IOTAPaletteGroup, &Root); // kept for the life of the process
    // Drops the generator's reference; the one gained by the query stays in Root and keeps the
    // group alive.
    IntfRelease(Item);
    return Root;
}

bool CmdPalette(TIde&, const std::wstring&)
{
    void* Root = PaletteRoot();
    auto NewManager = Export<void* (*)(void*)>(palmgr::kDelphiCoreModule, "StandInNewPaletteManager");
    void* FindItem = Export<void*>(palmgr::kDelphiCoreModule, palmgr::kFindItem);
    void* FindItemGroup = Export<void*>(palmgr::kDelphiCoreModule, palmgr::kFindItemGroup);
    if (!Root || !NewManager || !FindItem || !FindItemGroup) return Failed(L"palette", L"no palette manager");
    // Made the first time control gets here, which is after the check that NewManager exists.
    // Later runs of the command reuse the same manager, with whatever state it has gathered.
    static void* Manager = NewManager(Root);

    // Every key of the generator (also in other case, also with another unit), then misses.
    std::vector<std::pair<std::wstring, std::wstring>> Lookups;
    // Each page gives 20 + 5 + 1 = 26 look-ups, so 40 pages give 1040, and the 40 names below
    // bring the total to 1080.
    for (int g = 0; g < kPages; ++g) {
        const std::wstring Unit = L"Unit" + std::to_wstring(g) + L".pas";
        for (int i = 0; i < kPerPage; ++i) Lookups.push_back({L"TComp" + std::to_wstring(g) + L"_" + std::to_wstring(i), Unit});
        for (int i = 0; i < 5; ++i) Lookups.push_back({L"tnested" + std::to_wstring(g) + L"_" + std::to_wstring(i), Unit});
        Lookups.push_back({L"TComp" + std::to_wstring(g) + L"_1", L"Other.pas"});
    }
    for (int i = 0; i < 40; ++i) Lookups.push_back({L"TMissing" + std::to_wstring(i), L"Unit0.pas"});

    void* Page = nullptr;
    // Page and PageGroup are two separate references to page 3. Both are released after the
    // guarded block, also when a call in it failed.
    IntfCall<void(void*, int, void**)>(Root, palette_slot::GroupItem, Root, 3, &Page);
    void* PageGroup = nullptr;
    if (Page) IntfQuery(Page, IID_IOTAPaletteGroup, &PageGroup);
    int Items = 0, InPage = 0, Groups = 0;
    // The usual 32-bit FNV starting value.
    uint32_t Sum = 2166136261u;
    std::wstring What;
    const bool Ok = Guarded(
        [&] {
            // R goes into each call still holding the previous answer. This relies on the routines
            // releasing the old value when they store a new one, as Delphi does for interface
            // results, so only the last answer is released here.
            void* R = nullptr;
            for (const auto& [A, B] : Lookups) {
                THostText HA(A), HB(B);
                HostCall<palmgr::TFindItemSig>(FindItem, Manager, HA.S, HB.S, true, nullptr, &R);
                // A miss adds "-" to the sum, so a hit that moves from one look-up to another
                // changes the checksum even when the totals stay equal.
                Sum = Fnv(Sum, R ? StringOf(R, palette_slot::ItemName) : L"-");
                Items += R != nullptr;
                // The same key again, now limited to page 3 and without descending into nested
                // groups, where the call above starts from the root and descends.
                HostCall<palmgr::TFindItemSig>(FindItem, Manager, HA.S, HB.S, false, PageGroup, &R);
                Sum = Fnv(Sum, R ? StringOf(R, palette_slot::ItemName) : L"-");
                InPage += R != nullptr;
                HostCall<palmgr::TFindItemGroupSig>(FindItemGroup, Manager, HA.S, HB.S, &R);
                Sum = Fnv(Sum, R ? StringOf(R, palette_slot::GroupName) : L"-");
                Groups += R != nullptr;
            }
            if (R) IntfRelease(R);
        },
        What);
    for (void* P : {Page, PageGroup})
        if (P) IntfRelease(P);
    if (!Ok) return Failed(L"palette", What);
    TranscriptLine(L"palette: " + std::to_wstring(Lookups.size()) + L" lookups, found " + std::to_wstring(Items) +
                   L", in page 3 " + std::to_wstring(InPage) + L", groups " + std::to_wstring(Groups) + L", checksum " +
                   Hex(Sum));
    return true;
}

bool CmdFillTabs(TIde&, const std::wstring&)
{
    void* Fill = Export<void*>(kToolbar, kFillTabs);
    void* FindName = Export<void*>(kToolbar, kFindName);
    auto Tabs = Export<int (*)(wchar_t*, int)>(kToolbar, "StandInToolbarTabs");
    // PaletteRoot is called for its effect: the palette has to exist before FillTabs runs over it.
    if (!PaletteRoot() || !Fill || !FindName || !Tabs) return Failed(L"filltabs", L"no component toolbar");
    // Only the address of this int is used, as the Self argument; nothing here gives it the layout
    // of a real frame.
    int Frame = 0;
    std::wstring What, Answers;
    const bool Ok = Guarded(
        [&] {
            HostCall<void(void*)>(Fill, &Frame);
            wchar_t* R = nullptr;
            // The keys cover a plain name, one in lower case, a nested one, the last item of the
            // last page (page 39, item 19) and a name the generator doesn't make.
            for (const wchar_t* Key : {L"TComp3_6", L"tcomp2_6", L"TNested5_1", L"TComp39_19", L"TNone"}) {
                THostText K(Key);
                // R is handed on from key to key and cleared once after the last, so its text is
                // copied into Answers before the next call replaces it.
                HostCall<void(void*, const wchar_t*, wchar_t**)>(FindName, &Frame, K.S, &R);
                Answers += L" " + std::wstring(Key) + L"=" + UStrView(R).Str();
            }
            Rtl_UStrClr(&R);
        },
        What);
    if (!Ok) return Failed(L"filltabs", What);
    // Tabs is called twice: without a buffer to learn the length, then to fill a string of that
    // length.
    std::wstring Text(size_t(Tabs(nullptr, 0)), L'\0');
    Tabs(Text.data(), int(Text.size()));
    int Lines = 0;
    // Counts line ends, so a last line without a newline would not be included.
    for (wchar_t C : Text) Lines += C == L'\n';
    TranscriptLine(L"filltabs: " + std::to_wstring(Lines) + L" tabs, checksum " + Hex(Fnv(2166136261u, Text)));
    TranscriptLine(L"filltabs: outside a refill" + Answers);
    return true;
}

bool CmdPackageCache(TIde&, const std::wstring&)
{
    using TSetFolder = void (*)(const wchar_t*);
    auto SetFolder = Export<TSetFolder>(palmgr::kDelphiCoreModule, "StandInSetPackageCacheFolder");
    void* Load = Export<void*>(palmgr::kDelphiCoreModule, "@Pascpppakmgr@TProfileData@LoadPackageCache$qqrpx23Inifiles@TCustomIniFile");
    void* Save = Export<void*>(palmgr::kDelphiCoreModule, "@Pascpppakmgr@TProfileData@SavePackageCache$qqrpx23Inifiles@TCustomIniFileo");
    void* PageLoad = Export<void*>(palmgr::kDelphiCoreModule, "@Comppalmgr@TComponentPalettePageItemDelegate@LoadData$qqrpx23Inifiles@TCustomIniFile");
    void* PageSave = Export<void*>(palmgr::kDelphiCoreModule, "@Comppalmgr@TComponentPalettePageItemDelegate@SaveData$qqrpx23Inifiles@TCustomIniFile");
    if (!SetFolder || !Load || !Save || !PageLoad || !PageSave) return Failed(L"packagecache", L"no package cache routines");
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    const std::wstring Dir = std::wstring(Temp) + L"BrevantoPackageCache";
    CreateDirectoryW(Dir.c_str(), nullptr);
    // Files left by an earlier run would be counted below and could be read back by Load, so both
    // go before anything is saved.
    for (const wchar_t* F : {L"\\PackageCache.ini", L"\\PaletteCache.ini"}) DeleteFileW((Dir + F).c_str());
    SetFolder(Dir.c_str());
    int Self = 0, Ini = 0;
    bool Loaded = false;
    std::wstring What;
    const bool Ok = Guarded(
        [&] {
            // Both saves come before the loads, so that the loads have files to read.
            HostCall<void(void*, void*, bool)>(Save, &Self, &Ini, true);
            HostCall<void(void*, void*)>(PageSave, &Self, &Ini);
            Loaded = HostCall<bool(void*, void*)>(Load, &Self, &Ini);
            HostCall<void(void*, void*)>(PageLoad, &Self, &Ini);
        },
        What);
    int Files = 0;
    WIN32_FIND_DATAW D;
    HANDLE H = FindFirstFileW((Dir + L"\\*.ini").c_str(), &D);
    if (H != INVALID_HANDLE_VALUE) {
        // FindFirstFileW has already delivered the first match, so it is counted before the next
        // is asked for.
        do ++Files;
        while (FindNextFileW(H, &D));
        FindClose(H);
    }
    SetFolder(L"");
    // Tested only after the files are counted and the folder setting is replaced, so a failed run
    // doesn't leave the routines pointing at this folder.
    if (!Ok) return Failed(L"packagecache", What);
    TranscriptLine(L"packagecache: files written " + std::to_wstring(Files) + L", cache read " +
                   (Loaded ? L"yes" : L"no"));
    return true;
}

}  // namespace bds
