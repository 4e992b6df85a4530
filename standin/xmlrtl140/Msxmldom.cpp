// Msxmldom of the stand-in xmlrtl140: the vendor DOM implementing the Xmldom interfaces over the
// system's MSXML (msxml3 through COM). One object class serves element, text and document nodes;
// what MSXML does (missing attributes, namespaces, saving, white space kept) is what it does.
#include "XmlLayers.h"

#include "delphi/HostCall.h"

#include <new>

namespace {

// Adapts MSXML's COM nodes to the IDOM interfaces. LoadMsDocument parses text into an MSXML
// document, WrapMsNode puts a wrapper round a node, and MsNodeOf gets the MSXML node back when a
// wrapper comes in as an argument. The document's state lives in MSXML; wrappers are made afresh
// for answers, so two of them may stand for the same node and pointer equality says nothing about
// node identity. A wrapper starts with one reference, which belongs to its receiver, and holds one
// reference on its node until it is deleted.
const CLSID kDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
const IID kIXMLDOMDocument = {0x2933bf81, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
const IID kIXMLDOMElement = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Takes the pointer by reference and nulls it, so dropping the same variable twice is harmless and
// the variable is ready for reuse.
template <typename T>
void Drop(T*& P)
{
    if (P) P->Release();
    P = nullptr;
}

class TMSDOMNodeList final : public IDOMNodeList {
public:
    // Takes over the caller's reference without adding one, unlike TMSDOMNode, whose constructor
    // adds its own.
    explicit TMSDOMNodeList(IXMLDOMNodeList* L) : List_(L) {}
    ~TMSDOMNodeList() { Drop(List_); }
    HRESULT __stdcall QueryInterface(REFIID, void** P) override { *P = this; AddRef(); return S_OK; }
    ULONG __stdcall AddRef() override { return InterlockedIncrement(&Refs_); }
    ULONG __stdcall Release() override
    {
        // The new count is kept in a local because Refs_ is gone once the object has deleted
        // itself.
        LONG R = InterlockedDecrement(&Refs_);
        if (!R) delete this;
        return R;
    }
    HRESULT __stdcall get_item(int Index, IDOMNode** Result) override
    {
        IXMLDOMNode* N = nullptr;
        HRESULT H = List_->get_item(Index, &N);
        *Result = N ? xmlrtl::WrapMsNode(N) : nullptr;
        // The wrapper holds its own reference by now, so the one get_item gave is given up.
        Drop(N);
        // An index past the end makes MSXML answer S_FALSE with no node; the caller sees S_OK and
        // a null result.
        return H == S_FALSE ? S_OK : H;
    }
    HRESULT __stdcall get_length(int* Result) override
    {
        long L = 0;
        HRESULT H = List_->get_length(&L);
        *Result = int(L);
        return H;
    }

private:
    IXMLDOMNodeList* List_;
    LONG Refs_ = 1;
};

// The single base carries node, element and document methods together. The element and document
// ones ask the MSXML node for the matching interface on each call and return E_NOINTERFACE when it
// has none.
class TMSDOMNode final : public IDOMDocument {
public:
    // Adds a reference, so the caller still has to release its own. N must not be null; WrapMsNode
    // tests for that.
    explicit TMSDOMNode(IXMLDOMNode* N) : Node_(N) { Node_->AddRef(); }
    ~TMSDOMNode() { Drop(Node_); }
    IXMLDOMNode* Ms() const { return Node_; }

    HRESULT __stdcall QueryInterface(REFIID, void** P) override { *P = this; AddRef(); return S_OK; }
    ULONG __stdcall AddRef() override { return InterlockedIncrement(&Refs_); }
    ULONG __stdcall Release() override
    {
        LONG R = InterlockedDecrement(&Refs_);
        if (!R) delete this;
        return R;
    }

    HRESULT __stdcall get_nodeName(BSTR* R) override { return Node_->get_nodeName(R); }
    HRESULT __stdcall get_nodeValue(BSTR* R) override
    {
        VARIANT V;
        VariantInit(&V);
        HRESULT H = Node_->get_nodeValue(&V);
        *R = V.vt == VT_BSTR ? V.bstrVal : nullptr; // Null (elements) reads as ''
        // A string has passed to the caller, who frees it. Clearing the variant in that case would
        // leave the caller with a freed string.
        if (V.vt != VT_BSTR) VariantClear(&V);
        return H == S_FALSE ? S_OK : H;
    }
    HRESULT __stdcall set_nodeValue(BSTR Value) override
    {
        VARIANT V;
        V.vt = VT_BSTR;
        // The variant only borrows the caller's string, so no VariantClear follows.
        V.bstrVal = Value;
        return Node_->put_nodeValue(V);
    }
    HRESULT __stdcall get_nodeType(uint16_t* R) override
    {
        DOMNodeType T;
        HRESULT H = Node_->get_nodeType(&T);
        *R = uint16_t(T);
        return H;
    }
    HRESULT __stdcall get_parentNode(IDOMNode** R) override { return Wrapped(Node_->get_parentNode(&Tmp_), R); }
    HRESULT __stdcall get_childNodes(IDOMNodeList** R) override
    {
        IXMLDOMNodeList* L = nullptr;
        HRESULT H = Node_->get_childNodes(&L);
        *R = L ? new TMSDOMNodeList(L) : nullptr;
        return H;
    }
    HRESULT __stdcall get_firstChild(IDOMNode** R) override { return Wrapped(Node_->get_firstChild(&Tmp_), R); }
    HRESULT __stdcall insertBefore(IDOMNode* New, IDOMNode* Ref, IDOMNode** R) override
    {
        VARIANT V;
        VariantInit(&V);
        // Without Ref the variant goes out empty, naming no reference node. With it, the pointer
        // is borrowed from Ref's wrapper, so the variant is not cleared afterwards.
        if (Ref) {
            V.vt = VT_UNKNOWN;
            V.punkVal = xmlrtl::MsNodeOf(Ref);
        }
        return Wrapped(Node_->insertBefore(xmlrtl::MsNodeOf(New), V, &Tmp_), R);
    }
    HRESULT __stdcall removeChild(IDOMNode* Child, IDOMNode** R) override
    {
        return Wrapped(Node_->removeChild(xmlrtl::MsNodeOf(Child), &Tmp_), R);
    }
    HRESULT __stdcall appendChild(IDOMNode* New, IDOMNode** R) override
    {
        return Wrapped(Node_->appendChild(xmlrtl::MsNodeOf(New), &Tmp_), R);
    }
    HRESULT __stdcall hasChildNodes(VARIANT_BOOL* R) override { return Node_->hasChildNodes(R); }
    HRESULT __stdcall get_ownerDocument(IDOMDocument** R) override
    {
        IXMLDOMDocument* D = nullptr;
        HRESULT H = Node_->get_ownerDocument(&D);
        if (!D) { // a document is its own owner here
            // The caller releases this result just as it would a new wrapper, so it has to be
            // counted.
            AddRef();
            *R = this;
            return S_OK;
        }
        *R = static_cast<IDOMDocument*>(xmlrtl::WrapMsNode(D));
        Drop(D);
        return H;
    }
    HRESULT __stdcall get_namespaceURI(BSTR* R) override { return Node_->get_namespaceURI(R); }
    // MSXML's base name is the part after the prefix: "b" for "a:b".
    HRESULT __stdcall get_localName(BSTR* R) override { return Node_->get_baseName(R); }

    // Element: a missing attribute reads as '' (MSXML answers Null).
    HRESULT __stdcall getAttribute(BSTR Name, BSTR* R) override
    {
        *R = nullptr;
        IXMLDOMElement* E = Element();
        if (!E) return E_NOINTERFACE;
        VARIANT V;
        VariantInit(&V);
        HRESULT H = E->getAttribute(Name, &V);
        E->Release();
        if (V.vt == VT_BSTR)
            *R = V.bstrVal;
        else
            VariantClear(&V);
        return H == S_FALSE ? S_OK : H;
    }
    HRESULT __stdcall setAttribute(BSTR Name, BSTR Value) override
    {
        IXMLDOMElement* E = Element();
        if (!E) return E_NOINTERFACE;
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = Value;
        HRESULT H = E->setAttribute(Name, V);
        E->Release();
        return H;
    }
    // The attribute of that local name in that namespace ('' when there is none).
    HRESULT __stdcall getAttributeNS(BSTR Ns, BSTR Local, BSTR* R) override
    {
        *R = nullptr;
        IXMLDOMNamedNodeMap* Map = nullptr;
        HRESULT H = Node_->get_attributes(&Map);
        // Nodes that cannot have attributes, such as text, have no map; the result is already null
        // then.
        if (FAILED(H) || !Map) return H;
        IXMLDOMNode* A = nullptr;
        // MSXML takes the local name first and the namespace second, the reverse of this method's
        // parameters.
        H = Map->getQualifiedItem(Local, Ns, &A);
        Map->Release();
        if (A) {
            VARIANT V;
            VariantInit(&V);
            A->get_nodeValue(&V);
            if (V.vt == VT_BSTR) *R = V.bstrVal; else VariantClear(&V);
            A->Release();
        }
        return H == S_FALSE ? S_OK : H;
    }
    HRESULT __stdcall hasAttribute(BSTR Name, VARIANT_BOOL* R) override
    {
        *R = VARIANT_FALSE;
        IXMLDOMElement* E = Element();
        if (!E) return E_NOINTERFACE;
        IXMLDOMAttribute* A = nullptr;
        // Asks for the attribute node rather than its value, so an attribute set to an empty
        // string still counts as present.
        HRESULT H = E->getAttributeNode(Name, &A);
        E->Release();
        if (A) {
            *R = VARIANT_TRUE;
            A->Release();
        }
        return H == S_FALSE ? S_OK : H;
    }

    // Document.
    HRESULT __stdcall get_documentElement(IDOMElement** R) override
    {
        IXMLDOMDocument* D = Document();
        if (!D) return E_NOINTERFACE;
        IXMLDOMElement* E = nullptr;
        // A document with no root element gives S_FALSE, which goes out as S_OK with a null
        // result.
        HRESULT H = D->get_documentElement(&E);
        D->Release();
        *R = E ? static_cast<IDOMElement*>(xmlrtl::WrapMsNode(E)) : nullptr;
        Drop(E);
        return H == S_FALSE ? S_OK : H;
    }
    HRESULT __stdcall createElement(BSTR Tag, IDOMElement** R) override
    {
        IXMLDOMDocument* D = Document();
        if (!D) return E_NOINTERFACE;
        IXMLDOMElement* E = nullptr;
        // The new element belongs to the document but has no parent until it is inserted or
        // appended.
        HRESULT H = D->createElement(Tag, &E);
        D->Release();
        *R = E ? static_cast<IDOMElement*>(xmlrtl::WrapMsNode(E)) : nullptr;
        Drop(E);
        return H;
    }
    HRESULT __stdcall createTextNode(BSTR Data, IDOMNode** R) override
    {
        IXMLDOMDocument* D = Document();
        if (!D) return E_NOINTERFACE;
        IXMLDOMText* T = nullptr;
        HRESULT H = D->createTextNode(Data, &T);
        D->Release();
        *R = T ? xmlrtl::WrapMsNode(T) : nullptr;
        Drop(T);
        return H;
    }

private:
    // The MSXML call in the caller's argument list has finished before this body runs, so Tmp_
    // already holds its result. Tmp_ is emptied again here for the next call. Being one member
    // shared by these methods, it requires that such calls on one wrapper do not overlap.
    HRESULT Wrapped(HRESULT H, IDOMNode** R)
    {
        *R = Tmp_ ? xmlrtl::WrapMsNode(Tmp_) : nullptr;
        Drop(Tmp_);
        return H == S_FALSE ? S_OK : H;
    }
    // Null when the node is not an element. Otherwise the reference is counted and the calling
    // method releases it.
    IXMLDOMElement* Element()
    {
        void* E = nullptr;
        Node_->QueryInterface(kIXMLDOMElement, &E);
        return static_cast<IXMLDOMElement*>(E);
    }
    // Null unless the wrapped node is the document itself; other nodes reach their document
    // through get_ownerDocument.
    IXMLDOMDocument* Document()
    {
        void* D = nullptr;
        Node_->QueryInterface(kIXMLDOMDocument, &D);
        return static_cast<IXMLDOMDocument*>(D);
    }

    IXMLDOMNode* Node_;
    IXMLDOMNode* Tmp_ = nullptr;
    LONG Refs_ = 1;
};

} // namespace

namespace xmlrtl {

IDOMNode* WrapMsNode(IXMLDOMNode* N) { return N ? new TMSDOMNode(N) : nullptr; }
// The casts are not checked at run time, so N must come from WrapMsNode. The pointer is borrowed:
// it carries no new reference and is good while the wrapper lives.
IXMLDOMNode* MsNodeOf(IDOMNode* N) { return N ? static_cast<TMSDOMNode*>(static_cast<IDOMDocument*>(N))->Ms() : nullptr; }

IXMLDOMDocument* LoadMsDocument(const wchar_t* Xml)
{
    // COM has to be initialised on the calling thread before the object can be created.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    void* P = nullptr;
    if (FAILED(CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, kIXMLDOMDocument, &P)) || !P) return nullptr;
    auto* D = static_cast<IXMLDOMDocument*>(P);
    // Parsing consults this setting, so it must be made before loadXML; otherwise the white space
    // between elements would be lost.
    D->put_preserveWhiteSpace(VARIANT_TRUE);
    D->put_async(VARIANT_FALSE);
    VARIANT_BOOL Ok = VARIANT_FALSE;
    BSTR Text = SysAllocString(Xml);
    D->loadXML(Text, &Ok);
    SysFreeString(Text);
    // Malformed text leaves Ok false, and the empty document is released. On success the caller
    // owns the one reference.
    if (!Ok) {
        D->Release();
        return nullptr;
    }
    return D;
}

} // namespace xmlrtl

// TMSDOMElement.getAttribute / getAttributeNS: the safecall methods themselves (Self is the element).
extern "C" HRESULT __stdcall TMSDOMElement_getAttribute(IDOMElement* Self, BSTR Name, BSTR* Result)
{
    return Self->getAttribute(Name, Result);
}
extern "C" HRESULT __stdcall TMSDOMElement_getAttributeNS(IDOMElement* Self, BSTR Ns, BSTR Local, BSTR* Result)
{
    return Self->getAttributeNS(Ns, Local, Result);
}

// Xmldom.NodeMatches(Node, TagName, NamespaceURI): an element whose name is TagName (no namespace
// given) or whose local name is TagName in that namespace.
extern "C" HOST_REGISTER bool Xmldom_NodeMatches(IDOMNode* Node, const wchar_t* Tag, const wchar_t* Ns)
{
    if (!Node) return false;
    BSTR Name = nullptr;
    bool R = false;
    // An empty namespace counts as none. The whole name is then compared, prefix included, so an
    // element "a:b" matches the tag "a:b"; with a namespace given it matches "b". Both comparisons
    // are case-sensitive.
    if (!Ns || !*Ns) {
        Node->get_nodeName(&Name);
        R = Name && Tag && wcscmp(Name, Tag) == 0;
    } else {
        BSTR Uri = nullptr;
        Node->get_localName(&Name);
        Node->get_namespaceURI(&Uri);
        R = Name && Tag && wcscmp(Name, Tag) == 0 && Uri && wcscmp(Uri, Ns) == 0;
        SysFreeString(Uri);
    }
    // SysFreeString accepts null, so a name that was not delivered needs no test.
    SysFreeString(Name);
    return R;
}
