// Live GDI objects of this process, for tests that compare how many a workload keeps.
//
// GetGuiResources(GR_GDIOBJECTS) answers on Windows; under Wine it is a stub (0, error 120), so
// the count then comes from the process's GDI handle table: 65,536 entries of 24 bytes, an entry
// live when its type byte (+14) is non-zero. The table is found through the PEB (+0x94) of a
// 32-bit process, or under WoW64 through the 64-bit TEB (TEB+0xF70), its PEB (+0x60) and the
// table pointer there (+0xF8).
#pragma once

namespace workbench {

// The count, or -1 when neither source is available.
long LiveGdiObjects();

}  // namespace workbench
