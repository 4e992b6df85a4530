// Calling IXMLNode / IXMLNodeList (delphi/XmlIntf.h) from C++: each call through the interface's
// slot, strings as BSTR, results through the trailing var parameter (released before reuse).
// Interface and BSTR results are owned by the caller: Release / SysFreeString them.
#pragma once

#include "delphi/HostCall.h"
#include "delphi/XmlIntf.h"

namespace xmlcall {

inline const void* Slot(const void* Intf, int Index) { return (*static_cast<const void* const* const*>(Intf))[Index]; }
inline void AddRef(void* Intf)
{
    if (Intf) HostStdcall<ULONG(void*)>(Slot(Intf, 1), Intf);
}
inline void Release(void* Intf)
{
    if (Intf) HostStdcall<ULONG(void*)>(Slot(Intf, 2), Intf);
}
// *Var := nil, releasing what it held.
inline void Clear(void** Var)
{
    void* Old = *Var;
    *Var = nullptr;
    Release(Old);
}

inline void* ChildNodes(void* Node)
{
    void* R = nullptr;
    HostCall<void(void*, void**)>(Slot(Node, ixmlnode::GetChildNodes), Node, &R);
    return R;
}
inline BSTR NodeName(void* Node)
{
    BSTR R = nullptr;
    HostCall<void(void*, BSTR*)>(Slot(Node, ixmlnode::GetNodeName), Node, &R);
    return R;
}
inline uint8_t NodeType(void* Node) { return HostCall<uint8_t(void*)>(Slot(Node, ixmlnode::GetNodeType), Node); }
inline BSTR Text(void* Node)
{
    BSTR R = nullptr;
    HostCall<void(void*, BSTR*)>(Slot(Node, ixmlnode::GetText), Node, &R);
    return R;
}
inline void SetText(void* Node, BSTR Value) { HostCall<void(void*, BSTR)>(Slot(Node, ixmlnode::SetText), Node, Value); }
inline bool IsTextElement(void* Node) { return HostCall<bool(void*)>(Slot(Node, ixmlnode::GetIsTextElement), Node); }
// The attribute as an OleVariant (VT_NULL when missing); VariantClear the result.
inline void Attribute(void* Node, BSTR Name, VARIANT* Result)
{
    HostCall<void(void*, BSTR, VARIANT*)>(Slot(Node, ixmlnode::GetAttribute), Node, Name, Result);
}
inline void SetAttribute(void* Node, BSTR Name, const VARIANT* Value)
{
    HostCall<void(void*, BSTR, const VARIANT*)>(Slot(Node, ixmlnode::SetAttribute), Node, Name, Value);
}
inline void* AddChild(void* Node, BSTR Tag)
{
    void* R = nullptr;
    HostCall<void(void*, BSTR, void**)>(Slot(Node, ixmlnode::AddChild), Node, Tag, &R);
    return R;
}
inline void* ParentNode(void* Node)
{
    void* R = nullptr;
    HostCall<void(void*, void**)>(Slot(Node, ixmlnode::GetParentNode), Node, &R);
    return R;
}

inline int Count(void* List) { return HostCall<int(void*)>(Slot(List, ixmlnodelist::GetCount), List); }
inline void* Item(void* List, int Index)
{
    void* R = nullptr;
    HostCall<void(void*, int, void**)>(Slot(List, ixmlnodelist::Get), List, Index, &R);
    return R;
}
inline int Delete(void* List, int Index) { return HostCall<int(void*, int)>(Slot(List, ixmlnodelist::Delete), List, Index); }
inline void ClearList(void* List) { HostCall<void(void*)>(Slot(List, ixmlnodelist::Clear), List); }

} // namespace xmlcall
