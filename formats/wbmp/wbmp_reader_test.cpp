/*
 * Builds WBMP files in memory and decodes them through ReadWbmpStream. MultiByte and MakeWbmp
 * write the header and rows, and Decode runs the reader on a TMemoryStream with a ProgressRec
 * bound to the result's `aborted` flag. The tests check the status, the abort flag, `params` and
 * chosen row bytes for valid, malformed and truncated input. A last test compares every pixel with
 * ImageMagick's decode, and it is skipped when that tool is not installed.
 */
#include "formats/wbmp/wbmp_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// A multi-byte header integer.
Bytes MultiByte(uint32_t v) {
    // Groups are taken from the low end and inserted at the front, so the most significant group
    // comes first. Because of the do-while, 0 still gives one byte; 300 gives {2, 44}, which is
    // written as 0x82 0x2C.
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(v & 0x7F));
        v >>= 7;
    } while (v != 0);
    // Bit 7 marks every group but the last.
    for (size_t i = 0; i + 1 < groups.size(); ++i) {
        groups[i] |= 0x80;
    }
    return groups;
}

// A type 0 file of `width` x `height` whose row y holds bytes of value y + 1 (trimmed to
// `data_bytes` when that is not negative).
Bytes MakeWbmp(uint32_t width, uint32_t height, int64_t data_bytes = -1) {
    // Type 0 and fixed header 0, each one byte.
    Bytes b{0, 0};
    for (const uint32_t v : {width, height}) {
        const Bytes m = MultiByte(v);
        b.insert(b.end(), m.begin(), m.end());
    }
    // The 64-bit sum keeps widths near the 32-bit limit from wrapping.
    const uint64_t row_bytes = (uint64_t{width} + 7) / 8;
    const uint64_t total = data_bytes >= 0 ? static_cast<uint64_t>(data_bytes) : row_bytes * height;
    for (uint64_t i = 0; i < total; ++i) {
        // Byte i belongs to row i / row_bytes and holds that row number plus one, cut to 8 bits.
        // With width 0 the total is 0, so this loop never runs.
        b.push_back(static_cast<uint8_t>(i / row_bytes + 1));
    }
    return b;
}

struct Decoded {
    ReadStatus status;
    bool aborted = false;
    std::unique_ptr<TVxBitmap> image = std::make_unique<TVxBitmap>();
    std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();
};

Decoded Decode(const Bytes& file, bool params_only = false) {
    Decoded d;
    TMemoryStream stream(file);
    ProgressRec progress(d.aborted);
    d.status = ReadWbmpStream(stream, *d.image, *d.params, progress, params_only);
    return d;
}

std::string Describe(const ReadStatus& s) {
    return std::string(ReadErrorName(s.kind)) + " (" + s.what + ")";
}

// Checks that a 300-wide file decodes at its full width, keeps its height and bytes, and that a
// header-only probe reads the full width too.
TEST(WbmpReader, KeepsMultiByteSizesWhole) {
    // 300 is two header bytes (0x82 0x2C); its low 8 bits alone would give 44.
    const Decoded d = Decode(MakeWbmp(300, 20));
    ASSERT_TRUE(d.status.ok()) << Describe(d.status);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.params->Width, 300);
    EXPECT_EQ(d.params->Height, 20);
    EXPECT_EQ(d.params->BitsPerSample, 1);
    EXPECT_EQ(d.params->SamplesPerPixel, 1);
    // The test expects the default horizontal resolution to be 300.
    EXPECT_EQ(d.params->DpiX(), 300);
    ASSERT_EQ(d.image->PixelFormat(), pf1g);
    ASSERT_EQ(d.image->Width(), 300);
    ASSERT_EQ(d.image->Height(), 20);
    for (int y = 0; y < 20; ++y) {
        // Bytes are copied as they are: a set bit is white.
        EXPECT_EQ(d.image->Scanline(y)[0], y + 1);
        // Byte 37 is the last of the 38 bytes in a 300-pixel row.
        EXPECT_EQ(d.image->Scanline(y)[37], y + 1);
    }

    // No data bytes at all, yet the probe succeeds because params_only returns before any data
    // check.
    const Decoded probe = Decode(MakeWbmp(300, 20, 0), true);
    EXPECT_TRUE(probe.status.ok()) << Describe(probe.status);
    EXPECT_TRUE(probe.image->IsEmpty());
    EXPECT_EQ(probe.params->Width, 300);
}

TEST(WbmpReader, RefusesBadHeaders) {
    Bytes type1 = MakeWbmp(8, 1);
    type1[0] = 1;
    Bytes type256 = MakeWbmp(8, 1);
    // The two inserted bytes encode 256 and the erased byte was the old type byte, which leaves
    // 0x82 0x00 0 followed by the width and height: type 256 with fixed header 0.
    type256.insert(type256.begin(), {0x82, 0x00});  // type 256: its low 8 bits are 0
    type256.erase(type256.begin() + 2);
    Bytes fixed = MakeWbmp(8, 1);
    fixed[1] = 1;
    // The width's first four bytes all carry bit 7, so the reader refuses it before reading a
    // fifth byte.
    Bytes long_int{0, 0, 0x81, 0x80, 0x80, 0x80, 0x01, 1, 0};
    struct Case {
        const char* name;
        Bytes file;
        ReadError want;
    };
    const std::vector<Case> cases = {
        {"type 1", type1, ReadError::kUnsupported},
        {"type 256", type256, ReadError::kUnsupported},
        {"fixed header 1", fixed, ReadError::kUnsupported},
        {"width 0", MakeWbmp(0, 4), ReadError::kBadData},
        {"height 0", MakeWbmp(4, 0), ReadError::kBadData},
        {"a header integer of 5 bytes", long_int, ReadError::kBadData},
        {"header cut inside the width", Bytes{0, 0, 0x82}, ReadError::kTruncated},
        {"empty file", Bytes{}, ReadError::kTruncated},
        {"an area over the cap", MakeWbmp(0xFFFFFFF, 0xFFFFFFF, 0), ReadError::kTooLarge},
        {"a few bytes claiming a vast picture", MakeWbmp(16384, 16384, 1), ReadError::kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.file);
        // Every failure must set the abort flag and leave the bitmap empty, because allocation
        // comes after all header checks.
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want)
            << "have " << Describe(d.status) << ", want " << ReadErrorName(c.want);
        EXPECT_TRUE(d.image->IsEmpty());
    }
}

// Checks that rows after a short read come back as zeros, both when the stream ends early and when
// the byte count stops the read.
TEST(WbmpReader, TruncatedDataFillsTheRowsNotReached) {
    // 16 x 4: two bytes a row; the data stops after the first byte of row 1.
    Decoded d;
    d.image->Allocate(16, 4, pf1g);
    d.image->Fill(1u);  // an earlier picture of the same size must not show through
    TMemoryStream stream(MakeWbmp(16, 4, 3));
    ProgressRec progress(d.aborted);
    d.status = ReadWbmpStream(stream, *d.image, *d.params, progress, false);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.status.kind, ReadError::kTruncated) << Describe(d.status);
    EXPECT_EQ(d.image->Scanline(0)[0], 1);
    EXPECT_EQ(d.image->Scanline(0)[1], 1);
    EXPECT_EQ(d.image->Scanline(1)[0], 2);
    EXPECT_EQ(d.image->Scanline(1)[1], 0);
    // Rows 2 and 3 were filled with 1 before the read, so zeros here show that FillRows ran.
    EXPECT_EQ(d.image->Scanline(2)[0], 0);
    EXPECT_EQ(d.image->Scanline(3)[1], 0);

    // A byte count shorter than the stream cuts the picture the same way.
    Decoded bounded;
    TMemoryStream whole(MakeWbmp(16, 4));
    ProgressRec bounded_progress(bounded.aborted);
    bounded.status =
        ReadWbmpStream(whole, *bounded.image, *bounded.params, bounded_progress, false, 4 + 3);
    EXPECT_EQ(bounded.status.kind, ReadError::kTruncated);
    EXPECT_EQ(bounded.image->Scanline(1)[1], 0);
}

// Bytes of ImageMagick's decode of `path` as 8-bit grey.
bool DecodeWithImageMagick(const std::string& path, Bytes& grey) {
    std::string out;
    // The "wbmp:" prefix fixes the input format, and raw 8-bit grey goes to standard output; a
    // nonzero exit answers false.
    if (test::RunCapture("convert-im6.q16 'wbmp:" + path + "' -depth 8 gray:-", out) != 0) {
        return false;
    }
    grey.assign(out.begin(), out.end());
    return true;
}

// Maps each set pixel to 255 and each clear one to 0, then counts the mismatches against `grey` in
// row-major order. `grey` needs at least width times height bytes, which the caller asserts.
size_t DifferingFromGrey(TVxBitmap& image, const Bytes& grey) {
    size_t differing = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const uint8_t have = image.GetPixel8(x, y) ? 255 : 0;
            differing += have != grey[static_cast<size_t>(y) * image.Width() + x];
        }
    }
    return differing;
}

TEST(WbmpReader, MatchesImageMagickAt300By20) {
    if (!test::HaveTool("convert-im6.q16")) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    const test::TempDir dir;
    ASSERT_EQ(test::Run("convert-im6.q16 -size 300x20 pattern:checkerboard -monochrome '" +
                        dir.Path("check.wbmp") + "'"),
              0);
    const Bytes file = test::ReadFile(dir.Path("check.wbmp"));
    ASSERT_GE(file.size(), 4u);
    // A first width byte of 0x82 shows that the width took two bytes, so this test covers the
    // multi-byte path.
    ASSERT_EQ(file[2], 0x82);  // ImageMagick wrote the width in two bytes
    Bytes want;
    ASSERT_TRUE(DecodeWithImageMagick(dir.Path("check.wbmp"), want));
    ASSERT_EQ(want.size(), 300u * 20u);
    Decoded d = Decode(file);
    ASSERT_TRUE(d.status.ok()) << Describe(d.status);
    ASSERT_EQ(d.image->Width(), 300);
    ASSERT_EQ(d.image->Height(), 20);
    EXPECT_EQ(DifferingFromGrey(*d.image, want), 0u);
}

}  // namespace
}  // namespace vx
