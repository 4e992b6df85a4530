// The GDI handle patches of tool bars, tab scrollers and image lists, and the image-list stream
// patch. Initialize/Finalize are the units' load-time pair; the Install functions can be called by
// themselves, so a test can install one patch against the stand-in vcl140.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace GDIResourceReduction {
void InstallToolBar();
void InstallTabScroller();
void InstallImageList();
void Initialize(); // the three, in this order
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
// Tool bars holding the shared bitmap (for tests).
int SharedBitmapHolders();
const void* SharedBitmap();
}

// The image lists' shared work bitmaps: one per image size, counted. The state is unit-wide and
// guarded by one lock (the user count by interlocked operations only).
struct TImageListBitmapCache {
    static void InitializeLock();
    // users + 1; returns nil (it stands in for the work bitmap's constructor).
    static void* AcquireCacheUser();
    // users - 1; at 0 (checked again under the lock) every cached bitmap is freed.
    static void ReleaseCacheUser();
    // The cached bitmap of exactly this size (references + 1), else a new black one compatible
    // with the screen (raises the VCL's resource error when none can be made).
    static void* GetCachedBitmap(int Width, int Height);
    // One reference less, or the bitmap freed; Bitmap := nil. Whether the cache knew it.
    static bool ReleaseCachedBitmap(void*& Bitmap);
    // ReleaseCachedBitmap, and ReleaseCacheUser when the bitmap was cached.
    static void ReleaseListBitmap(void* Bitmap);
    // At unit finalization: the cache emptied when no list uses it any more.
    static void Finalize();

    // Observation for tests.
    static long Users();
    static int Count();
    static int Length();             // entries the array has room for
    static int References(const void* Bitmap); // 0 when not cached
};

namespace ImageListWriteChangeCounterFix {
// The capacity an image-list stream header (at least 86 bytes) should store: the cells of its
// grid bitmap plus one when that is more than the images it holds, else 0 (also for anything that
// is not an image-list header with a 40-byte-header bitmap, and above 0xFFFF).
uint16_t ImageCapacity(const uint8_t* Header);
// The grow step for a list's allocation step: max(1, AllocBy) + 3 rounded down to a multiple of 4.
uint16_t StableGrowStep(int32_t AllocBy);
void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);
}
