// TStream, TCustomMemoryStream and TMemoryStream of the stand-in run-time library, with the
// host's layout and virtual slots (delphi/HostClasses.h).
#include "Rtl.h"

#include <cstdint>
#include <cstring>

using namespace rtl;
namespace T = tstream_slot;

namespace {

TMemoryStreamRec* M(void* Self) { return static_cast<TMemoryStreamRec*>(Self); }

const wchar_t kMemoryStreamError[] = L"Out of memory while expanding memory stream";
const wchar_t kReadError[] = L"Stream read error";
const wchar_t kWriteError[] = L"Stream write error";

int64_t Seek64(void* Self, int64_t Offset, uint32_t Origin)
{
    return HostCall<int64_t(void*, int64_t, uint32_t)>(Virtual(Self, 4 * T::Seek64), Self, Offset, Origin);
}

} // namespace

// ---- TStream -------------------------------------------------------------------------------------

// GetSize: Seek to the end and back.
static int64_t TStream_GetSize(void* Self)
{
    // The current position is fetched first, because measuring means moving to the end. The last
    // Seek puts the stream back, so the caller sees no change in Position.
    int64_t Pos = Seek64(Self, 0, 1);
    int64_t Size = Seek64(Self, 0, 2);
    Seek64(Self, Pos, 0);
    return Size;
}
// TStream's two SetSize and two Seek forms each default to the other; a descendant overrides one
// of a pair. When neither is overridden the call is the abstract error instead of endless
// recursion.
extern "C" TVmtImage<T::StreamCount> TStreamVmt;
// Compares the entry in the object's own table with the one in TStream's table; different
// addresses mean that a descendant replaced it. Slots are 4 bytes wide, hence the factor.
static bool Overridden(void* Self, int Slot) { return Virtual(Self, 4 * Slot) != TStreamVmt.Slots[Slot]; }
[[noreturn]] static void Abstract() { Raise(ExceptionClass(), L"Abstract Error"); }

static void TStream_SetSize64(void* Self, int64_t NewSize)
{
    // The 32-bit default calls the 64-bit form, so with neither replaced the two would call each
    // other forever.
    if (!Overridden(Self, T::SetSize32)) Abstract();
    // The value is checked before it is narrowed: a size of 0x100000000 would otherwise reach the
    // 32-bit form as 0 and empty the stream.
    if (NewSize < INT32_MIN || NewSize > INT32_MAX) Raise(ERangeErrorClass(), L"Range check error");
    VCall<void(void*, int)>(Self, T::SetSize32, int(NewSize));
}
extern "C" HOST_REGISTER void SysTStreamSetSize32(void* Self, int NewSize)
{
    if (!Overridden(Self, T::SetSize64)) Abstract();
    HostCall<void(void*, int64_t)>(Virtual(Self, 4 * T::SetSize64), Self, int64_t(NewSize));
}
// Seek(Offset: Longint; Origin: Word) goes to the Int64 form, as the host's does.
extern "C" HOST_REGISTER int SysTStreamSeek32(void* Self, int Offset, uint32_t Origin)
{
    if (!Overridden(Self, T::Seek64)) Abstract();
    // Origin is declared as a Word, so just its low 16 bits carry the value. Offset is
    // sign-extended, which keeps a negative move negative.
    return int(Seek64(Self, Offset, Origin & 0xFFFF));
}
static int64_t TStream_Seek64(void* Self, int64_t Offset, uint32_t Origin)
{
    if (!Overridden(Self, T::Seek32)) Abstract();
    if (Offset < INT32_MIN || Offset > INT32_MAX) Raise(ERangeErrorClass(), L"Range check error");
    return VCall<int(void*, int, uint32_t)>(Self, T::Seek32, int(Offset), Origin & 0xFF);
}
extern "C" HOST_REGISTER int64_t SysTStreamGetPosition(void* Self) { return Seek64(Self, 0, 1); }

// ReadBuffer / WriteBuffer: raise EReadError / EWriteError when the count does not come through.
extern "C" HOST_REGISTER void SysTStreamReadBuffer(void* Self, void* Buffer, int Count)
{
    // A Count of 0 succeeds without calling Read at all. A short read raises after the bytes that
    // did arrive were stored and the position has moved. On a memory stream a negative Count
    // raises too, because Read returns 0 and 0 differs from Count.
    if (Count != 0 && VCall<int(void*, void*, int)>(Self, T::Read, Buffer, Count) != Count)
        Raise(EReadErrorClass(), kReadError);
}
extern "C" HOST_REGISTER void SysTStreamWriteBuffer(void* Self, const void* Buffer, int Count)
{
    if (Count != 0 && VCall<int(void*, const void*, int)>(Self, T::Write, Buffer, Count) != Count)
        Raise(EWriteErrorClass(), kWriteError);
}

// ---- TCustomMemoryStream / TMemoryStream --------------------------------------------------------

static volatile long g_readCalls;
extern "C" __declspec(dllexport) long StandInReadCalls() { return g_readCalls; }
extern "C" __declspec(dllexport) void StandInResetReadCalls() { g_readCalls = 0; }

// Counted (StandInReadCalls): the calls reach the stand-in from any caller.
extern "C" HOST_REGISTER int SysTCustomMemoryStreamRead(void* Self, void* Buffer, int Count)
{
    __atomic_add_fetch(&g_readCalls, 1, __ATOMIC_RELAXED);
    TMemoryStreamRec* R = M(Self);
    // Seek does no range check, so Position can be negative here; such a read gives 0 bytes rather
    // than an error.
    if (R->Position < 0 || Count <= 0) return 0;
    int Avail = R->Size - R->Position;
    if (Avail <= 0) return 0;
    // With Size 10 and Position 8, Avail is 2, so a request for 5 bytes copies 2, returns 2 and
    // leaves Position at 10. The next call finds Avail 0 and returns 0.
    int N = Count < Avail ? Count : Avail;
    std::memcpy(Buffer, static_cast<uint8_t*>(R->Memory) + R->Position, size_t(N));
    R->Position += N;
    return N;
}

// Position may land before the start or past the end; Read and Write deal with that later. An
// origin other than 0, 1 or 2 moves nothing and just reports the position.
static int64_t TCustomMemoryStream_Seek64(void* Self, int64_t Offset, uint32_t Origin)
{
    TMemoryStreamRec* R = M(Self);
    switch (Origin & 0xFF) {
    case 0: R->Position = int32_t(Offset); break;
    case 1: R->Position += int32_t(Offset); break;
    // The offset is added, so moving back from the end takes a negative one: Size 100 and Offset
    // -4 give 96.
    case 2: R->Position = R->Size + int32_t(Offset); break;
    default: break;
    }
    return R->Position;
}

// Capacity grows in 8 KiB steps; the memory comes from the host's memory manager.
HOST_REGISTER void* TMemoryStream_Realloc(void* Self, int* NewCapacity)
{
    TMemoryStreamRec* R = M(Self);
    // Rounds up to a multiple of 8192: 1 and 8192 both give 8192, and 8193 gives 16384. A request
    // equal to the current Size is left exact, so setting the size to 100 twice first gives a
    // block of 8192 and then trims it to 100. The result goes back through the pointer for the
    // caller to record.
    if (*NewCapacity > 0 && *NewCapacity != R->Size) *NewCapacity = (*NewCapacity + 0x1FFF) & ~0x1FFF;
    void* P = R->Memory;
    if (*NewCapacity != R->Capacity) {
        if (*NewCapacity == 0) {
            FreeMem(P);
            P = nullptr;
        } else {
            SysReallocMem(&P, *NewCapacity);
            if (!P) Raise(EStreamErrorClass(), kMemoryStreamError);
        }
    }
    return P;
}

static void SetCapacity(void* Self, int NewCapacity)
{
    // Realloc may change NewCapacity, so the rounded value is what gets stored. Both fields are
    // written after it returns; if it raises, they keep their old values.
    void* P = VCall<void*(void*, int*)>(Self, T::Realloc, &NewCapacity);
    M(Self)->Memory = P;
    M(Self)->Capacity = NewCapacity;
}

extern "C" HOST_REGISTER void SysTMemoryStreamSetSize(void* Self, int NewSize)
{
    TMemoryStreamRec* R = M(Self);
    int OldPos = R->Position;
    // Must come before Size changes, because Realloc compares the request with the old Size to
    // decide on rounding.
    SetCapacity(Self, NewSize);
    R->Size = NewSize;
    // A position beyond the new end is pulled back to it; one inside the stream stays where it
    // was.
    if (OldPos > NewSize) TCustomMemoryStream_Seek64(Self, 0, 2);
}

static volatile long g_writeCalls;
extern "C" __declspec(dllexport) long StandInWriteCalls() { return g_writeCalls; }
extern "C" __declspec(dllexport) void StandInResetWriteCalls() { g_writeCalls = 0; }

// Counted (StandInWriteCalls), like Read.
extern "C" HOST_REGISTER int SysTMemoryStreamWrite(void* Self, const void* Buffer, int Count)
{
    __atomic_add_fetch(&g_writeCalls, 1, __ATOMIC_RELAXED);
    TMemoryStreamRec* R = M(Self);
    if (R->Position < 0 || Count <= 0) return 0;
    int End = R->Position + Count;
    if (End < R->Position) return 0; // overflow
    if (End > R->Size) {
        // Capacity is grown while Size still has its old value. If Size were already End, Realloc
        // would see the two as equal, skip the rounding, and each small append would reallocate.
        if (End > R->Capacity) SetCapacity(Self, End);
        R->Size = End;
    }
    // Memory is read again here because SetCapacity may have moved the block.
    std::memcpy(static_cast<uint8_t*>(R->Memory) + R->Position, Buffer, size_t(Count));
    R->Position = End;
    return Count;
}

extern "C" HOST_REGISTER void SysTMemoryStreamClear(void* Self)
{
    SetCapacity(Self, 0);
    M(Self)->Size = 0;
    M(Self)->Position = 0;
}

extern "C" HOST_REGISTER void SysTMemoryStreamDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    // Goes through the Realloc slot with a capacity of 0, so the block is released by the same
    // path that obtained it, while the object is still whole.
    SysTMemoryStreamClear(Self);
    EndDestroy(Self, Outermost);
}

RTL_CLASS(TStreamVmt, T::StreamCount, sizeof(TObjectRec), &TObjectVmtCell, "TStream");
RTL_CELL(TStreamVmt);
RTL_EXPORT_CLASS(RtlVmt_TStream, TStreamVmt);
RTL_CLASS(TCustomMemoryStreamVmt, T::StreamCount, 16, &TStreamVmtCell, "TCustomMemoryStream");
RTL_CELL(TCustomMemoryStreamVmt);
RTL_EXPORT_CLASS(RtlVmt_TCustomMemoryStream, TCustomMemoryStreamVmt);
RTL_CLASS(TMemoryStreamVmt, T::MemoryStreamCount, sizeof(TMemoryStreamRec), &TCustomMemoryStreamVmtCell,
          "TMemoryStream");
RTL_EXPORT_CLASS(RtlVmt_TMemoryStream, TMemoryStreamVmt);

extern "C" TVmtImage<0> TObjectVmt;

const void* rtl::TMemoryStreamClass() { return TMemoryStreamVmt.Ref(); }

void rtl::InitStreamClasses()
{
    // Tables are filled from the root down: a parent gets its entries before the child's Inherit,
    // and the child's overrides follow that call.
    Inherit(TStreamVmt, TObjectVmt);
    // Functions declared without HOST_REGISTER are stored through RegisterEntry, those with it
    // through RTL_PROC; a new slot function has to use the one that fits its declaration.
    TStreamVmt.Slots[T::GetSize] = RegisterEntry<&TStream_GetSize>();
    TStreamVmt.Slots[T::SetSize32] = RTL_PROC(SysTStreamSetSize32);
    TStreamVmt.Slots[T::SetSize64] = RegisterEntry<&TStream_SetSize64>();
    TStreamVmt.Slots[T::Read] = kAbstract;
    TStreamVmt.Slots[T::Write] = kAbstract;
    TStreamVmt.Slots[T::Seek32] = RTL_PROC(SysTStreamSeek32);
    TStreamVmt.Slots[T::Seek64] = RegisterEntry<&TStream_Seek64>();

    Inherit(TCustomMemoryStreamVmt, TStreamVmt);
    TCustomMemoryStreamVmt.Slots[T::Read] = RTL_PROC(SysTCustomMemoryStreamRead);
    // Replacing the 64-bit Seek is enough: the 32-bit slot keeps TStream's default, which finds
    // this override and forwards to it.
    TCustomMemoryStreamVmt.Slots[T::Seek64] = RegisterEntry<&TCustomMemoryStream_Seek64>();

    Inherit(TMemoryStreamVmt, TCustomMemoryStreamVmt);
    TMemoryStreamVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTMemoryStreamDestroy);
    // Here the 32-bit half of the pair is replaced, so a 64-bit SetSize is range checked by
    // TStream's default and then arrives here.
    TMemoryStreamVmt.Slots[T::SetSize32] = RTL_PROC(SysTMemoryStreamSetSize);
    TMemoryStreamVmt.Slots[T::Write] = RTL_PROC(SysTMemoryStreamWrite);
    TMemoryStreamVmt.Slots[T::Realloc] = RTL_PROC(TMemoryStream_Realloc);
}
