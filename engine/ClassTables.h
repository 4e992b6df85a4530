// Reading and replacing methods in a host class's tables.
//
// A class reference points at the class's first virtual-method slot; the header slots lie below it
// (self pointer at -88 ... dynamic-method table at -60, class name -56, parent -48, the root
// class's virtual methods -44 .. -4). Slots are 4 bytes. Every write is one 4-byte write through the
// engine's write primitive. "Not found" is false or nullptr, and then nothing is written.
#pragma once

// Replaces the slot (header slots, then the class's own virtual methods up to the first nil slot)
// whose value is OldProc by NewProc. Both are passed through GetActualAddr, and a slot holding an
// import thunk matches the code it leads to. False when no slot matched or the write failed, and
// (nothing written) when OldProc or NewProc is nullptr.
bool ReplaceVmtField(void* AClass, const void* OldProc, const void* NewProc);
// The slot ReplaceVmtField would write (nullptr when none matches); only reads, for a find phase.
void** FindVmtField(void* AClass, const void* OldProc);

// The code pointer of dynamic method Index, looked up in the class's dynamic-method table and then
// its ancestors'; nullptr when no class in the chain has it. Indexes compare in their low 16 bits,
// so a message number such as 0xB000 finds the entry stored as -20480.
void* GetDynamicMethod(void* AClass, int Index);
// Replaces that code pointer (possibly in an ancestor's table, affecting every class that inherits
// the entry) and returns the old one, to call the inherited behaviour; nullptr when not found or
// the write failed.
void* ReplaceDmtField(void* AClass, int Index, const void* NewProc);
// The code pointer's cell ReplaceDmtField would write (nullptr when not found); only reads.
void** FindDmtField(void* AClass, int Index);

// The number of the class's own virtual-method slots (those from offset 0 up to the first of its
// data tables), and reading or writing slot Index (offset 4 * Index).
int GetVirtualMethodCount(void* AClass);
void* GetVirtualMethod(void* AClass, int Index);
void SetVirtualMethod(void* AClass, int Index, const void* Method);
