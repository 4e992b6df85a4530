// Classes.TWriter of the stand-in run-time library: the form-stream writer's operations over a
// buffer that goes to the stream with WriteBuffer when full and at Destroy.
//
// The format, as chosen for the stand-in (delphi/HostText.h has the value codes): "TPF0";
// prefix 0xF0 | flags (nothing without flags), then the position by WriteInteger with flag 2;
// integers of 32 bits as Int8/Int16/Int32 by range, 64-bit outside it as Int64; Extended 10
// bytes, Single 4, Currency 8 (the scaled integer), Date 8; text whose units are all below 128 as
// String (length byte, up to 255) or LString (32-bit length), other text as Utf8String (32-bit
// count, UTF-8) when its UTF-8 form is shorter than 2 bytes per unit, else WString (32-bit unit
// count, UTF-16); list 1, end 0; binary 10, 32-bit size, bytes.
#include "Rtl.h"

#include "delphi/HostText.h"

#include <windows.h>

#include <cstring>

using namespace rtl;

namespace {

TWriterRec* WR(void* Self) { return static_cast<TWriterRec*>(Self); }

void FlushBuffer(void* Self)
{
    TWriterRec* W = WR(Self);
    if (W->BufPos > 0) {
        const int N = W->BufPos;
        W->BufPos = 0;
        SysTStreamWriteBuffer(W->Stream, W->Buffer, N);
    }
}

HOST_REGISTER void TWriter_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    TWriterRec* W = WR(Self);
    uint8_t* Buf = W->Buffer;
    if (W->Stream) FlushBuffer(Self);
    W->Buffer = nullptr;
    FreeMem(Buf);
    EndDestroy(Self, Outermost);
}

} // namespace

RTL_CLASS(TWriterVmt, 0, sizeof(TWriterRec), &TObjectVmtCell, "TWriter");
RTL_EXPORT_CLASS(RtlVmt_TWriter, TWriterVmt);

extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitWriterClasses()
{
    Inherit(TWriterVmt, TObjectVmt);
    TWriterVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(TWriter_Destroy);
}

const void* rtl::TWriterClass() { return TWriterVmt.Ref(); }

extern "C" HOST_REGISTER void SysTWriterWrite(void* Self, const void* Data, int Count)
{
    TWriterRec* W = WR(Self);
    const uint8_t* P = static_cast<const uint8_t*>(Data);
    while (Count > 0) {
        int Room = W->BufSize - W->BufPos;
        if (Room == 0) {
            FlushBuffer(Self);
            Room = W->BufSize;
        }
        const int N = Count < Room ? Count : Room;
        std::memcpy(W->Buffer + W->BufPos, P, size_t(N));
        W->BufPos += N;
        P += N;
        Count -= N;
    }
}

namespace {
template <typename T>
void Put(void* Self, T Value)
{
    SysTWriterWrite(Self, &Value, sizeof Value);
}
void PutCode(void* Self, uint8_t Code) { Put(Self, Code); }
} // namespace

// Create(Stream; BufSize): EAX = class, DL = alloc, ECX = stream, BufSize on the stack.
extern "C" void* __attribute__((regparm(3), stdcall))
SysTWriterCreate(const void* ClassOrSelf, uint32_t Alloc, void* Stream, int BufSize) asm("_SysTWriterCreate");
extern "C" void* __attribute__((regparm(3), stdcall))
SysTWriterCreate(const void* ClassOrSelf, uint32_t Alloc, void* Stream, int BufSize)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    TWriterRec* W = WR(Self);
    W->Stream = Stream;
    W->BufSize = BufSize > 0 ? BufSize : 4096;
    W->Buffer = static_cast<uint8_t*>(GetMem(W->BufSize));
    W->BufPos = 0;
    EndCreate(Self, Alloc);
    return Self;
}

extern "C" HOST_REGISTER void SysTWriterDestroy(void* Self, uint32_t Outermost) { TWriter_Destroy(Self, Outermost); }

extern "C" HOST_REGISTER void SysTWriterFlushBuffer(void* Self) { FlushBuffer(Self); }

extern "C" HOST_REGISTER void SysTWriterWriteSignature(void* Self) { SysTWriterWrite(Self, "TPF0", 4); }

extern "C" HOST_REGISTER void SysTWriterWriteValue(void* Self, uint32_t Code) { PutCode(Self, uint8_t(Code)); }

extern "C" HOST_REGISTER void SysTWriterWriteListBegin(void* Self) { PutCode(Self, formval::List); }
extern "C" HOST_REGISTER void SysTWriterWriteListEnd(void* Self) { PutCode(Self, formval::Null); }

extern "C" HOST_REGISTER void SysTWriterWriteInteger32(void* Self, int Value)
{
    if (Value >= -128 && Value <= 127) {
        PutCode(Self, formval::Int8);
        Put(Self, int8_t(Value));
    } else if (Value >= -32768 && Value <= 32767) {
        PutCode(Self, formval::Int16);
        Put(Self, int16_t(Value));
    } else {
        PutCode(Self, formval::Int32);
        Put(Self, int32_t(Value));
    }
}

// WritePrefix(Flags; AChildPos): EAX = Self, DL = flags, ECX = position.
extern "C" HOST_REGISTER void SysTWriterWritePrefix(void* Self, uint32_t Flags, int ChildPos)
{
    Flags &= 0xFF;
    if (Flags == 0) return;
    PutCode(Self, uint8_t(0xF0 | Flags));
    if (Flags & 2) SysTWriterWriteInteger32(Self, ChildPos);
}

#define WRITER_STACK_PROC(Name, Type)                                                                      \
    extern "C" void __attribute__((regparm(3), stdcall)) Name(void* Self, uint32_t, uint32_t, Type Value) \
        asm("_" #Name);                                                                                    \
    extern "C" void __attribute__((regparm(3), stdcall)) Name(void* Self, uint32_t, uint32_t, Type Value)

WRITER_STACK_PROC(SysTWriterWriteInteger64, int64_t)
{
    if (Value >= INT32_MIN && Value <= INT32_MAX) return SysTWriterWriteInteger32(Self, int32_t(Value));
    PutCode(Self, formval::Int64);
    Put(Self, Value);
}

WRITER_STACK_PROC(SysTWriterWriteFloat, long double)
{
    PutCode(Self, formval::Extended);
    SysTWriterWrite(Self, &Value, 10);
}

WRITER_STACK_PROC(SysTWriterWriteSingle, float)
{
    PutCode(Self, formval::Single);
    Put(Self, Value);
}

WRITER_STACK_PROC(SysTWriterWriteCurrency, int64_t)
{
    PutCode(Self, formval::Currency);
    Put(Self, Value);
}

WRITER_STACK_PROC(SysTWriterWriteDate, double)
{
    PutCode(Self, formval::Date);
    Put(Self, Value);
}

extern "C" HOST_REGISTER void SysTWriterWriteString(void* Self, const wchar_t* Value)
{
    const int Len = UStrLen(Value);
    bool Ascii = true;
    for (int I = 0; I < Len && Ascii; ++I) Ascii = Value[I] < 128;
    if (Ascii) {
        if (Len <= 255) {
            PutCode(Self, formval::String);
            Put(Self, uint8_t(Len));
        } else {
            PutCode(Self, formval::LString);
            Put(Self, int32_t(Len));
        }
        for (int I = 0; I < Len; ++I) Put(Self, uint8_t(Value[I]));
        return;
    }
    const int N = WideCharToMultiByte(CP_UTF8, 0, Value, Len, nullptr, 0, nullptr, nullptr);
    if (N < 2 * Len) {
        char* U = static_cast<char*>(GetMem(N));
        WideCharToMultiByte(CP_UTF8, 0, Value, Len, U, N, nullptr, nullptr);
        PutCode(Self, formval::Utf8String);
        Put(Self, int32_t(N));
        SysTWriterWrite(Self, U, N);
        FreeMem(U);
    } else {
        PutCode(Self, formval::WString);
        Put(Self, int32_t(Len));
        SysTWriterWrite(Self, Value, Len * 2);
    }
}

// WriteBinary(WriteData: TStreamProc): the data goes through a memory stream, then code, size and
// bytes into the buffer. The callback is a method: EAX = its object, EDX = the stream.
extern "C" void __attribute__((regparm(3), stdcall))
SysTWriterWriteBinary(void* Self, uint32_t, uint32_t, TMethod WriteData) asm("_SysTWriterWriteBinary");
extern "C" void __attribute__((regparm(3), stdcall))
SysTWriterWriteBinary(void* Self, uint32_t, uint32_t, TMethod WriteData)
{
    void* Mem = SysTObjectCreate(TMemoryStreamClass(), 1);
    HostCall<void(void*, void*)>(WriteData.Code, WriteData.Data, Mem);
    const auto* R = static_cast<const TMemoryStreamRec*>(Mem);
    PutCode(Self, formval::Binary);
    Put(Self, int32_t(R->Size));
    SysTWriterWrite(Self, R->Memory, R->Size);
    Free(Mem);
}
