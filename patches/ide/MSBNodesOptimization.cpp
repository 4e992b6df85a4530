// The MSBuild project tree (coreide140.bpl):
// - "IDE.CheckAndWarn": adding an item or a property no longer prepares the arguments of the
//   host's empty warning routine and calls it; a jump at the start of each stretch skips it.
// - "IDE.MSBObjects": TNode.Clear goes to FastNodeClear. A child that still has a parent takes
//   itself out of the parent's child list while it is freed, a search each; for the item and
//   property groups the children are unlinked first (and the group's name index cleared at once),
//   so clearing n children costs n instead of n searches. Other nodes clear as before.
#include "patches/ide/IdeCollectionPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/IdeCollections.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <cstdint>

namespace {

namespace ic = idecollections;

const wchar_t kWarnId[] = L"IDE.CheckAndWarn";
const wchar_t kObjectsId[] = L"IDE.MSBObjects";
const wchar_t kCoreIde[] = L"coreide140.bpl";
const wchar_t kVclIde[] = L"vclide140.bpl";

constexpr int16_t Any = SigAny;

// mov ebx,edi; test ebx,ebx; je +30; mov edx,[esi+?]; mov eax,edi; call [edx+?]; mov ecx,eax;
// push [ebp-4]; mov eax,[ebp-8]; lea edx,[ebp-12]; call; mov eax,[ebp-12]; lea edx,[ebp-16]; call;
// mov eax,[ebp-4]; lea edx,[ebp-20]; call; push [ebp-20]; mov ecx,[ebp-16]; mov edx,[ebp-8];
// mov eax,esi; call CheckAndWarn (+63; its operand ends at +68)
const int16_t AddItemWarnSite[] = {
    0x8B, 0xDF, 0x85, 0xDB, 0x74, 0x18, 0x8B, 0x56, Any, 0x8B, 0xC7, 0xFF, 0x52, Any, 0x8B, 0xC8,
    0xFF, 0x75, 0xFC, 0x8B, 0x45, 0xF8, 0x8D, 0x55, 0xF4, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xF4, 0x8D, 0x55, 0xF0, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xFC, 0x8D, 0x55, 0xEC, 0xE8, Any, Any, Any, Any,
    0xFF, 0x75, 0xEC, 0x8B, 0x4D, 0xF0, 0x8B, 0x55, 0xF8, 0x8B, 0xC6, 0xE8, Any, Any, Any};
static_assert(sizeof AddItemWarnSite / 2 == 67);

// lea eax,[ebp-12]; push eax; mov ecx,[ebp-4]; mov edx,edi; mov eax,ebx; call; then seven more
// calls building strings in the locals [ebp-16]..[ebp-40]; push [ebp-40]; mov ecx,[ebp-36];
// mov edx,edi; mov eax,ebx; call CheckAndWarn (+111; its operand ends at +116)
const int16_t AddPropertyWarnSite[] = {
    0x8D, 0x45, 0xF4, 0x50, 0x8B, 0x4D, 0xFC, 0x8B, 0xD7, 0x8B, 0xC3, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xF4, 0x8D, 0x55, 0xF0, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xF8, 0x8D, 0x55, 0xEC, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xF0, 0x8B, 0x55, 0xEC, 0x8D, 0x4D, 0xE8, 0xE8, Any, Any, Any, Any,
    0x8B, 0xC3, 0x8B, 0x55, 0xF8, 0x8D, 0x4D, 0xE4, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xE4, 0x8B, 0x55, 0xE8, 0x8D, 0x4D, 0xE0, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xE0, 0x8D, 0x55, 0xDC, 0xE8, Any, Any, Any, Any,
    0x8B, 0x45, 0xFC, 0x8D, 0x55, 0xD8, 0xE8, Any, Any, Any, Any,
    0xFF, 0x75, 0xD8, 0x8B, 0x4D, 0xDC, 0x8B, 0xD7, 0x8B, 0xC3, 0xE8, Any, Any, Any};
static_assert(sizeof AddPropertyWarnSite / 2 == 115);

struct TWarnTargets {
    uint8_t* AddItem;
    uint8_t* AddProperty;
};

struct TObjectTargets {
    const void* ItemGroup;
    const void* PropertyGroup;
    void* NodeClear;
    void* HashTableClear;
};

const void* ItemGroupClass = nullptr;
const void* PropertyGroupClass = nullptr;
void* HashTableClear = nullptr;

void FastNodeClear(ic::TNode* Self)
{
    void* Children = Self->Children;
    if (!Children) return;
    if (Self->ClassRef == ItemGroupClass || Self->ClassRef == PropertyGroupClass) {
        auto* Group = reinterpret_cast<ic::TMSBGroup*>(Self);
        if (Group->NameIndex) HostCall<void(void*)>(HashTableClear, Group->NameIndex);
        // Unlinked children do not search the list for themselves while they are freed.
        const auto* List = static_cast<const TListRec*>(Children);
        for (int I = List->Count - 1; I >= 0; --I)
            if (auto* Child = static_cast<ic::TNode*>(List->List[I])) Child->Parent = nullptr;
    }
    HostCall<void(void*)>(ClassView::Of(Children).VirtualMethod(tlist_slot::Clear), Children);
}

bool FindWarnTargets(TFindContext& Ctx, TWarnTargets& T)
{
    void* AddItem = Ctx.Need(Ctx.Export(kCoreIde, ic::kItemGroupAddItem), L"TItemGroup.AddItem");
    void* AddProperty = Ctx.Need(Ctx.Export(kCoreIde, ic::kPropertyGroupAddProperty), L"TPropertyGroup.AddProperty");
    if (AddItem)
        T.AddItem = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(AddItem, AddItemWarnSite, 120)), L"AddItem warning site");
    if (AddProperty)
        T.AddProperty = Ctx.Need(static_cast<uint8_t*>(FindMethodPtr(AddProperty, AddPropertyWarnSite, 120)),
                                 L"AddProperty warning site");
    return Ctx.Complete();
}

bool InstanceSizeIs(const void* Class, size_t Size)
{
    return Class && ClassView(Class).InstanceSize() == static_cast<int32_t>(Size);
}

bool FindObjectTargets(TFindContext& Ctx, TObjectTargets& T)
{
    T.ItemGroup = Ctx.Need(Ctx.Data(kCoreIde, ic::kItemGroupClass), L"TItemGroup");
    T.PropertyGroup = Ctx.Need(Ctx.Data(kCoreIde, ic::kPropertyGroupClass), L"TPropertyGroup");
    if (T.ItemGroup) Ctx.Need(InstanceSizeIs(T.ItemGroup, sizeof(ic::TItemGroup)), L"TItemGroup instance size");
    if (T.PropertyGroup)
        Ctx.Need(InstanceSizeIs(T.PropertyGroup, sizeof(ic::TPropertyGroup)), L"TPropertyGroup instance size");
    T.NodeClear = Ctx.Need(Ctx.Export(kCoreIde, ic::kNodeClear), L"TNode.Clear");
    T.HashTableClear = Ctx.Need(Ctx.Export(kVclIde, ic::kHashTableClear), L"TCustomHashTable.Clear");
    return Ctx.Complete();
}

void FindWarn(TFindContext& Ctx)
{
    TWarnTargets T{};
    FindWarnTargets(Ctx, T);
}

void FindObjects(TFindContext& Ctx)
{
    TObjectTargets T{};
    FindObjectTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kWarnId, &FindWarn}, {kObjectsId, &FindObjects}};

void InstallCheckAndWarn()
{
    if (!RegisterPatch(kWarnId, L"Removes calls to empty CheckAndWarn function")) return;
    TProcessModules Ctx;
    TWarnTargets T{};
    if (!FindWarnTargets(Ctx, T)) return;
    static const uint8_t SkipItem[] = {0xEB, 0x42};     // jmp +68: past the warning call
    static const uint8_t SkipProperty[] = {0xEB, 0x72}; // jmp +116
    TPatchWrites W;
    W.Bytes(T.AddItem, SkipItem, sizeof SkipItem);
    W.Bytes(T.AddProperty, SkipProperty, sizeof SkipProperty);
    CommitPatch(kWarnId, W); // applied only when both jumps are in place
}

void InstallObjects()
{
    if (!RegisterPatch(kObjectsId, L"IDE MSBuild Objects performance")) return;
    TProcessModules Ctx;
    TObjectTargets T{};
    if (!FindObjectTargets(Ctx, T)) return;
    ItemGroupClass = T.ItemGroup;
    PropertyGroupClass = T.PropertyGroup;
    HashTableClear = T.HashTableClear;
    TPatchWrites W;
    W.EntryJump(T.NodeClear, RegisterEntry<&FastNodeClear>());
    CommitPatch(kObjectsId, W);
}

} // namespace

namespace MSBNodesOptimization {

void Install()
{
    InstallCheckAndWarn();
    InstallObjects();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace MSBNodesOptimization
