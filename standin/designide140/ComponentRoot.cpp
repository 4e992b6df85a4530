// designide140's TComponentRoot: the designer's record of a designed root, as the host has it
// before patching. GetRootStream and SetCreateInfo are ComponentRoot.S; here:
//  - the root writer: a root written into the stream the root is itself writing (the field at
//    0x48 holds it) comes out short, without the root's properties;
//  - SetCreateInfo's body: with an ancestor reference still held (at 40 and 44) it asks that
//    ancestor for its name, else it makes the ancestor the create-info text names ("Ancestor=X").
//    After the ancestor's package was unloaded (StandInUnloadAncestorPackage) the held ancestor is
//    stale and answers no name: the root loses its ancestor;
//  - the ancestor objects, answering {F17A7BCF-...} with a counted interface whose third own
//    method lets go of the root's reference.
#include "standin/designide140/DesignIde.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <cstring>
#include <string>

using componentroot::TComponentRootRec;

namespace {

TDerivedClass* RootClass = nullptr;
void* WriterStream = nullptr; // the stream the writer was given last
int WriterRaises = 0;         // StandInRaiseInRootWriter: the next N writes raise

void WriteText(void* Stream, const std::wstring& T)
{
    Rtl_TStream_WriteBuffer(Stream, T.data(), int(T.size() * sizeof(wchar_t)));
}

// An ancestor: the object, its interface at 4 (the class's interface table says so) and a count.
struct TAncestorRec {
    const void* ClassRef;
    const void* const* Intf; // 4
    LONG Refs;               // 8
    bool Stale;              // 12 its package was unloaded
    wchar_t* Name;           // 16
};
TDerivedClass* AncestorClass = nullptr;
LONG AncestorsLive = 0;
LONG Detaches = 0;

TAncestorRec* FromIntf(void* I) { return reinterpret_cast<TAncestorRec*>(static_cast<uint8_t*>(I) - 4); }

HRESULT __stdcall AncestorQueryInterface(void* I, const GUID* Iid, void** Obj)
{
    if (std::memcmp(Iid, &componentroot::kAncestorIid, 16) == 0) {
        InterlockedIncrement(&FromIntf(I)->Refs);
        *Obj = I;
        return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall AncestorAddRef(void* I) { return ULONG(InterlockedIncrement(&FromIntf(I)->Refs)); }
ULONG __stdcall AncestorRelease(void* I)
{
    TAncestorRec* A = FromIntf(I);
    LONG N = InterlockedDecrement(&A->Refs);
    if (N == 0) {
        Rtl_UStrClr(&A->Name);
        Rtl_TObject_Free(A);
        InterlockedDecrement(&AncestorsLive);
    }
    return ULONG(N);
}
// GetName(var Result): the ancestor's name; none once its package is gone.
HOST_REGISTER void AncestorGetName(void* I, wchar_t** Result)
{
    TAncestorRec* A = FromIntf(I);
    Rtl_UStrAsg(Result, A->Stale ? nullptr : A->Name);
}
HOST_REGISTER void AncestorNop(void*) {}
// Detach: lets go of the reference the root holds.
HOST_REGISTER void AncestorDetach(void* I)
{
    InterlockedIncrement(&Detaches);
    AncestorRelease(I);
}

const void* const AncestorIntfTable[] = {
    reinterpret_cast<const void*>(&AncestorQueryInterface), reinterpret_cast<const void*>(&AncestorAddRef),
    reinterpret_cast<const void*>(&AncestorRelease),        reinterpret_cast<const void*>(&AncestorGetName),
    reinterpret_cast<const void*>(&AncestorNop),            reinterpret_cast<const void*>(&AncestorDetach)};
static_assert(sizeof AncestorIntfTable == componentroot::kAncestorDetach + 4);

struct {
    int32_t EntryCount;
    TInterfaceEntry Entries[1];
} AncestorInterfaces = {1, {{componentroot::kAncestorIid, const_cast<void**>(AncestorIntfTable), 4, 0}}};

void* NewAncestor(const wchar_t* Name, int Length)
{
    auto* A = static_cast<TAncestorRec*>(Rtl_TObject_Create(AncestorClass->Ref(), 1));
    A->Refs = 1; // the root's
    Rtl_UStrFromPWCharLen(&A->Name, Name, Length);
    InterlockedIncrement(&AncestorsLive);
    return A;
}

} // namespace

extern "C" {

HOST_REGISTER void RootSetCreateInfoBody(void* Self, const wchar_t* Value)
{
    auto* R = static_cast<TComponentRootRec*>(Self);
    if (R->AncestorIntf) {
        // The name through the reference held (stale after an unload).
        HostCall<void(void*, wchar_t**)>((*static_cast<void* const* const*>(R->AncestorIntf))[3], R->AncestorIntf,
                                         &R->AncestorName);
        return;
    }
    const std::wstring Text = Value ? Value : L"";
    const std::wstring Key = L"Ancestor=";
    if (Text.compare(0, Key.size(), Key) != 0) {
        Rtl_UStrClr(&R->AncestorName);
        return;
    }
    const std::wstring Name = Text.substr(Key.size());
    auto* A = static_cast<TAncestorRec*>(NewAncestor(Name.c_str(), int(Name.size())));
    R->Ancestor = A;
    R->AncestorIntf = &A->Intf;
    Rtl_UStrAsg(&R->AncestorName, A->Name);
}

// The package of the root's ancestor is unloaded: the ancestor object it holds goes stale.
__declspec(dllexport) void StandInUnloadAncestorPackage(void* Root)
{
    if (auto* A = static_cast<TAncestorRec*>(static_cast<TComponentRootRec*>(Root)->Ancestor)) A->Stale = true;
}
__declspec(dllexport) LONG StandInAncestorRefs(void* Ancestor) { return static_cast<TAncestorRec*>(Ancestor)->Refs; }
__declspec(dllexport) LONG StandInAncestorsLive() { return AncestorsLive; }
__declspec(dllexport) LONG StandInAncestorDetaches() { return Detaches; }
__declspec(dllexport) const wchar_t* StandInRootAncestorName(void* Root)
{
    const wchar_t* N = static_cast<TComponentRootRec*>(Root)->AncestorName;
    return N ? N : L"";
}

HOST_REGISTER void* RootNewStream() { return Rtl_TObject_Create(RtlClass::TMemoryStream(), 1); }

// WriteRoot(Self, Stream): the root as form text.
HOST_REGISTER void RootWriteRoot(void* Self, void* Stream)
{
    auto* R = static_cast<TComponentRootRec*>(Self);
    WriterStream = Stream;
    if (WriterRaises > 0) {
        --WriterRaises;
        StandInRaise(RtlClass::EWriteError(), L"root writer failed");
    }
    const std::wstring Name = R->Name ? R->Name : L"";
    WriteText(Stream, L"object " + Name + L": TForm\r\n");
    if (R->RootStream != Stream) WriteText(Stream, L"  Caption = '" + Name + L"'\r\n  ClientHeight = 240\r\n");
    WriteText(Stream, L"end\r\n");
}

// A root named Name, and its end.
__declspec(dllexport) void* StandInNewRoot(const wchar_t* Name)
{
    auto* R = static_cast<TComponentRootRec*>(Rtl_TObject_Create(RootClass->Ref(), 1));
    Rtl_UStrFromPWCharLen(&R->Name, Name, int(wcslen(Name)));
    return R;
}
__declspec(dllexport) void StandInFreeRoot(void* Root)
{
    auto* R = static_cast<TComponentRootRec*>(Root);
    if (R->AncestorIntf) AncestorRelease(R->AncestorIntf);
    Rtl_UStrClr(&R->Name);
    Rtl_UStrClr(&R->AncestorName);
    Rtl_TObject_Free(R);
}
__declspec(dllexport) void* StandInRootWriterStream() { return WriterStream; }
__declspec(dllexport) void StandInRaiseInRootWriter(int Count) { WriterRaises = Count; }

} // extern "C"

namespace designide {
void BuildRootClasses(const void* Object)
{
    RootClass = new TDerivedClass(Object, "TComponentRoot", sizeof(TComponentRootRec) - 4);
    AncestorClass = new TDerivedClass(Object, "TAncestorDesigner", sizeof(TAncestorRec) - 4);
    *AncestorClass->View().SlotAddr(vmt::IntfTable) = &AncestorInterfaces;
}
} // namespace designide
