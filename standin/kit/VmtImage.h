// Class tables laid out as static data, the way the host's compiler emits them: a stand-in
// module that exports a class reference ("@Unit@Class@") defines the table here, so its header
// (instance size, name, parent) is there in the file image before any code of the module ran.
#pragma once

#include "delphi/ClassTable.h"

#include <cstddef>
#include <cstdint>

// A class table as the compiler lays it out: header, root virtual methods, own slots, then the
// class name directly after the last slot.
struct TVmtHeader {
    const void* SelfPtr;
    const void* IntfTable;
    const void* AutoTable;
    const void* InitTable;
    const void* TypeInfo;
    const void* FieldTable;
    const void* MethodTable;
    const void* DynamicTable;
    const void* ClassName;
    int32_t InstanceSize;
    const void* const* Parent;
    const void* Root[11]; // Equals .. Destroy
};
static_assert(sizeof(TVmtHeader) == 88);

// A class name as ShortString (length byte, then the characters).
struct TShortName {
    uint8_t Len = 0;
    char Text[31] = {};
    constexpr TShortName(const char* S)
    {
        while (S[Len] && Len < 31) {
            Text[Len] = S[Len];
            ++Len;
        }
    }
};
static_assert(sizeof(TShortName) == 32);

template <size_t N>
struct TVmtImage {
    TVmtHeader H;
    const void* Slots[N];
    TShortName Name;
    const void* Ref() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(TVmtHeader); }
};

// Defines class image Var with N own slots, instance size Size, parent image ParentVar (nil for
// the root), the name Name and the exported data symbol RtlVmt_<Sym>. The root methods and
// slots are filled by the unit's Init function, parent first (see Module.cpp).
#define RTL_CLASS(Var, N, Size, ParentCell, Text)                                                      \
    extern "C" TVmtImage<N> Var;                                                                       \
    TVmtImage<N> Var = {{Var.Slots, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Var.Name, \
                         int32_t(Size), ParentCell, {}},                                               \
                        {},                                                                            \
                        TShortName(Text)}

// The code address of a routine that already has the register convention (HOST_REGISTER, at
// most three parameters): usable as a slot value as it is.
#define RTL_PROC(F) reinterpret_cast<const void*>(&F)
// The root slot index (0..10) of a root virtual method offset.
#define RTL_ROOT(Offset) (((Offset) - vmt::Equals) / 4)

// Exports the class reference of image Var under the C symbol Sym (for the .def file).
#define RTL_EXPORT_CLASS(Sym, Var) \
    asm(".globl _" #Sym "\n.set _" #Sym ", _" #Var "+88\n")

// The cell a child's parent pointer (-48) points at: holds the class reference of Var.
#define RTL_CELL(Var)                      \
    extern "C" const void* const Var##Cell; \
    const void* const Var##Cell = Var.Slots

// Copies the parent's root methods and own slots into Img (for a class that then overrides
// some of them).
template <size_t N, size_t M>
void Inherit(TVmtImage<N>& Img, const TVmtImage<M>& Parent)
{
    static_assert(N >= M, "a class has at least its parent's slots");
    for (int i = 0; i < 11; ++i) Img.H.Root[i] = Parent.H.Root[i];
    for (size_t i = 0; i < M; ++i) Img.Slots[i] = Parent.Slots[i];
}


// Copies the root virtual methods (Equals .. Destroy) of a class of another module, given by its
// class reference, into Img (at load, before the class is used; its own slots stay as they are).
template <size_t N>
void InheritRoot(TVmtImage<N>& Img, const void* ParentRef)
{
    for (int i = 0; i < 11; ++i) Img.H.Root[i] = ClassView(ParentRef).RootMethod(vmt::Equals + 4 * i);
}
