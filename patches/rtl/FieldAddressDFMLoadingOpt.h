// "RTL.FieldAddress": while a form loads (Classes.InitInheritedComponent), the component names
// it looks up with TObject.FieldAddress are found by a binary search in a sorted list of the
// form's published fields, built once per load, instead of a walk over every field of the class
// hierarchy per name. Installed at wizard initialization; permanent.
#pragma once

#include "delphi/HostCall.h"
#include "engine/PatchFind.h"

namespace FieldAddressDFMLoadingOpt {

struct TFieldTargets {
    void* FieldAddress = nullptr;      // the Unicode-string overload, redirected
    void* FieldAddressShort = nullptr; // the ShortString overload, called for other objects
    void* InitInheritedComponent = nullptr;
};

// Reads only: the three routines; InitInheritedComponent's entry must be whole instructions the
// decoder takes (a trampoline is made of them).
bool FindTargets(TFindContext& Ctx, TFieldTargets& T);

// Replaces FieldAddress(const Name: string): Pointer.
HOST_REGISTER void* ListedFieldAddress(void* Instance, const wchar_t* Name);
// Wraps InitInheritedComponent(Instance, RootAncestor): Boolean.
HOST_REGISTER bool FieldListLoader(void* Instance, const void* RootAncestor);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace FieldAddressDFMLoadingOpt
