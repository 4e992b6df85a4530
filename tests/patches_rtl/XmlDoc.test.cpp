// "RTL.XMLDocOptimization" on Wine's msxml3: the five routines of the stand-in xmlrtl140, host and
// replacement, on the same document (node values read and written, attribute getters, the node
// matcher, failed MSXML calls through the safecall frames); a missing export or a failing write
// leaves all five unwritten.
#include "tests/patches_rtl/RtlCalls.h"

#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"
#include "delphi/XmlIntf.h"
#include "delphi/XmlNodeCalls.h"
#include "delphi/HostSeh.h"
#include "engine/PatchWritesTesting.h"
#include "patches/rtl/XmlDocOptimization.h"
#include "registry/PatchRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;

namespace {

const wchar_t kXml[] = L"xmlrtl140.bpl";
const wchar_t kId[] = L"RTL.XMLDocOptimization";
const char* const kEntries[] = {xmlname::NodeGetNodeValue, xmlname::NodeSetNodeValue, xmlname::ElementGetAttribute,
                                xmlname::ElementGetAttributeNS, xmlname::NodeMatches};

// e: text and attributes (one namespaced, one empty); z: the digit 0; f: empty; p:item: prefixed.
const wchar_t kDoc[] = L"<r xmlns:p=\"urn:P\"><e a=\"1\" p:b=\"2\" c=\"\">text</e><z>0</z><f/><p:item/></r>";

void* Xml(const char* Name) { return rtlcalls::Export(Name, kXml); }
bool& UseXsd() { return *static_cast<bool*>(ModuleExport(kXml, xmlname::UseXSDBooleanStrings)); }
wchar_t** NullText() { return static_cast<wchar_t**>(ModuleExport(L"rtl140.bpl", rtlvariants::kNullAsStringValue)); }

std::string Narrow(const wchar_t* S, size_t N)
{
    std::string R;
    for (size_t I = 0; I < N; ++I) R += S[I] < 128 ? char(S[I]) : '?';
    return R;
}
std::string Take(BSTR B)
{
    std::string S = Narrow(B ? B : L"", B ? SysStringLen(B) : 0);
    SysFreeString(B);
    return S;
}
std::string Hex(HRESULT H)
{
    char B[16];
    snprintf(B, sizeof B, "%08lX", static_cast<unsigned long>(H));
    return B;
}

// A loaded document: its four element children as IXMLNode and as vendor nodes.
struct TDoc {
    void* Root = nullptr;
    void* Node[4] = {};
    IDOMNode* Dom[4] = {};
    TDoc()
    {
        Root = StandIn<void* (*)(const wchar_t*)>(kXml, "StandInXmlLoad")(kDoc);
        void* List = xmlcall::ChildNodes(Root);
        for (int I = 0; I < 4; ++I) {
            Node[I] = xmlcall::Item(List, I);
            Dom[I] = StandIn<IDOMNode* (*)(void*)>(kXml, "StandInXmlDomNode")(Node[I]);
        }
        xmlcall::Release(List);
    }
    ~TDoc()
    {
        for (int I = 0; I < 4; ++I) {
            Dom[I]->Release();
            xmlcall::Release(Node[I]);
        }
        xmlcall::Release(Root);
    }
};

// "<type>:<text>" of a node value (type 1: Null).
std::string NodeValue(void* Node)
{
    VARIANT V;
    VariantInit(&V);
    HostCall<void(void*, VARIANT*)>(Xml(xmlname::NodeGetNodeValue), Node, &V);
    std::string R = std::to_string(V.vt) + ":" + (V.vt == VT_BSTR ? Narrow(V.bstrVal, SysStringLen(V.bstrVal)) : "");
    VariantClear(&V);
    return R;
}

// The node's text after writing V as its value.
std::string Written(void* Node, VARIANT V)
{
    HostCall<void(void*, const VARIANT*)>(Xml(xmlname::NodeSetNodeValue), Node, &V);
    return Take(xmlcall::Text(Node));
}

// "<status>:<text>" of the element's getAttribute / getAttributeNS (Self: the object).
std::string Attr(IDOMNode* Dom, const wchar_t* Name)
{
    BSTR N = Name ? SysAllocString(Name) : nullptr, R = nullptr;
    const HRESULT H =
        HostStdcall<HRESULT(void*, BSTR, BSTR*)>(Xml(xmlname::ElementGetAttribute), msxmldom::ObjectOf(Dom), N, &R);
    SysFreeString(N);
    return Hex(H) + ":" + Take(R);
}
std::string AttrNS(IDOMNode* Dom, const wchar_t* Ns, const wchar_t* Local)
{
    BSTR U = SysAllocString(Ns), L = Local ? SysAllocString(Local) : nullptr, R = nullptr;
    const HRESULT H = HostStdcall<HRESULT(void*, BSTR, BSTR, BSTR*)>(Xml(xmlname::ElementGetAttributeNS),
                                                                     msxmldom::ObjectOf(Dom), U, L, &R);
    SysFreeString(U);
    SysFreeString(L);
    return Hex(H) + ":" + Take(R);
}
bool Matches(IDOMNode* Dom, const wchar_t* Tag, const wchar_t* Ns)
{
    BSTR T = SysAllocString(Tag), U = Ns ? SysAllocString(Ns) : nullptr;
    const bool R = HostCall<bool(IDOMNode*, BSTR, BSTR)>(Xml(xmlname::NodeMatches), Dom, T, U);
    SysFreeString(T);
    SysFreeString(U);
    return R;
}

VARIANT Bool(bool B)
{
    VARIANT V;
    V.vt = VT_BOOL;
    V.boolVal = B ? VARIANT_TRUE : VARIANT_FALSE;
    return V;
}

// Every case of the five routines on a fresh document, one line each.
std::vector<std::string> Scenario()
{
    TDoc D;
    std::vector<std::string> R;
    // Values read: text, the digit 0 (not Null), empty (Null).
    for (void* N : {D.Node[0], D.Node[1], D.Node[2]}) R.push_back("value " + NodeValue(N));
    // Values written: booleans under the XSD rule and without it, a boolean by reference, an
    // integer, Null, and the empty text read back as Null.
    void* F = D.Node[2];
    UseXsd() = true;
    R.push_back("xsd true " + Written(F, Bool(true)));
    R.push_back("xsd false " + Written(F, Bool(false)));
    VARIANT_BOOL B = VARIANT_TRUE;
    VARIANT Ref;
    Ref.vt = VT_BOOL | VT_BYREF;
    Ref.pboolVal = &B;
    R.push_back("xsd byref " + Written(F, Ref));
    UseXsd() = false;
    R.push_back("plain true " + Written(F, Bool(true)));
    VARIANT I;
    I.vt = VT_I4;
    I.lVal = -42;
    R.push_back("int " + Written(F, I));
    VARIANT Null;
    Null.vt = VT_NULL;
    R.push_back("null " + Written(F, Null));
    VARIANT Empty;
    Empty.vt = VT_EMPTY;
    const std::string Cleared = Written(F, Empty);
    R.push_back("empty " + Cleared + " then " + NodeValue(F));
    // Attributes: present, empty, missing (the null text), namespaced, a failing MSXML call (nil name).
    for (const wchar_t* A : {L"a", L"c", L"zz", static_cast<const wchar_t*>(nullptr)})
        R.push_back("attr " + Attr(D.Dom[0], A));
    std::string Ns = "ns";
    for (const wchar_t* L : {L"b", L"a"}) Ns += " " + AttrNS(D.Dom[0], L"urn:P", L);
    Ns += " " + AttrNS(D.Dom[0], L"urn:p", L"b");
    Ns += " " + AttrNS(D.Dom[0], L"urn:P", nullptr);
    R.push_back(Ns);
    // The matcher: exact names, prefixed names through the local name, namespaces without case, a
    // tag the names are only a prefix of.
    const struct {
        int Node;
        const wchar_t* Tag;
        const wchar_t* Ns;
    } kMatch[] = {{0, L"e", nullptr},      {0, L"E", nullptr},     {3, L"item", nullptr}, {3, L"p:item", nullptr},
                  {3, L"item", L"URN:p"},  {3, L"item", L"urn:q"}, {0, L"e", L"urn:P"},   {3, L"ITEM", L"urn:P"},
                  {3, L"items", nullptr}};
    std::string M = "match";
    for (const auto& C : kMatch) M += Matches(D.Dom[C.Node], C.Tag, C.Ns) ? " 1" : " 0";
    R.push_back(M);
    return R;
}

std::vector<std::string> HostResults;

class XmlDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadStandIn(kXml));
        ResetRegistry();
        UnicodeString Text(L"(null)");
        Rtl_UStrAsg(NullText(), Text.Raw());
    }
    void TearDown() override
    {
        Rtl_UStrClr(NullText());
        UseXsd() = false;
    }
};

// Whether the matcher faulted on a nil node (false: it answered, in *Result).
bool NilFaults(bool* Result)
{
    return !HostTryExcept([&] { *Result = Matches(nullptr, L"e", nullptr); });
}

} // namespace

TEST_F(XmlDoc, HostRoutines)
{
    if (rtlcalls::Redirected(xmlname::NodeMatches, kXml)) GTEST_SKIP() << "patched earlier in this process";
    ResetCounter(kXml, "XmlSafeCallExceptions");
    HostResults = Scenario();
    const std::vector<std::string> Expected = {
        "value 8:text", "value 8:0", "value 1:", "xsd true true", "xsd false false", "xsd byref True",
        "plain true True", "int -42", "null (null)", "empty  then 1:",
    };
    ASSERT_GE(HostResults.size(), Expected.size() + 6);
    for (size_t I = 0; I < Expected.size(); ++I) EXPECT_EQ(HostResults[I], Expected[I]);
    EXPECT_EQ(HostResults[10], "attr 00000000:1");
    EXPECT_EQ(HostResults[11], "attr 00000000:");
    EXPECT_EQ(HostResults[12], "attr 00000000:(null)");
    // MSXML's own failure status comes back, through Self's SafeCallException.
    const std::string Failed = HostResults[13].substr(5, 8);
    EXPECT_TRUE(FAILED(HRESULT(std::stoul(Failed, nullptr, 16)))) << HostResults[13];
    EXPECT_NE(Failed, "8000FFFF");
    EXPECT_EQ(HostResults[14].substr(0, HostResults[14].rfind(' ')), "ns 00000000:2 00000000: 00000000:");
    EXPECT_EQ(HostResults[15], "match 1 0 1 1 1 0 0 0 0");
    EXPECT_GE(Counter(kXml, "XmlSafeCallExceptions"), 1);
    bool R = true;
    EXPECT_TRUE(NilFaults(&R)); // the host reads a nil node's names
}

TEST_F(XmlDoc, MissingExportOrFailingWriteWritesNothing)
{
    if (rtlcalls::Redirected(xmlname::NodeMatches, kXml)) GTEST_SKIP() << "patched earlier in this process";
    std::vector<TCodeSnapshot> Before;
    for (const char* E : kEntries) Before.emplace_back(Xml(E), 8);
    auto Unchanged = [&] {
        for (const TCodeSnapshot& S : Before) EXPECT_TRUE(S.Unchanged());
    };

    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", kId);
    XmlDocOptimization::Install();
    SetEnvironmentVariableW(L"Brevanto.DisabledPatches", nullptr);
    EXPECT_EQ(PatchState(kId), "");
    Unchanged();

    // The matcher's export hidden (one byte of its name): the other four are not written either.
    ResetRegistry();
    {
        TBrokenByte Break(rtlcalls::ExportName(kXml, xmlname::NodeMatches) + 10);
        XmlDocOptimization::Install();
        EXPECT_EQ(PatchState(kId), "failed ");
        EXPECT_EQ(rtlcalls::MissingAnchors(&XmlDocOptimization::Finders), L"Xmldom.NodeMatches;");
    }
    Unchanged();

    // The fourth redirect's write fails: the three before it are put back.
    ResetRegistry();
    static int Writes;
    Writes = 0;
    SetPatchWriteFunction([](void* Address, const void* Data, size_t Size) {
        return ++Writes != 4 && WriteProcessMemory(GetCurrentProcess(), Address, Data, Size, nullptr) != 0;
    });
    XmlDocOptimization::Install();
    SetPatchWriteFunction(nullptr);
    EXPECT_GE(Writes, 4);
    EXPECT_EQ(PatchState(kId), "failed ");
    Unchanged();
    EXPECT_EQ(rtlcalls::MissingAnchors(&XmlDocOptimization::Finders), L"");
}

TEST_F(XmlDoc, ReplacementsAgreeWithHost)
{
    if (HostResults.empty()) GTEST_SKIP() << "needs the host run first";
    XmlDocOptimization::Install();
    ASSERT_EQ(PatchState(kId), "applied");
    for (const char* E : kEntries) EXPECT_TRUE(rtlcalls::Redirected(E, kXml)) << E;
    ResetCounter(kXml, "XmlSafeCallExceptions");
    const std::vector<std::string> Patched = Scenario();
    EXPECT_EQ(Patched, HostResults);
    EXPECT_GE(Counter(kXml, "XmlSafeCallExceptions"), 1); // the failures went through Self's slot
    // A nil node matches nothing, where the host faults.
    bool R = true;
    EXPECT_FALSE(NilFaults(&R));
    EXPECT_FALSE(R);
    // Through the interfaces the host code uses: IXMLNode's attribute and the vendor element's.
    TDoc D;
    BSTR A = SysAllocString(L"a");
    VARIANT V;
    VariantInit(&V);
    xmlcall::Attribute(D.Node[0], A, &V);
    EXPECT_EQ(V.vt, VT_BSTR);
    EXPECT_EQ(Take(V.bstrVal), "1");
    BSTR Out = nullptr;
    EXPECT_EQ(static_cast<IDOMElement*>(D.Dom[0])->getAttribute(A, &Out), S_OK);
    EXPECT_EQ(Take(Out), "1");
    SysFreeString(A);
}
