// The component palette (unit Palmgr) as interfaces: groups holding items, nested groups, and
// component items with a key, a Boolean that says whether the item takes part, and a unit file
// (delphi/Palette.h). Built by tests and benchmarks through the StandInPalette* exports; every
// query, every interface method call and the live objects are counted.
#include "delphi/HostCall.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <string>
#include <vector>

STANDIN_COUNTER(PaletteQueries)
STANDIN_COUNTER(PaletteCalls)

namespace {

volatile LONG g_Live = 0;

long __stdcall CountedQuery(void* Self, const TGUID* IID, void** Obj)
{
    StandInCount(PaletteQueries);
    return TIntfObject::QueryInterfaceEntry(Self, IID, Obj);
}

class TPaletteNode : public TIntfObject {
public:
    TPaletteNode(const wchar_t* Name, bool Group) : Name_(Name ? Name : L""), IsGroup_(Group)
    {
        InterlockedIncrement(&g_Live);
    }
    ~TPaletteNode() override
    {
        for (void* I : Items_) IntfRelease(I);
        InterlockedDecrement(&g_Live);
    }
    void* Intf() { return &Base_; }
    void Add(void* Item)
    {
        IntfAddRef(Item);
        Items_.push_back(Item);
    }
    void MakeComponent(const wchar_t* Key, const wchar_t* Unit, bool TakesPart)
    {
        IsComponent_ = true;
        Key_ = Key ? Key : L"";
        Unit_ = Unit ? Unit : L"";
        TakesPart_ = TakesPart;
    }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        if (IID == IID_IInterface) return &Base_;
        if (IID == IID_IOTAComponentPaletteItem && IsComponent_) return &Component_;
        if (IID == IID_IOTAPaletteGroup && IsGroup_) return &Group_;
        return nullptr;
    }

private:
    static TPaletteNode* Of(void* Face) { return FromFace<TPaletteNode>(Face); }
    static void SetString(wchar_t** Result, const std::wstring& S)
    {
        StandInCount(PaletteCalls);
        Rtl_UStrFromPWCharLen(Result, S.c_str(), int(S.size()));
    }
    static void Name(void* Self, wchar_t** Result) { SetString(Result, Of(Self)->Name_); }
    static void Key(void* Self, wchar_t** Result) { SetString(Result, Of(Self)->Key_); }
    static void Unit(void* Self, wchar_t** Result) { SetString(Result, Of(Self)->Unit_); }
    static bool TakesPart(void* Self)
    {
        StandInCount(PaletteCalls);
        return Of(Self)->TakesPart_;
    }
    static int Count(void* Self)
    {
        StandInCount(PaletteCalls);
        return int(Of(Self)->Items_.size());
    }
    // The item at Index, counted; the old value of the result variable released.
    static void Item(void* Self, int Index, void** Result)
    {
        StandInCount(PaletteCalls);
        const std::vector<void*>& Items = Of(Self)->Items_;
        void* New = Index >= 0 && size_t(Index) < Items.size() ? Items[size_t(Index)] : nullptr;
        if (New) IntfAddRef(New);
        void* Old = *Result;
        *Result = New;
        if (Old) IntfRelease(Old);
    }

    struct TTables {
        const void* Base[palette_slot::TableSize] = {};
        const void* Component[palette_slot::TableSize] = {};
        const void* Group[palette_slot::TableSize] = {};
        TTables()
        {
            for (const void** T : {Base, Component, Group}) {
                T[0] = reinterpret_cast<const void*>(&CountedQuery);
                T[1] = reinterpret_cast<const void*>(&TIntfObject::AddRefEntry);
                T[2] = reinterpret_cast<const void*>(&TIntfObject::ReleaseEntry);
                T[palette_slot::ItemName] = RegisterEntry<&TPaletteNode::Name>();
            }
            Component[palette_slot::ComponentKey] = RegisterEntry<&TPaletteNode::Key>();
            Component[palette_slot::ComponentTakesPart] = RegisterEntry<&TPaletteNode::TakesPart>();
            Component[palette_slot::ComponentUnit] = RegisterEntry<&TPaletteNode::Unit>();
            Group[palette_slot::GroupName] = RegisterEntry<&TPaletteNode::Name>();
            Group[palette_slot::GroupCount] = RegisterEntry<&TPaletteNode::Count>();
            Group[palette_slot::GroupItem] = RegisterEntry<&TPaletteNode::Item>();
        }
    };
    static const TTables& Tables()
    {
        static const TTables T;
        return T;
    }

    std::wstring Name_, Key_, Unit_;
    bool IsGroup_;
    bool IsComponent_ = false;
    bool TakesPart_ = false;
    std::vector<void*> Items_;
    TIntfFace Base_{Tables().Base, this};
    TIntfFace Component_{Tables().Component, this};
    TIntfFace Group_{Tables().Group, this};
};

void* Counted(TPaletteNode* N)
{
    IntfAddRef(N->Intf());
    return N->Intf();
}

} // namespace

// A new group (its item interface, one reference).
extern "C" __declspec(dllexport) void* StandInPaletteGroup(const wchar_t* Name)
{
    return Counted(new TPaletteNode(Name, true));
}

// A new component item (one reference); TakesPart is its position-8 Boolean.
extern "C" __declspec(dllexport) void* StandInPaletteComponent(const wchar_t* Name, const wchar_t* Key,
                                                               const wchar_t* Unit, int TakesPart)
{
    auto* N = new TPaletteNode(Name, false);
    N->MakeComponent(Key, Unit, TakesPart != 0);
    return Counted(N);
}

// Appends Item (a group's or an item's interface from above) to Group; the group holds a reference.
extern "C" __declspec(dllexport) void StandInPaletteAdd(void* Group, void* Item)
{
    TIntfObject::FromFace<TPaletteNode>(Group)->Add(Item);
}

extern "C" __declspec(dllexport) LONG StandInPaletteLiveObjects() { return g_Live; }

// A generated palette (the root group, one reference): Groups pages of PerGroup components each
// (keys "TComp<g>_<i>", every 17th not taking part); every NestedEvery-th page holds a nested page
// of five more; every DuplicateEvery-th component of a page repeats, in upper case, a key of the
// page before. Nothing is random: the same arguments give the same palette.
extern "C" __declspec(dllexport) void* StandInPaletteGenerate(int Groups, int PerGroup, int NestedEvery,
                                                              int DuplicateEvery)
{
    void* Root = StandInPaletteGroup(L"Root");
    for (int g = 0; g < Groups; ++g) {
        const std::wstring Page = L"Page" + std::to_wstring(g);
        void* Group = StandInPaletteGroup(Page.c_str());
        const std::wstring Unit = L"Unit" + std::to_wstring(g) + L".pas";
        for (int i = 0; i < PerGroup; ++i) {
            std::wstring Key = L"TComp" + std::to_wstring(g) + L"_" + std::to_wstring(i);
            if (g > 0 && DuplicateEvery > 0 && i % DuplicateEvery == DuplicateEvery - 1) {
                Key = L"TCOMP" + std::to_wstring(g - 1) + L"_" + std::to_wstring(i);
            }
            void* C = StandInPaletteComponent(Key.c_str(), Key.c_str(), Unit.c_str(), i % 17 != 16);
            StandInPaletteAdd(Group, C);
            IntfRelease(C);
        }
        if (NestedEvery > 0 && g % NestedEvery == 0) {
            void* Nested = StandInPaletteGroup((Page + L" Nested").c_str());
            for (int i = 0; i < 5; ++i) {
                const std::wstring Key = L"TNested" + std::to_wstring(g) + L"_" + std::to_wstring(i);
                void* C = StandInPaletteComponent(Key.c_str(), Key.c_str(), Unit.c_str(), 1);
                StandInPaletteAdd(Nested, C);
                IntfRelease(C);
            }
            StandInPaletteAdd(Group, Nested);
            IntfRelease(Nested);
        }
        StandInPaletteAdd(Root, Group);
        IntfRelease(Group);
    }
    return Root;
}

namespace {

// An IDE service provider answering only the palette services, whose root is a given group.
class TPaletteServices : public TIntfObject {
public:
    explicit TPaletteServices(void* Root) : Root_(Root) { IntfAddRef(Root_); }
    ~TPaletteServices() override { IntfRelease(Root_); }
    void* Intf() { return &Provider_; }
    TIntfFace* QueryFace(const TGUID& IID) override
    {
        if (IID == IID_IInterface) return &Provider_;
        return IID == IID_IOTAPaletteServices ? &Services_ : nullptr;
    }

private:
    static void RootGroup(void* Self, void** Result)
    {
        void* Root = nullptr;
        IntfQuery(FromFace<TPaletteServices>(Self)->Root_, IID_IOTAPaletteGroup, &Root);
        void* Old = *Result;
        *Result = Root;
        if (Old) IntfRelease(Old);
    }
    static inline const void* const kProvider[] = {BREVANTO_INTF_STD_ENTRIES};
    static inline const void* const kServices[] = {BREVANTO_INTF_STD_ENTRIES, nullptr,
                                                   RegisterEntry<&TPaletteServices::RootGroup>()};
    void* Root_;
    TIntfFace Provider_{kProvider, this};
    TIntfFace Services_{kServices, this};
};

} // namespace

// A BorlandIDEServices stand-in (one reference) whose palette services answer Root (any
// interface of a group from above) as the root group.
extern "C" __declspec(dllexport) void* StandInPaletteServices(void* Root)
{
    auto* S = new TPaletteServices(Root);
    IntfAddRef(S->Intf());
    return S->Intf();
}
