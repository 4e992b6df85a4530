// coreide140.bpl: the project writer TXmlWriter (the output stream at 8; virtual slot 1 writes a
// node and its children, recursing through slot 1, with one small stream write per piece) and the
// project nodes it writes. Nodes are the stand-in's own: a tag, a text and children. A node tagged
// "!raise" makes the node writer raise, as a failing host writer would.
#include "standin/kit/StandIn.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TProjectNode {
    std::wstring Tag, Text;
    std::vector<TProjectNode*> Children;
};

struct TXmlWriterRec {
    const void* ClassRef;
    void* Owner;  // 4: unused here
    void* Stream; // 8: the output stream
};
static_assert(sizeof(TXmlWriterRec) == 12);

void* LastStream = nullptr; // the stream the node writer wrote its last piece to

void Piece(void* Stream, const std::wstring& S)
{
    LastStream = Stream;
    if (!S.empty()) Rtl_TStream_WriteBuffer(Stream, S.data(), int(S.size() * 2));
}

HOST_REGISTER void WriterNop(void*) {}

// Slot 1: the node, its text, its children through slot 1 again, the closing tag.
HOST_REGISTER void WriteNode(void* Self, TProjectNode* Node)
{
    auto* W = static_cast<TXmlWriterRec*>(Self);
    if (Node->Tag == L"!raise") {
        static const wchar_t kText[] = L"The project node could not be written";
        wchar_t* Msg = nullptr;
        Rtl_UStrFromPWCharLen(&Msg, kText, int(sizeof kText / 2 - 1));
        void* E = Rtl_Exception_Create(RtlClass::Exception(), 1, Msg);
        Rtl_UStrClr(&Msg);
        Rtl_RaiseExcept(E);
    }
    Piece(W->Stream, L"<" + Node->Tag + L">");
    Piece(W->Stream, Node->Text);
    const void* Slot1 = static_cast<const void* const*>(W->ClassRef)[1];
    for (TProjectNode* C : Node->Children) HostCall<void(void*, TProjectNode*)>(Slot1, Self, C);
    Piece(W->Stream, L"</" + Node->Tag + L">\r\n");
}

// The writer's class table: TObject's header, two own slots, the name.
const void* WriterClass()
{
    static uint8_t* Block = [] {
        auto* B = new uint8_t[88 + 8 + 32]();
        std::memcpy(B, static_cast<const uint8_t*>(RtlClass::TObject()) - 88, 88);
        static const void* ParentCell = RtlClass::TObject();
        auto** Header = reinterpret_cast<const void**>(B);
        Header[0] = B + 88;                                  // self pointer
        Header[8] = B + 96;                                  // class name
        *reinterpret_cast<int32_t*>(B + 36) = sizeof(TXmlWriterRec);
        Header[10] = &ParentCell;
        reinterpret_cast<const void**>(B + 88)[0] = reinterpret_cast<const void*>(&WriterNop);
        reinterpret_cast<const void**>(B + 88)[1] = reinterpret_cast<const void*>(&WriteNode);
        B[96] = 10;
        std::memcpy(B + 97, "TXmlWriter", 10);
        return B;
    }();
    return Block + 88;
}

} // namespace

extern "C" {

__declspec(dllexport) void* StandInNewProjectNode(const wchar_t* Tag, const wchar_t* Text, void* Parent)
{
    auto* N = new TProjectNode{Tag ? Tag : L"", Text ? Text : L"", {}};
    if (Parent) static_cast<TProjectNode*>(Parent)->Children.push_back(N);
    return N;
}

__declspec(dllexport) void StandInFreeProjectNode(void* Node)
{
    auto* N = static_cast<TProjectNode*>(Node);
    for (TProjectNode* C : N->Children) StandInFreeProjectNode(C);
    delete N;
}

__declspec(dllexport) void* StandInNewXmlWriter(void* Stream)
{
    auto* W = static_cast<TXmlWriterRec*>(Rtl_GetMem(sizeof(TXmlWriterRec)));
    *W = {WriterClass(), nullptr, Stream};
    return W;
}

__declspec(dllexport) void* StandInXmlWriterStream(void* Writer) { return static_cast<TXmlWriterRec*>(Writer)->Stream; }
__declspec(dllexport) void StandInFreeXmlWriter(void* Writer) { Rtl_FreeMem(Writer); }
__declspec(dllexport) void* StandInLastNodeWriterStream() { return LastStream; }

} // extern "C"

// The project reader's side: a project's XML text parsed by the XML run-time library (which this
// package requires, so it is loaded with it); true when it parses.
extern "C" void* Xml_StandInXmlLoad(const wchar_t* Xml);
extern "C" void Xml_StandInXmlRelease(void* Node);
extern "C" __declspec(dllexport) bool StandInProjectXmlParses(const wchar_t* Xml)
{
    void* Root = Xml_StandInXmlLoad(Xml);
    Xml_StandInXmlRelease(Root);
    return Root != nullptr;
}
