// Pakmgr.TDesignPackage: the IDE's record of a loaded IDE package. Its constructor loads the
// package by full path and runs its Initialize; a file that cannot be loaded raises
// "Can't load package %s" as the host does.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"

#include <windows.h>

#include <string>

namespace {

struct TDesignPackageFields {
    wchar_t* FileName; // UnicodeString
    HMODULE Handle;
    void* Packages;    // the owning TDesignPackages
};

TDerivedClass* gClass = nullptr;

const TDerivedClass& PackageClass()
{
    if (!gClass) {
        gClass = new TDerivedClass(RtlClass::TObject(), "TDesignPackage", sizeof(TDesignPackageFields));
    }
    return *gClass;
}

} // namespace

extern "C" {

// constructor Create(const FileName: string; Packages: TDesignPackages): EAX class (instance when
// DL = 0), DL flag, ECX FileName, Packages on the stack (the callee pops it).
__attribute__((regparm(3), stdcall)) void* Pakmgr_TDesignPackage_Create(const void* ClassOrSelf, uint32_t Alloc,
                                                                         const wchar_t* FileName, void* Packages)
{
    HMODULE M = FileName && *FileName ? LoadLibraryW(FileName) : nullptr;
    if (!M) StandInRaise(RtlClass::Exception(), (std::wstring(L"Can't load package ") + (FileName ? FileName : L"")).c_str());
    if (auto Init = reinterpret_cast<void (*)()>(GetProcAddress(M, "Initialize"))) Init();
    void* Self = Rtl_ClassCreate(ClassOrSelf, Alloc);
    auto* F = reinterpret_cast<TDesignPackageFields*>(static_cast<uint8_t*>(Self) + PackageClass().ExtraOffset());
    Rtl_UStrAsg(&F->FileName, FileName);
    F->Handle = M;
    F->Packages = Packages;
    if (Alloc & 0xFF) Rtl_AfterConstruction(Self);
    return Self;
}

// The class reference, for the stand-in IDE and tests.
const void* StandInDesignPackageClass() { return PackageClass().Ref(); }
HMODULE StandInDesignPackageHandle(void* Package)
{
    return reinterpret_cast<TDesignPackageFields*>(static_cast<uint8_t*>(Package) + PackageClass().ExtraOffset())->Handle;
}

} // extern "C"
