// Class-table slots: VMT fields, dynamic-method tables, the class's own virtual methods.
#include "engine/ClassTables.h"
#include "engine/Hooking.h"

#include "delphi/ClassTable.h"

#include <cstring>

namespace {

uint8_t* Slot(void* AClass, int Offset) { return static_cast<uint8_t*>(AClass) + Offset; }
void* ReadPtr(const void* P)
{
    void* V;
    std::memcpy(&V, P, sizeof V);
    return V;
}

// Whether Size bytes at P lie in committed, readable memory.
bool CanRead(const void* P, size_t Size)
{
    auto Addr = reinterpret_cast<uintptr_t>(P);
    const uintptr_t End = Addr + Size;
    if (End < Addr) return false;
    while (Addr < End) {
        MEMORY_BASIC_INFORMATION Info;
        if (VirtualQuery(reinterpret_cast<const void*>(Addr), &Info, sizeof Info) == 0) return false;
        if (Info.State != MEM_COMMIT || (Info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || Info.Protect == 0)
            return false;
        Addr = reinterpret_cast<uintptr_t>(Info.BaseAddress) + Info.RegionSize;
    }
    return true;
}

bool WriteSlot(void* SlotAddress, const void* Value) { return WriteProtectedMemory(SlotAddress, &Value, sizeof Value); }

// The address of dynamic method Index's code pointer in the first table of the class chain that
// holds it.
void** FindDynamicMethodSlot(void* AClass, int Index)
{
    for (void* C = AClass; C != nullptr;) {
        auto* Table = static_cast<uint8_t*>(ReadPtr(Slot(C, vmt::DynamicTable)));
        if (Table != nullptr) {
            uint16_t Count;
            std::memcpy(&Count, Table, 2);
            const uint8_t* Indexes = Table + 2;
            for (uint16_t I = 0; I < Count; ++I) {
                uint16_t Entry;
                std::memcpy(&Entry, Indexes + 2 * I, 2);
                // Indexes are 16-bit: message numbers 0x8000 and above are stored negative.
                if (Entry == static_cast<uint16_t>(Index)) return reinterpret_cast<void**>(Table + 2 + 2 * Count + 4 * I);
            }
        }
        auto* Parent = static_cast<void**>(ReadPtr(Slot(C, vmt::Parent)));
        C = Parent ? *Parent : nullptr;
    }
    return nullptr;
}

} // namespace

void** FindVmtField(void* AClass, const void* OldProc)
{
    // A nil OldProc would match the first nil header slot.
    if (AClass == nullptr || OldProc == nullptr) return nullptr;
    void* const Old = GetActualAddr(OldProc);
    for (int Offset = vmt::SelfPtr;; Offset += 4) {
        void* V = ReadPtr(Slot(AClass, Offset));
        if (Offset >= 0 && V == nullptr) return nullptr;
        // A slot may hold an import thunk leading to the code we look for.
        if (V != Old && reinterpret_cast<uintptr_t>(V) > 0x10000 && CanRead(V, 6)) V = GetActualAddr(V);
        if (V == Old) return reinterpret_cast<void**>(Slot(AClass, Offset));
    }
}

bool ReplaceVmtField(void* AClass, const void* OldProc, const void* NewProc)
{
    if (NewProc == nullptr) return false;
    void** Field = FindVmtField(AClass, OldProc);
    return Field && WriteSlot(Field, GetActualAddr(NewProc));
}

void** FindDmtField(void* AClass, int Index) { return AClass ? FindDynamicMethodSlot(AClass, Index) : nullptr; }

void* GetDynamicMethod(void* AClass, int Index)
{
    if (AClass == nullptr) return nullptr;
    void** P = FindDynamicMethodSlot(AClass, Index);
    return P ? ReadPtr(P) : nullptr;
}

void* ReplaceDmtField(void* AClass, int Index, const void* NewProc)
{
    if (AClass == nullptr) return nullptr;
    void** P = FindDynamicMethodSlot(AClass, Index);
    if (P == nullptr) return nullptr;
    void* Old = ReadPtr(P);
    return WriteSlot(P, NewProc) ? Old : nullptr;
}

int GetVirtualMethodCount(void* AClass)
{
    if (AClass == nullptr) return 0;
    // The own virtual-method slots end where the first of the class's data tables begins, which is
    // the class name or one of the tables placed before it.
    auto* End = static_cast<uint8_t*>(ReadPtr(Slot(AClass, vmt::ClassName)));
    auto* Self = static_cast<uint8_t*>(AClass);
    for (int Offset = vmt::IntfTable; Offset <= vmt::DynamicTable; Offset += 4) {
        auto* T = static_cast<uint8_t*>(ReadPtr(Slot(AClass, Offset)));
        if (T != nullptr && T >= Self && T < End) End = T;
    }
    return static_cast<int>((End - Self) / 4);
}

void* GetVirtualMethod(void* AClass, int Index) { return ReadPtr(Slot(AClass, 4 * Index)); }

void SetVirtualMethod(void* AClass, int Index, const void* Method) { WriteSlot(Slot(AClass, 4 * Index), Method); }
