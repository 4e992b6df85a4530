// The XML layers of xmlrtl140 as the plug-in and the stand-in see them, fixed once here:
//   Xmldom    IDOMNode, IDOMNodeList, IDOMElement, IDOMDocument: safecall interfaces (stdcall,
//             HRESULT, the declared result as a trailing out parameter), declared below as
//             COM-style C++ interfaces in slot order.
//   Msxmldom  the vendor wrapping MSXML: TMSDOMElement objects in the host's object layout (class
//             reference at 0, reference count at 4, the IDOMNode/IDOMElement/IDOMDocument interface
//             at 8); their methods take Self, the object. Their safecall frames turn an exception
//             into Self's SafeCallException result: an EOleSysError's ErrorCode, else E_UNEXPECTED.
//   Xmldoc    IXMLNode and IXMLNodeList: register-convention interfaces (EAX = the interface
//             pointer; QueryInterface/AddRef/Release stdcall in slots 0..2); the slots chosen here.
//   Xmlinifile TXmlIniFile: a TCustomIniFile whose node (IXMLNode) sits at offset 8.
// DOMString is WideString (BSTR). OleVariant is a 16-byte VARIANT passed by address; interface,
// WideString and OleVariant results come back through a trailing var parameter. Attribute values
// are OLE strings (VT_BSTR, 8); a missing attribute is Null (VT_NULL).
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>

// ---- Xmldom (safecall) -------------------------------------------------------------------------------

struct IDOMNodeList;
struct IDOMDocument;
struct IDOMNode : IUnknown {
    virtual HRESULT __stdcall get_nodeName(BSTR* Result) = 0;
    virtual HRESULT __stdcall get_nodeValue(BSTR* Result) = 0;
    virtual HRESULT __stdcall set_nodeValue(BSTR Value) = 0;
    virtual HRESULT __stdcall get_nodeType(uint16_t* Result) = 0;
    virtual HRESULT __stdcall get_parentNode(IDOMNode** Result) = 0;
    virtual HRESULT __stdcall get_childNodes(IDOMNodeList** Result) = 0;
    virtual HRESULT __stdcall get_firstChild(IDOMNode** Result) = 0;
    virtual HRESULT __stdcall insertBefore(IDOMNode* NewChild, IDOMNode* RefChild, IDOMNode** Result) = 0;
    virtual HRESULT __stdcall removeChild(IDOMNode* Child, IDOMNode** Result) = 0;
    virtual HRESULT __stdcall appendChild(IDOMNode* NewChild, IDOMNode** Result) = 0;
    virtual HRESULT __stdcall hasChildNodes(VARIANT_BOOL* Result) = 0;
    virtual HRESULT __stdcall get_ownerDocument(IDOMDocument** Result) = 0;
    virtual HRESULT __stdcall get_namespaceURI(BSTR* Result) = 0;
    virtual HRESULT __stdcall get_localName(BSTR* Result) = 0;
};
struct IDOMNodeList : IUnknown {
    virtual HRESULT __stdcall get_item(int Index, IDOMNode** Result) = 0;
    virtual HRESULT __stdcall get_length(int* Result) = 0;
};
struct IDOMElement : IDOMNode {
    virtual HRESULT __stdcall getAttribute(BSTR Name, BSTR* Result) = 0;
    virtual HRESULT __stdcall setAttribute(BSTR Name, BSTR Value) = 0;
    virtual HRESULT __stdcall getAttributeNS(BSTR NamespaceURI, BSTR LocalName, BSTR* Result) = 0;
    virtual HRESULT __stdcall hasAttribute(BSTR Name, VARIANT_BOOL* Result) = 0;
};
struct IDOMDocument : IDOMElement {
    virtual HRESULT __stdcall get_documentElement(IDOMElement** Result) = 0;
    virtual HRESULT __stdcall createElement(BSTR TagName, IDOMElement** Result) = 0;
    virtual HRESULT __stdcall createTextNode(BSTR Data, IDOMNode** Result) = 0;
};

// DOM node types (nodeType).
constexpr uint16_t ELEMENT_NODE = 1, TEXT_NODE = 3, CDATA_SECTION_NODE = 4, DOCUMENT_NODE = 9;

// ---- Xmldoc (register convention) --------------------------------------------------------------------

// TNodeType of IXMLNode.NodeType.
enum TXmlNodeType : uint8_t { ntReserved = 0, ntElement = 1, ntAttribute = 2, ntText = 3, ntCData = 4 };

namespace ixmlnode {
// function GetAttribute(const AttrName: DOMString): OleVariant       (Self, Name, var Result)
constexpr int GetAttribute = 3;
// procedure SetAttribute(const AttrName: DOMString; const Value: OleVariant)  (Self, Name, @Value)
constexpr int SetAttribute = 4;
constexpr int GetChildNodes = 5;  // function: IXMLNodeList          (Self, var Result)
constexpr int GetNodeName = 6;    // function: DOMString             (Self, var Result)
constexpr int GetNodeType = 7;    // function: TNodeType             (Self) -> AL
constexpr int GetNodeValue = 8;   // function: OleVariant            (Self, var Result)
constexpr int SetNodeValue = 9;   // procedure (const Value: OleVariant) (Self, @Value)
constexpr int GetText = 10;       // function: DOMString             (Self, var Result)
constexpr int SetText = 11;       // procedure (const Value: DOMString)
constexpr int GetIsTextElement = 12; // function: Boolean
constexpr int GetParentNode = 13; // function: IXMLNode              (Self, var Result)
constexpr int AddChild = 14;      // function (const TagName: DOMString): IXMLNode (Self, Tag, var Result)
constexpr int Count = 15;
} // namespace ixmlnode

namespace ixmlnodelist {
constexpr int GetCount = 3; // function: Integer
constexpr int Get = 4;      // function (Index: Integer): IXMLNode   (Self, Index, var Result)
constexpr int Delete = 5;   // function (Index: Integer): Integer
constexpr int Clear = 6;    // procedure
constexpr int IndexOf = 7;  // function (const Node: IXMLNode): Integer
constexpr int Count = 8;
} // namespace ixmlnodelist

// ---- Xmlinifile --------------------------------------------------------------------------------------

namespace xmlini {
constexpr wchar_t kModule[] = L"xmlrtl140.bpl";
constexpr char kClass[] = "@Xmlinifile@TXmlIniFile@";
// constructor TXmlIniFile.Create(const Node: IXMLNode)   (EAX class, DL alloc, ECX node)
constexpr char kCreate[] = "@Xmlinifile@TXmlIniFile@$bctr$qqrx47System@%DelphiInterface$t17Xmldoc@IXMLNode%";
constexpr size_t kNodeOffset = 8; // after TCustomIniFile's file name at 4
constexpr size_t kInstanceSize = 12;
} // namespace xmlini

namespace msxmldom {
constexpr size_t kIntfOffset = 8; // the DOM interface inside a TMSDOMElement object
inline void* ObjectOf(void* Intf) { return Intf ? static_cast<uint8_t*>(Intf) - kIntfOffset : nullptr; }
} // namespace msxmldom

// Exports of xmlrtl140 that the XML document patches redirect, and what the replacements call.
//   TXMLNode.GetText: DOMString (Self, var Result); SetText(const Value: DOMString) (Self, Value).
//   TMSDOMElement.GetMSElement: IXMLDOMElement (register: Self, var Result), counted.
//   TMSDOMElement.getAttributeNodeNS(NamespaceURI, LocalName): IDOMNode, safecall (nil: none).
//   Xmldoc.UseXSDBooleanStrings: Boolean data, False at load (the stand-in's choice).
//   rtl140's ComObj.CheckAutoResult(HResult) (register): a failed status raises EOleSysError.
namespace xmlname {
constexpr char NodeGetNodeValue[] = "@Xmldoc@TXMLNode@GetNodeValue$qqrv";
constexpr char NodeSetNodeValue[] = "@Xmldoc@TXMLNode@SetNodeValue$qqrx14System@Variant";
constexpr char ElementGetAttribute[] = "@Msxmldom@TMSDOMElement@getAttribute$qqsx17System@WideString";
constexpr char ElementGetAttributeNS[] =
    "@Msxmldom@TMSDOMElement@getAttributeNS$qqsx17System@WideStringx17System@WideString";
constexpr char NodeMatches[] = "@Xmldom@NodeMatches$qqrx47System@%DelphiInterface$t15Xmldom@IDOMNode%x17System@WideStringx17System@WideString";
constexpr char NodeGetText[] = "@Xmldoc@TXMLNode@GetText$qqrv";
constexpr char NodeSetText[] = "@Xmldoc@TXMLNode@SetText$qqrx17System@WideString";
constexpr char ElementGetMSElement[] = "@Msxmldom@TMSDOMElement@GetMSElement$qqrv";
constexpr char ElementGetAttributeNodeNS[] =
    "@Msxmldom@TMSDOMElement@getAttributeNodeNS$qqsx17System@WideStringx17System@WideString";
constexpr char UseXSDBooleanStrings[] = "@Xmldoc@UseXSDBooleanStrings";
constexpr char CheckAutoResult[] = "@Comobj@CheckAutoResult$qqrl"; // in rtl140.bpl
} // namespace xmlname
