// rtl140's System and SysUtils routines behind the resource-string, class-name and module
// look-ups, for the plug-in and the stand-in alike. Fixed here where the host leaves it open:
//   UTF8CompareLocale ("@System@UTF8CompareLocale", data: LCID) is the locale ClassNameIs compares
//     non-ASCII names in (CompareStringW with NORM_IGNORECASE);
//   module-unload procedures take the module handle in EAX; AddModuleUnloadProc adds one (again:
//     twice), RemoveModuleUnloadProc removes the first that is equal;
//   UnloadPackage(Module) calls every unload procedure with the module, then frees it (the
//     package's own finalization is the caller's, before: bds.exe runs it);
//   FindResourceHInstance(Instance) answers the resource module registered for Instance, else
//     Instance itself.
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

// A module-unload procedure (register convention: the handle in EAX).
typedef void(__attribute__((regparm(3))) * TModuleUnloadProc)(uintptr_t Module);
} // namespace rtlsystem
