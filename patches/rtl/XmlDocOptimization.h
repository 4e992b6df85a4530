// "RTL.XMLDocOptimization": five routines of xmlrtl140's XML document layer replaced for the
// process. Node values: an empty text is recognised on the string (no variant comparison) and a
// boolean under the XSD rule is written from a fixed text; the MSXML element's attribute getters
// convert each value to text once; the node matcher reads the local name only when the name did not
// match and answers false for a nil node. The five redirects are one transaction: all or none.
#pragma once

#include "delphi/HostCall.h"
#include "delphi/XmlIntf.h"
#include "engine/PatchFind.h"

#include <windows.h>

#include <cstdint>

namespace XmlDocOptimization {

struct TXmlDocTargets {
    // redirected
    void* GetNodeValue = nullptr;
    void* SetNodeValue = nullptr;
    void* GetAttribute = nullptr;
    void* GetAttributeNS = nullptr;
    void* NodeMatches = nullptr;
    // called by the replacements
    void* GetText = nullptr;
    void* SetText = nullptr;
    void* GetMSElement = nullptr;
    void* GetAttributeNodeNS = nullptr;
    const bool* UseXSDBooleanStrings = nullptr;
    void* OleVarFromUStr = nullptr;
    void* VarToStr = nullptr;
    void* VarToBool = nullptr;
    void* VarClear = nullptr;
    void* CheckAutoResult = nullptr;
};

// Reads only: every export above, in xmlrtl140.bpl and rtl140.bpl.
bool FindTargets(TFindContext& Ctx, TXmlDocTargets& T);

// The replacements, in the calling forms of the routines they replace (delphi/XmlIntf.h).
HOST_REGISTER void FastGetNodeValue(void* Self, VARIANT* Result);
HOST_REGISTER void FastSetNodeValue(void* Self, const VARIANT* Value);
HRESULT __stdcall FastGetAttribute(void* Self, BSTR Name, BSTR* Result);
HRESULT __stdcall FastGetAttributeNS(void* Self, BSTR NamespaceURI, BSTR LocalName, BSTR* Result);
HOST_REGISTER bool FastNodeMatches(IDOMNode* Node, BSTR TagName, BSTR NamespaceURI);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace XmlDocOptimization
