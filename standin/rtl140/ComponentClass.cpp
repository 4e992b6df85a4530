// TComponent of the stand-in run-time library, as far as ownership and look-up by name go
// (delphi/ViewCommandHost.h): Create(AOwner) joins the owner's components, Destroy frees the
// owned ones, FindComponent finds one by name without regard to letter case.
#include "Rtl.h"

#include "delphi/ViewCommandHost.h"

#include <windows.h>

#include <algorithm>
#include <vector>

using namespace rtl;
using viewcmdhost::TComponentRec;

namespace {

std::vector<void*>*& Owned(void* C) { return reinterpret_cast<std::vector<void*>*&>(static_cast<TComponentRec*>(C)->Components); }

HOST_REGISTER void Component_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* C = static_cast<TComponentRec*>(Self);
    if (std::vector<void*>* List = Owned(Self)) {
        while (!List->empty()) Free(List->back()); // each removes itself
        delete List;
        Owned(Self) = nullptr;
    }
    if (C->Owner) {
        if (std::vector<void*>* Siblings = Owned(C->Owner))
            Siblings->erase(std::remove(Siblings->begin(), Siblings->end(), Self), Siblings->end());
    }
    UStrRelease(C->Name);
    C->Name = nullptr;
    EndDestroy(Self, Outermost);
}

} // namespace

RTL_CLASS(TComponentVmt, 3, sizeof(TComponentRec), &TPersistentVmtCell, "TComponent");
RTL_EXPORT_CLASS(RtlVmt_TComponent, TComponentVmt);

extern "C" {

// constructor TComponent.Create(AOwner: TComponent): EAX class (or Self), DL alloc, ECX owner.
HOST_REGISTER void* SysTComponentCreate(const void* ClassOrSelf, uint32_t Alloc, void* AOwner)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc & 0xFF);
    auto* C = static_cast<TComponentRec*>(Self);
    C->Owner = AOwner;
    if (AOwner) {
        if (!Owned(AOwner)) Owned(AOwner) = new std::vector<void*>;
        Owned(AOwner)->push_back(Self);
    }
    EndCreate(Self, Alloc & 0xFF);
    return Self;
}

HOST_REGISTER void SysTComponentDestroy(void* Self, uint32_t Outermost) { Component_Destroy(Self, Outermost); }

HOST_REGISTER void SysTComponentSetName(void* Self, const wchar_t* Name)
{
    UStrSet(&static_cast<TComponentRec*>(Self)->Name, Name);
}

HOST_REGISTER void* SysTComponentFindComponent(void* Self, const wchar_t* Name)
{
    const std::vector<void*>* List = Owned(Self);
    if (!List || UStrLen(Name) == 0) return nullptr;
    for (void* C : *List) {
        const wchar_t* N = static_cast<TComponentRec*>(C)->Name;
        if (UStrLen(N) == UStrLen(Name) &&
            CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, N, UStrLen(N), Name, UStrLen(Name)) == CSTR_EQUAL)
            return C;
    }
    return nullptr;
}

} // extern "C"

extern "C" TVmtImage<3> TPersistentVmt;

void rtl::InitComponentClasses()
{
    Inherit(TComponentVmt, TPersistentVmt);
    TComponentVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(Component_Destroy);
}
