#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "acquire/twain/twain_params.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"

namespace vx {
namespace {

using namespace twain;

TEST(TwainConditions, TextsByNumber) {
    EXPECT_EQ(TwainConditionText(1), "General failure. Unload Source immediately.");
    EXPECT_EQ(TwainConditionText(20), "Transfer failed because of a feeder error");
    EXPECT_EQ(TwainConditionText(21), "Transfer failed because of a feeder error");
    EXPECT_EQ(TwainConditionText(7), "Unknown Condition 7");
    EXPECT_EQ(TwainConditionText(300), "Unknown Condition 300");
}

TEST(TwainFix32, RoundsHalfAwayFromZero) {
    const struct {
        double value;
        int16_t whole;
        uint16_t frac;
    } cases[] = {{300.0, 300, 0}, {0.5, 0, 0x8000}, {-1.5, -2, 0x8000}, {1.0 / 131072, 0, 1}};
    for (const auto& c : cases) {
        const TW_FIX32 fix = ToFix32(c.value);
        EXPECT_EQ(fix.Whole, c.whole) << c.value;
        EXPECT_EQ(fix.Frac, c.frac) << c.value;
        EXPECT_NEAR(FromFix32(fix), c.value, 1.0 / 65536) << c.value;
    }
}

// A packed bitmap: information header, colour table, rows bottom-up.
std::vector<uint8_t> Packed(int width, int height, int bits, uint32_t colours,
                            const std::vector<uint8_t>& table, const std::vector<uint8_t>& rows) {
    std::vector<uint8_t> out(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    out[12] = 1;
    out[14] = static_cast<uint8_t>(bits);
    put32(32, colours);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

TEST(TwainPackedBitmap, ConvertsThroughTheBmpChecks) {
    TIOParams params;
    TVxBitmap image;
    // 2 x 2, 8 bits through a 2-entry table; the bottom row comes first.
    const std::vector<uint8_t> table{0, 0, 255, 0, 255, 0, 0, 0};  // red, blue
    const std::vector<uint8_t> rows{0, 1, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(PackedBitmapToContainer(Packed(2, 2, 8, 2, table, rows), image, params));
    EXPECT_EQ(image.PixelFormat(), pf24RGB);
    EXPECT_EQ(image.GetPixelRGB(0, 0), (Bgr24{255, 0, 0}));
    EXPECT_EQ(image.GetPixelRGB(0, 1), (Bgr24{0, 0, 255}));
    EXPECT_EQ(image.GetPixelRGB(1, 1), (Bgr24{255, 0, 0}));

    // A colour table claiming more entries than the block holds, and rows cut short.
    TVxBitmap bad;
    EXPECT_FALSE(PackedBitmapToContainer(Packed(2, 2, 8, 4000, table, rows), bad, params));
    EXPECT_FALSE(PackedBitmapToContainer(Packed(64, 64, 24, 0, {}, rows), bad, params));
}

}  // namespace
}  // namespace vx
