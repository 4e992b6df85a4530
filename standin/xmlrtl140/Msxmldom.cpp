// Msxmldom of the stand-in xmlrtl140: the vendor DOM implementing the Xmldom interfaces over the
// system's MSXML (msxml3 through COM). One object class, TMSDOMElement, serves element, text and
// document nodes; what MSXML does (missing attributes, namespaces, saving, white space kept) is
// what it does. The objects have the host's layout (delphi/XmlIntf.h): a class table whose
// SafeCallException the safecall methods' frames call, the interface at offset 8. The interface's
// methods are a C++ object placed there; the element methods the host exports take Self.
#include "XmlLayers.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"
#include "standin/kit/StandIn.h"

#include <cstring>
#include <new>

STANDIN_COUNTER(XmlSafeCallExceptions)

extern "C" HRESULT __stdcall TMSDOMElement_getAttribute(void* Self, BSTR Name, BSTR* Result);
extern "C" HRESULT __stdcall TMSDOMElement_getAttributeNS(void* Self, BSTR Ns, BSTR Local, BSTR* Result);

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

class TMSDOMNode final : public IDOMDocument {
public:
    explicit TMSDOMNode(IXMLDOMNode* N) : Node_(N) { Node_->AddRef(); }
    ~TMSDOMNode() { Drop(Node_); }
    IXMLDOMNode* Ms() const { return Node_; }
    void* Self() { return reinterpret_cast<uint8_t*>(this) - msxmldom::kIntfOffset; }
    LONG* Refs() { return reinterpret_cast<LONG*>(static_cast<uint8_t*>(Self()) + 4); }

    HRESULT __stdcall QueryInterface(REFIID, void** P) override { *P = this; AddRef(); return S_OK; }
    ULONG __stdcall AddRef() override { return InterlockedIncrement(Refs()); }
    ULONG __stdcall Release() override
    {
        LONG R = InterlockedDecrement(Refs());
        if (!R) {
            void* Obj = Self();
            this->~TMSDOMNode();
            Rtl_TObject_Free(Obj);
        }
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

    // Element: the exported methods (a redirect of them is seen through the interface too).
    HRESULT __stdcall getAttribute(BSTR Name, BSTR* R) override { return TMSDOMElement_getAttribute(Self(), Name, R); }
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
    HRESULT __stdcall getAttributeNS(BSTR Ns, BSTR Local, BSTR* R) override
    {
        return TMSDOMElement_getAttributeNS(Self(), Ns, Local, R);
    }
    HRESULT __stdcall hasAttribute(BSTR Name, VARIANT_BOOL* R) override
    {
        *R = VARIANT_FALSE;
        IXMLDOMElement* E = Element();
        if (!E) return E_NOINTERFACE;
        IXMLDOMAttribute* A = nullptr;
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
};

// SafeCallException of TMSDOMElement: an EOleSysError gives its status, anything else E_UNEXPECTED.
long DomSafeCallException(void*, void* ExceptObject, void*)
{
    StandInCount(XmlSafeCallExceptions);
    if (ExceptObject && ClassView::Of(ExceptObject).InheritsFrom(RtlClass::EOleSysError()))
        return *reinterpret_cast<const HRESULT*>(static_cast<const uint8_t*>(ExceptObject) + kOleErrorCodeOffset);
    return E_UNEXPECTED;
}

TDerivedClass& DomClass()
{
    static TDerivedClass C(RtlClass::TObject(), "TMSDOMElement", 4 + sizeof(TMSDOMNode));
    static const bool Overridden =
        (C.OverrideRoot(vmt::SafeCallException, RegisterEntry<&DomSafeCallException>()), true);
    (void)Overridden;
    return C;
}

// A new object with one reference: the reference count at 4, the interface at 8.
TMSDOMNode* NewDomNode(IXMLDOMNode* N)
{
    void* Obj = Rtl_TObject_Create(DomClass().Ref(), 1);
    *reinterpret_cast<LONG*>(static_cast<uint8_t*>(Obj) + 4) = 1;
    return new (static_cast<uint8_t*>(Obj) + msxmldom::kIntfOffset) TMSDOMNode(N);
}

TMSDOMNode* NodeOfSelf(void* Self) { return reinterpret_cast<TMSDOMNode*>(static_cast<uint8_t*>(Self) + msxmldom::kIntfOffset); }

void CheckAutoResult(HRESULT H)
{
    static void* const Check = xmlrtl::RtlProc(xmlname::CheckAutoResult);
    if (FAILED(H)) HostCall<void(HRESULT)>(Check, H);
}
void SetResult(BSTR* Result, BSTR New)
{
    BSTR Old = *Result;
    *Result = New;
    SysFreeString(Old);
}

} // namespace

namespace xmlrtl {

IDOMNode* WrapMsNode(IXMLDOMNode* N) { return N ? NewDomNode(N) : nullptr; }
void* RtlProc(const char* Name)
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(rtlvariants::kRtl), Name));
}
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

// ---- TMSDOMElement's exported methods (Self is the object) ----------------------------------------

// GetMSElement: the MSXML element behind Self, counted; not an element: raises.
extern "C" __attribute__((noipa)) HOST_REGISTER void TMSDOMElement_GetMSElement(void* Self, IXMLDOMElement** Result)
{
    void* E = nullptr;
    HRESULT H = NodeOfSelf(Self)->Ms()->QueryInterface(kIXMLDOMElement, &E);
    IXMLDOMElement* Old = *Result;
    *Result = static_cast<IXMLDOMElement*>(E);
    if (Old) Old->Release();
    CheckAutoResult(H);
}

// getAttribute(name): VarToStr of MSXML's attribute value (a missing one is Null: the run-time
// library's null-as-string text); a failed status raises inside the safecall frame.
extern "C" __attribute__((noipa)) HRESULT __stdcall TMSDOMElement_getAttribute(void* Self, BSTR Name, BSTR* Result)
{
    return HostSafeCall(Self, [&] {
        static void* const VarToStr = xmlrtl::RtlProc(rtlvariants::kVarToStr);
        IXMLDOMElement* E = nullptr;
        TMSDOMElement_GetMSElement(Self, &E);
        VARIANT V;
        VariantInit(&V);
        HRESULT H = E->getAttribute(Name, &V);
        E->Release();
        if (FAILED(H)) {
            VariantClear(&V);
            CheckAutoResult(H);
        }
        wchar_t* S = nullptr; // the host's way: a string from the variant, then the result from it
        HostCall<void(const VARIANT*, wchar_t**)>(VarToStr, &V, &S);
        VariantClear(&V);
        SetResult(Result, SysAllocStringLen(S, S ? UINT(StrRec(S)->Length) : 0));
        Rtl_UStrClr(&S);
    });
}

// getAttributeNodeNS(namespaceURI, localName): the attribute node (nil when there is none).
extern "C" __attribute__((noipa)) HRESULT __stdcall TMSDOMElement_getAttributeNodeNS(void* Self, BSTR Ns, BSTR Local,
                                                                                    IDOMNode** Result)
{
    return HostSafeCall(Self, [&] {
        IDOMNode* Old = *Result;
        *Result = nullptr;
        if (Old) Old->Release();
        IXMLDOMNamedNodeMap* Map = nullptr;
        HRESULT H = NodeOfSelf(Self)->Ms()->get_attributes(&Map);
        if (!Map) return CheckAutoResult(H);
        IXMLDOMNode* A = nullptr;
        H = Map->getQualifiedItem(Local, Ns, &A);
        Map->Release();
        *Result = A ? xmlrtl::WrapMsNode(A) : nullptr;
        if (A) A->Release();
        CheckAutoResult(H);
    });
}

// getAttributeNS(namespaceURI, localName): the attribute node's value, '' when there is none.
extern "C" __attribute__((noipa)) HRESULT __stdcall TMSDOMElement_getAttributeNS(void* Self, BSTR Ns, BSTR Local,
                                                                                BSTR* Result)
{
    return HostSafeCall(Self, [&] {
        IDOMNode* A = nullptr;
        CheckAutoResult(TMSDOMElement_getAttributeNodeNS(Self, Ns, Local, &A));
        BSTR V = nullptr;
        HRESULT H = A ? A->get_nodeValue(&V) : S_OK;
        if (A) A->Release();
        SetResult(Result, V);
        CheckAutoResult(H);
    });
}

// Xmldom.NodeMatches(Node, TagName, NamespaceURI), as the host has it: the node's name, local name
// and namespace are all read (the node is not tested first); then a namespace given must equal the
// node's without regard to case, and the name or the local name must equal TagName exactly.
extern "C" __attribute__((noipa)) HOST_REGISTER bool Xmldom_NodeMatches(IDOMNode* Node, BSTR Tag, BSTR Ns)
{
    IDOMNode* volatile N = Node;
    BSTR Name = nullptr, Local = nullptr, Uri = nullptr;
    CheckAutoResult(N->get_nodeName(&Name));
    HRESULT H = N->get_localName(&Local);
    if (SUCCEEDED(H)) H = N->get_namespaceURI(&Uri);
    wchar_t *U1 = nullptr, *U2 = nullptr;
    Rtl_UStrFromPWCharLen(&U1, Uri, int(SysStringLen(Uri)));
    Rtl_UStrFromPWCharLen(&U2, Ns, int(SysStringLen(Ns)));
    const bool NsOk = !SysStringLen(Ns) || Rtl_SameText(U1, U2);
    Rtl_UStrClr(&U1);
    Rtl_UStrClr(&U2);
    auto Same = [](BSTR A, BSTR B) {
        const UINT L = SysStringLen(A);
        return L == SysStringLen(B) && (!L || !std::memcmp(A, B, L * sizeof(wchar_t)));
    };
    const bool R = NsOk && (Same(Name, Tag) || Same(Local, Tag));
    SysFreeString(Name);
    SysFreeString(Local);
    SysFreeString(Uri);
    CheckAutoResult(H);
    return R;
}
