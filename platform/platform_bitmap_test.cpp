/*
 * Checks the bitmap's storage and its canvas: bottom-up rows padded to 4 bytes, resizing that
 * keeps the top-left pixels, and refusal of an unknown depth or an unaddressable size. It also
 * checks fills and draws that clip to the target and convert colours between 24-bit and 1-bit
 * bitmaps, including a copy made with Assign.
 */
#include "platform/platform_bitmap.h"

#include <gtest/gtest.h>

namespace vx::platform {
namespace {

TEST(PlatformBitmap, RowsAreBottomUpAndResizingKeepsTheTopLeft) {
    PlatformBitmap bitmap;
    ASSERT_TRUE(bitmap.SetBitCount(8));
    ASSERT_TRUE(bitmap.SetSize(5, 3));
    EXPECT_EQ(bitmap.RowLen(), 8);
    // Five 8-bit pixels pad to 8 bytes, and row 0 is stored one row above row 1, so its address is
    // 8 bytes higher.
    EXPECT_EQ(bitmap.Scanline(0) - bitmap.Scanline(1), 8);
    EXPECT_EQ(bitmap.Scanline(3), nullptr);
    bitmap.Scanline(0)[4] = 7;
    bitmap.Scanline(2)[0] = 9;
    ASSERT_TRUE(bitmap.SetSize(9, 2));
    EXPECT_EQ(bitmap.Scanline(0)[4], 7);
    // The 9 written to the old bottom row must not move up: shrinking to 2 rows drops row 2.
    EXPECT_EQ(bitmap.Scanline(1)[0], 0);
    EXPECT_EQ(bitmap.Color(200), (ColorEntry{200, 200, 200}));

    EXPECT_FALSE(bitmap.SetBitCount(2));
    EXPECT_FALSE(bitmap.SetSize(2147483647, 2147483647));
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_EQ(bitmap.Scanline(0), nullptr);
}

TEST(PlatformBitmap, CanvasFillsAndDrawsAcrossDepths) {
    PlatformBitmap colour;
    colour.SetSize(4, 4);
    colour.Canvas().FillRect(-5, 2, 100, 100, {10, 20, 30});
    EXPECT_EQ(colour.PixelColor(3, 3), (ColorEntry{10, 20, 30}));
    EXPECT_EQ(colour.PixelColor(3, 1), ColorEntry{});
    EXPECT_EQ(colour.Scanline(3)[0], 30) << "stored blue, green, red";

    PlatformBitmap bits;
    bits.SetBitCount(1);
    bits.SetSize(10, 4);
    EXPECT_TRUE(bits.Monochrome());
    bits.Canvas().Draw(7, -1, colour);  // clipped on two sides
    // (10, 20, 30) is nearer black than white.
    EXPECT_EQ(bits.PixelColor(9, 2), ColorEntry{});
    bits.Canvas().FillRect(8, 0, 10, 1, {250, 250, 250});
    // White is entry 1 of the 1-bit table; pixels 8 and 9 are the two high bits of the second
    // byte, 0x80 plus 0x40.
    EXPECT_EQ(bits.Scanline(0)[1], 0xC0);

    PlatformBitmap copy;
    copy.Assign(bits);
    EXPECT_EQ(copy.BitCount(), 1);
    EXPECT_EQ(copy.Scanline(0)[1], 0xC0);
    colour.Canvas().Draw(0, 0, copy);
    EXPECT_EQ(colour.PixelColor(0, 0), ColorEntry{});
}

}  // namespace
}  // namespace vx::platform
