// coreide140.bpl: the structure view's walk over a tree's nodes (SetStructureContext, in
// StructureView.S) and the tree's GetText as the host has them before patching: every ask builds
// the node's text anew, also when the same node is asked several times in a row.
//
// Workloads for tests and benchmarks: nodes from a pool (each with a caption that can be changed),
// contexts listing pool nodes and the number of asks per node, and the texts the walk handed on.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/StandIn.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

STANDIN_COUNTER(GetTextCalls)

namespace {

struct TStructNode {
    std::wstring Caption;
};

// The context record the host routine reads (+0 tree, +4 asks, +8 nodes) and what it handed on.
struct TStructContext {
    void* Tree;
    int32_t Asks;
    void** Nodes; // dynamic array (host memory)
    std::wstring Out;
};
static_assert(offsetof(TStructContext, Asks) == 4 && offsetof(TStructContext, Nodes) == 8);

std::deque<TStructNode> Pool; // stable addresses

} // namespace

extern "C" {

// TCustomVirtualStringTree.GetText(Node, Column): the node's caption, built into Text each time.
__attribute__((regparm(3), stdcall)) void StructureViewGetText(void* Tree, TStructNode* Node, int Column,
                                                               wchar_t** Text) asm("_StructureViewGetText");
__attribute__((regparm(3), stdcall)) void StructureViewGetText(void*, TStructNode* Node, int Column, wchar_t** Text)
{
    StandInCount(GetTextCalls);
    std::wstring S = Node ? Node->Caption : std::wstring();
    if (Column != -1) S += L"#" + std::to_wstring(Column);
    Rtl_UStrFromPWCharLen(Text, S.c_str(), static_cast<int>(S.size()));
}

// What the walk does with each text: appends it to the context's transcript.
HOST_REGISTER void StructureViewUseText(TStructContext* Ctx, const wchar_t* Text) asm("_StructureViewUseText");
HOST_REGISTER void StructureViewUseText(TStructContext* Ctx, const wchar_t* Text)
{
    if (Text) Ctx->Out += Text;
    Ctx->Out += L'|';
}

void Structureview_SetStructureContext();

// Node Id of the pool (created on first use, caption "Node <Id>").
__declspec(dllexport) void* StandInStructureNode(int Id)
{
    while (static_cast<int>(Pool.size()) <= Id) Pool.push_back({L"Node " + std::to_wstring(Pool.size())});
    return &Pool[Id];
}

__declspec(dllexport) void StandInStructureSetCaption(int Id, const wchar_t* Caption)
{
    static_cast<TStructNode*>(StandInStructureNode(Id))->Caption = Caption;
}

// A context over the pool nodes Ids[0..Count-1], each asked Asks times per walk.
__declspec(dllexport) void* StandInStructureContext(const int* Ids, int Count, int Asks)
{
    auto* Ctx = new TStructContext{nullptr, Asks, nullptr, {}};
    if (Count > 0) {
        auto* Rec = static_cast<int32_t*>(Rtl_GetMem(8 + 4 * Count));
        Rec[0] = 1;
        Rec[1] = Count;
        Ctx->Nodes = reinterpret_cast<void**>(Rec + 2);
        for (int I = 0; I < Count; ++I) Ctx->Nodes[I] = StandInStructureNode(Ids[I]);
    }
    return Ctx;
}

// Runs SetStructureContext over the context; its transcript so far ("text|" per ask).
__declspec(dllexport) const wchar_t* StandInStructureWalk(void* Context)
{
    auto* Ctx = static_cast<TStructContext*>(Context);
    HostCall<void(void*, void*)>(reinterpret_cast<void*>(&Structureview_SetStructureContext), nullptr, Ctx);
    return Ctx->Out.c_str();
}

__declspec(dllexport) void StandInStructureClearTranscript(void* Context)
{
    static_cast<TStructContext*>(Context)->Out.clear();
}

__declspec(dllexport) void StandInStructureFree(void* Context)
{
    auto* Ctx = static_cast<TStructContext*>(Context);
    if (Ctx->Nodes) Rtl_FreeMem(reinterpret_cast<int32_t*>(Ctx->Nodes) - 2);
    delete Ctx;
}

} // extern "C"
