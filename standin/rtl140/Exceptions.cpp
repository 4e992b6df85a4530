// Exception and the common exception classes of the stand-in run-time library, and the raise
// path: RaiseException(0x0EEDFADE, EXCEPTION_NONCONTINUABLE, 7, {address, object, ...}) as the
// host raises.
#include "Rtl.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

using namespace rtl;

namespace {

// An exception owns its inner exception: destroying the outer one frees the inner one too, and so
// on down a chain, so nobody else may free it.
HOST_REGISTER void Exception_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* E = static_cast<TExceptionRec*>(Self);
    // Each field is cleared before what it held is let go, so the object never points at something
    // already released. EndDestroy comes last because the steps before it still use the object's
    // fields.
    wchar_t* Msg = E->Message;
    E->Message = nullptr;
    UStrRelease(Msg);
    void* Inner = E->InnerException;
    E->InnerException = nullptr;
    Free(Inner);
    EndDestroy(Self, Outermost);
}

// Gives this exception's own message; the text of an inner exception is not added.
HOST_REGISTER void Exception_ToString(void* Self, wchar_t** Result)
{
    UStrSet(Result, static_cast<TExceptionRec*>(Self)->Message);
}

} // namespace

// A child refers to its parent through the parent's cell, so a class with children needs its
// RTL_CELL line before them, as EStreamError has for EReadError. The parent named here must agree
// with the one passed to Inherit in InitExceptionClasses.
RTL_CLASS(ExceptionVmt, 0, sizeof(TExceptionRec), &TObjectVmtCell, "Exception");
RTL_CELL(ExceptionVmt);
RTL_EXPORT_CLASS(RtlVmt_Exception, ExceptionVmt);
RTL_CLASS(EExternalVmt, 0, sizeof(TExternalRec), &ExceptionVmtCell, "EExternal");
RTL_CELL(EExternalVmt);
RTL_EXPORT_CLASS(RtlVmt_EExternal, EExternalVmt);
RTL_CLASS(EAccessViolationVmt, 0, sizeof(TExternalRec), &EExternalVmtCell, "EAccessViolation");
RTL_EXPORT_CLASS(RtlVmt_EAccessViolation, EAccessViolationVmt);
// Sized as TExternalRec, not TExceptionRec, because RaiseLastOSError stores an error code in the
// object besides the message.
RTL_CLASS(EOSErrorVmt, 0, sizeof(TExternalRec), &ExceptionVmtCell, "EOSError");
RTL_EXPORT_CLASS(RtlVmt_EOSError, EOSErrorVmt);
RTL_CLASS(EOutOfMemoryVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EOutOfMemory");
RTL_EXPORT_CLASS(RtlVmt_EOutOfMemory, EOutOfMemoryVmt);
RTL_CLASS(EConvertErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EConvertError");
RTL_EXPORT_CLASS(RtlVmt_EConvertError, EConvertErrorVmt);
RTL_CLASS(ERangeErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "ERangeError");
RTL_EXPORT_CLASS(RtlVmt_ERangeError, ERangeErrorVmt);
RTL_CLASS(EListErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EListError");
RTL_CELL(EListErrorVmt);
RTL_EXPORT_CLASS(RtlVmt_EListError, EListErrorVmt);
RTL_CLASS(EStringListErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EStringListError");
RTL_EXPORT_CLASS(RtlVmt_EStringListError, EStringListErrorVmt);
RTL_CLASS(EParserErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EParserError");
RTL_EXPORT_CLASS(RtlVmt_EParserError, EParserErrorVmt);
RTL_CLASS(EComponentErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EComponentError");
RTL_EXPORT_CLASS(RtlVmt_EComponentError, EComponentErrorVmt);
RTL_CLASS(EStreamErrorVmt, 0, sizeof(TExceptionRec), &ExceptionVmtCell, "EStreamError");
RTL_CELL(EStreamErrorVmt);
RTL_EXPORT_CLASS(RtlVmt_EStreamError, EStreamErrorVmt);
RTL_CLASS(EReadErrorVmt, 0, sizeof(TExceptionRec), &EStreamErrorVmtCell, "EReadError");
RTL_EXPORT_CLASS(RtlVmt_EReadError, EReadErrorVmt);
RTL_CLASS(EWriteErrorVmt, 0, sizeof(TExceptionRec), &EStreamErrorVmtCell, "EWriteError");
RTL_EXPORT_CLASS(RtlVmt_EWriteError, EWriteErrorVmt);
RTL_CLASS(EFileStreamErrorVmt, 0, sizeof(TExceptionRec), &EStreamErrorVmtCell, "EFileStreamError");
RTL_CELL(EFileStreamErrorVmt);
RTL_EXPORT_CLASS(RtlVmt_EFileStreamError, EFileStreamErrorVmt);
RTL_CLASS(EFCreateErrorVmt, 0, sizeof(TExceptionRec), &EFileStreamErrorVmtCell, "EFCreateError");
RTL_EXPORT_CLASS(RtlVmt_EFCreateError, EFCreateErrorVmt);
RTL_CLASS(EFOpenErrorVmt, 0, sizeof(TExceptionRec), &EFileStreamErrorVmtCell, "EFOpenError");
RTL_EXPORT_CLASS(RtlVmt_EFOpenError, EFOpenErrorVmt);

extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitExceptionClasses()
{
    // Order matters from here on: Exception gets its own ToString and Destroy right after
    // inheriting from TObject and before any class inherits from it, so that the descendants take
    // over these two and not TObject's.
    Inherit(ExceptionVmt, TObjectVmt);
    ExceptionVmt.H.Root[RTL_ROOT(vmt::ToString)] = RTL_PROC(Exception_ToString);
    ExceptionVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(Exception_Destroy);
    // The direct children of Exception. The braced list needs elements of one type, so a class
    // declared with another number of virtual methods cannot join it and needs its own Inherit
    // call.
    for (auto* V : {&EExternalVmt, &EOSErrorVmt, &EOutOfMemoryVmt, &EConvertErrorVmt, &ERangeErrorVmt, &EListErrorVmt,
                    &EStringListErrorVmt, &EParserErrorVmt, &EStreamErrorVmt, &EComponentErrorVmt})
        Inherit(*V, ExceptionVmt);
    // Grandchildren follow once their parents are filled; EFCreateError and EFOpenError are last
    // because they sit one level deeper, under EFileStreamError.
    Inherit(EAccessViolationVmt, EExternalVmt);
    Inherit(EReadErrorVmt, EStreamErrorVmt);
    Inherit(EWriteErrorVmt, EStreamErrorVmt);
    Inherit(EFileStreamErrorVmt, EStreamErrorVmt);
    Inherit(EFCreateErrorVmt, EFileStreamErrorVmt);
    Inherit(EFOpenErrorVmt, EFileStreamErrorVmt);
}

const void* rtl::ExceptionClass() { return ExceptionVmt.Ref(); }
const void* rtl::EListErrorClass() { return EListErrorVmt.Ref(); }
const void* rtl::EStringListErrorClass() { return EStringListErrorVmt.Ref(); }
const void* rtl::EStreamErrorClass() { return EStreamErrorVmt.Ref(); }
const void* rtl::EReadErrorClass() { return EReadErrorVmt.Ref(); }
const void* rtl::EAccessViolationClass() { return EAccessViolationVmt.Ref(); }
const void* rtl::EOutOfMemoryClass() { return EOutOfMemoryVmt.Ref(); }
const void* rtl::EComponentErrorClass() { return EComponentErrorVmt.Ref(); }
const void* rtl::EConvertErrorClass() { return EConvertErrorVmt.Ref(); }
const void* rtl::ERangeErrorClass() { return ERangeErrorVmt.Ref(); }
const void* rtl::EWriteErrorClass() { return EWriteErrorVmt.Ref(); }
const void* rtl::EFCreateErrorClass() { return EFCreateErrorVmt.Ref(); }
const void* rtl::EFOpenErrorClass() { return EFOpenErrorVmt.Ref(); }
const void* rtl::EParserErrorClass() { return EParserErrorVmt.Ref(); }

// Exception.Create(const Msg: string): EAX = class (or Self), DL = alloc flag, ECX = Msg.
extern "C" HOST_REGISTER void* SysExceptionCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* Msg)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    // Only the message is set here; a class with further data, such as EOSError, has it filled in
    // by the code that creates the object.
    UStrSet(&static_cast<TExceptionRec*>(Self)->Message, Msg);
    EndCreate(Self, Alloc);
    return Self;
}

void rtl::RaiseObject(void* Obj, void* Address)
{
    // The five arguments after the object are zero, as the initializer leaves them.
    ULONG_PTR Args[7] = {reinterpret_cast<ULONG_PTR>(Address), reinterpret_cast<ULONG_PTR>(Obj)};
    RaiseException(cHostExceptionCodeRtl, EXCEPTION_NONCONTINUABLE, 7, Args);
    __builtin_unreachable();
}

// _RaiseExcept: EAX = the exception object; the raise address is the caller's.
extern "C" [[noreturn]] HOST_REGISTER void SysRaiseExcept(void* Obj)
{
    // The return address is taken here and not inside RaiseObject, where it would point into this
    // routine instead of the code that raised.
    RaiseObject(Obj, __builtin_return_address(0));
}

void rtl::Raise(const void* Class, const wchar_t* Message)
{
    wchar_t* Msg = nullptr;
    UStrFromChars(&Msg, Message, int(wcslen(Message)));
    void* Obj = SysExceptionCreate(Class, 1, Msg);
    // The local string is released before the raise, since control does not come back from
    // RaiseObject to do it later.
    UStrRelease(Msg);
    RaiseObject(Obj, __builtin_return_address(0));
}

// Format with one Integer argument: "%d" takes the value, "%%" is a percent sign; any other
// specifier stays as it is written (the format may come from the caller).
void rtl::RaiseFmtInt(const void* Class, const wchar_t* Format, int Value)
{
    wchar_t Buf[512];
    size_t n = 0;
    bool Used = false;
    // The copy stops at 480 characters and cuts a longer format. The worst case still fits: a
    // number starting at index 479 adds at most 11 characters (-2147483648), which ends at 490 of
    // 512.
    for (const wchar_t* P = Format; *P && n < 480; ++P) {
        if (P[0] == L'%' && P[1] == L'%') {
            Buf[n++] = L'%';
            ++P;
        } else if (P[0] == L'%' && P[1] == L'd' && !Used) {
            n += size_t(swprintf(Buf + n, 16, L"%d", Value));
            Used = true;
            ++P;
        } else {
            Buf[n++] = *P;
        }
    }
    Buf[n] = 0;
    Raise(Class, Buf);
}

// Format with one string argument: the first "%s" takes Value (any length); the rest is as written.
// The message is built as a host string, so nothing of ours is left behind when the raise unwinds.
void rtl::RaiseFmtStr(const void* Class, const wchar_t* Format, const wchar_t* Value)
{
    // With "'%s' is not a valid integer value" and "abc", Head is 1, ValueLen 3 and TailLen 30, so
    // the message has 34 characters. Without "%s", Head covers the whole format, Tail is its
    // terminator and Value is dropped; a null Value counts as empty.
    const wchar_t* At = wcsstr(Format, L"%s");
    const size_t Head = At ? size_t(At - Format) : wcslen(Format);
    const wchar_t* Tail = At ? At + 2 : Format + Head;
    const size_t ValueLen = At && Value ? wcslen(Value) : 0;
    const size_t TailLen = wcslen(Tail);
    wchar_t* Msg = nullptr;
    SysUStrSetLength(&Msg, int(Head + ValueLen + TailLen));
    // Lengths are in characters of two bytes, hence the factor 2 for memcpy.
    std::memcpy(Msg, Format, Head * 2);
    if (ValueLen) std::memcpy(Msg + Head, Value, ValueLen * 2);
    std::memcpy(Msg + Head + ValueLen, Tail, TailLen * 2);
    void* Obj = SysExceptionCreate(Class, 1, Msg);
    UStrRelease(Msg);
    RaiseObject(Obj, __builtin_return_address(0));
}

// EOSError for the calling thread's last error, its code in ErrorCode: "System Error.  Code: %d."
// then a line break and the system's text for the code, without its final period and line break;
// no code reads "A call to an OS function failed".
void rtl::RaiseLastOSError()
{
    // Read first, before another system call can replace the thread's last error.
    const DWORD Code = GetLastError();
    wchar_t Buf[600];
    int n;
    if (Code == 0) {
        n = swprintf(Buf, 600, L"A call to an OS function failed");
    } else {
        n = swprintf(Buf, 600, L"System Error.  Code: %lu.\r\n", static_cast<unsigned long>(Code));
        // Inserts are ignored because no arguments are passed for them. The text is appended at n,
        // and if the system has none for the code, Len is 0 and the message ends after the line
        // break.
        DWORD Len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code, 0,
                                   Buf + n, DWORD(600 - n), nullptr);
        while (Len > 0 && (Buf[n + Len - 1] <= L' ' || Buf[n + Len - 1] == L'.')) --Len;
        // Trimming works on Len alone, so it cannot eat into the first line. For code 5, "Access
        // is denied." with its line break shrinks from 19 characters to 16.
        n += int(Len);
    }
    wchar_t* Msg = nullptr;
    UStrFromChars(&Msg, Buf, n);
    // The code is written after construction, because SysExceptionCreate knows nothing of it, and
    // before the raise, so that a handler finds it in place.
    void* Obj = SysExceptionCreate(EOSErrorVmt.Ref(), 1, Msg);
    UStrRelease(Msg);
    *reinterpret_cast<DWORD*>(static_cast<uint8_t*>(Obj) + kOSErrorCodeOffset) = Code;
    RaiseObject(Obj, __builtin_return_address(0));
}
