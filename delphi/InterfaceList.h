// The run-time library's interface list as the host lays it out: TInterfacedObject, TThreadList
// and TInterfaceList, and the method positions of IInterfaceList (QueryInterface, AddRef, Release
// are 0 to 2; the list's own methods use the register convention with the interface as Self).
#pragma once

#include "delphi/ClassTable.h" // TGUID
#include "delphi/HostClasses.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The identifier the run-time library's interface-to-object cast (Intf as TObject, SafeIntfAsClass)
// queries: an object of the host answers it with itself, uncounted. {CEDF24DE-80A4-447D-8C75-EB871DC121FD}
constexpr TGUID IID_ObjCast = {0xCEDF24DE, 0x80A4, 0x447D, {0x8C, 0x75, 0xEB, 0x87, 0x1D, 0xC1, 0x21, 0xFD}};
// Choice fixed here: SafeIntfAsClass(Intf, Parent) answers nil for nil, for an interface that does
// not answer IID_ObjCast, and for an object not of Parent; it raises nothing.
// An interface entry without a method table (VTable nil) is delegated: ImplGetter $FF000000 + n
// names the field at offset n holding the interface (TObject.GetInterface returns it counted).
constexpr uint32_t kImplGetterField = 0xFF000000u;

// {285DEA8A-B865-11D1-AAA7-00C04FB17A72}
constexpr TGUID IID_IInterfaceList = {0x285DEA8A, 0xB865, 0x11D1, {0xAA, 0xA7, 0x00, 0xC0, 0x4F, 0xB1, 0x7A, 0x72}};

struct TInterfacedObjectRec {
    const void* ClassRef;
    volatile LONG RefCount;   // 4
    const void* IInterfaceTable; // 8: the IInterface interface pointer points here
};
static_assert(offsetof(TInterfacedObjectRec, IInterfaceTable) == 8);

struct TThreadListRec {
    const void* ClassRef;
    TListRec* List;             // 4
    CRITICAL_SECTION Lock;      // 8
    uint8_t Duplicates;         // 32
};
static_assert(offsetof(TThreadListRec, List) == 4 && offsetof(TThreadListRec, Lock) == 8);

struct TInterfaceListRec {
    TInterfacedObjectRec Base;
    TThreadListRec* List;           // 12
    const void* IInterfaceListTable; // 16: the IInterfaceList interface pointer points here
};
static_assert(offsetof(TInterfaceListRec, List) == 12 && offsetof(TInterfaceListRec, IInterfaceListTable) == 16);

namespace intflist_slot {
constexpr int Get = 3;      // function Get(Index: Integer): IInterface   EAX Self, EDX Index, ECX @Result
constexpr int GetCapacity = 4;
constexpr int GetCount = 5; // function GetCount: Integer
constexpr int Put = 6;      // procedure Put(Index: Integer; const Item: IInterface)
constexpr int SetCapacity = 7;
constexpr int SetCount = 8;
constexpr int Clear = 9;
constexpr int Delete = 10;
constexpr int Exchange = 11;
constexpr int First = 12;
constexpr int IndexOf = 13; // function IndexOf(const Item: IInterface): Integer
constexpr int Add = 14;     // function Add(const Item: IInterface): Integer
constexpr int Insert = 15;
constexpr int Last = 16;
constexpr int Remove = 17;
constexpr int Lock = 18;    // procedure Lock
constexpr int Unlock = 19;  // procedure Unlock
constexpr int Count = 20;
} // namespace intflist_slot
