// coreide140.bpl: the MSBuild project tree as the host has it before patching. A node owns its
// children through a TObjectList; a child that still has a parent while it is freed takes itself
// out of the parent's child list (a scan from the front) and, in a group, out of the group's name
// index, so clearing a group of n children costs n scans. The groups' AddItem and AddProperty
// (Msbnodes.S) build the arguments of the empty warning routine CheckAndWarn on every add.
//
// The class tables are static data, exported as the host's class references, so their instance
// sizes can be read from the file image.
//
// Workloads for tests and benchmarks: groups and plain nodes, adds through the host routines,
// Clear through TNode.Clear; counters of nodes destroyed, child-list scan steps, warning calls and
// strings built for the warnings.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/IdeCollections.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"
#include "standin/kit/VmtImage.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

STANDIN_COUNTER(NodesDestroyed)
STANDIN_COUNTER(NodeListVisits)
STANDIN_COUNTER(WarnCalls)
STANDIN_COUNTER(WarnStrings)

using idecollections::TMSBGroup;
using idecollections::TNode;

extern "C" {
__declspec(dllimport) void* StandInStringHashNew(bool CaseSensitive, uint32_t Size);
__declspec(dllimport) bool StandInStringHashAdd(void* Table, const wchar_t* Key, int32_t Value);
__declspec(dllimport) bool StandInStringHashRemove(void* Table, const wchar_t* Key, int32_t Value);
__declspec(dllimport) void StandInStringHashFree(void* Table);
HOST_REGISTER void NodeDestroy(TNode* Self, uint32_t Outermost) asm("_NodeDestroy");
HOST_REGISTER void GroupDestroy(TNode* Self, uint32_t Outermost) asm("_GroupDestroy");
HOST_REGISTER int MsbWarnLevel(TNode* Self) asm("_MsbWarnLevel");
}

namespace {

const void* TObjectCell = nullptr; // the parent cell of TNode: TObject's class reference

} // namespace

RTL_CLASS(NodeVmt, 1, sizeof(idecollections::TNode), &TObjectCell, "TNode");
RTL_CELL(NodeVmt);
RTL_CLASS(MsbNodeVmt, 1, sizeof(idecollections::TMSBNode), &NodeVmtCell, "TMSBNode");
RTL_CELL(MsbNodeVmt);
RTL_CLASS(ItemGroupVmt, 1, sizeof(idecollections::TItemGroup), &MsbNodeVmtCell, "TItemGroup");
RTL_CLASS(PropertyGroupVmt, 1, sizeof(idecollections::TPropertyGroup), &MsbNodeVmtCell, "TPropertyGroup");
RTL_EXPORT_CLASS(CoreVmt_TNode, NodeVmt);
RTL_EXPORT_CLASS(CoreVmt_TItemGroup, ItemGroupVmt);
RTL_EXPORT_CLASS(CoreVmt_TPropertyGroup, PropertyGroupVmt);

namespace {

// Root methods from the run-time library's TObject, then each class's own overrides.
struct TNodeClasses {
    TNodeClasses()
    {
        TObjectCell = RtlClass::TObject();
        InheritRoot(NodeVmt, TObjectCell);
        NodeVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(NodeDestroy);
        NodeVmt.Slots[0] = RTL_PROC(MsbWarnLevel);
        Inherit(MsbNodeVmt, NodeVmt);
        Inherit(ItemGroupVmt, MsbNodeVmt);
        Inherit(PropertyGroupVmt, MsbNodeVmt);
        ItemGroupVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(GroupDestroy);
        PropertyGroupVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(GroupDestroy);
    }
} NodeClasses;

bool IsGroup(const TNode* N)
{
    return N->ClassRef == ItemGroupVmt.Ref() || N->ClassRef == PropertyGroupVmt.Ref();
}

int Length(const wchar_t* S) { return S ? reinterpret_cast<const int32_t*>(S)[-1] : 0; }
std::wstring Str(const wchar_t* S) { return std::wstring(S ? S : L"", Length(S)); }

void SetStr(wchar_t** Out, const std::wstring& S)
{
    StandInCount(WarnStrings);
    Rtl_UStrFromPWCharLen(Out, S.c_str(), static_cast<int>(S.size()));
}

wchar_t* HostStr(const wchar_t* S)
{
    wchar_t* H = nullptr;
    if (S) Rtl_UStrFromPWCharLen(&H, S, static_cast<int>(wcslen(S)));
    return H;
}

TNode* NewNode(const void* Class, TNode* Parent, const wchar_t* Name, const wchar_t* Value, const wchar_t* Condition,
               bool WithChildren)
{
    auto* N = static_cast<TNode*>(Rtl_TObject_Create(Class, 1));
    Rtl_UStrAsg(&N->Name, Name);
    Rtl_UStrAsg(&N->Value, Value);
    Rtl_UStrAsg(&N->Condition, Condition);
    if (WithChildren) N->Children = Rtl_TObjectList_Create(RtlClass::TObjectList(), 1);
    if (Parent) {
        N->Parent = Parent;
        Rtl_TList_Add(Parent->Children, N);
        if (IsGroup(Parent))
            StandInStringHashAdd(reinterpret_cast<TMSBGroup*>(Parent)->NameIndex, N->Name,
                                 static_cast<int32_t>(reinterpret_cast<intptr_t>(N)));
    }
    return N;
}

} // namespace

extern "C" {

// A node still linked to its parent takes itself out of the parent's list (Extract: no second
// free) and out of a group parent's name index.
HOST_REGISTER void NodeDestroy(TNode* Self, uint32_t Outermost)
{
    StandInCount(NodesDestroyed);
    if (TNode* P = Self->Parent) {
        auto* L = static_cast<TListRec*>(P->Children);
        for (int I = 0; L && I < L->Count; ++I) {
            StandInCount(NodeListVisits);
            if (L->List[I] != Self) continue;
            std::memmove(L->List + I, L->List + I + 1, size_t(L->Count - I - 1) * 4);
            --L->Count;
            break;
        }
        if (IsGroup(P) && reinterpret_cast<TMSBGroup*>(P)->NameIndex)
            StandInStringHashRemove(reinterpret_cast<TMSBGroup*>(P)->NameIndex, Self->Name,
                                    static_cast<int32_t>(reinterpret_cast<intptr_t>(Self)));
        Self->Parent = nullptr;
    }
    Rtl_TObject_Free(Self->Children); // frees the remaining children
    Self->Children = nullptr;
    Rtl_UStrClr(&Self->Name);
    Rtl_UStrClr(&Self->Value);
    Rtl_UStrClr(&Self->Condition);
    Rtl_TObject_Destroy(Self, Outermost);
}

HOST_REGISTER void GroupDestroy(TNode* Self, uint32_t Outermost)
{
    Rtl_TObject_Free(Self->Children); // children first, while the index still exists
    Self->Children = nullptr;
    auto* G = reinterpret_cast<TMSBGroup*>(Self);
    if (G->NameIndex) StandInStringHashFree(G->NameIndex);
    G->NameIndex = nullptr;
    NodeDestroy(Self, Outermost);
}

// Virtual slot 0: the node's depth in the tree (what the warning reports as its level).
HOST_REGISTER int MsbWarnLevel(TNode* Self)
{
    int Level = 0;
    for (TNode* P = Self->Parent; P; P = P->Parent) ++Level;
    return Level;
}

// TNode.Clear: the child list's own Clear, which frees every child.
HOST_REGISTER void NodeClearBody(TNode* Self) asm("_NodeClearBody");
HOST_REGISTER void NodeClearBody(TNode* Self)
{
    if (Self->Children)
        HostCall<void(void*)>(ClassView::Of(Self->Children).VirtualMethod(tlist_slot::Clear), Self->Children);
}
STANDIN_HOST_ENTRY(Node_TNode_Clear, "_NodeClearBody")

// The warning routine and the string work done for its arguments.
__attribute__((regparm(3), stdcall)) void MsbCheckAndWarn(TNode*, const wchar_t*, const wchar_t*, const wchar_t*)
    asm("_MsbCheckAndWarn");
__attribute__((regparm(3), stdcall)) void MsbCheckAndWarn(TNode*, const wchar_t*, const wchar_t*, const wchar_t*)
{
    StandInCount(WarnCalls);
}

__attribute__((regparm(3), stdcall)) void MsbKindText(const wchar_t* Include, wchar_t** Out, int Level,
                                                      const wchar_t* ItemType) asm("_MsbKindText");
__attribute__((regparm(3), stdcall)) void MsbKindText(const wchar_t* Include, wchar_t** Out, int Level,
                                                      const wchar_t* ItemType)
{
    SetStr(Out, L"Level " + std::to_wstring(Level) + L": " + Str(Include) + L" (" + Str(ItemType) + L")");
}

__attribute__((regparm(3), stdcall)) void MsbPairText(TNode*, const wchar_t* Name, const wchar_t* Value, wchar_t** Out)
    asm("_MsbPairText");
__attribute__((regparm(3), stdcall)) void MsbPairText(TNode*, const wchar_t* Name, const wchar_t* Value, wchar_t** Out)
{
    SetStr(Out, Str(Name) + L"=" + Str(Value));
}

HOST_REGISTER void MsbQuoted(const wchar_t* S, wchar_t** Out) asm("_MsbQuoted");
HOST_REGISTER void MsbQuoted(const wchar_t* S, wchar_t** Out) { SetStr(Out, L"\"" + Str(S) + L"\""); }

HOST_REGISTER void MsbUpper(const wchar_t* S, wchar_t** Out) asm("_MsbUpper");
HOST_REGISTER void MsbUpper(const wchar_t* S, wchar_t** Out)
{
    std::wstring U = Str(S);
    if (!U.empty()) CharUpperBuffW(U.data(), static_cast<DWORD>(U.size()));
    SetStr(Out, U);
}

HOST_REGISTER void MsbJoin(const wchar_t* A, const wchar_t* B, wchar_t** Out) asm("_MsbJoin");
HOST_REGISTER void MsbJoin(const wchar_t* A, const wchar_t* B, wchar_t** Out) { SetStr(Out, Str(A) + L" " + Str(B)); }

HOST_REGISTER void MsbNodePath(TNode* Self, const wchar_t* S, wchar_t** Out) asm("_MsbNodePath");
HOST_REGISTER void MsbNodePath(TNode* Self, const wchar_t* S, wchar_t** Out)
{
    std::wstring Path = Str(S);
    for (TNode* N = Self; N; N = N->Parent) Path = Str(N->Name) + L"/" + Path;
    SetStr(Out, Path);
}

HOST_REGISTER void MsbZeroLocals(wchar_t** First, int Count) asm("_MsbZeroLocals");
HOST_REGISTER void MsbZeroLocals(wchar_t** First, int Count) { std::memset(First, 0, size_t(Count) * 4); }

HOST_REGISTER void MsbClearLocals(wchar_t** First, int Count) asm("_MsbClearLocals");
HOST_REGISTER void MsbClearLocals(wchar_t** First, int Count)
{
    for (int I = 0; I < Count; ++I) Rtl_UStrClr(First + I);
}

HOST_REGISTER TNode* MsbAddItemChild(TNode* Self, const wchar_t* Include, const wchar_t* ItemType)
    asm("_MsbAddItemChild");
HOST_REGISTER TNode* MsbAddItemChild(TNode* Self, const wchar_t* Include, const wchar_t* ItemType)
{
    return NewNode(MsbNodeVmt.Ref(), Self, Include, ItemType, nullptr, false);
}

__attribute__((regparm(3), stdcall)) TNode* MsbAddPropertyChild(TNode* Self, const wchar_t* Name, const wchar_t* Value,
                                                                const wchar_t* Condition) asm("_MsbAddPropertyChild");
__attribute__((regparm(3), stdcall)) TNode* MsbAddPropertyChild(TNode* Self, const wchar_t* Name, const wchar_t* Value,
                                                                const wchar_t* Condition)
{
    return NewNode(MsbNodeVmt.Ref(), Self, Name, Value, Condition, false);
}

void Msbnodes_TItemGroup_AddItem();
void Msbnodes_TPropertyGroup_AddProperty();
void Node_TNode_Clear();

// An item group (Kind 0) or a property group (Kind 1), or a plain node with a child list (Kind 2).
__declspec(dllexport) void* StandInMsbNew(int Kind, const wchar_t* Name)
{
    const void* Class = Kind == 0 ? ItemGroupVmt.Ref() : Kind == 1 ? PropertyGroupVmt.Ref() : MsbNodeVmt.Ref();
    wchar_t* N = HostStr(Name);
    TNode* Node = NewNode(Class, nullptr, N, nullptr, nullptr, true);
    Rtl_UStrClr(&N);
    if (Kind < 2) reinterpret_cast<TMSBGroup*>(Node)->NameIndex = StandInStringHashNew(false, 257);
    return Node;
}

// A plain child appended to Parent (which must have a child list).
__declspec(dllexport) void* StandInMsbAddNode(void* Parent, const wchar_t* Name)
{
    wchar_t* N = HostStr(Name);
    TNode* Child = NewNode(MsbNodeVmt.Ref(), static_cast<TNode*>(Parent), N, nullptr, nullptr, false);
    Rtl_UStrClr(&N);
    return Child;
}

__declspec(dllexport) void* StandInMsbAddItem(void* Group, const wchar_t* Include, const wchar_t* ItemType)
{
    wchar_t* A = HostStr(Include);
    wchar_t* B = HostStr(ItemType);
    void* Child = HostCall<void*(void*, const wchar_t*, const wchar_t*)>(
        reinterpret_cast<void*>(&Msbnodes_TItemGroup_AddItem), Group, A, B);
    Rtl_UStrClr(&A);
    Rtl_UStrClr(&B);
    return Child;
}

__declspec(dllexport) void* StandInMsbAddProperty(void* Group, const wchar_t* Name, const wchar_t* Value,
                                                  const wchar_t* Condition)
{
    wchar_t* A = HostStr(Name);
    wchar_t* B = HostStr(Value);
    wchar_t* C = HostStr(Condition);
    void* Child = HostCall<void*(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(
        reinterpret_cast<void*>(&Msbnodes_TPropertyGroup_AddProperty), Group, A, B, C);
    Rtl_UStrClr(&A);
    Rtl_UStrClr(&B);
    Rtl_UStrClr(&C);
    return Child;
}

// TNode.Clear as host code calls it (through the export, so a redirect of its entry is taken).
__declspec(dllexport) void StandInMsbClear(void* Node)
{
    HostCall<void(void*)>(reinterpret_cast<void*>(&Node_TNode_Clear), Node);
}

__declspec(dllexport) int StandInMsbChildCount(void* Node)
{
    auto* L = static_cast<TListRec*>(static_cast<TNode*>(Node)->Children);
    return L ? L->Count : -1;
}

// Child I's name, value and condition as "name=value?condition".
__declspec(dllexport) const wchar_t* StandInMsbChildText(void* Node, int I)
{
    static std::wstring Text;
    auto* L = static_cast<TListRec*>(static_cast<TNode*>(Node)->Children);
    auto* C = static_cast<TNode*>(L->List[I]);
    Text = Str(C->Name) + L"=" + Str(C->Value) + L"?" + Str(C->Condition);
    return Text.c_str();
}

__declspec(dllexport) void* StandInMsbParent(void* Node) { return static_cast<TNode*>(Node)->Parent; }
__declspec(dllexport) void* StandInMsbNameIndex(void* Group) { return reinterpret_cast<TMSBGroup*>(Group)->NameIndex; }
__declspec(dllexport) void StandInMsbSetNameIndex(void* Group, void* Index)
{
    reinterpret_cast<TMSBGroup*>(Group)->NameIndex = Index;
}
__declspec(dllexport) void StandInMsbFree(void* Node) { Rtl_TObject_Free(Node); }

} // extern "C"
