// The TIFF LZW codec against libtiff: strips that tiffcp codes decode to the original rows, and
// tiffcp decodes the strips our encoder makes. The real 300-dpi text page goes through both.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/lzw/lzw.h"
#include "io/stream.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// One test image, stored as the exact bytes its decoded strips must produce.
struct Raster {
    std::string name;
    int width;
    int height;
    bool bilevel;
    Bytes rows;  // packed rows, no padding
    // Bilevel rows pack 8 pixels per byte, rounded up, so width 301 needs 38 bytes. Grey rows use
    // one byte per pixel.
    size_t RowBytes() const {
        return bilevel ? static_cast<size_t>((width + 7) / 8) : static_cast<size_t>(width);
    }
    Bytes Tiff(uint16_t compression, const Bytes& strip) const {
        return bilevel ? test::CodedBilevelTiff(width, height, compression, 0, 1, strip)
                       : test::GreyTiff(width, height, compression, strip);
    }
};

// The synthetic image is always included; the text page is added only when RealTextPage yields
// one.
std::vector<Raster> Rasters(const test::TempDir& dir) {
    std::vector<Raster> list;
    const test::Rgb rgb = test::SyntheticRgb(301, 200);
    // The RGB bytes viewed as a grey image three times as wide.
    list.push_back({"synthetic RGB bytes", rgb.width * 3, rgb.height, false, rgb.pixels});
    if (auto page = test::RealTextPage(dir)) {
        list.push_back({"300-dpi text page", page->width, page->height, true, page->Packed()});
    }
    return list;
}

TEST(LzwJudge, DecoderReadsLibtiffStrips) {
    if (!test::HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp not installed";
    }
    test::TempDir dir;
    for (const Raster& r : Rasters(dir)) {
        const std::string in = dir.Path("in.tif");
        const std::string out = dir.Path("lzw.tif");
        test::WriteFile(in, r.Tiff(1, r.rows));
        // tiffcp recodes the uncompressed TIFF with LZW. Predictor 1 means no differencing, so
        // decoded rows must equal the source bytes unchanged.
        ASSERT_EQ(test::Run("tiffcp -c lzw " + in + " " + out), 0);
        const auto tiff = test::ParseTiff(test::ReadFile(out));
        ASSERT_TRUE(tiff.has_value());
        ASSERT_EQ(tiff->compression, 5u);
        ASSERT_EQ(tiff->predictor, 1u);
        const size_t row_bytes = r.RowBytes();
        size_t y = 0;
        for (const Bytes& strip : tiff->strips) {
            // Each strip is a separate code stream, so it gets a fresh state and a closing call
            // after its rows.
            std::unique_ptr<TiffLzwDecoderState> state;
            for (uint32_t k = 0; k < tiff->rows_per_strip && y < static_cast<size_t>(r.height);
                 ++k, ++y) {
                const uint8_t* row = TiffLzwDecode(strip, row_bytes, state);
                ASSERT_NE(row, nullptr) << r.name << " row " << y;
                ASSERT_TRUE(std::equal(row, row + row_bytes, r.rows.begin() + y * row_bytes))
                    << r.name << " row " << y;
            }
            // Releases the state before the next strip.
            TiffLzwDecode({}, 0, state);
        }
        // Every row of the image must have come out of some strip.
        EXPECT_EQ(y, static_cast<size_t>(r.height)) << r.name;
    }
}

TEST(LzwJudge, LibtiffDecodesOurStrips) {
    if (!test::HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp not installed";
    }
    test::TempDir dir;
    for (const Raster& r : Rasters(dir)) {
        TMemoryStream strip;
        std::unique_ptr<TiffLzwEncoderState> state;
        const size_t row_bytes = r.RowBytes();
        for (int y = 0; y < r.height; ++y) {
            // Each row goes in as a continuation of one stream, so strings may cross row
            // boundaries.
            TiffLzwEncode({r.rows.data() + row_bytes * static_cast<size_t>(y), row_bytes}, strip,
                          state);
        }
        TiffLzwEncode({}, strip, state);
        const std::string in = dir.Path("ours.tif");
        const std::string out = dir.Path("plain.tif");
        test::WriteFile(in, r.Tiff(5, strip.Bytes()));
        // Decompressing with a huge rows-per-strip value yields one uncompressed strip holding the
        // whole image, which is compared byte for byte.
        ASSERT_EQ(test::Run("tiffcp -c none -r 1000000 " + in + " " + out), 0) << r.name;
        const auto plain = test::ParseTiff(test::ReadFile(out));
        ASSERT_TRUE(plain.has_value()) << r.name;
        ASSERT_EQ(plain->strips.size(), 1u) << r.name;
        EXPECT_EQ(plain->strips[0], r.rows) << r.name;
    }
}

}  // namespace
}  // namespace vx
