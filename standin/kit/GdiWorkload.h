// The stand-in VCL's tool bars, tab scrollers and image lists made, painted, drawn, streamed and
// destroyed through vcl140's exports as the IDE does: the GDI patch tests and bds.exe's "gdi"
// workload share it. vcl140.bpl must be loaded.
#pragma once
#include "delphi/VclGdiControls.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace workbench::gdi {

void* VclExport(const char* Mangled);     // nil when vcl140.bpl lacks it
const void* VclClass(const char* Mangled);

void* NewToolBar();
void* NewScroller(int Position);   // range 0..2
void* NewImageList(int Size);      // a TImageList of Size x Size with three images
void SetListSize(void* List, int Size);
void Destroy(void* Obj);

// Pixels of a control painted into a fresh DIB of its size.
std::vector<uint32_t> Paint(void* Control);
// Pixels of every image of a list drawn normally and disabled side by side.
std::vector<uint32_t> DrawAll(void* List);

// Saves List into a new memory stream, returning its bytes; with Load, reads it back from them.
std::vector<uint8_t> Save(void* List, bool Load = false);

void* NewBitmap(int W, int H);
void Dormant(void* Bitmap);
long LiveBlocks(); // rtl140's live memory blocks

} // namespace workbench::gdi
