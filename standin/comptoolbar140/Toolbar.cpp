// The component toolbar frame as the IDE has it before patching: FillTabs puts every component of
// the palette on a tab, asking FindComponentGroupName (through its entry, as the host's call does)
// for each; FindComponentGroupName walks the whole palette from the palette services' root for the
// first group holding the key (delphi/Palette.h). The tabs of the last refill are read with
// StandInToolbarTabs; StandInFillTabsReenter(N) makes the next N refills start a nested refill
// before their own loop (as a message handled during the refill can).
#include "delphi/HostCall.h"
#include "delphi/HostCompare.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <string>
#include <vector>

STANDIN_COUNTER(FindComponentGroupNameCalls)

extern "C" void Comptoolbarframe_FillTabs();
extern "C" void Comptoolbarframe_FindComponentGroupName();

namespace {

std::vector<std::pair<std::wstring, std::wstring>> g_Tabs;
int g_Reenter = 0;

std::wstring Take(wchar_t*& S)
{
    std::wstring R = S ? S : L"";
    Rtl_UStrClr(&S);
    return R;
}

std::wstring Str(void* Intf, int Slot)
{
    wchar_t* S = nullptr;
    IntfCall<void(void*, wchar_t**)>(Intf, Slot, Intf, &S);
    return Take(S);
}

// The root group of the palette services of BorlandIDEServices (designide140), counted; or nil.
void* RootGroup()
{
    auto* Cell = reinterpret_cast<void**>(
        GetProcAddress(GetModuleHandleW(L"designide140.bpl"), "@Toolsapi@BorlandIDEServices"));
    void* Services = nullptr;
    if (!Cell || !*Cell || !IntfQuery(*Cell, IID_IOTAPaletteServices, &Services)) return nullptr;
    void* Root = nullptr;
    IntfCall<void(void*, void**)>(Services, palette_slot::ServicesRoot, Services, &Root);
    IntfRelease(Services);
    return Root;
}

// Each item of Group, counted for the call.
template <typename F>
void ForEachItem(void* Group, F&& Visit)
{
    const int N = IntfCall<int(void*)>(Group, palette_slot::GroupCount, Group);
    void* Item = nullptr;
    for (int i = 0; i < N; ++i) {
        IntfCall<void(void*, int, void**)>(Group, palette_slot::GroupItem, Group, i, &Item);
        if (Item && Visit(Item)) break;
    }
    if (Item) IntfRelease(Item);
}

// The walk of delphi/Palette.h: the group's own component items, then its nested groups.
// Visit(Group, Component) answers true to stop.
template <typename F>
bool Walk(void* Group, F& Visit)
{
    bool Stop = false;
    ForEachItem(Group, [&](void* Item) {
        void* C = nullptr;
        if (IntfQuery(Item, IID_IOTAComponentPaletteItem, &C)) {
            Stop = Visit(Group, C);
            IntfRelease(C);
        }
        return Stop;
    });
    if (Stop) return true;
    ForEachItem(Group, [&](void* Item) {
        void* G = nullptr;
        if (IntfQuery(Item, IID_IOTAPaletteGroup, &G)) {
            Stop = Walk(G, Visit);
            IntfRelease(G);
        }
        return Stop;
    });
    return Stop;
}

template <typename F>
void WalkPalette(F&& Visit)
{
    void* Root = RootGroup();
    if (!Root) return;
    ForEachItem(Root, [&](void* Item) {
        void* G = nullptr;
        bool Stop = false;
        if (IntfQuery(Item, IID_IOTAPaletteGroup, &G)) {
            Stop = Walk(G, Visit);
            IntfRelease(G);
        }
        return Stop;
    });
    IntfRelease(Root);
}

bool TakesPart(void* Component) { return IntfCall<bool(void*)>(Component, palette_slot::ComponentTakesPart, Component); }

} // namespace

extern "C" HOST_REGISTER void TbFindComponentGroupNameImpl(void* Self, const wchar_t* Key, wchar_t** Result)
{
    StandInCount(FindComponentGroupNameCalls);
    const std::wstring K = Key ? Key : L"";
    std::wstring Found;
    WalkPalette([&](void* Group, void* Component) {
        if (!TakesPart(Component) || !HostSameText(Str(Component, palette_slot::ComponentKey), K)) return false;
        Found = Str(Group, palette_slot::GroupName);
        return true;
    });
    Rtl_UStrFromPWCharLen(Result, Found.c_str(), int(Found.size()));
}

extern "C" HOST_REGISTER void TbFillTabsImpl(void* Self)
{
    if (g_Reenter > 0) {
        --g_Reenter;
        HostCall<void(void*)>(reinterpret_cast<const void*>(&Comptoolbarframe_FillTabs), Self);
    }
    std::vector<std::wstring> Keys;
    WalkPalette([&](void*, void* Component) {
        if (TakesPart(Component)) Keys.push_back(Str(Component, palette_slot::ComponentKey));
        return false;
    });
    std::vector<std::pair<std::wstring, std::wstring>> Tabs;
    for (const std::wstring& K : Keys) {
        wchar_t* Key = nullptr;
        wchar_t* Tab = nullptr;
        Rtl_UStrFromPWCharLen(&Key, K.c_str(), int(K.size()));
        HostCall<void(void*, const wchar_t*, wchar_t**)>(
            reinterpret_cast<const void*>(&Comptoolbarframe_FindComponentGroupName), Self, Key, &Tab);
        Rtl_UStrClr(&Key);
        Tabs.emplace_back(K, Take(Tab));
    }
    g_Tabs = std::move(Tabs);
}

extern "C" __declspec(dllexport) void StandInFillTabsReenter(int Times) { g_Reenter = Times; }

// The last refill's tabs as "key=tab" lines into Buf (Size units with the terminator); the units needed.
extern "C" __declspec(dllexport) int StandInToolbarTabs(wchar_t* Buf, int Size)
{
    std::wstring All;
    for (const auto& T : g_Tabs) All += T.first + L"=" + T.second + L"\n";
    if (Buf && Size > 0) lstrcpynW(Buf, All.c_str(), Size);
    return int(All.size()) + 1;
}
