// Class references of the run-time library. They are data exports ("@Unit@Class@" is the class
// reference itself), which an import library cannot alias, so they are looked up once by their
// mangled names in the already loaded rtl140.bpl (imported at load, never loaded from here).
#include "delphi/RtlImports.h"

#include <windows.h>

#include <cstring>

namespace {

const void* Lookup(const char* Mangled)
{
    static HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    return Rtl ? reinterpret_cast<const void*>(GetProcAddress(Rtl, Mangled)) : nullptr;
}

} // namespace

#define RTL_CLASS_REF(Name, Mangled)                     \
    const void* Name()                                   \
    {                                                    \
        static const void* const Ref = Lookup(Mangled);  \
        return Ref;                                      \
    }

namespace RtlClass {
RTL_CLASS_REF(TObject, "@System@TObject@")
RTL_CLASS_REF(Exception, "@Sysutils@Exception@")
RTL_CLASS_REF(EExternal, "@Sysutils@EExternal@")
RTL_CLASS_REF(EAccessViolation, "@Sysutils@EAccessViolation@")
RTL_CLASS_REF(EConvertError, "@Sysutils@EConvertError@")
RTL_CLASS_REF(ERangeError, "@Sysutils@ERangeError@")
RTL_CLASS_REF(EOSError, "@Sysutils@EOSError@")
RTL_CLASS_REF(EOutOfMemory, "@Sysutils@EOutOfMemory@")
RTL_CLASS_REF(EListError, "@Classes@EListError@")
RTL_CLASS_REF(EStringListError, "@Classes@EStringListError@")
RTL_CLASS_REF(EParserError, "@Classes@EParserError@")
RTL_CLASS_REF(EStreamError, "@Classes@EStreamError@")
RTL_CLASS_REF(EReadError, "@Classes@EReadError@")
RTL_CLASS_REF(EOleSysError, "@Comobj@EOleSysError@")
RTL_CLASS_REF(EWriteError, "@Classes@EWriteError@")
RTL_CLASS_REF(EFileStreamError, "@Classes@EFileStreamError@")
RTL_CLASS_REF(EFCreateError, "@Classes@EFCreateError@")
RTL_CLASS_REF(EFOpenError, "@Classes@EFOpenError@")
RTL_CLASS_REF(TPersistent, "@Classes@TPersistent@")
RTL_CLASS_REF(TList, "@Classes@TList@")
RTL_CLASS_REF(TObjectList, "@Contnrs@TObjectList@")
RTL_CLASS_REF(TStrings, "@Classes@TStrings@")
RTL_CLASS_REF(TStringList, "@Classes@TStringList@")
RTL_CLASS_REF(TStream, "@Classes@TStream@")
RTL_CLASS_REF(TCustomMemoryStream, "@Classes@TCustomMemoryStream@")
RTL_CLASS_REF(TMemoryStream, "@Classes@TMemoryStream@")
RTL_CLASS_REF(THandleStream, "@Classes@THandleStream@")
RTL_CLASS_REF(TFileStream, "@Classes@TFileStream@")
RTL_CLASS_REF(TWriter, "@Classes@TWriter@")
RTL_CLASS_REF(TInterfaceList, "@Classes@TInterfaceList@")
} // namespace RtlClass

namespace RtlData {
uint32_t MainThreadID()
{
    static const uint32_t* const P = static_cast<const uint32_t*>(Lookup("@System@MainThreadID"));
    return P ? *P : 0;
}
wchar_t* DecimalSeparator()
{
    static wchar_t* const P = static_cast<wchar_t*>(const_cast<void*>(Lookup("@Sysutils@DecimalSeparator")));
    return P;
}
const void* ResString(const char* Name)
{
    char Mangled[64] = "@Rtlconsts@_";
    strncat(Mangled, Name, sizeof Mangled - 13);
    return Lookup(Mangled);
}
} // namespace RtlData
