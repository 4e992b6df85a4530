// Host names and layouts of the IDE data structures that the uses-list, string-table, MSBuild,
// structure-view and code-template patches touch. Shared by the plug-in and the stand-in host.
#pragma once

namespace idecollections {

// TBaseStructureViewServices.SetStructureContext (coreide140.bpl). The host's unit and parameter
// are not known from outside; this name is the one chosen (also in delphi/imports/coreide140.imports.def).
constexpr char kSetStructureContext[] =
    "@Structureview@TBaseStructureViewServices@SetStructureContext$qqrp14System@TObject";

} // namespace idecollections
