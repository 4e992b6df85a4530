// Host-side access to the stand-in VCL (VclHost.h).
#include "tests/support/VclHost.h"

#include "tests/support/PatchFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace vcl;

namespace vclhost {
namespace {
HMODULE Vcl() { return testsupport::LoadStandIn(L"vcl140.bpl"); }
// Looks up an export that the tests cannot do without. A missing one prints its name and aborts,
// which is easier to trace than a later call through null.
void* Need(const char* Mangled)
{
    void* P = Export(Mangled);
    if (!P) {
        std::fprintf(stderr, "vcl140.bpl lacks %s\n", Mangled);
        std::abort();
    }
    return P;
}
// Builds a host UnicodeString through the RTL's own routine, so that the host's memory manager
// owns the block. Each result must go back through ReleaseString.
wchar_t* HostString(const wchar_t* S)
{
    using FromChars = HOST_REGISTER void (*)(wchar_t**, const wchar_t*, int);
    auto F = reinterpret_cast<FromChars>(GetProcAddress(testsupport::LoadStandIn(L"rtl140.bpl"),
                                                        "@System@@UStrFromPWCharLen$qqrr20System@UnicodeStringpbi"));
    // Must start as null: the RTL treats the destination as an existing string variable and would
    // release whatever it held.
    wchar_t* R = nullptr;
    F(&R, S, int(wcslen(S)));
    return R;
}
// Takes the address of the variable, not the string, because the RTL drops the reference and
// clears the variable.
void ReleaseString(wchar_t** S)
{
    using Clr = HOST_REGISTER void (*)(wchar_t**);
    reinterpret_cast<Clr>(GetProcAddress(testsupport::LoadStandIn(L"rtl140.bpl"), "@System@@UStrClr$qqrpv"))(S);
}
} // namespace

// Returns nullptr for a missing name, so a caller can probe for an export; Class goes through Need
// and aborts instead.
void* Export(const char* Mangled) { return reinterpret_cast<void*>(GetProcAddress(Vcl(), Mangled)); }
const void* Class(const char* Mangled) { return Need(Mangled); }
// The export is the address of the global variable, so one dereference gives the object. It is
// read anew on each call and follows any change the host makes.
TApplicationRec* Application() { return *static_cast<TApplicationRec**>(Need("@Forms@Application")); }
TScreenRec* Screen() { return *static_cast<TScreenRec**>(Need("@Forms@Screen")); }
long Counter(const char* Name) { return testsupport::Counter(L"vcl140.bpl", Name); }
void ResetCounter(const char* Name) { testsupport::ResetCounter(L"vcl140.bpl", Name); }
long LiveBlocks() { return testsupport::StandIn<long (*)()>(L"rtl140.bpl", "StandInLiveBlocks")(); }

void* Create(const char* ClassExport, void* Owner) { return Create(Class(ClassExport), Owner); }
// C points to the class's method table. Slots are 4 bytes wide, as the host is 32-bit, so slot n
// lies 4 * n bytes in.
void* Create(const void* C, void* Owner)
{
    // The class's constructor is its TComponent.Create slot, as TComponentClass.Create calls it.
    void* Ctor = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(C) + 4 * slot::Create);
    return HostConstruct<void*>(Ctor, C, Owner);
}
// Calls the constructor by its exported name instead of through the slot, with TForm as the class
// to build.
void* CreateForm(void* Owner)
{
    return HostConstruct<void*>(Need("@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent"), Class("@Forms@TForm@"), Owner);
}
void Free(void* Obj)
{
    // This routine is exported by rtl140.bpl, so it cannot go through Need, which searches
    // vcl140.bpl only.
    HostCall<void(void*)>(reinterpret_cast<void*>(GetProcAddress(testsupport::LoadStandIn(L"rtl140.bpl"), "@System@TObject@Free$qqrv")), Obj);
}

// The signature given to HostCall must match the mangled name, with the object first: an address
// from GetProcAddress carries no type, so the compiler cannot catch a mismatch.
void SetParent(void* Control, void* Parent)
{
    HostCall<void(void*, void*)>(Need("@Controls@TControl@SetParent$qqrp20Controls@TWinControl"), Control, Parent);
}
void SetBounds(void* Control, int L, int T, int W, int H)
{
    HostCall<void(void*, int, int, int, int)>(Need("@Controls@TControl@SetBounds$qqriiii"), Control, L, T, W, H);
}
void SetText(void* Control, const wchar_t* Text)
{
    wchar_t* S = HostString(Text);
    HostCall<void(void*, const wchar_t*)>(Need("@Controls@TControl@SetText$qqrx20System@UnicodeString"), Control, S);
    // Drops only our reference. Host strings are reference counted, so a control that keeps the
    // text holds its own.
    ReleaseString(&S);
}
void SetName(void* Component, const wchar_t* Name)
{
    wchar_t* S = HostString(Name);
    HostCall<void(void*, const wchar_t*)>(Need("@Classes@TComponent@SetName$qqrx20System@UnicodeString"), Component, S);
    ReleaseString(&S);
}
void* FindComponent(void* Owner, const wchar_t* Name)
{
    wchar_t* S = HostString(Name);
    void* R = HostCall<void*(void*, const wchar_t*)>(Need("@Classes@TComponent@FindComponent$qqrx20System@UnicodeString"), Owner, S);
    ReleaseString(&S);
    return R;
}
// A Delphi function returning a string takes the address of the result as a hidden last parameter,
// hence the extra &S. It must point to an initialised variable, so S starts as null.
std::wstring GetText(void* Control)
{
    wchar_t* S = nullptr;
    HostCall<void(void*, wchar_t**)>(Need("@Controls@TControl@GetText$qqrv"), Control, &S);
    // The host represents an empty string as a null pointer, which std::wstring must not be given.
    // The text is copied before the host string is released.
    std::wstring R = S ? S : L"";
    ReleaseString(&S);
    return R;
}
HWND Handle(void* WinControl) { return HostCall<HWND(void*)>(Need("@Controls@TWinControl@GetHandle$qqrv"), WinControl); }
LRESULT Perform(void* Control, UINT Msg, WPARAM W, LPARAM L)
{
    return HostCall<LRESULT(void*, UINT, WPARAM, LPARAM)>(Need("@Controls@TControl@Perform$qqruiii"), Control, Msg, W, L);
}
void AddItem(void* ListBox, const wchar_t* Item)
{
    wchar_t* S = HostString(Item);
    // The last argument is the object to attach to the item; none is attached here.
    HostCall<void(void*, const wchar_t*, void*)>(
        Need("@Stdctrls@TCustomListBox@AddItem$qqrx20System@UnicodeStringp14System@TObject"), ListBox, S, nullptr);
    ReleaseString(&S);
}
int ItemIndex(void* ListBox) { return HostCall<int(void*)>(Need("@Stdctrls@TCustomListBox@GetItemIndex$qqrv"), ListBox); }
void Show(void* Form) { HostCall<void(void*)>(Need("@Forms@TCustomForm@Show$qqrv"), Form); }
int ShowModal(void* Form) { return HostCall<int(void*)>(Need("@Forms@TCustomForm@ShowModal$qqrv"), Form); }
// Width and height are set by separate calls, so the form passes through a state with the new
// width and the old height.
void SetClientSize(void* Form, int W, int H)
{
    HostCall<void(void*, int)>(Need("@Forms@TCustomForm@SetClientWidth$qqri"), Form, W);
    HostCall<void(void*, int)>(Need("@Forms@TCustomForm@SetClientHeight$qqri"), Form, H);
}
void SetFocus(void* WinControl) { HostCall<void(void*)>(Need("@Controls@TWinControl@SetFocus$qqrv"), WinControl); }
void ProcessMessages() { HostCall<void(void*)>(Need("@Forms@TApplication@ProcessMessages$qqrv"), Application()); }

} // namespace vclhost
