// TComponentPaletteManager (unit Comppalmgr): the root group at offset 4, and FindItem /
// FindItemGroup as the host has them (delphi/Palette.h): a walk through the groups' interfaces,
// one name call and at least one query per visited item.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/Palette.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/kit/StandIn.h"

#include <cstddef>

STANDIN_COUNTER(FindItemCalls)

namespace {

struct TManagerRec {
    const void* ClassRef;
    void* Root; // 4: IOTAPaletteGroup
};
static_assert(offsetof(TManagerRec, Root) == palmgr::kManagerRootOffset);

const TDerivedClass& ManagerClass()
{
    static TDerivedClass C(RtlClass::TObject(), "TComponentPaletteManager", sizeof(TManagerRec) - 4);
    return C;
}

void Assign(void** Dest, void* Value)
{
    void* Old = *Dest;
    *Dest = Value;
    if (Old) IntfRelease(Old);
}

// Whether Item is the item asked for: its name by CompareText, its unit by AnsiCompareFileName.
bool Matches(void* Item, const wchar_t* A, const wchar_t* B)
{
    wchar_t* S = nullptr;
    IntfCall<void(void*, wchar_t**)>(Item, palette_slot::ItemName, Item, &S);
    bool Match = Rtl_CompareText(S, A) == 0;
    Rtl_UStrClr(&S);
    void* C = nullptr;
    if (Match && IntfQuery(Item, IID_IOTAComponentPaletteItem, &C)) {
        IntfCall<void(void*, wchar_t**)>(C, palette_slot::ComponentUnit, C, &S);
        Match = Rtl_AnsiCompareFileName(S, B) == 0;
        Rtl_UStrClr(&S);
        IntfRelease(C);
    } else {
        Match = false;
    }
    return Match;
}

// Mode 0: Group only; 1: with nested groups; 2: with nested groups, the holding group answered.
// The answer is counted (nil: none).
void* Search(void* Group, const wchar_t* A, const wchar_t* B, int Mode)
{
    const int N = IntfCall<int(void*)>(Group, palette_slot::GroupCount, Group);
    void* Found = nullptr;
    for (int i = 0; i < N && !Found; ++i) {
        void* Item = nullptr;
        IntfCall<void(void*, int, void**)>(Group, palette_slot::GroupItem, Group, i, &Item);
        if (!Item) continue;
        if (Matches(Item, A, B)) {
            Found = Mode == 2 ? Group : Item;
            IntfAddRef(Found);
        } else if (Mode != 0) {
            void* Sub = nullptr;
            if (IntfQuery(Item, IID_IOTAPaletteGroup, &Sub)) {
                Found = Search(Sub, A, B, Mode);
                IntfRelease(Sub);
            }
        }
        IntfRelease(Item);
    }
    return Found;
}

} // namespace

extern "C" void FindItemBody(void* Self, const wchar_t* A, const wchar_t* B, bool Recurse, void* Group, void** Result)
{
    StandInCount(FindItemCalls);
    void* Start = Group ? Group : static_cast<TManagerRec*>(Self)->Root;
    Assign(Result, Start ? Search(Start, A, B, Recurse ? 1 : 0) : nullptr);
}
extern "C" void FindItemGroupBody(void* Self, const wchar_t* A, const wchar_t* B, void** Result)
{
    StandInCount(FindItemCalls);
    void* Root = static_cast<TManagerRec*>(Self)->Root;
    Assign(Result, Root ? Search(Root, A, B, 2) : nullptr);
}

namespace {
// The host-callable bodies, reached from the host-style entries below.
void* const kFindItem = RegisterEntry<&FindItemBody>();
void* const kFindItemGroup = RegisterEntry<&FindItemGroupBody>();
} // namespace
extern "C" void* PalFindItemTarget = nullptr;
extern "C" void* PalFindItemGroupTarget = nullptr;
asm(".text\n.balign 16\n.globl _Comppalmgr_FindItem\n_Comppalmgr_FindItem:\n"
    ".byte 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF8, 0x83, 0xC4, 0x08, 0x5D\n"
    "jmp *_PalFindItemTarget\n"
    ".balign 16\n.globl _Comppalmgr_FindItemGroup\n_Comppalmgr_FindItemGroup:\n"
    ".byte 0x55, 0x8B, 0xEC, 0x83, 0xC4, 0xF8, 0x83, 0xC4, 0x08, 0x5D\n"
    "jmp *_PalFindItemGroupTarget\n");
namespace {
const struct TTargets {
    TTargets()
    {
        PalFindItemTarget = kFindItem;
        PalFindItemGroupTarget = kFindItemGroup;
    }
} g_Targets;
} // namespace

// A new palette manager whose root is Root (an IOTAPaletteGroup or any interface of a group; the
// manager holds its IOTAPaletteGroup), and its end.
extern "C" __declspec(dllexport) void* StandInNewPaletteManager(void* Root)
{
    auto* M = static_cast<TManagerRec*>(Rtl_TObject_Create(ManagerClass().Ref(), 1));
    IntfQuery(Root, IID_IOTAPaletteGroup, &M->Root);
    return M;
}
extern "C" __declspec(dllexport) void StandInFreePaletteManager(void* Manager)
{
    auto* M = static_cast<TManagerRec*>(Manager);
    if (M->Root) IntfRelease(M->Root);
    M->Root = nullptr;
    Rtl_TObject_Free(M);
}
