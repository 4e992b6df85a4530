// THandleStream and TFileStream of the stand-in run-time library: a stream over a Windows file
// handle, and one that opens (or creates) the file by name and closes it when destroyed. Layout
// and slots in delphi/HostClasses.h.
#include "Rtl.h"

#include <windows.h>

#include <cstdint>

using namespace rtl;
namespace T = tstream_slot;

namespace {

HANDLE Handle(void* Self) { return static_cast<THandleStreamRec*>(Self)->Handle; }
bool IsOpen(HANDLE H) { return H && H != INVALID_HANDLE_VALUE; }

int64_t HandleStream_Seek64(void* Self, int64_t Offset, uint32_t Origin)
{
    LARGE_INTEGER To, At;
    To.QuadPart = Offset;
    const DWORD Method = Origin & 0xFF; // soBeginning, soCurrent, soEnd == FILE_BEGIN, _CURRENT, _END
    if (Method > FILE_END || !SetFilePointerEx(Handle(Self), To, &At, Method)) return -1;
    return At.QuadPart;
}

// The file ends at NewSize and the position is NewSize; a failure raises EOSError.
void HandleStream_SetSize64(void* Self, int64_t NewSize)
{
    if (HandleStream_Seek64(Self, NewSize, 0) != NewSize || !SetEndOfFile(Handle(Self))) RaiseLastOSError();
}

// Share modes by fmShare value (bits 4..6). Compatibility mode lets others read, as fmCreate did
// before share modes could be given with it.
DWORD ShareMode(uint32_t Mode)
{
    static const DWORD Share[] = {FILE_SHARE_READ, 0, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE};
    const uint32_t I = (Mode & 0x70) >> 4;
    return I < sizeof Share / sizeof Share[0] ? Share[I] : FILE_SHARE_READ;
}

} // namespace

// THandleStream.Create(AHandle): EAX = class (or Self), DL = alloc flag, ECX = handle.
extern "C" HOST_REGISTER void* SysTHandleStreamCreate(const void* ClassOrSelf, uint32_t Alloc, void* AHandle)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    static_cast<THandleStreamRec*>(Self)->Handle = AHandle;
    EndCreate(Self, Alloc);
    return Self;
}

// Read / Write: the bytes transferred, 0 when the handle refuses.
extern "C" HOST_REGISTER int SysTHandleStreamRead(void* Self, void* Buffer, int Count)
{
    DWORD Done = 0;
    if (Count <= 0 || !ReadFile(Handle(Self), Buffer, DWORD(Count), &Done, nullptr)) return 0;
    return int(Done);
}

extern "C" HOST_REGISTER int SysTHandleStreamWrite(void* Self, const void* Buffer, int Count)
{
    DWORD Done = 0;
    if (Count <= 0 || !WriteFile(Handle(Self), Buffer, DWORD(Count), &Done, nullptr)) return 0;
    return int(Done);
}

// TFileStream.Create(FileName, Mode): EAX = class (or Self), DL = alloc flag, ECX = FileName, Mode
// (a Word) on the stack. fmCreate creates or truncates the file for reading and writing; any other
// mode opens an existing file. The file is opened before the instance is made, so a failure
// (EFCreateError / EFOpenError) leaves nothing behind.
extern "C" void* __attribute__((regparm(3), stdcall))
SysTFileStreamCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* FileName, uint32_t Mode)
    asm("_SysTFileStreamCreate");
extern "C" void* __attribute__((regparm(3), stdcall))
SysTFileStreamCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* FileName, uint32_t Mode)
{
    Mode &= 0xFFFF;
    const wchar_t* Name = FileName ? FileName : L"";
    HANDLE H;
    if ((Mode & fmode::Create) == fmode::Create) {
        H = CreateFileW(Name, GENERIC_READ | GENERIC_WRITE, ShareMode(Mode), nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (H == INVALID_HANDLE_VALUE) RaiseFmtStr(EFCreateErrorClass(), L"Cannot create file \"%s\"", Name);
    } else {
        static const DWORD Access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE, 0};
        const DWORD Want = Access[Mode & 3];
        H = Want ? CreateFileW(Name, Want, ShareMode(Mode), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                 : INVALID_HANDLE_VALUE;
        if (H == INVALID_HANDLE_VALUE) RaiseFmtStr(EFOpenErrorClass(), L"Cannot open file \"%s\"", Name);
    }
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    auto* R = static_cast<TFileStreamRec*>(Self);
    R->Handle = H;
    UStrSet(&R->FileName, FileName);
    EndCreate(Self, Alloc);
    return Self;
}

extern "C" HOST_REGISTER void SysTFileStreamDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    auto* R = static_cast<TFileStreamRec*>(Self);
    if (IsOpen(R->Handle)) CloseHandle(R->Handle);
    R->Handle = INVALID_HANDLE_VALUE;
    wchar_t* Name = R->FileName;
    R->FileName = nullptr;
    UStrRelease(Name);
    EndDestroy(Self, Outermost);
}

RTL_CLASS(THandleStreamVmt, T::StreamCount, sizeof(THandleStreamRec), &TStreamVmtCell, "THandleStream");
RTL_CELL(THandleStreamVmt);
RTL_EXPORT_CLASS(RtlVmt_THandleStream, THandleStreamVmt);
RTL_CLASS(TFileStreamVmt, T::StreamCount, sizeof(TFileStreamRec), &THandleStreamVmtCell, "TFileStream");
RTL_EXPORT_CLASS(RtlVmt_TFileStream, TFileStreamVmt);

extern "C" TVmtImage<T::StreamCount> TStreamVmt;

void rtl::InitFileStreamClasses()
{
    Inherit(THandleStreamVmt, TStreamVmt);
    THandleStreamVmt.Slots[T::SetSize64] = RegisterEntry<&HandleStream_SetSize64>();
    THandleStreamVmt.Slots[T::Read] = RTL_PROC(SysTHandleStreamRead);
    THandleStreamVmt.Slots[T::Write] = RTL_PROC(SysTHandleStreamWrite);
    THandleStreamVmt.Slots[T::Seek64] = RegisterEntry<&HandleStream_Seek64>();

    Inherit(TFileStreamVmt, THandleStreamVmt);
    TFileStreamVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTFileStreamDestroy);
}
