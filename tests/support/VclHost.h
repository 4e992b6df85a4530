// Host-side access to the stand-in VCL for tests (WindowTest.h reads the windows it shows): its
// exports by mangled name, called in the register convention as host code calls them, and its
// class references.
#pragma once
#include "delphi/HostCall.h"
#include "delphi/VclControls.h"

#include <windows.h>

#include <string>

namespace vclhost {

void* Export(const char* Mangled);        // nil when vcl140.bpl lacks it
const void* Class(const char* Mangled);   // "@Unit@Class@": the class reference
vcl::TApplicationRec* Application();
vcl::TScreenRec* Screen();
long Counter(const char* Name);           // StandIn<Name>
void ResetCounter(const char* Name);
long LiveBlocks();                        // rtl140's live memory blocks

// Constructors (EAX = class, DL = 1, ECX = owner) and Free.
void* Create(const char* ClassExport, void* Owner = nullptr);
void* Create(const void* Class, void* Owner);       // any module's class (its TComponent.Create slot)
void* CreateForm(void* Owner = nullptr);
void Free(void* Obj);

// Methods.
void SetParent(void* Control, void* Parent);
void SetBounds(void* Control, int L, int T, int W, int H);
void SetText(void* Control, const wchar_t* Text);   // copied into a host string
void SetName(void* Component, const wchar_t* Name);
void* FindComponent(void* Owner, const wchar_t* Name);
std::wstring GetText(void* Control);
HWND Handle(void* WinControl);
LRESULT Perform(void* Control, UINT Msg, WPARAM W = 0, LPARAM L = 0);
void AddItem(void* ListBox, const wchar_t* Item);
int ItemIndex(void* ListBox);
void Show(void* Form);
int ShowModal(void* Form);
void SetClientSize(void* Form, int W, int H);
void SetFocus(void* WinControl);
void ProcessMessages();

} // namespace vclhost
