// Class-table views and classes derived at run time.
#include "delphi/ClassTable.h"

#include "delphi/HostString.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

// Reads host class tables through ClassView and builds new ones with TDerivedClass. Searches for
// ancestors, dynamic methods and interfaces start at the class itself and climb through Parent, so
// the nearest class wins. Build copies a parent's header and slots into one block and replaces the
// pointers that must differ; the Override methods then edit that block in place. TFieldTable lays
// out a field table whose address SetFieldTable can store. Pointers are taken to be 4 bytes wide
// throughout, so the code fits a 32-bit process only.
std::string_view ClassView::Name() const
{
    return C_ ? ShortStringView(Header(vmt::ClassName)) : std::string_view();
}

// The header holds the address of a cell that holds the parent reference, so two reads are needed;
// a nil cell address marks the root. The view itself must not be nil.
ClassView ClassView::Parent() const
{
    auto* Cell = static_cast<void* const*>(Header(vmt::Parent));
    return ClassView(Cell ? *Cell : nullptr);
}

bool ClassView::InheritsFrom(const void* Ancestor) const
{
    for (ClassView C = *this; C; C = C.Parent())
        if (C.Ref() == Ancestor) return true;
    return false;
}

int ClassView::VirtualMethodCount() const
{
    // The table stores no slot count, so the end is found from the data that follows the slots.
    // With the name at +48 and a dynamic table at +40, End drops to +40 and the result is 10.
    // Tables that are nil or lie below the class are ignored.
    auto End = reinterpret_cast<uintptr_t>(Header(vmt::ClassName));
    auto Self = reinterpret_cast<uintptr_t>(C_);
    for (int Off = vmt::IntfTable; Off <= vmt::DynamicTable; Off += 4) {
        auto V = reinterpret_cast<uintptr_t>(Header(Off));
        if (V && V >= Self && V < End) End = V;
    }
    return int((End - Self) / 4);
}

// Dynamic-method table: a 16-bit count C, C 16-bit indexes, then C code pointers.
static void** FindInTable(const void* Table, int16_t Index)
{
    if (!Table) return nullptr;
    auto* B = static_cast<const uint8_t*>(Table);
    uint16_t Count;
    std::memcpy(&Count, B, 2);
    for (uint16_t i = 0; i < Count; ++i) {
        int16_t I;
        std::memcpy(&I, B + 2 + 2 * i, 2);
        // Code pointers start after the whole index list: with three entries, the one at position
        // 1 is at 2 + 6 + 4 = 12. The address is returned, not the code, so DynamicMethodSlot can
        // hand out the cell itself.
        if (I == Index) return reinterpret_cast<void**>(const_cast<uint8_t*>(B) + 2 + 2 * Count + 4 * i);
    }
    return nullptr;
}

void** ClassView::DynamicMethodSlot(int16_t Index) const
{
    for (ClassView C = *this; C; C = C.Parent())
        if (void** Slot = FindInTable(C.DynamicTable(), Index)) return Slot;
    return nullptr;
}

void* ClassView::DynamicMethod(int16_t Index) const
{
    void** Slot = DynamicMethodSlot(Index);
    return Slot ? *Slot : nullptr;
}

const TInterfaceEntry* ClassView::FindInterface(const TGUID& IID) const
{
    for (ClassView C = *this; C; C = C.Parent()) {
        const TInterfaceTable* T = C.InterfaceTable();
        // A class without interfaces of its own has a nil table; its ancestors must still be
        // searched.
        if (!T) continue;
        for (int32_t i = 0; i < T->EntryCount; ++i)
            if (T->Entries[i].IID == IID) return &T->Entries[i];
    }
    return nullptr;
}

// ---- TDerivedClass -------------------------------------------------------------------------------
// One block: header (88) | own virtual slots | name (ShortString, 256) | parent cell (4) |
// dynamic-method table (2 + 2*16 + 4*16). The name directly follows the slots, so the slot count
// of the new class reads like the parent's.

namespace {
constexpr size_t kNameBytes = 256;
constexpr size_t kDmtBytes = 2 + (2 + 4) * TDerivedClass::kMaxDynamic;
} // namespace

TDerivedClass::TDerivedClass(const void* ParentClass, std::string_view Name, size_t ExtraInstanceBytes,
                             int ExtraVirtualSlots)
{
    Build(ParentClass, Name, ExtraInstanceBytes, ExtraVirtualSlots, nullptr, 0);
}

TDerivedClass::TDerivedClass(void* Storage, size_t StorageBytes, const void* ParentClass, std::string_view Name,
                             size_t ExtraInstanceBytes, int ExtraVirtualSlots)
{
    if (!Storage) throw std::invalid_argument("TDerivedClass: no storage");
    Build(ParentClass, Name, ExtraInstanceBytes, ExtraVirtualSlots, Storage, StorageBytes);
}

// Must stay equal to the size computed in Build, which rejects smaller storage. A parent with 10
// slots and 2 extra ones needs 88 + 48 + 256 + 4 + 98 = 494 bytes. ParentClass must not be nil.
size_t TDerivedClass::BlockSize(const void* ParentClass, int ExtraVirtualSlots)
{
    return vmt::HeaderSize + 4 * size_t(ClassView(ParentClass).VirtualMethodCount() + ExtraVirtualSlots) + kNameBytes + 4 +
           kDmtBytes;
}

TDerivedClass::~TDerivedClass()
{
    // Storage supplied by the caller is left alone; OwnsBlock_ is set only for a heap block.
    if (Block_ && OwnsBlock_) HeapFree(GetProcessHeap(), 0, Block_);
}

void TDerivedClass::Build(const void* ParentClass, std::string_view Name, size_t Extra, int ExtraSlots, void* Storage,
                          size_t StorageBytes)
{
    if (!ParentClass) throw std::invalid_argument("TDerivedClass: no parent class");
    if (ExtraSlots < 0) throw std::invalid_argument("TDerivedClass: negative slot count");
    ClassView P(ParentClass);
    const size_t InheritedBytes = 4 * size_t(P.VirtualMethodCount());
    Slots_ = P.VirtualMethodCount() + ExtraSlots;
    size_t SlotBytes = 4 * size_t(Slots_);
    size_t Size = vmt::HeaderSize + SlotBytes + kNameBytes + 4 + kDmtBytes;
    if (Storage) {
        if (StorageBytes < Size) throw std::length_error("TDerivedClass: storage too small");
        Block_ = static_cast<uint8_t*>(Storage);
        // Zeroing, like HEAP_ZERO_MEMORY below, leaves the extra slots nil and the dynamic table's
        // count at 0, which OverrideDynamic relies on.
        std::memset(Block_, 0, Size);
    } else {
        Block_ = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, Size));
        if (!Block_) throw std::bad_alloc();
        OwnsBlock_ = true;
    }

    // Copies from the parent's header start, 88 bytes below its reference, and only as many slots
    // as the parent has. Copying SlotBytes instead would bring the data behind the parent's slots
    // into the new ones.
    std::memcpy(Block_, static_cast<const uint8_t*>(ParentClass) + vmt::SelfPtr, vmt::HeaderSize + InheritedBytes);
    uint8_t* Ref = Block_ + vmt::HeaderSize;
    uint8_t* NameAt = Ref + SlotBytes;
    auto* Cell = reinterpret_cast<const void**>(NameAt + kNameBytes);
    Dmt_ = NameAt + kNameBytes + 4;
    ShortStringStore(NameAt, Name);
    *Cell = ParentClass;

    auto Set = [&](int Off, const void* V) { *reinterpret_cast<const void**>(Ref + Off) = V; };
    // The copied header still holds the parent's self pointer, so it has to be redirected to the
    // new class.
    Set(vmt::SelfPtr, Ref);
    // Tables describe a class's own members; the parent's are reached through the parent pointer.
    for (int Off = vmt::IntfTable; Off <= vmt::DynamicTable; Off += 4) Set(Off, nullptr);
    Set(vmt::ClassName, NameAt);
    // The extra bytes begin where the parent's instance ends. For a parent of 40 bytes and Extra =
    // 5, the offset is 40 and the new instance size is 48.
    ExtraOffset_ = P.InstanceSize();
    *reinterpret_cast<int32_t*>(Ref + vmt::InstanceSize) = ExtraOffset_ + int32_t((Extra + 3) & ~size_t(3));
    Set(vmt::Parent, Cell);
    Ref_ = Ref;
}

void* TDerivedClass::OverrideVirtual(int Index, void* Code)
{
    // Slots_ includes the extra slots, for which the first override returns nil. A second override
    // of a slot returns the first replacement, not the parent's code.
    if (Index < 0 || Index >= Slots_) throw std::out_of_range("TDerivedClass: no such virtual slot");
    void** Slot = reinterpret_cast<void**>(Block_ + vmt::HeaderSize) + Index;
    void* Old = *Slot;
    *Slot = Code;
    return Old;
}

void* TDerivedClass::OverrideRoot(int Offset, void* Code)
{
    // Accepts only offsets from -44 to -4 in steps of 4, so a wrong value cannot overwrite the
    // name, size or parent fields below that range.
    if (Offset < vmt::Equals || Offset > vmt::Destroy || Offset % 4)
        throw std::out_of_range("TDerivedClass: not a root virtual method");
    void** Slot = reinterpret_cast<void**>(Block_ + vmt::HeaderSize + Offset);
    void* Old = *Slot;
    *Slot = Code;
    return Old;
}

void TDerivedClass::SetFieldTable(const void* Table)
{
    *reinterpret_cast<const void**>(Block_ + vmt::HeaderSize + vmt::FieldTable) = Table;
}

void TFieldTable::Add(uint32_t Offset, const void* FieldClass, std::string_view Name)
{
    // The record stores the name's length in a single byte.
    if (Name.size() > 255) throw std::length_error("TFieldTable: name too long");
    uint16_t Index = 0;
    while (Index < Classes_.size() && Classes_[Index] != FieldClass) ++Index;
    // A class is stored once and shared by its fields: fields of classes A, B and A get the
    // indexes 0, 1 and 0.
    if (Index == Classes_.size()) Classes_.push_back(FieldClass);
    Fields_.push_back(TField{Offset, Index, std::string(Name)});
}

const void* TFieldTable::Data()
{
    // The class table: a 16-bit count directly followed by the cell pointers (packed, as the
    // compiler emits it): the count sits in the upper half of the first pointer-sized element.
    ClassTable_.assign(1 + Classes_.size(), nullptr);
    const uint16_t N = uint16_t(Classes_.size());
    std::memcpy(reinterpret_cast<uint8_t*>(ClassTable_.data()) + 2, &N, 2);
    // These are addresses inside Classes_, which a later Add may move; Data then has to be called
    // again.
    for (size_t I = 0; I < Classes_.size(); ++I) ClassTable_[1 + I] = &Classes_[I];
    // Starts over with a 6-byte head, a 2-byte count and a 4-byte table pointer, so repeated calls
    // do not append to older records.
    Bytes_.assign(6, 0);
    const uint16_t Count = uint16_t(Fields_.size());
    std::memcpy(Bytes_.data(), &Count, 2);
    const void* Tab = reinterpret_cast<const uint8_t*>(ClassTable_.data()) + 2;
    std::memcpy(Bytes_.data() + 2, &Tab, 4);
    for (const TField& F : Fields_) {
        const size_t At = Bytes_.size();
        // Records are packed without padding: a field named Button1 takes 7 + 7 = 14 bytes. The
        // values are written with memcpy because they can fall on unaligned addresses.
        Bytes_.resize(At + 7 + F.Name.size());
        std::memcpy(&Bytes_[At], &F.Offset, 4);
        std::memcpy(&Bytes_[At + 4], &F.ClassIndex, 2);
        Bytes_[At + 6] = uint8_t(F.Name.size());
        std::memcpy(&Bytes_[At + 7], F.Name.data(), F.Name.size());
    }
    return Bytes_.data();
}

void* TDerivedClass::OverrideDynamic(int16_t Index, void* Code)
{
    // Looked up from the parent, so overriding the same index twice still returns the inherited
    // code and not the first replacement.
    void* Inherited = ClassView(Ref_).Parent().DynamicMethod(Index);
    uint16_t Count;
    std::memcpy(&Count, Dmt_, 2);
    // Rebuild the table with the entry added or replaced: indexes then code pointers.
    int16_t Idx[kMaxDynamic];
    void* Code_[kMaxDynamic];
    for (uint16_t i = 0; i < Count; ++i) {
        std::memcpy(&Idx[i], Dmt_ + 2 + 2 * i, 2);
        std::memcpy(&Code_[i], Dmt_ + 2 + 2 * Count + 4 * i, 4);
    }
    uint16_t At = 0;
    while (At < Count && Idx[At] != Index) ++At;
    if (At == Count) {
        // Thrown before the table is written, so the existing entries remain intact. kDmtBytes
        // leaves room for exactly 16 entries.
        if (Count == kMaxDynamic) throw std::length_error("TDerivedClass: too many dynamic methods");
        ++Count;
    }
    Idx[At] = Index;
    Code_[At] = Code;
    std::memcpy(Dmt_, &Count, 2);
    // The whole table is rewritten because the code pointers move with the count: going from one
    // entry to two shifts the first pointer from offset 4 to 6.
    for (uint16_t i = 0; i < Count; ++i) {
        std::memcpy(Dmt_ + 2 + 2 * i, &Idx[i], 2);
        std::memcpy(Dmt_ + 2 + 2 * Count + 4 * i, &Code_[i], 4);
    }
    *reinterpret_cast<void**>(Block_ + vmt::HeaderSize + vmt::DynamicTable) = Dmt_;
    return Inherited;
}
