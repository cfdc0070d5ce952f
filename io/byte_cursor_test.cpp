/*
 * Checks that ByteCursor decodes both byte orders and refuses any read, seek, skip or take past
 * its data without moving. Also checks that the checked-size helpers reject negative, overflowing
 * and over-cap sizes taken from files.
 */
#include "io/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "io/checked_size.h"

namespace vx {
namespace {

TEST(ByteCursor, ReadsBothByteOrdersAndRefusesPastTheEnd) {
    const std::array<uint8_t, 7> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    ByteCursor cursor(bytes);
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    ASSERT_TRUE(cursor.U16LE(u16, "a"));
    // Little-endian: bytes 01 02 read as 0x0201.
    EXPECT_EQ(u16, 0x0201);
    ASSERT_TRUE(cursor.U32BE(u32, "b"));
    // Big-endian over bytes 3..6.
    EXPECT_EQ(u32, 0x03040506u);
    // One byte remains: a 16-bit read fails as truncated, names its field and moves nothing.
    const ReadStatus status = cursor.U16BE(u16, "height");
    EXPECT_EQ(status.kind, ReadError::kTruncated);
    EXPECT_STREQ(status.what, "height");
    EXPECT_EQ(cursor.Position(), 6u);
    uint8_t last = 0;
    ASSERT_TRUE(cursor.U8(last, "c"));
    EXPECT_EQ(last, 7);
    EXPECT_TRUE(cursor.AtEnd());
}

TEST(ByteCursor, OffsetsAndCountsFromAFileCannotLeaveTheData) {
    const std::array<uint8_t, 4> bytes{1, 2, 3, 4};
    ByteCursor cursor(bytes);
    std::span<const uint8_t> taken;
    EXPECT_EQ(cursor.Seek(5, "offset").kind, ReadError::kTruncated);
    EXPECT_TRUE(cursor.Seek(4, "offset"));  // the end itself is a valid position
    ASSERT_TRUE(cursor.Seek(1, "offset"));
    // Take compares the count against Remaining, so even the maximum uint64 count cannot wrap the
    // position.
    EXPECT_EQ(cursor.Take(std::numeric_limits<uint64_t>::max(), taken, "strip").kind,
              ReadError::kTruncated);
    // From position 1 only 3 bytes remain.
    EXPECT_EQ(cursor.Skip(4, "gap").kind, ReadError::kTruncated);
    ASSERT_TRUE(cursor.Take(3, taken, "strip"));
    EXPECT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], 2);
}

TEST(CheckedSize, RowAndImageSizesRefuseOverflowAndNegativeValues) {
    struct Case {
        int64_t width, bits, align;
        std::optional<int64_t> want;
    };
    const Case cases[] = {
        {1, 1, 1, 1},
        {9, 1, 1, 2},
        {3, 24, 4, 12},
        {5, 24, 4, 16},
        {-1, 8, 1, std::nullopt},
        {std::numeric_limits<int64_t>::max() / 2, 24, 1, std::nullopt},
        {10, 8, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowBytes(c.width, c.bits, c.align), c.want)
            << "width " << c.width << " bits " << c.bits << " align " << c.align;
    }
    // 2^40 * 2^40 = 2^80 exceeds int64.
    EXPECT_EQ(ImageBytes(int64_t{1} << 40, int64_t{1} << 40), std::nullopt);
    EXPECT_EQ(CheckedAdd(std::numeric_limits<int64_t>::max(), 1), std::nullopt);
}

TEST(CheckedSize, DimensionCapsAndCompressionRatio) {
    ImageLimits limits;
    limits.max_pixels = 1000;
    limits.max_dimension = 100;
    limits.max_pixels_per_compressed_byte = 10;
    // 10 * 100 = 1000 equals max_pixels and passes. 40 * 40 = 1600 exceeds it.
    EXPECT_TRUE(CheckDimensions(10, 100, limits));
    EXPECT_EQ(CheckDimensions(0, 5, limits).kind, ReadError::kBadData);
    EXPECT_EQ(CheckDimensions(101, 1, limits).kind, ReadError::kTooLarge);
    EXPECT_EQ(CheckDimensions(40, 40, limits).kind, ReadError::kTooLarge);
    // 100 pixels need at least 10 bytes at 10 pixels per byte. 9 bytes back only 90.
    EXPECT_TRUE(CheckCompressionRatio(10, 10, 10, limits));
    EXPECT_EQ(CheckCompressionRatio(10, 10, 9, limits).kind, ReadError::kTooLarge);
}

}  // namespace
}  // namespace vx
