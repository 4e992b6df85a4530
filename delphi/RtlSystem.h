// rtl140's System and SysUtils routines behind the resource-string, class-name and module
// look-ups, for the plug-in and the stand-in alike. Fixed here where the host leaves it open:
//   UTF8CompareLocale ("@System@UTF8CompareLocale", data: LCID) is the locale ClassNameIs compares
//     non-ASCII names in (CompareStringW with NORM_IGNORECASE);
//   module-unload procedures take the module handle in EAX; AddModuleUnloadProc adds one (again:
//     twice), RemoveModuleUnloadProc removes the first that is equal;
//   UnloadPackage(Module) calls every unload procedure with the module, then frees it (the
//     package's own finalization is the caller's, before: bds.exe runs it);
//   FindResourceHInstance(Instance) answers the resource module registered for Instance, else
//     Instance itself;
//   TObject.FieldAddress has the two overloads below; the Unicode one converts the name to a UTF-8
//     ShortString and calls the other; names compare by CompareFieldNames (delphi/ClassTable.h);
//   InitInheritedComponent(Instance, RootAncestor): Boolean reads the form data of each class
//     from RootAncestor's child down to Instance's class, looking every component name up with
//     the Unicode FieldAddress on the instance.
#pragma once

#include "delphi/HostCall.h"

#include <cstdint>

namespace rtlsystem {
constexpr const wchar_t* kRtl = L"rtl140.bpl";
constexpr const char* kLoadResString = "@System@LoadResString$qqrp20System@TResStringRec";
constexpr const char* kFindResourceHInstance = "@System@FindResourceHInstance$qqrui";
constexpr const char* kFindHInstance = "@System@FindHInstance$qqrpv";
constexpr const char* kClassNameIs = "@System@TObject@ClassNameIs$qqrx20System@UnicodeString";
constexpr const char* kAddModuleUnloadProc = "@System@AddModuleUnloadProc$qqrpqqrui$v";
constexpr const char* kRemoveModuleUnloadProc = "@System@RemoveModuleUnloadProc$qqrpqqrui$v";
constexpr const char* kUnloadPackage = "@Sysutils@UnloadPackage$qqrui";
constexpr const char* kUTF8CompareLocale = "@System@UTF8CompareLocale";
constexpr const char* kMainThreadID = "@System@MainThreadID"; // data: DWORD
constexpr const char* kFieldAddress = "@System@TObject@FieldAddress$qqrx20System@UnicodeString";
constexpr const char* kFieldAddressShort = "@System@TObject@FieldAddress$qqrrx17System@ShortString";
constexpr const char* kInitInheritedComponent =
    "@Classes@InitInheritedComponent$qqrp18Classes@TComponentp17System@TMetaClass";

// A module-unload procedure (register convention: the handle in EAX).
typedef void(__attribute__((regparm(3))) * TModuleUnloadProc)(uintptr_t Module);
} // namespace rtlsystem
