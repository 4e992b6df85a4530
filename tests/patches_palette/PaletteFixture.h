// Host-layout interface lists of the stand-in run-time library and C++ interfaces to put in them,
// for the palette and notifier-list tests.
#pragma once

#include "delphi/InterfaceList.h"
#include "delphi/ToolsApi.h"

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

// A new run-time library TInterfaceList; its IInterfaceList interface, counted (one reference).
void* NewInterfaceList();
// The list's elements as they stand (the element array read under the list's lock).
std::vector<void*> Elements(void* List);
void Add(void* List, void* Item);

} // namespace palettetest
