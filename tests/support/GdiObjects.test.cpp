// LiveGdiObjects against objects this test makes and deletes itself.
#include "tests/support/GdiObjects.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

using testsupport::LiveGdiObjects;

TEST(LiveGdiObjects, CountsExactlyTheBitmapsMadeAndDeleted)
{
    // The process may already hold GDI objects, so the checks compare with this count instead of
    // with absolute numbers.
    const long Before = LiveGdiObjects();
    ASSERT_GE(Before, 0) << "neither GetGuiResources nor the handle table answers";
    // Keeps the handles alive until the second count has been taken; they are deleted afterwards.
    std::vector<HBITMAP> Bitmaps;
    for (int I = 0; I < 100; ++I) {
        Bitmaps.push_back(CreateBitmap(4, 4, 1, 32, nullptr));
        ASSERT_NE(Bitmaps.back(), nullptr);
    }
    EXPECT_EQ(LiveGdiObjects(), Before + 100);
    for (HBITMAP B : Bitmaps) DeleteObject(B);
    EXPECT_EQ(LiveGdiObjects(), Before);
}
