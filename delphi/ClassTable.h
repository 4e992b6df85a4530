// Host class tables (VMT): a read view and run-time derived classes.
//
// A class reference points at the class's first own virtual-method slot. Header slots, by byte
// offset from it:
//   -88 self pointer   -84 interface table   -80 automation table   -76 initialization table
//   -72 type info      -68 field table       -64 method table       -60 dynamic-method table
//   -56 class name (ShortString)   -52 instance size   -48 pointer to the parent's class
//   reference (nil for the root class)
//   -44 .. -4 the root class's virtual methods (VmtSlot below)
//   0 .. the class's virtual methods in declaration order, followed by its own data tables.
// An object holds its class reference at offset 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmt {
constexpr int SelfPtr = -88;
constexpr int IntfTable = -84;
constexpr int AutoTable = -80;
constexpr int InitTable = -76;
constexpr int TypeInfo = -72;
constexpr int FieldTable = -68;
constexpr int MethodTable = -64;
constexpr int DynamicTable = -60;
constexpr int ClassName = -56;
constexpr int InstanceSize = -52;
constexpr int Parent = -48;
// Root virtual methods (TObject), register convention:
constexpr int Equals = -44;            // function Equals(Self, Obj): Boolean
constexpr int GetHashCode = -40;       // function GetHashCode(Self): Integer
constexpr int ToString = -36;          // function ToString(Self; var Result: string)
constexpr int SafeCallException = -32; // function (Self, ExceptObject, ExceptAddr): HResult
constexpr int AfterConstruction = -28; // procedure (Self)
constexpr int BeforeDestruction = -24; // procedure (Self)
constexpr int Dispatch = -20;          // procedure (Self, var Message)
constexpr int DefaultHandler = -16;    // procedure (Self, var Message)
constexpr int NewInstance = -12;       // class function (Class): TObject
constexpr int FreeInstance = -8;       // procedure (Self)
constexpr int Destroy = -4;            // destructor (Self, DL = outermost)
constexpr int HeaderSize = 88;
} // namespace vmt

// The interface table at -84: a count, then entries; each entry's IOffset is where the
// interface pointer lives inside an instance.
#pragma pack(push, 1)
struct TGUID {
    uint32_t D1;
    uint16_t D2, D3;
    uint8_t D4[8];
    friend bool operator==(const TGUID& A, const TGUID& B)
    {
        const uint32_t* a = reinterpret_cast<const uint32_t*>(&A);
        const uint32_t* b = reinterpret_cast<const uint32_t*>(&B);
        return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
    }
};
struct TInterfaceEntry {
    TGUID IID;
    void* VTable;
    int32_t IOffset;
    int32_t ImplGetter;
};
struct TInterfaceTable {
    int32_t EntryCount;
    TInterfaceEntry Entries[1];
};
#pragma pack(pop)
static_assert(sizeof(TGUID) == 16);
static_assert(sizeof(TInterfaceEntry) == 28);

// Read view of a class reference. Cheap to copy; nil-safe where noted.
class ClassView {
public:
    constexpr ClassView(const void* ClassRef = nullptr) : C_(static_cast<const uint8_t*>(ClassRef)) {}
    static ClassView Of(const void* Instance) { return ClassView(*static_cast<void* const*>(Instance)); }

    const void* Ref() const { return C_; }
    explicit operator bool() const { return C_ != nullptr; }
    void* Header(int Offset) const { return *reinterpret_cast<void* const*>(C_ + Offset); }
    void** SlotAddr(int Offset) const { return reinterpret_cast<void**>(const_cast<uint8_t*>(C_) + Offset); }

    std::string_view Name() const; // "" for nil
    int32_t InstanceSize() const { return *reinterpret_cast<const int32_t*>(C_ + vmt::InstanceSize); }
    ClassView Parent() const;       // nil view for the root class
    bool InheritsFrom(const void* Ancestor) const; // Ancestor itself included; nil-safe
    const TInterfaceTable* InterfaceTable() const { return static_cast<const TInterfaceTable*>(Header(vmt::IntfTable)); }
    const void* DynamicTable() const { return Header(vmt::DynamicTable); }

    // Own virtual-method slots (0 = offset 0): the distance to the lowest of the class's data
    // tables that lies above the class reference (name and the tables at -84..-60).
    int VirtualMethodCount() const;
    void* VirtualMethod(int Index) const { return Header(4 * Index); }
    void* RootMethod(int Offset) const { return Header(Offset); }

    // Dynamic method by 16-bit index, searched in this class then its ancestors; nil if none.
    void* DynamicMethod(int16_t Index) const;
    // The address of that code pointer (in whichever class's table holds it), or nil.
    void** DynamicMethodSlot(int16_t Index) const;

    // The interface entry for IID in this class or an ancestor, or nil.
    const TInterfaceEntry* FindInterface(const TGUID& IID) const;

private:
    const uint8_t* C_;
};

// The class's own published fields (not its ancestors'), in table order: Fn(Offset, Name) with the
// name as UTF-8 bytes. Nothing for a class without a field table.
template <typename F>
void ForEachOwnField(const void* ClassRef, F&& Fn)
{
    const auto* T = static_cast<const uint8_t*>(ClassView(ClassRef).Header(vmt::FieldTable));
    if (!T) return;
    uint16_t Count;
    __builtin_memcpy(&Count, T, 2);
    const uint8_t* E = T + 6; // 16-bit count, pointer to the field-class table
    for (uint16_t I = 0; I < Count; ++I) {
        uint32_t Offset;
        __builtin_memcpy(&Offset, E, 4);
        const uint8_t Len = E[6];
        Fn(Offset, std::string_view(reinterpret_cast<const char*>(E + 7), Len));
        E += 7 + Len;
    }
}

// How published field names compare (FieldAddress, and the field lists of form loading): their
// UTF-8 bytes, ASCII letters without regard to case, every other byte as itself. Chosen here once:
// the host leaves its rule open. Negative, 0 or positive.
inline int CompareFieldNames(std::string_view A, std::string_view B)
{
    const size_t N = A.size() < B.size() ? A.size() : B.size();
    for (size_t I = 0; I < N; ++I) {
        unsigned X = uint8_t(A[I]), Y = uint8_t(B[I]);
        if (X - 'A' < 26) X |= 0x20;
        if (Y - 'A' < 26) Y |= 0x20;
        if (X != Y) return X < Y ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

// A published-field table as the compiler lays it out: a 16-bit count, a pointer to the table of
// field classes (a 16-bit count, then pointers to the cells holding the class references), then
// per field its 32-bit offset, the 16-bit index of its class in that table and its name as a
// UTF-8 ShortString (7 + name length bytes). Add every field, then take Data().
class TFieldTable {
public:
    void Add(uint32_t Offset, const void* FieldClass, std::string_view Name);
    const void* Data(); // valid until the next Add or the table's end
    int Count() const { return int(Fields_.size()); }

private:
    struct TField {
        uint32_t Offset;
        uint16_t ClassIndex;
        std::string Name;
    };
    std::vector<TField> Fields_;
    std::vector<const void*> Classes_; // the class references, each the cell a class table entry points at
    std::vector<const void*> ClassTable_; // count word (padded to a pointer), then cell pointers
    std::vector<uint8_t> Bytes_;
};

// A class built at run time that derives from a host class: the parent's header and slots
// copied, parent pointer, name and instance size set, chosen slots overridden. The host creates
// and frees its instances through the inherited constructor/destructor like any class.
// The table lives until the TDerivedClass is destroyed: keep it for as long as instances may
// exist (normally static, for the life of the process).
//
// Overriding the destructor (vmt::Destroy, register: Self, DL = outermost): do the class's own
// cleanup, then call the inherited destructor with the same flag, which runs BeforeDestruction
// and FreeInstance when it is set:
//   static void MyDestroy(void* Self, uint32_t Outermost)
//   { /* own fields */ HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost); }
//   InheritedDestroy = Cls.OverrideRoot(vmt::Destroy, RegisterEntry<&MyDestroy>());
// An override must not let a C++ exception escape (HostBoundary, delphi/HostSeh.h).
class TDerivedClass {
public:
    // ExtraInstanceBytes are added after the parent's fields (rounded up to 4); ExtraOffset()
    // says where they start in an instance. ExtraVirtualSlots new own slots follow the parent's
    // (nil until set with OverrideVirtual: fill every one, readers stop at the first nil slot).
    TDerivedClass(const void* ParentClass, std::string_view Name, size_t ExtraInstanceBytes = 0,
                  int ExtraVirtualSlots = 0);
    // The same, built in caller-provided storage of StorageBytes (at least BlockSize): static data
    // of a module that exports the class reference, which is then Storage + vmt::HeaderSize.
    TDerivedClass(void* Storage, size_t StorageBytes, const void* ParentClass, std::string_view Name,
                  size_t ExtraInstanceBytes, int ExtraVirtualSlots);
    static size_t BlockSize(const void* ParentClass, int ExtraVirtualSlots);
    ~TDerivedClass();
    TDerivedClass(const TDerivedClass&) = delete;
    TDerivedClass& operator=(const TDerivedClass&) = delete;

    const void* Ref() const { return Ref_; }
    ClassView View() const { return ClassView(Ref_); }
    int32_t ExtraOffset() const { return ExtraOffset_; }

    // Replaces own virtual slot Index (0..count-1); returns the inherited code pointer.
    void* OverrideVirtual(int Index, void* Code);
    // Replaces a root virtual method (vmt::Destroy, vmt::FreeInstance, ...); returns the old one.
    void* OverrideRoot(int Offset, void* Code);
    // Sets the class's published-field table (vmt::FieldTable; e.g. TFieldTable::Data()). The
    // table must live as long as the class.
    void SetFieldTable(const void* Table);
    // Gives the class its own dynamic-method table entry for Index (message handlers, dynamic
    // methods); returns the inherited code pointer (nil when the parent had none). At most
    // kMaxDynamic own entries; false/nil beyond that is reported by throwing std::length_error.
    void* OverrideDynamic(int16_t Index, void* Code);
    static constexpr int kMaxDynamic = 16;

private:
    void Build(const void* ParentClass, std::string_view Name, size_t Extra, int ExtraSlots, void* Storage,
               size_t StorageBytes);
    uint8_t* Block_ = nullptr;
    bool OwnsBlock_ = false;
    const void* Ref_ = nullptr;
    const void* ParentCell_ = nullptr; // the cell -48 points at
    int32_t ExtraOffset_ = 0;
    int Slots_ = 0;
    uint8_t* Dmt_ = nullptr; // own dynamic-method table, inside Block_ after the name
};
