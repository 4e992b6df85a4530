// Internals shared by the stand-in xmlrtl140's units: the vendor node (Msxmldom) that wraps an
// MSXML node, and the Xmldoc node objects behind IXMLNode/IXMLNodeList.
#pragma once

#include "delphi/XmlIntf.h"

#include <windows.h>
#include <msxml2.h>

namespace xmlrtl {

// Wraps N (a reference is taken) in a new vendor node with one reference; nullptr for nullptr.
IDOMNode* WrapMsNode(IXMLDOMNode* N);
// A routine of the loaded rtl140.bpl by its export name (the Variants and ComObj routines).
void* RtlProc(const char* Name);
// The MSXML node behind a vendor node (no reference added).
IXMLDOMNode* MsNodeOf(IDOMNode* N);
// A new MSXML document (white space preserved) loaded from Xml; nullptr when it does not parse.
IXMLDOMDocument* LoadMsDocument(const wchar_t* Xml);

// A new Xmldoc node for a vendor node (takes a reference); the interface pointer with one reference.
void* NewXmlNode(IDOMNode* Dom);
IDOMNode* DomOf(void* XmlNode);

} // namespace xmlrtl
