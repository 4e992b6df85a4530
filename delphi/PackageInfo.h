// The package information an IDE package hands out through its "GetPackageInfoTable" export:
// its units' initialization and finalization (run forward by the package's "Initialize" entry,
// backward by "Finalize") and its description.
#pragma once

struct TPackageUnitEntry {
    void (*Init)();
    void (*FInit)();
};

struct TPackageInfoTable {
    int UnitCount;
    const TPackageUnitEntry* UnitInfo;
    const wchar_t* Description;
    const wchar_t* const* Requires; // names of the packages this one requires, null-terminated
};
