// "RTL.XMLDocOptimization": see XmlDocOptimization.h.
#include "patches/rtl/XmlDocOptimization.h"

#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlVariants.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <msxml2.h>
#include <oleauto.h>

#include <cstring>

namespace {

const wchar_t kPatchId[] = L"RTL.XMLDocOptimization";

XmlDocOptimization::TXmlDocTargets Targets;
// "false" and "true" as WideStrings, made before the redirects and kept for the process: the
// redirects that hand them to SetText stay.
BSTR BoolTexts[2];

void CheckAutoResult(HRESULT H)
{
    if (FAILED(H)) HostCall<void(HRESULT)>(Targets.CheckAutoResult, H);
}

void SetResult(BSTR* Result, BSTR New)
{
    BSTR Old = *Result;
    *Result = New;
    SysFreeString(Old);
}

bool SameExact(BSTR A, BSTR B)
{
    const UINT L = SysStringLen(A);
    return L == SysStringLen(B) && (!L || !std::memcmp(A, B, L * sizeof(wchar_t)));
}

// SameText of two WideStrings, through the run-time library's rule.
bool SameTextW(BSTR A, BSTR B)
{
    wchar_t *U1 = nullptr, *U2 = nullptr;
    Rtl_UStrFromPWCharLen(&U1, A, int(SysStringLen(A)));
    Rtl_UStrFromPWCharLen(&U2, B, int(SysStringLen(B)));
    const bool R = Rtl_SameText(U1, U2);
    Rtl_UStrClr(&U1);
    Rtl_UStrClr(&U2);
    return R;
}

bool BuildBoolTexts()
{
    if (!BoolTexts[0]) BoolTexts[0] = SysAllocString(L"false");
    if (!BoolTexts[1]) BoolTexts[1] = SysAllocString(L"true");
    return BoolTexts[0] && BoolTexts[1];
}

void Find(TFindContext& Ctx)
{
    XmlDocOptimization::TXmlDocTargets T;
    XmlDocOptimization::FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace XmlDocOptimization {

bool FindTargets(TFindContext& Ctx, TXmlDocTargets& T)
{
    using namespace xmlname;
    const wchar_t* X = xmlini::kModule;
    const wchar_t* R = rtlvariants::kRtl;
    T.GetNodeValue = Ctx.Need(Ctx.Export(X, NodeGetNodeValue), L"Xmldoc.TXMLNode.GetNodeValue");
    T.SetNodeValue = Ctx.Need(Ctx.Export(X, NodeSetNodeValue), L"Xmldoc.TXMLNode.SetNodeValue");
    T.GetAttribute = Ctx.Need(Ctx.Export(X, ElementGetAttribute), L"Msxmldom.TMSDOMElement.getAttribute");
    T.GetAttributeNS = Ctx.Need(Ctx.Export(X, ElementGetAttributeNS), L"Msxmldom.TMSDOMElement.getAttributeNS");
    T.NodeMatches = Ctx.Need(Ctx.Export(X, xmlname::NodeMatches), L"Xmldom.NodeMatches");
    T.GetText = Ctx.Need(Ctx.Export(X, NodeGetText), L"Xmldoc.TXMLNode.GetText");
    T.SetText = Ctx.Need(Ctx.Export(X, NodeSetText), L"Xmldoc.TXMLNode.SetText");
    T.GetMSElement = Ctx.Need(Ctx.Export(X, ElementGetMSElement), L"Msxmldom.TMSDOMElement.GetMSElement");
    T.GetAttributeNodeNS =
        Ctx.Need(Ctx.Export(X, ElementGetAttributeNodeNS), L"Msxmldom.TMSDOMElement.getAttributeNodeNS");
    T.UseXSDBooleanStrings =
        Ctx.Need(static_cast<const bool*>(Ctx.Data(X, xmlname::UseXSDBooleanStrings)), L"Xmldoc.UseXSDBooleanStrings");
    T.OleVarFromUStr = Ctx.Need(Ctx.Export(R, rtlvariants::kOleVarFromUStr), L"Variants.OleVarFromUStr");
    T.VarToStr = Ctx.Need(Ctx.Export(R, rtlvariants::kVarToStr), L"Variants.VarToStr");
    T.VarToBool = Ctx.Need(Ctx.Export(R, rtlvariants::kVarToBool), L"Variants.VarToBool");
    T.VarClear = Ctx.Need(Ctx.Export(R, rtlvariants::kVarClear), L"Variants.VarClear");
    T.CheckAutoResult = Ctx.Need(Ctx.Export(R, xmlname::CheckAutoResult), L"ComObj.CheckAutoResult");
    return Ctx.Complete();
}

// Empty text: Null, told on the string itself; otherwise an OLE string through OleVarFromUStr.
HOST_REGISTER void FastGetNodeValue(void* Self, VARIANT* Result)
{
    BSTR T = nullptr;
    HostCall<void(void*, BSTR*)>(Targets.GetText, Self, &T);
    const UINT Len = SysStringLen(T);
    if (!Len) {
        SysFreeString(T);
        HostCall<void(VARIANT*)>(Targets.VarClear, Result);
        Result->vt = VT_NULL;
        return;
    }
    wchar_t* U = nullptr;
    Rtl_UStrFromPWCharLen(&U, T, int(Len));
    SysFreeString(T);
    HostTryFinally([&] { HostCall<void(VARIANT*, const wchar_t*)>(Targets.OleVarFromUStr, Result, U); },
                   [&] { Rtl_UStrClr(&U); });
}

// A boolean (exactly type 11) under UseXSDBooleanStrings: the fixed text of its Boolean value;
// anything else: VarToStr's text.
HOST_REGISTER void FastSetNodeValue(void* Self, const VARIANT* Value)
{
    if (*Targets.UseXSDBooleanStrings && Value->vt == VT_BOOL) {
        const bool B = HostCall<bool(const VARIANT*)>(Targets.VarToBool, Value);
        return HostCall<void(void*, BSTR)>(Targets.SetText, Self, BoolTexts[B ? 1 : 0]);
    }
    wchar_t* S = nullptr;
    HostCall<void(const VARIANT*, wchar_t**)>(Targets.VarToStr, Value, &S);
    BSTR B = S ? SysAllocStringLen(S, UINT(StrRec(S)->Length)) : nullptr;
    Rtl_UStrClr(&S);
    HostTryFinally([&] { HostCall<void(void*, BSTR)>(Targets.SetText, Self, B); }, [&] { SysFreeString(B); });
}

// MSXML's value of the attribute: a string taken over as the result as it is, anything else
// (Null for a missing attribute) through VarToStr.
HRESULT __stdcall FastGetAttribute(void* Self, BSTR Name, BSTR* Result)
{
    return HostSafeCall(Self, [&] {
        IXMLDOMElement* E = nullptr;
        HostCall<void(void*, IXMLDOMElement**)>(Targets.GetMSElement, Self, &E);
        VARIANT V;
        VariantInit(&V);
        const HRESULT H = E ? E->getAttribute(Name, &V) : E_NOINTERFACE;
        if (E) E->Release();
        if (FAILED(H)) {
            VariantClear(&V);
            CheckAutoResult(H);
        }
        if (V.vt == VT_BSTR) return SetResult(Result, V.bstrVal);
        wchar_t* S = nullptr;
        HostTryFinally([&] { HostCall<void(const VARIANT*, wchar_t**)>(Targets.VarToStr, &V, &S); },
                       [&] { VariantClear(&V); });
        BSTR B = S ? SysAllocStringLen(S, UINT(StrRec(S)->Length)) : nullptr;
        Rtl_UStrClr(&S);
        SetResult(Result, B);
    });
}

// The attribute node through the element's own getAttributeNodeNS; none: ''.
HRESULT __stdcall FastGetAttributeNS(void* Self, BSTR NamespaceURI, BSTR LocalName, BSTR* Result)
{
    return HostSafeCall(Self, [&] {
        IDOMNode* A = nullptr;
        CheckAutoResult(HostStdcall<HRESULT(void*, BSTR, BSTR, IDOMNode**)>(Targets.GetAttributeNodeNS, Self,
                                                                             NamespaceURI, LocalName, &A));
        if (!A) return SetResult(Result, nullptr);
        BSTR V = nullptr;
        const HRESULT H = A->get_nodeValue(&V);
        A->Release();
        SetResult(Result, V);
        CheckAutoResult(H);
    });
}

// A namespace given must be the node's (letter case ignored); then the name, else the local name,
// must be TagName exactly. A nil node matches nothing.
HOST_REGISTER bool FastNodeMatches(IDOMNode* Node, BSTR TagName, BSTR NamespaceURI)
{
    if (!Node) return false;
    if (SysStringLen(NamespaceURI)) {
        BSTR Uri = nullptr;
        const HRESULT H = Node->get_namespaceURI(&Uri);
        const bool Same = SUCCEEDED(H) && SameTextW(Uri, NamespaceURI);
        SysFreeString(Uri);
        CheckAutoResult(H);
        if (!Same) return false;
    }
    BSTR Name = nullptr;
    HRESULT H = Node->get_nodeName(&Name);
    bool R = SUCCEEDED(H) && SameExact(Name, TagName);
    SysFreeString(Name);
    CheckAutoResult(H);
    if (R) return true;
    H = Node->get_localName(&Name);
    R = SUCCEEDED(H) && SameExact(Name, TagName);
    SysFreeString(Name);
    CheckAutoResult(H);
    return R;
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"XMLDoc optimizations")) return;
    TProcessModules Ctx;
    TXmlDocTargets T;
    if (!FindTargets(Ctx, T)) return;
    if (!BuildBoolTexts()) return; // before the redirects: a write right after must find them
    Targets = T;
    TPatchWrites W;
    W.EntryJump(T.GetNodeValue, reinterpret_cast<const void*>(&FastGetNodeValue));
    W.EntryJump(T.SetNodeValue, reinterpret_cast<const void*>(&FastSetNodeValue));
    W.EntryJump(T.GetAttribute, reinterpret_cast<const void*>(&FastGetAttribute));
    W.EntryJump(T.GetAttributeNS, reinterpret_cast<const void*>(&FastGetAttributeNS));
    W.EntryJump(T.NodeMatches, reinterpret_cast<const void*>(&FastNodeMatches));
    (void)CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize() {} // the boolean texts stay with the redirects

} // namespace XmlDocOptimization
