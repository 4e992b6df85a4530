// Internals the designide140 stand-in's units share.
#pragma once

#include "delphi/ClassTable.h"

namespace designide {
// Builds the TComponentRoot classes under the run-time library's TObject (ComponentRoot.cpp).
void BuildRootClasses(const void* Object);
// Fills the design items' method tables (DesignItems.cpp).
void BuildItemTables();
} // namespace designide
