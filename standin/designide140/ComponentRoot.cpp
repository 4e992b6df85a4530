// designide140's TComponentRoot: the designer's record of a designed root, as the host has it
// before patching. GetRootStream is ComponentRoot.S; its writer is here: a root written into the
// stream the root is itself writing (the field at 0x48 holds it) comes out short, without the
// root's properties.
#include "standin/designide140/DesignIde.h"

#include "delphi/ComponentRoot.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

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

} // namespace

extern "C" {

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
}
} // namespace designide
