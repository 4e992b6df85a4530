// "IDE.CompToolbarSpeed": the component toolbar's refill (FillTabs) asks FindComponentGroupName
// for every component, and each answer is a walk of the whole palette. While a refill runs, the
// tab of every component is taken from a case-insensitive dictionary filled in one walk of the
// palette before the refill, in the order of the host's own walk, keeping the first group found
// for a key, so every component lands on the tab the unpatched IDE gives it. Outside a refill, or
// for a key not in the dictionary, the host routine answers (through its trampoline).
#include "patches/ide/PalettePatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostCompare.h"
#include "delphi/HostSeh.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "engine/Utils.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <string>
#include <unordered_map>

namespace {

const wchar_t kPatchId[] = L"IDE.CompToolbarSpeed";
const wchar_t kModule[] = L"comptoolbar140.bpl";
const char kFindName[] = "@Comptoolbarframe@TComponentToolbarFrame@FindComponentGroupName$qqrx20System@UnicodeString";
const char kFillTabs[] = "@Comptoolbarframe@TComponentToolbarFrame@FillTabs$qqrv";

// TSameTextComparer's rules: equal as SameText (ASCII letters without regard to case), hashed
// with the case-insensitive string hash.
struct TSameTextHash {
    size_t operator()(const std::wstring& S) const { return StrHashIgnoreCase(S.c_str()); }
};
struct TSameTextEqual {
    bool operator()(const std::wstring& A, const std::wstring& B) const { return HostSameText(A, B); }
};
using TGroupByKey = std::unordered_map<std::wstring, std::wstring, TSameTextHash, TSameTextEqual>;
constexpr size_t kInitialCapacity = 2048;

// The dictionary of the refill running now (the main thread's), or nil.
TGroupByKey* GroupByKey = nullptr;
void* OrgFillTabs = nullptr;
void* OrgFindName = nullptr;
void* FillTabsEntry = nullptr;
void* FindNameEntry = nullptr;

struct TToolbarTargets {
    void* FindName = nullptr;
    void* FillTabs = nullptr;
};

bool FindToolbarTargets(TFindContext& Ctx, TToolbarTargets& T)
{
    T.FindName = Ctx.Need(Ctx.Export(kModule, kFindName), L"TComponentToolbarFrame.FindComponentGroupName");
    T.FillTabs = Ctx.Need(Ctx.Export(kModule, kFillTabs), L"TComponentToolbarFrame.FillTabs");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TToolbarTargets T;
    FindToolbarTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

// ---- The walk, as the host's (delphi/Palette.h) --------------------------------------------------

// A string method's value; the host string released in any case.
std::wstring StringOf(void* Intf, int Slot)
{
    wchar_t* S = nullptr;
    std::wstring R;
    HostTryFinally(
        [&] {
            IntfCall<void(void*, wchar_t**)>(Intf, Slot, Intf, &S);
            if (S) R = S;
        },
        [&] { Rtl_UStrClr(&S); });
    return R;
}

// Visit(Item) for each item of Group; the item reference released on every path.
template <typename F>
void ForEachItem(void* Group, F&& Visit)
{
    void* Item = nullptr;
    HostTryFinally(
        [&] {
            const int N = IntfCall<int(void*)>(Group, palette_slot::GroupCount, Group);
            for (int i = 0; i < N; ++i) {
                IntfCall<void(void*, int, void**)>(Group, palette_slot::GroupItem, Group, i, &Item);
                if (Item) Visit(Item);
            }
        },
        [&] {
            if (Item) IntfRelease(Item);
        });
}

// Item's interface IID, released after Use(It).
template <typename F>
void WithInterface(void* Item, const TGUID& IID, F&& Use)
{
    void* It = nullptr;
    if (!IntfQuery(Item, IID, &It)) return;
    HostTryFinally([&] { Use(It); }, [&] { IntfRelease(It); });
}

// A group's own component items that take part, then its nested groups by the same rule.
void IndexGroup(void* Group, TGroupByKey& Dict)
{
    const std::wstring Name = StringOf(Group, palette_slot::GroupName);
    ForEachItem(Group, [&](void* Item) {
        WithInterface(Item, IID_IOTAComponentPaletteItem, [&](void* C) {
            if (!IntfCall<bool(void*)>(C, palette_slot::ComponentTakesPart, C)) return;
            Dict.emplace(StringOf(C, palette_slot::ComponentKey), Name); // the first group found stays
        });
    });
    ForEachItem(Group, [&](void* Item) { WithInterface(Item, IID_IOTAPaletteGroup, [&](void* G) { IndexGroup(G, Dict); }); });
}

void IndexPalette(TGroupByKey& Dict)
{
    void* Services = nullptr;
    if (!BorlandIDEServices || !IntfQuery(BorlandIDEServices, IID_IOTAPaletteServices, &Services)) return;
    void* Root = nullptr;
    HostTryFinally(
        [&] {
            IntfCall<void(void*, void**)>(Services, palette_slot::ServicesRoot, Services, &Root);
            if (Root)
                ForEachItem(Root, [&](void* Item) {
                    WithInterface(Item, IID_IOTAPaletteGroup, [&](void* G) { IndexGroup(G, Dict); });
                });
        },
        [&] {
            if (Root) IntfRelease(Root);
            IntfRelease(Services);
        });
}

// ---- Replacements --------------------------------------------------------------------------------

void CachedFillTabs(void* Self)
{
    HostBoundary([&] {
        // A refill started during this one has its own dictionary and puts this one back.
        TGroupByKey* Previous = GroupByKey;
        TGroupByKey* Dict = new TGroupByKey;
        HostTryFinally(
            [&] {
                Dict->reserve(kInitialCapacity);
                IndexPalette(*Dict);
                GroupByKey = Dict;
                HostCall<void(void*)>(OrgFillTabs, Self);
            },
            [&] {
                GroupByKey = Previous;
                delete Dict;
            });
    });
}

void CachedFindComponentGroupName(void* Self, const wchar_t* Key, wchar_t** Result)
{
    HostBoundary([&] {
        if (GroupByKey && Key) {
            auto It = GroupByKey->find(Key);
            if (It != GroupByKey->end()) {
                Rtl_UStrFromPWCharLen(Result, It->second.c_str(), int(It->second.size()));
                return;
            }
        }
        HostCall<void(void*, const wchar_t*, wchar_t**)>(OrgFindName, Self, Key, Result);
    });
}

} // namespace

namespace CompToolbarSpeedFix {

void Install()
{
    TProcessModules Ctx;
    if (!Ctx.Module(kModule)) return; // no component toolbar in this IDE session
    if (!RegisterPatch(kPatchId, L"Performance fix the component toolbar")) return;
    TToolbarTargets T;
    if (!FindToolbarTargets(Ctx, T)) return;
    TPatchWrites W;
    // Both through trampolines in one transaction: either both redirects are in place or neither.
    void* OrgFind = W.Trampoline(T.FindName, RegisterEntry<&CachedFindComponentGroupName>());
    void* OrgFill = W.Trampoline(T.FillTabs, RegisterEntry<&CachedFillTabs>());
    OrgFindName = OrgFind;
    OrgFillTabs = OrgFill;
    if (!CommitPatch(kPatchId, W)) {
        OrgFindName = OrgFillTabs = nullptr;
        return;
    }
    FindNameEntry = T.FindName;
    FillTabsEntry = T.FillTabs;
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize()
{
    // Only while the toolbar's module is still there: at its unload the code is gone with it.
    if (!FillTabsEntry || !GetModuleHandleW(kModule)) return;
    RestoreOrgCall(FillTabsEntry, OrgFillTabs);
    RestoreOrgCall(FindNameEntry, OrgFindName);
    FillTabsEntry = FindNameEntry = nullptr;
}

} // namespace CompToolbarSpeedFix
