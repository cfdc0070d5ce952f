/*
 * Tests TVxMask's bottom-up row layout, zero-filled allocation and refusals, and value stores at 1
 * and 8 bits. Also covers Full tracking, bounding-box upkeep and top-left-anchored resizing.
 */
#include "image/vx_mask.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(TVxMask, AllocateGivesZeroedBottomUpRows) {
    TVxMask mask;
    EXPECT_TRUE(mask.IsEmpty());
    ASSERT_TRUE(mask.Allocate(5, 3, 8));
    // (5 * 8 + 31) / 32 * 4 = 8 bytes per row, padded from 5.
    EXPECT_EQ(mask.RowLen(), 8);
    EXPECT_EQ(mask.Row(0) - mask.Row(1), 8) << "row 0 is stored last";
    EXPECT_EQ(mask.Row(3), nullptr);
    EXPECT_EQ(mask.Row(-1), nullptr);
    EXPECT_EQ(mask.GetValue(4, 2), 0);
    ASSERT_TRUE(mask.Allocate(33, 2, 1));
    // 33 bits need two 32-bit words, which is also 8 bytes.
    EXPECT_EQ(mask.RowLen(), 8);

    EXPECT_FALSE(mask.Allocate(0, 3, 8));
    EXPECT_EQ(mask.Row(0), nullptr);
    // The row length overflows int32, so allocation fails before any memory is requested.
    EXPECT_FALSE(mask.Allocate(2147483647, 2147483647, 8));
    EXPECT_EQ(mask.Width(), 0);
    EXPECT_EQ(mask.GetValue(0, 0), 0);
}

TEST(TVxMask, SetValueGrowsTheBoxOnlyForNonZeroValuesInside) {
    TVxMask mask;
    mask.Allocate(10, 8, 8);
    // Each of these stores falls outside 10x8, or stores 0, so the box stays empty.
    mask.SetValue(10, 0, 5);
    mask.SetValue(-1, 0, 5);
    mask.SetValue(0, 8, 5);
    mask.SetValue(3, 3, 0);
    EXPECT_TRUE(mask.IsEmpty());
    mask.SetValue(6, 2, 9);
    mask.SetValue(2, 5, 1);
    EXPECT_FALSE(mask.IsEmpty());
    // The box is the inclusive hull of (6, 2) and (2, 5).
    EXPECT_EQ(mask.X1(), 2);
    EXPECT_EQ(mask.Y1(), 2);
    EXPECT_EQ(mask.X2(), 6);
    EXPECT_EQ(mask.Y2(), 5);
    EXPECT_EQ(mask.GetValue(6, 2), 9);
    EXPECT_EQ(mask.Row(2)[6], 9);

    TVxMask bits;
    bits.Allocate(10, 2, 1);
    // Any non-zero value sets the bit. x = 9 is byte 1, mask 0x40.
    bits.SetValue(9, 1, 200);
    EXPECT_EQ(bits.GetValue(9, 1), 1);
    EXPECT_EQ(bits.Row(1)[1], 0x40);
    bits.SetValue(9, 1, 0);
    EXPECT_EQ(bits.Row(1)[1], 0);

    TVxMask other_depth;
    // Depth 4 is allocated, but stores and reads do nothing.
    other_depth.Allocate(4, 4, 4);
    other_depth.SetValue(1, 1, 7);
    EXPECT_TRUE(other_depth.IsEmpty());
    EXPECT_EQ(other_depth.GetValue(1, 1), 0);
}

TEST(TVxMask, FullFollowsTheValues) {
    TVxMask mask;
    mask.Allocate(3, 3, 8);
    EXPECT_FALSE(mask.Full());
    mask.Fill(255);
    EXPECT_TRUE(mask.Full());
    EXPECT_TRUE(mask.IsEmpty()) << "Fill leaves the box alone";
    mask.SetValue(1, 1, 254);
    EXPECT_FALSE(mask.Full());
    mask.SetValue(1, 1, 255);
    // Only UpdateFull can set Full back to true.
    EXPECT_FALSE(mask.Full()) << "SetValue never makes a mask full";
    mask.UpdateFull();
    EXPECT_TRUE(mask.Full());

    // 1-bit masks: whole bytes and the remaining bits of each row; padding does not count.
    TVxMask bits;
    bits.Allocate(10, 2, 1);
    bits.Fill(0);
    EXPECT_FALSE(bits.Full());
    for (int y = 0; y < 2; ++y) {
        bits.Row(y)[0] = 0xFF;
        // Width 10 uses byte 0 whole and the top two bits of byte 1 (0xC0). Setting byte 1 to 0x80
        // later clears x = 9.
        bits.Row(y)[1] = 0xC0;
    }
    bits.UpdateFull();
    EXPECT_TRUE(bits.Full());
    bits.Row(1)[1] = 0x80;
    bits.UpdateFull();
    EXPECT_FALSE(bits.Full());
}

TEST(TVxMask, BoundingBoxClearAndResize) {
    TVxMask mask;
    mask.Allocate(6, 5, 8);
    // Raw row writes bypass the box, so UpdateBoundingBox has to recompute it.
    mask.Row(4)[5] = 1;
    mask.Row(1)[2] = 1;
    mask.UpdateBoundingBox();
    EXPECT_EQ(mask.X1(), 2);
    EXPECT_EQ(mask.Y1(), 1);
    EXPECT_EQ(mask.X2(), 5);
    EXPECT_EQ(mask.Y2(), 4);

    ASSERT_TRUE(mask.Resize(4, 3));
    EXPECT_EQ(mask.GetValue(2, 1), 1) << "content stays at the top-left corner";
    // X2 5 and Y2 4 are clamped to the new 4x3 limits of 3 and 2.
    EXPECT_EQ(mask.X2(), 3);
    EXPECT_EQ(mask.Y2(), 2);
    ASSERT_TRUE(mask.Resize(8, 6));
    EXPECT_EQ(mask.GetValue(2, 1), 1);
    EXPECT_EQ(mask.GetValue(7, 5), 0);

    // A one-value box is clamped too, so it never points outside the smaller mask.
    TVxMask single;
    single.Allocate(6, 6, 8);
    single.SetValue(5, 5, 1);
    // The box (5, 5)-(5, 5) becomes (2, 2)-(2, 2).
    single.Resize(3, 3);
    EXPECT_LE(single.X1(), 2);
    EXPECT_LE(single.Y2(), 2);

    mask.Clear();
    EXPECT_TRUE(mask.IsEmpty());
    EXPECT_EQ(mask.GetValue(2, 1), 0);
    mask.Free();
    EXPECT_EQ(mask.Width(), 0);
    EXPECT_EQ(mask.RowLen(), 0);
}

}  // namespace
}  // namespace vx
