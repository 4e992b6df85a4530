// Xmldoc of the stand-in xmlrtl140: TXMLNode and TXMLNodeList behind the register-convention
// IXMLNode / IXMLNodeList (slots in delphi/XmlIntf.h), on the vendor DOM of Msxmldom. AddChild
// indents like a document with automatic indentation: the new element goes on a line of its own,
// two blanks deeper than its parent, and the parent's closing tag keeps its line.
#include "XmlLayers.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"

#include <cwchar>
#include <string>

extern "C" HOST_REGISTER void Xmldoc_TXMLNode_GetText(void* Self, BSTR* Result);
extern "C" HOST_REGISTER void Xmldoc_TXMLNode_SetText(void* Self, BSTR Value);

// Xmldoc.UseXSDBooleanStrings: booleans written as node values become "true"/"false".
extern "C" {
__declspec(dllexport) bool Xmldoc_UseXSDBooleanStrings = false;
}
const void* const* ListVTable();

namespace {

struct TXMLNode {
    const void* const* VTable; // IXMLNode: the object is its own interface pointer
    LONG Refs;
    IDOMNode* Dom;
};
// The first two fields must match TXMLNode in order and type, because QueryInterface and
// NodeAddRef cast either object to TXMLNode to reach Refs. No items are stored: the list asks its
// owner's DOM node on each call, so it shows later edits at once.
struct TXMLNodeList {
    const void* const* VTable;
    LONG Refs;
    // Counted reference, so a list stays usable after the caller has released the node it came
    // from.
    TXMLNode* Owner;
};

[[noreturn]] void XmlError(const wchar_t* Text)
{
    wchar_t* Msg = nullptr;
    Rtl_UStrFromPWCharLen(&Msg, Text, int(wcslen(Text)));
    void* E = Rtl_Exception_Create(RtlClass::Exception(), 1, Msg);
    // Released before the raise, because control does not come back from Rtl_RaiseExcept.
    Rtl_UStrClr(&Msg);
    Rtl_RaiseExcept(E);
}
// FAILED is true for error codes only, so S_FALSE passes. A call that found nothing can thus
// return here with its out pointer still null, and the caller has to allow for that.
void Check(HRESULT H)
{
    if (FAILED(H)) XmlError(L"The XML operation failed");
}

// Setting the pointer to null makes a second Drop harmless and leaves the variable ready as an out
// parameter for the next DOM call.
template <typename T>
void Drop(T*& P)
{
    if (P) P->Release();
    P = nullptr;
}

// Serves nodes and lists alike. The interface id is not examined: the object itself is the answer,
// with one more reference for the caller.
HRESULT __stdcall QueryInterface(void* Self, const IID*, void** Obj)
{
    *Obj = Self;
    InterlockedIncrement(&static_cast<TXMLNode*>(Self)->Refs);
    return S_OK;
}
ULONG __stdcall NodeAddRef(void* Self) { return InterlockedIncrement(&static_cast<TXMLNode*>(Self)->Refs); }
ULONG __stdcall NodeRelease(void* Self)
{
    auto* N = static_cast<TXMLNode*>(Self);
    // The count is kept in R because N may be deleted before the return.
    LONG R = InterlockedDecrement(&N->Refs);
    if (!R) {
        Drop(N->Dom);
        delete N;
    }
    return R;
}
ULONG __stdcall ListRelease(void* Self)
{
    auto* L = static_cast<TXMLNodeList*>(Self);
    LONG R = InterlockedDecrement(&L->Refs);
    if (!R) {
        // Gives back the reference NewList took, which frees the node too when the list was its
        // last holder.
        NodeRelease(L->Owner);
        delete L;
    }
    return R;
}

// *Var := New (already counted), the old interface released.
void SetIntf(void** Var, void* New)
{
    void* Old = *Var;
    *Var = New;
    // Slot 2 is Release, after QueryInterface and AddRef. Going through the object's own table
    // picks NodeRelease or ListRelease as needed. It comes last, so the variable already holds the
    // new interface when the old object goes away.
    if (Old) HostStdcall<ULONG(void*)>((*static_cast<const void* const* const*>(Old))[2], Old);
}
// Takes over New without copying it. SysFreeString accepts null, so the variable may start out
// empty.
void SetBstr(BSTR* Var, BSTR New)
{
    BSTR Old = *Var;
    *Var = New;
    SysFreeString(Old);
}

IDOMNodeList* Children(IDOMNode* D)
{
    IDOMNodeList* L = nullptr;
    Check(D->get_childNodes(&L));
    return L;
}
int Length(IDOMNodeList* L)
{
    int N = 0;
    Check(L->get_length(&N));
    return N;
}
// An index out of range gives nullptr instead of an error: with two children, both -1 and 2 do.
// The removal loops end on that, while ListGet and ListDelete turn it into an exception. A node
// that is found carries a reference for the caller to drop.
IDOMNode* ItemOf(IDOMNode* D, int Index)
{
    IDOMNodeList* L = Children(D);
    IDOMNode* R = nullptr;
    if (Index >= 0 && Index < Length(L)) Check(L->get_item(Index, &R));
    Drop(L);
    return R;
}
uint16_t TypeOf(IDOMNode* D)
{
    uint16_t T = 0;
    Check(D->get_nodeType(&T));
    return T;
}

// True for exactly one child that is text or CDATA. <a>x</a> qualifies; <a/> with no child and
// <a>x<b/></a> with two do not.
bool IsTextElement(IDOMNode* D)
{
    if (TypeOf(D) != ELEMENT_NODE) return false;
    IDOMNodeList* L = Children(D);
    bool R = false;
    if (Length(L) == 1) {
        IDOMNode* C = nullptr;
        Check(L->get_item(0, &C));
        uint16_t T = TypeOf(C);
        R = T == TEXT_NODE || T == CDATA_SECTION_NODE;
        Drop(C);
    }
    Drop(L);
    return R;
}

IDOMDocument* OwnerOf(IDOMNode* D)
{
    IDOMDocument* Doc = nullptr;
    Check(D->get_ownerDocument(&Doc));
    return Doc;
}

// Anything up to the space character counts as blank, which covers tab, CR and LF. A null or empty
// string is blank as well, since its length is 0 and the loop does not run.
bool IsBlank(BSTR S)
{
    for (UINT I = 0, N = SysStringLen(S); I < N; ++I)
        if (S[I] > L' ') return false;
    return true;
}

// ---- IXMLNode -------------------------------------------------------------------------------------

TXMLNode* Node(void* Self) { return static_cast<TXMLNode*>(Self); }

void GetAttribute(void* Self, BSTR Name, VARIANT* Result)
{
    VariantClear(Result);
    auto* E = static_cast<IDOMElement*>(Node(Self)->Dom);
    if (TypeOf(E) != ELEMENT_NODE) return; // Empty for other nodes
    VARIANT_BOOL Has = VARIANT_FALSE;
    Check(E->hasAttribute(Name, &Has));
    if (!Has) {
        Result->vt = VT_NULL;
        return;
    }
    BSTR V = nullptr;
    Check(E->getAttribute(Name, &V));
    Result->vt = VT_BSTR; // an OLE string, as the vendor DOM returns it
    Result->bstrVal = V ? V : SysAllocString(L"");
}

void SetAttribute(void* Self, BSTR Name, const VARIANT* Value)
{
    VARIANT S;
    VariantInit(&S);
    // Converts into a local variant, which leaves the caller's value as it was; the number 5 is
    // stored as "5". A value that cannot become a string raises here, before the DOM is touched.
    Check(VariantChangeType(&S, const_cast<VARIANT*>(Value), 0, VT_BSTR));
    HRESULT H = static_cast<IDOMElement*>(Node(Self)->Dom)->setAttribute(Name, S.bstrVal);
    // The local string is freed before H is checked, because Check may not return.
    VariantClear(&S);
    Check(H);
}

void* NewList(TXMLNode* Owner)
{
    NodeAddRef(Owner);
    return new TXMLNodeList{ListVTable(), 1, Owner};
}

void GetChildNodes(void* Self, void** Result) { SetIntf(Result, NewList(Node(Self))); }

void GetNodeName(void* Self, BSTR* Result)
{
    BSTR N = nullptr;
    Check(Node(Self)->Dom->get_nodeName(&N));
    SetBstr(Result, N);
}

// Node types outside these four cases, comments for example, are reported as ntReserved.
uint8_t GetNodeType(void* Self)
{
    switch (TypeOf(Node(Self)->Dom)) {
    case ELEMENT_NODE: return ntElement;
    case TEXT_NODE: return ntText;
    case CDATA_SECTION_NODE: return ntCData;
    case DOCUMENT_NODE: return 9;
    default: return ntReserved;
    }
}

// The caller owns the string returned. A node that is not an element gives its own value, an
// element without children gives null, and one with a single text child gives that text.
// <a><b/></a> raises.
BSTR TextOf(IDOMNode* D)
{
    BSTR R = nullptr;
    if (TypeOf(D) != ELEMENT_NODE) {
        Check(D->get_nodeValue(&R));
        return R;
    }
    VARIANT_BOOL Has = VARIANT_FALSE;
    Check(D->hasChildNodes(&Has));
    // Has to come before the IsTextElement test, which is false for an empty element too and would
    // turn it into an error.
    if (!Has) return nullptr;
    if (!IsTextElement(D)) XmlError(L"Element does not contain a single text node");
    IDOMNode* C = nullptr;
    Check(D->get_firstChild(&C));
    HRESULT H = C->get_nodeValue(&R);
    Drop(C);
    Check(H);
    return R;
}

// TextOf runs first, so if it raises, the caller's string is unchanged.
void GetText(void* Self, BSTR* Result) { SetBstr(Result, TextOf(Node(Self)->Dom)); }

void SetTextOf(IDOMNode* D, BSTR Value)
{
    if (TypeOf(D) != ELEMENT_NODE) return Check(D->set_nodeValue(Value));
    // The existing child is rewritten in place, so a CDATA section stays one. This also holds for
    // an empty Value: the child remains, with empty text.
    if (IsTextElement(D)) {
        IDOMNode* C = nullptr;
        Check(D->get_firstChild(&C));
        HRESULT H = C->set_nodeValue(Value);
        Drop(C);
        return Check(H);
    }
    // Takes child 0 each time because the remaining children move up after a removal; ItemOf
    // returns nullptr once none is left.
    for (IDOMNode* C = ItemOf(D, 0); C; C = ItemOf(D, 0)) {
        IDOMNode* Gone = nullptr;
        HRESULT H = D->removeChild(C, &Gone);
        Drop(Gone);
        Drop(C);
        Check(H);
    }
    // Null and empty both leave the element without children.
    if (!SysStringLen(Value)) return;
    IDOMDocument* Doc = OwnerOf(D);
    IDOMNode *T = nullptr, *Added = nullptr;
    HRESULT H = Doc->createTextNode(Value, &T);
    if (SUCCEEDED(H)) H = D->appendChild(T, &Added);
    Drop(Added);
    Drop(T);
    Drop(Doc);
    Check(H);
}

void SetText(void* Self, BSTR Value) { SetTextOf(Node(Self)->Dom, Value); }

// GetNodeValue, as the host has it: Result := Text (an OLE string variant); then, compared as a
// variant with '', an empty one becomes Null.
void GetNodeValue(void* Self, VARIANT* Result)
{
    static void* const VarFromWStr = xmlrtl::RtlProc(rtlvariants::kVarFromWStr);
    static void* const VarToStr = xmlrtl::RtlProc(rtlvariants::kVarToStr);
    BSTR T = nullptr;
    Xmldoc_TXMLNode_GetText(Self, &T);
    HostCall<void(VARIANT*, BSTR)>(VarFromWStr, Result, T);
    SysFreeString(T);
    wchar_t* S = nullptr;
    HostCall<void(const VARIANT*, wchar_t**)>(VarToStr, Result, &S);
    if (!S) {
        VariantClear(Result);
        Result->vt = VT_NULL;
    }
    Rtl_UStrClr(&S);
}

// SetNodeValue, as the host has it: under UseXSDBooleanStrings a boolean (exactly type 11) is
// written as "true" or "false", made from its Boolean value; everything else as VarToStr's text.
void SetNodeValue(void* Self, const VARIANT* Value)
{
    static void* const VarToBool = xmlrtl::RtlProc(rtlvariants::kVarToBool);
    static void* const VarToStr = xmlrtl::RtlProc(rtlvariants::kVarToStr);
    wchar_t* S = nullptr;
    if (Xmldoc_UseXSDBooleanStrings && Value->vt == VT_BOOL) {
        const wchar_t* Text = HostCall<bool(const VARIANT*)>(VarToBool, Value) ? L"true" : L"false";
        Rtl_UStrFromPWCharLen(&S, Text, int(wcslen(Text)));
    } else {
        HostCall<void(const VARIANT*, wchar_t**)>(VarToStr, Value, &S);
    }
    BSTR B = SysAllocStringLen(S, S ? UINT(StrRec(S)->Length) : 0);
    Rtl_UStrClr(&S);
    Xmldoc_TXMLNode_SetText(Self, B);
    SysFreeString(B);
}

bool GetIsTextElement(void* Self) { return IsTextElement(Node(Self)->Dom); }

void GetParentNode(void* Self, void** Result)
{
    IDOMNode* P = nullptr;
    Check(Node(Self)->Dom->get_parentNode(&P));
    // The document element's parent is the document itself, which is reported as no parent.
    // NewXmlNode takes its own reference, so P is dropped in either case.
    SetIntf(Result, P && TypeOf(P) != DOCUMENT_NODE ? xmlrtl::NewXmlNode(P) : nullptr);
    Drop(P);
}

// Counts the ancestors below the document: 0 for the document element, 1 for its children.
int Depth(IDOMNode* D)
{
    int N = 0;
    IDOMNode* P = nullptr;
    // Balances the first Drop in the loop, which would otherwise use up the caller's reference.
    // From then on D holds the reference that came in through P.
    D->AddRef();
    for (;;) {
        Check(D->get_parentNode(&P));
        Drop(D);
        if (!P || TypeOf(P) == DOCUMENT_NODE) break;
        ++N;
        D = P;
        P = nullptr;
    }
    Drop(P);
    return N;
}

// The text is a line break and two blanks per level, so Depth 2 gives CR LF and four blanks. The
// node is not yet in the tree and belongs to the caller.
IDOMNode* NewIndent(IDOMDocument* Doc, int Depth)
{
    std::wstring S = L"\r\n" + std::wstring(size_t(2 * Depth), L' ');
    BSTR B = SysAllocStringLen(S.data(), UINT(S.size()));
    IDOMNode* T = nullptr;
    HRESULT H = Doc->createTextNode(B, &T);
    SysFreeString(B);
    Check(H);
    return T;
}

void Insert(IDOMNode* Parent, IDOMNode* New, IDOMNode* Before)
{
    IDOMNode* R = nullptr;
    Check(Before ? Parent->insertBefore(New, Before, &R) : Parent->appendChild(New, &R));
    Drop(R);
}

// On an empty document element D is 0: the first child adds CR LF with two blanks, the element,
// and a bare CR LF. A second child finds that bare CR LF last, widens it to two blanks and appends
// its own element and closing line break.
void AddChild(void* Self, BSTR Tag, void** Result)
{
    IDOMNode* Parent = Node(Self)->Dom;
    IDOMDocument* Doc = OwnerOf(Parent);
    IDOMElement* E = nullptr;
    Check(Doc->createElement(Tag, &E));
    const int D = Depth(Parent);
    IDOMNodeList* L = Children(Parent);
    const int N = Length(L);
    IDOMNode* Last = nullptr;
    if (N) Check(L->get_item(N - 1, &Last));
    Drop(L);
    bool ClosingIndent = false;
    if (Last && TypeOf(Last) == TEXT_NODE) {
        BSTR V = nullptr;
        Last->get_nodeValue(&V);
        ClosingIndent = IsBlank(V);
        SysFreeString(V);
    }
    // Text nodes put next to each other are merged by the DOM, so the closing indentation becomes
    // the new element's indentation and a new closing one follows the element.
    if (ClosingIndent) {
        std::wstring S = L"\r\n" + std::wstring(size_t(2 * (D + 1)), L' ');
        BSTR B = SysAllocStringLen(S.data(), UINT(S.size()));
        HRESULT H = Last->set_nodeValue(B);
        SysFreeString(B);
        Check(H);
    } else {
        // Reached when the parent is empty or ends in something other than blank text, so there is
        // no indentation to reuse.
        IDOMNode* Indent = NewIndent(Doc, D + 1);
        Insert(Parent, Indent, nullptr);
        Drop(Indent);
    }
    Insert(Parent, E, nullptr);
    // Uses the parent's own depth, which puts its closing tag under its opening tag.
    IDOMNode* Close = NewIndent(Doc, D);
    Insert(Parent, Close, nullptr);
    Drop(Close);
    Drop(Last);
    Drop(Doc);
    SetIntf(Result, xmlrtl::NewXmlNode(E));
    Drop(E);
}

// ---- IXMLNodeList ---------------------------------------------------------------------------------

IDOMNode* ListDom(void* Self) { return static_cast<TXMLNodeList*>(Self)->Owner->Dom; }

// Counts whitespace text as well: one AddChild on an empty element makes the count 3, for the
// indentation, the element and the closing line break.
int ListCount(void* Self)
{
    IDOMNodeList* L = Children(ListDom(Self));
    int N = Length(L);
    Drop(L);
    return N;
}

// Each call makes a new node object, so pointers from two calls differ even for the same child;
// ListIndexOf is the way to compare them.
void ListGet(void* Self, int Index, void** Result)
{
    IDOMNode* C = ItemOf(ListDom(Self), Index);
    if (!C) XmlError(L"List index out of bounds");
    SetIntf(Result, xmlrtl::NewXmlNode(C));
    Drop(C);
}

// Removes just that child. The whitespace around it stays, and later children move down by one
// index.
int ListDelete(void* Self, int Index)
{
    IDOMNode* C = ItemOf(ListDom(Self), Index);
    if (!C) XmlError(L"List index out of bounds");
    IDOMNode* Gone = nullptr;
    HRESULT H = ListDom(Self)->removeChild(C, &Gone);
    Drop(Gone);
    Drop(C);
    Check(H);
    return Index;
}

void ListClear(void* Self)
{
    for (IDOMNode* C = ItemOf(ListDom(Self), 0); C; C = ItemOf(ListDom(Self), 0)) {
        IDOMNode* Gone = nullptr;
        HRESULT H = ListDom(Self)->removeChild(C, &Gone);
        Drop(Gone);
        Drop(C);
        Check(H);
    }
}

// The index of Node among the children: the same MSXML object behind both.
int ListIndexOf(void* Self, void* NodeIntf)
{
    if (!NodeIntf) return -1;
    IUnknown* Want = nullptr;
    // COM guarantees one IUnknown pointer per object, so comparing these works where the wrapper
    // pointers would differ. Want and each Have are counted and must be dropped, while MsNodeOf
    // adds nothing.
    xmlrtl::MsNodeOf(Node(NodeIntf)->Dom)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&Want));
    int Found = -1;
    const int N = ListCount(Self);
    for (int I = 0; I < N && Found < 0; ++I) {
        IDOMNode* C = ItemOf(ListDom(Self), I);
        IUnknown* Have = nullptr;
        xmlrtl::MsNodeOf(C)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&Have));
        if (Have == Want) Found = I;
        Drop(Have);
        Drop(C);
    }
    Drop(Want);
    return Found;
}

} // namespace

// TXMLNode.GetNodeValue / SetNodeValue / GetText / SetText: the methods themselves (Self is the node).
extern "C" __attribute__((noipa)) HOST_REGISTER void Xmldoc_TXMLNode_GetNodeValue(void* Self, VARIANT* Result)
{
    GetNodeValue(Self, Result);
}
extern "C" __attribute__((noipa)) HOST_REGISTER void Xmldoc_TXMLNode_SetNodeValue(void* Self, const VARIANT* Value)
{
    SetNodeValue(Self, Value);
}
extern "C" __attribute__((noipa)) HOST_REGISTER void Xmldoc_TXMLNode_GetText(void* Self, BSTR* Result)
{
    GetText(Self, Result);
}
extern "C" __attribute__((noipa)) HOST_REGISTER void Xmldoc_TXMLNode_SetText(void* Self, BSTR Value) { SetText(Self, Value); }

namespace {

const void* const* NodeVTable()
{
    static const void* const VTable[ixmlnode::Count] = {
        reinterpret_cast<const void*>(&QueryInterface),
        reinterpret_cast<const void*>(&NodeAddRef),
        reinterpret_cast<const void*>(&NodeRelease),
        RegisterEntry<&GetAttribute>(),
        RegisterEntry<&SetAttribute>(),
        RegisterEntry<&GetChildNodes>(),
        RegisterEntry<&GetNodeName>(),
        RegisterEntry<&GetNodeType>(),
        reinterpret_cast<const void*>(&Xmldoc_TXMLNode_GetNodeValue), // the exported methods, so that
        reinterpret_cast<const void*>(&Xmldoc_TXMLNode_SetNodeValue), // a redirect of them is seen here
        reinterpret_cast<const void*>(&Xmldoc_TXMLNode_GetText),
        reinterpret_cast<const void*>(&Xmldoc_TXMLNode_SetText),
        RegisterEntry<&GetIsTextElement>(),
        RegisterEntry<&GetParentNode>(),
        RegisterEntry<&AddChild>(),
    };
    return VTable;
}

} // namespace

// Slot 1 can share NodeAddRef because Refs sits at the same offset, but slot 2 needs ListRelease,
// since a list gives up an owner and not a DOM node.
const void* const* ListVTable()
{
    static const void* const VTable[ixmlnodelist::Count] = {
        reinterpret_cast<const void*>(&QueryInterface), reinterpret_cast<const void*>(&NodeAddRef),
        reinterpret_cast<const void*>(&ListRelease),    RegisterEntry<&ListCount>(),
        RegisterEntry<&ListGet>(),                      RegisterEntry<&ListDelete>(),
        RegisterEntry<&ListClear>(),                    RegisterEntry<&ListIndexOf>(),
    };
    return VTable;
}


namespace xmlrtl {

// Dom must not be null. The caller keeps its own reference and still has to release it.
void* NewXmlNode(IDOMNode* Dom)
{
    Dom->AddRef();
    return new TXMLNode{NodeVTable(), 1, Dom};
}
// Borrowed pointer, valid while the node lives; add a reference to keep it longer.
IDOMNode* DomOf(void* XmlNode) { return Node(XmlNode)->Dom; }

} // namespace xmlrtl

// ---- documents (observation) ----------------------------------------------------------------------

// The document element of Xml as an IXMLNode with one reference; nullptr when Xml does not parse.
extern "C" __declspec(dllexport) void* StandInXmlLoad(const wchar_t* Xml)
{
    IXMLDOMDocument* D = xmlrtl::LoadMsDocument(Xml);
    if (!D) return nullptr;
    IXMLDOMElement* E = nullptr;
    D->get_documentElement(&E);
    // The element keeps its document alive in MSXML. Each layer below is likewise released once
    // the next one holds it, so the node returned ends up as the owner of the whole chain.
    D->Release();
    if (!E) return nullptr;
    IDOMNode* W = xmlrtl::WrapMsNode(E);
    E->Release();
    void* N = xmlrtl::NewXmlNode(W);
    W->Release();
    return N;
}

// The saved text of the document that Node belongs to (a BSTR for the caller to free).
extern "C" __declspec(dllexport) BSTR StandInXmlText(void* NodeIntf)
{
    IXMLDOMDocument* D = nullptr;
    xmlrtl::MsNodeOf(xmlrtl::DomOf(NodeIntf))->get_ownerDocument(&D);
    BSTR R = nullptr;
    if (D) {
        D->get_xml(&R);
        D->Release();
    }
    return R;
}

extern "C" __declspec(dllexport) void StandInXmlRelease(void* Intf)
{
    // Works for a node or a list, since slot 2 is Release in both tables.
    if (Intf) HostStdcall<ULONG(void*)>((*static_cast<const void* const* const*>(Intf))[2], Intf);
}

// The vendor node behind an IXMLNode, with a reference for the caller.
extern "C" __declspec(dllexport) IDOMNode* StandInXmlDomNode(void* NodeIntf)
{
    IDOMNode* D = NodeIntf ? xmlrtl::DomOf(NodeIntf) : nullptr;
    if (D) D->AddRef();
    return D;
}
