// The stand-in xmlrtl140's layers that the XML patches build on: IXMLNode over the vendor DOM
// (names, attributes as OLE strings or Null, texts, white space kept), the exported methods
// TXMLNode.GetNodeValue/SetNodeValue, TMSDOMElement.getAttribute/getAttributeNS (Self: the object,
// its class table TMSDOMElement's) and NodeMatches.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/ClassTable.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"
#include "delphi/XmlIntf.h"
#include "delphi/XmlNodeCalls.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const wchar_t kXml[] = L"xmlrtl140.bpl";

// The text of a WideString result, which is then freed and the variable cleared (the methods
// release what a result variable holds before they fill it).
std::wstring Take(BSTR& B)
{
    std::wstring S(B ? B : L"", B ? SysStringLen(B) : 0);
    SysFreeString(B);
    B = nullptr;
    return S;
}
std::wstring Take(BSTR&& B) { return Take(B); }

} // namespace

TEST(XmlLayers, NodesAttributesAndTheExportedMethods)
{
    ASSERT_NE(LoadStandIn(kXml), nullptr);
    // A missing attribute reads as the run-time library's null-as-string text: empty here.
    Rtl_UStrClr(static_cast<wchar_t**>(ModuleExport(L"rtl140.bpl", rtlvariants::kNullAsStringValue)));
    void* Root = StandIn<void* (*)(const wchar_t*)>(kXml, "StandInXmlLoad")(
        L"<r xmlns:p=\"urn:p\">\n  <e a=\"1\" p:b=\"2\">text</e>\n  <f/>\n</r>");
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(StandIn<void* (*)(const wchar_t*)>(kXml, "StandInXmlLoad")(L"<r><unclosed></r>"), nullptr);
    EXPECT_EQ(Take(xmlcall::NodeName(Root)), L"r");

    void* List = xmlcall::ChildNodes(Root);
    ASSERT_EQ(xmlcall::Count(List), 5); // white space kept: text, e, text, f, text
    void* E = xmlcall::Item(List, 1);
    void* F = xmlcall::Item(List, 3);
    void* Blank = xmlcall::Item(List, 0);
    EXPECT_EQ(xmlcall::NodeType(Blank), ntText);
    xmlcall::Release(Blank);
    EXPECT_EQ(xmlcall::NodeType(E), ntElement);
    EXPECT_TRUE(xmlcall::IsTextElement(E));
    EXPECT_FALSE(xmlcall::IsTextElement(F));
    EXPECT_EQ(Take(xmlcall::Text(E)), L"text");

    BSTR A = SysAllocString(L"a"), Missing = SysAllocString(L"zz");
    VARIANT V;
    VariantInit(&V);
    xmlcall::Attribute(E, A, &V);
    EXPECT_EQ(V.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(V.bstrVal), L"1");
    VariantClear(&V);
    xmlcall::Attribute(E, Missing, &V);
    EXPECT_EQ(V.vt, VT_NULL);

    // TXMLNode.GetNodeValue / SetNodeValue, called as methods on the node.
    void* Get = rtlcalls::Export(xmlname::NodeGetNodeValue, kXml);
    void* Set = rtlcalls::Export(xmlname::NodeSetNodeValue, kXml);
    HostCall<void(void*, VARIANT*)>(Get, E, &V);
    EXPECT_EQ(V.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(V.bstrVal), L"text");
    VariantClear(&V);
    V.vt = VT_I4;
    V.lVal = 42;
    HostCall<void(void*, const VARIANT*)>(Set, E, &V);
    EXPECT_EQ(Take(xmlcall::Text(E)), L"42");
    HostCall<void(void*, VARIANT*)>(Get, F, &V);
    EXPECT_EQ(V.vt, VT_NULL);

    // The vendor element's getAttribute / getAttributeNS (safecall) and NodeMatches.
    auto* Dom = StandIn<IDOMNode* (*)(void*)>(kXml, "StandInXmlDomNode")(E);
    ASSERT_NE(Dom, nullptr);
    EXPECT_EQ(ClassView::Of(msxmldom::ObjectOf(Dom)).Name(), "TMSDOMElement");
    BSTR R = nullptr;
    EXPECT_EQ(HostStdcall<HRESULT(void*, BSTR, BSTR*)>(rtlcalls::Export(xmlname::ElementGetAttribute, kXml), msxmldom::ObjectOf(Dom), A, &R), S_OK);
    EXPECT_EQ(Take(R), L"1");
    EXPECT_EQ(HostStdcall<HRESULT(void*, BSTR, BSTR*)>(rtlcalls::Export(xmlname::ElementGetAttribute, kXml), msxmldom::ObjectOf(Dom), Missing, &R), S_OK);
    EXPECT_EQ(Take(R), L"");
    BSTR Ns = SysAllocString(L"urn:p"), Local = SysAllocString(L"b"), Tag = SysAllocString(L"e"), None = nullptr;
    EXPECT_EQ(HostStdcall<HRESULT(void*, BSTR, BSTR, BSTR*)>(rtlcalls::Export(xmlname::ElementGetAttributeNS, kXml),
                                                               msxmldom::ObjectOf(Dom), Ns, Local, &R),
              S_OK);
    EXPECT_EQ(Take(R), L"2");
    void* Matches = rtlcalls::Export(xmlname::NodeMatches, kXml);
    EXPECT_TRUE((HostCall<bool(IDOMNode*, BSTR, BSTR)>(Matches, Dom, Tag, None)));
    EXPECT_FALSE((HostCall<bool(IDOMNode*, BSTR, BSTR)>(Matches, Dom, Local, None)));
    Dom->Release();

    // AddChild indents the new element on a line of its own.
    BSTR G = SysAllocString(L"g");
    xmlcall::Release(xmlcall::AddChild(F, G));
    BSTR Text = StandIn<BSTR (*)(void*)>(kXml, "StandInXmlText")(Root);
    EXPECT_NE(Take(Text).find(L"<f>\r\n    <g/>\r\n  </f>"), std::wstring::npos);
    for (BSTR B : {A, Missing, Ns, Local, Tag, G}) SysFreeString(B);
    xmlcall::Release(E);
    xmlcall::Release(F);
    xmlcall::Release(List);
    xmlcall::Release(Root);
}
