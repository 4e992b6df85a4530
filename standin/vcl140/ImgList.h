// What the image list's units of the stand-in VCL share (ImgList.cpp, ImgList.S, ImgListStreams.cpp).
#pragma once

#include "Vcl.h"

#include "delphi/VclGdiControls.h"

extern "C" {
HOST_REGISTER void Imglist_TCustomImageList_Initialize(void* Self); // ImgList.S
HOST_REGISTER void Imglist_TCustomImageList_Destroy(void* Self, uint32_t O); // ImgList.S
HOST_REGISTER void Imglist_SetupBitmaps(void* Self);                         // the bitmap set-up
}

namespace vclsi {
vcl::TCustomImageListRec* ImgList(void* P);
// A TBitmap of W x H (its pixels white until drawn).
void* NewBitmap(int W, int H);
// A new comctl32 list of the list's size with room for Initial images.
void MakeHandle(vcl::TCustomImageListRec* L, int Initial);
// Forgets the grid bitmaps kept from the last read.
void DropGrid(vcl::TCustomImageListRec* L);
} // namespace vclsi
