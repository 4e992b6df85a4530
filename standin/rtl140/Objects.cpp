// TObject of the stand-in run-time library: its class table, the root virtual methods and the
// construction/destruction protocol that every class here and every class derived at run time
// follows through its class table.
#include "Rtl.h"

#include <windows.h>

#include <cstring>

using namespace rtl;

namespace {

HOST_REGISTER bool TObject_Equals(void* Self, void* Obj) { return Self == Obj; }
HOST_REGISTER int TObject_GetHashCode(void* Self) { return int(reinterpret_cast<intptr_t>(Self)); }
HOST_REGISTER void TObject_ToString(void* Self, wchar_t** Result)
{
    std::string_view N = ClassView::Of(Self).Name();
    wchar_t Buf[256];
    for (size_t i = 0; i < N.size(); ++i) Buf[i] = wchar_t(static_cast<unsigned char>(N[i]));
    UStrFromChars(Result, Buf, int(N.size()));
}
HOST_REGISTER long TObject_SafeCallException(void*, void*, void*) { return long(0x8000FFFF); } // E_UNEXPECTED
HOST_REGISTER void TObject_Nop(void*) {}
HOST_REGISTER void TObject_DefaultHandler(void*, void*) {}

// Dispatch(var Message): the message id (first Word) selects a dynamic method, else
// DefaultHandler.
HOST_REGISTER void TObject_Dispatch(void* Self, void* Message)
{
    uint16_t Id;
    std::memcpy(&Id, Message, 2);
    if (void* Handler = ClassView::Of(Self).DynamicMethod(int16_t(Id)))
        HostCall<void(void*, void*)>(Handler, Self, Message);
    else
        HostCall<void(void*, void*)>(Virtual(Self, vmt::DefaultHandler), Self, Message);
}

// InitInstance: zeroed, class reference at 0, interface table pointers of every class in the
// chain stored at their offsets.
void* InitInstance(const void* Class, void* Mem)
{
    ClassView C(Class);
    std::memset(Mem, 0, size_t(C.InstanceSize()));
    *static_cast<const void**>(Mem) = Class;
    for (; C; C = C.Parent()) {
        const TInterfaceTable* T = C.InterfaceTable();
        if (!T) continue;
        for (int32_t i = 0; i < T->EntryCount; ++i)
            if (T->Entries[i].VTable)
                *reinterpret_cast<void**>(static_cast<uint8_t*>(Mem) + T->Entries[i].IOffset) = T->Entries[i].VTable;
    }
    return Mem;
}

} // namespace

// TObject.NewInstance (class method, EAX = the class) is exported as the very code its root slot
// holds, so a class's slot can be compared with the export.
extern "C" HOST_REGISTER void* SysTObjectNewInstance(const void* Class)
{
    return InitInstance(Class, GetMem(ClassView(Class).InstanceSize()));
}
// TObject.InitInstance (class method: EAX = the class, EDX = the memory).
extern "C" HOST_REGISTER void* SysTObjectInitInstance(const void* Class, void* Mem) { return InitInstance(Class, Mem); }

namespace {

HOST_REGISTER void TObject_FreeInstance(void* Self) { FreeMem(Self); }

HOST_REGISTER void TObject_Destroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    EndDestroy(Self, Outermost);
}

HOST_REGISTER void TObject_AbstractError()
{
    Raise(ExceptionClass(), L"Abstract Error");
}

} // namespace

namespace rtl {

const void* const kAbstract = reinterpret_cast<const void*>(&TObject_AbstractError);

void* BeginCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    if (!(Alloc & 0xFF)) return const_cast<void*>(ClassOrSelf);
    return HostCall<void*(const void*)>(Slot(ClassOrSelf, vmt::NewInstance), ClassOrSelf);
}

void EndCreate(void* Self, uint32_t Alloc)
{
    if (Alloc & 0xFF) HostCall<void(void*)>(Virtual(Self, vmt::AfterConstruction), Self);
}

void BeginDestroy(void* Self, uint32_t Outermost)
{
    if (Outermost & 0xFF) HostCall<void(void*)>(Virtual(Self, vmt::BeforeDestruction), Self);
}

void EndDestroy(void* Self, uint32_t Outermost)
{
    if (Outermost & 0xFF) HostCall<void(void*)>(Virtual(Self, vmt::FreeInstance), Self);
}

void Free(void* Obj)
{
    if (Obj) HostCall<void(void*, uint32_t)>(Virtual(Obj, vmt::Destroy), Obj, 1u);
}

} // namespace rtl

// ---- TObject's class table -----------------------------------------------------------------------

RTL_CLASS(TObjectVmt, 0, sizeof(TObjectRec), nullptr, "TObject");
RTL_CELL(TObjectVmt);
RTL_EXPORT_CLASS(RtlVmt_TObject, TObjectVmt);

void rtl::InitObjectClasses()
{
    const void* Root[11] = {
        RTL_PROC(TObject_Equals),
        RTL_PROC(TObject_GetHashCode),
        RTL_PROC(TObject_ToString),
        RTL_PROC(TObject_SafeCallException),
        RTL_PROC(TObject_Nop), // AfterConstruction
        RTL_PROC(TObject_Nop), // BeforeDestruction
        RTL_PROC(TObject_Dispatch),
        RTL_PROC(TObject_DefaultHandler),
        RTL_PROC(SysTObjectNewInstance),
        RTL_PROC(TObject_FreeInstance),
        RTL_PROC(TObject_Destroy),
    };
    std::memcpy(TObjectVmt.H.Root, Root, sizeof Root);
}

const void* rtl::TObjectClass() { return TObjectVmt.Ref(); }

// ---- Exports -------------------------------------------------------------------------------------

extern "C" HOST_REGISTER void SysTObjectFree(void* Self) { rtl::Free(Self); }

// TObject.Create: the body is empty; only the protocol runs.
extern "C" HOST_REGISTER void* SysTObjectCreate(const void* ClassOrSelf, uint32_t Alloc)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    EndCreate(Self, Alloc);
    return Self;
}

extern "C" HOST_REGISTER bool SysTObjectInheritsFrom(const void* Class, const void* Ancestor)
{
    return ClassView(Class).InheritsFrom(Ancestor);
}

// The compiler's construction and destruction steps, for constructors and destructors written
// outside this module: ClassCreate (EAX = class or instance, DL = allocate) gives the instance;
// AfterConstruction after the body; BeforeDestruction (DL = outermost) before it; ClassDestroy
// frees the instance.
extern "C" HOST_REGISTER void* SysClassCreate(const void* ClassOrSelf, uint32_t Alloc) { return BeginCreate(ClassOrSelf, Alloc); }
extern "C" HOST_REGISTER void SysAfterConstruction(void* Self) { EndCreate(Self, 1); }
extern "C" HOST_REGISTER void SysBeforeDestruction(void* Self, uint32_t Outermost) { BeginDestroy(Self, Outermost); }
extern "C" HOST_REGISTER void SysClassDestroy(void* Self) { EndDestroy(Self, 1); }

// The destructor every class here without its own Destroy uses.
extern "C" HOST_REGISTER void SysTObjectDestroy(void* Self, uint32_t Outermost) { TObject_Destroy(Self, Outermost); }
