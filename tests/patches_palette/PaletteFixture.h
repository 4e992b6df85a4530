// Host-layout interface lists of the stand-in run-time library and C++ interfaces to put in them,
// for the palette and notifier-list tests.
#pragma once

#include "delphi/InterfaceList.h"
#include "delphi/ToolsApi.h"

#include <string>
#include <vector>

namespace palettetest {

// A plain IInterface made in C++ (a notifier): counted like the host's TInterfacedObject.
class TPlainIntf : public TIntfObject {
public:
    TPlainIntf();
    void* Intf() { return &Face_; }
    TIntfFace* QueryFace(const TGUID& IID) override;

private:
    TIntfFace Face_;
};

// BorlandIDEServices answering IOTAServices (base registry key BaseKey) and the palette
// services (root group Root, any interface of it, kept alive by the test).
class TFakeIde : public TIntfObject {
public:
    std::wstring BaseKey;
    void* Root = nullptr;
    TFakeIde();
    void* Intf() { return &Provider_; }
    TIntfFace* QueryFace(const TGUID& IID) override;

private:
    TIntfFace Provider_;
    TIntfFace Services_;
    TIntfFace Palette_;
};

// Sets the IDE services the plug-in and the stand-in modules see (nil: none).
void SetIdeServices(void* Services);

// A new run-time library TInterfaceList; its IInterfaceList interface, counted (one reference).
void* NewInterfaceList();
// The list's elements as they stand (the element array read under the list's lock).
std::vector<void*> Elements(void* List);
void Add(void* List, void* Item);

} // namespace palettetest
