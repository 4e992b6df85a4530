// IInterface entries of interfaces implemented in C++, and the IDE's service provider.
#include "delphi/ToolsApi.h"

void* BorlandIDEServices = nullptr;

long __stdcall TIntfObject::QueryInterfaceEntry(void* Self, const TGUID* IID, void** Obj)
{
    auto* Face = static_cast<TIntfFace*>(Self);
    TIntfFace* Found = Face->Owner->QueryFace(*IID);
    // QueryFace decides first; an IInterface request it leaves unanswered gets the face it came
    // through.
    if (!Found && *IID == IID_IInterface) Found = Face;
    if (!Found) {
        *Obj = nullptr;
        return HR_E_NOINTERFACE;
    }
    // Counted on the owner, which its faces share, so a Release through another face balances it.
    Face->Owner->AddRef();
    *Obj = Found;
    return HR_S_OK;
}

uint32_t __stdcall TIntfObject::AddRefEntry(void* Self)
{
    return static_cast<TIntfFace*>(Self)->Owner->AddRef();
}

uint32_t __stdcall TIntfObject::ReleaseEntry(void* Self)
{
    // At zero this deletes the owner; the returned count is a local copy.
    return static_cast<TIntfFace*>(Self)->Owner->Release();
}
