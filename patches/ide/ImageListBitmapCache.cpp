// TImageListBitmapCache: the work bitmaps image lists share, one per image size, each with a
// reference count. Entries and count change only under the lock; the user count (the image lists
// taking part) only by interlocked operations.
#include "patches/ide/GdiPatches.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/VclGdiControls.h"

#include <windows.h>

#include <vector>

namespace {

struct TEntry {
    void* Bitmap;
    int32_t References;
    int32_t Width, Height; // the size it was made with
};

CRITICAL_SECTION Lock;
bool LockReady = false;
std::vector<TEntry> Entries; // its size is the array's length; the first Count are in use
int EntryCount = 0;
volatile LONG UserCount = 0;

const void* BitmapClass()
{
    static const void* Class = nullptr;
    if (!Class)
        if (HMODULE Vcl = GetModuleHandleW(L"vcl140.bpl"))
            Class = reinterpret_cast<const void*>(GetProcAddress(Vcl, vcl::gdiexport::BitmapClass));
    return Class;
}

// Width x Height compatible with the screen, black over its whole area; nullptr when GDI refuses.
HBITMAP BlackScreenBitmap(int Width, int Height)
{
    HDC Screen = GetDC(nullptr);
    HBITMAP B = Screen ? CreateCompatibleBitmap(Screen, Width, Height) : nullptr;
    if (B) {
        HDC Mem = CreateCompatibleDC(Screen);
        if (Mem) {
            HGDIOBJ Old = SelectObject(Mem, B);
            PatBlt(Mem, 0, 0, Width, Height, BLACKNESS);
            SelectObject(Mem, Old);
            DeleteDC(Mem);
        }
    }
    if (Screen) ReleaseDC(nullptr, Screen);
    return B;
}

// Runs Body under the lock, released also when host code in it raises.
template <typename B>
void Locked(B&& Body)
{
    EnterCriticalSection(&Lock);
    HostTryFinally(Body, [] { LeaveCriticalSection(&Lock); });
}

// Frees every cached bitmap and empties the array, unless a list uses the cache (checked under
// the lock: another list may have joined since the count reached 0).
void EmptyIfUnused()
{
    std::vector<TEntry> Gone;
    Locked([&] {
        if (UserCount != 0) return;
        Gone.assign(Entries.begin(), Entries.begin() + EntryCount);
        EntryCount = 0;
        std::vector<TEntry>().swap(Entries);
    });
    for (const TEntry& E : Gone) Rtl_TObject_Free(E.Bitmap);
}

} // namespace

void TImageListBitmapCache::InitializeLock()
{
    if (LockReady) return;
    InitializeCriticalSectionAndSpinCount(&Lock, 4000);
    LockReady = true;
}

void* TImageListBitmapCache::AcquireCacheUser()
{
    InterlockedIncrement(&UserCount);
    return nullptr;
}

void TImageListBitmapCache::ReleaseCacheUser()
{
    if (InterlockedDecrement(&UserCount) == 0) EmptyIfUnused();
}

void* TImageListBitmapCache::GetCachedBitmap(int Width, int Height)
{
    void* Result = nullptr;
    Locked([&] {
        for (int I = 0; I < EntryCount; ++I)
            if (Entries[I].Width == Width && Entries[I].Height == Height) {
                ++Entries[I].References;
                Result = Entries[I].Bitmap;
                return;
            }
        void* B = Vcl_TBitmap_Create(BitmapClass(), 1);
        HBITMAP H = BlackScreenBitmap(Width, Height);
        if (!H) {
            Rtl_TObject_Free(B);
            Vcl_OutOfResources();
        }
        Vcl_TBitmap_SetHandle(B, H);
        if (EntryCount == int(Entries.size())) Entries.resize(size_t(EntryCount < 2 ? 4 : 2 * EntryCount)); // max(4, 2 x count)
        Entries[EntryCount++] = {B, 1, Width, Height};
        Result = B;
    });
    return Result;
}

bool TImageListBitmapCache::ReleaseCachedBitmap(void*& Bitmap)
{
    void* Free = Bitmap;
    bool Found = false;
    if (Bitmap)
        Locked([&] {
            for (int I = EntryCount - 1; I >= 0; --I) {
                if (Entries[I].Bitmap != Bitmap) continue;
                Found = true;
                if (Entries[I].References >= 2) {
                    --Entries[I].References;
                    Free = nullptr;
                    return;
                }
                Entries[I] = Entries[--EntryCount];
                Entries[EntryCount] = {};
                if (Entries.size() > size_t(3) * EntryCount) Entries.resize(size_t(EntryCount));
                return;
            }
        });
    Bitmap = nullptr;
    Rtl_TObject_Free(Free);
    return Found;
}

void TImageListBitmapCache::ReleaseListBitmap(void* Bitmap)
{
    if (ReleaseCachedBitmap(Bitmap)) ReleaseCacheUser();
}

void TImageListBitmapCache::Finalize()
{
    if (LockReady && UserCount == 0) EmptyIfUnused();
}

long TImageListBitmapCache::Users() { return UserCount; }
int TImageListBitmapCache::Count() { return EntryCount; }
int TImageListBitmapCache::Length() { return int(Entries.size()); }
int TImageListBitmapCache::References(const void* Bitmap)
{
    int R = 0;
    Locked([&] {
        for (int I = 0; I < EntryCount; ++I)
            if (Entries[I].Bitmap == Bitmap) R = Entries[I].References;
    });
    return R;
}
