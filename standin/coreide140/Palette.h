// The stand-in palette's item kinds (StandInPaletteItem), shared with the tests and benchmarks.
#pragma once

namespace standin_palette {
enum TKind : int {
    Base = 0,            // TBasePaletteItem itself: a name, no component interface
    Component = 1,       // TComponentPaletteItem (child of TBasePaletteItem)
    Grandchild = 2,      // a class derived from TComponentPaletteItem
    GreatGrandchild = 3, // one level deeper
    Delegating = 4,      // TBasePaletteItem child delegating its component interface to an inner item
    Foreign = 5,         // not a host object: its QueryInterface is a plain routine, no object cast
    Group = 6,           // TBasePaletteGroup
    SubGroup = 7,        // a class derived from TBasePaletteGroup
    ForeignListGroup = 8, // TBasePaletteGroup whose item list is a class derived from TInterfaceList
    NoListGroup = 9,     // TBasePaletteGroup without an item list
};
} // namespace standin_palette
