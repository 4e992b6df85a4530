// The stand-in compiler's generic instances (GenericInstances.S, GenericInstances.cpp): the owner
// variable, the two instance lists of the owner record (layouts in delphi/DccStructs.h), the two
// instantiation routines with their search loops, InstanceReset and the comparison routines; and the
// script tests and benchmarks drive them with.
#pragma once

#include <cstdint>

// A generic's type arguments: four type slots, all compared for list A, the first Value of the
// generic's key record for list B. An arguments index of a script gives slot i the type
// (index >> 2i) & 3, so indices below 256 are distinct and equal indices give equal arguments.
struct TInstanceArgs {
    const void* Types[4];
};

// One step of an instance script (StandInInstanceRun). Generic and scope indices choose records
// made for the run (a generic's key Value is 1 + index mod 4; generic -1 is a nil key; scopes below).
enum TInstanceOpKind : int32_t {
    InstanceOpFindA = 1,  // A generic, B arguments, C scope: InstantiateGenericA; answers the element's id
    InstanceOpFindB,      // the same with InstantiateGenericB
    InstanceOpReset,      // A scope: InstanceReset on it; answers its result (the elements removed)
    InstanceOpDetach,     // A list (0 or 1), B element id: unlinked without InstanceReset (kept in
                          // memory); answers 1 when it was in the list, else 0
    InstanceOpDrop,       // A list: its head set to nil without InstanceReset (elements kept); answers 0
    InstanceOpOwner,      // A owner (0..3): the owner variable points to it; answers 0
    InstanceOpKeep,       // A 0 or 1: while 1, InstanceReset removes nothing; answers 0
    InstanceOpRemake,     // A list: made anew without InstanceReset, each element copied (new ids,
                          // in list order; the old elements kept in memory); answers 0
    InstanceOpMove,       // A owner: the current owner's lists handed to it (what it held kept in
                          // memory) and the owner variable pointed at it; answers 0
    InstanceOpNested,     // A: 1 list A's comparison of a generic below 1000 first instantiates the
                          // generic 1000 higher with the wanted arguments in scope 15; 2 list B's
                          // comparison first runs InstanceReset on scope 15; 0 neither; answers 0
};

struct TInstanceOp {
    int32_t Kind;
    int32_t A, B, C;
};

// An instance belongs to the scope it was made in (a search that finds one makes none);
// InstanceReset removes the instances of a scope whose symbol kind is 0, 6 or 9. Scope s has the
// kind kInstanceScopeKinds[s mod 4]; scope -1 has no symbol (InstanceReset removes nothing).
constexpr int kInstanceScopes = 16;
constexpr uint8_t kInstanceScopeKinds[4] = {0, 6, 9, 3};

// Element ids: a run numbers the elements it makes from 0, in the order it makes them.
