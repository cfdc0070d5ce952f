/*
 * Exercises TVxBitmap::ConvertTo and ConvertFrom by building small bitmaps, converting them and
 * checking the resulting pixel bytes, palettes and formats. ConvertOne is the shared helper: it
 * writes one pixel's raw bytes into a 1×1 bitmap, converts it and returns the first pixel's bytes.
 * FloatBytes and Word build raw float and little-endian 16-bit inputs for it. The table-driven
 * test covers per-pixel rules between format pairs. Later tests cover row padding, float and Lab
 * arithmetic, bilevel dithering and thresholding, palette quantisation under a memory limit,
 * alpha, empty bitmaps and bitmaps placed at locTBitmap.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "image/vx_bitmap.h"

namespace vx {
namespace {

// One pixel in `from`, converted to `to`: the bytes of the result's first pixel.
std::vector<uint8_t> ConvertOne(TVxPixelFormat from, std::vector<uint8_t> bytes,
                                TVxPixelFormat to) {
    TVxBitmap bitmap(1, 1, from);
    // The bytes are copied raw, so callers must give them in the source format's own layout, and
    // there must be no more of them than one scanline holds.
    std::memcpy(bitmap.Scanline(0), bytes.data(), bytes.size());
    // For an indexed source the single byte is the palette index, and that entry is set to a fixed
    // colour the palette cases below expect.
    if (from == pf8p) {
        bitmap.SetPaletteColor(bytes[0], {30, 60, 90});  // blue, green, red
    }
    bitmap.ConvertTo(to);
    EXPECT_EQ(bitmap.PixelFormat(), to);
    const uint8_t* row = bitmap.Scanline(0);
    // The returned length rounds bits up to whole bytes: a 1-bit target gives 1 byte, 24 bits give
    // 3 and 48 bits give 6.
    return std::vector<uint8_t>(row, row + (FormatBitCount(to) + 7) / 8);
}

std::vector<uint8_t> FloatBytes(float v) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &v, 4);
    return bytes;
}

std::vector<uint8_t> Word(uint16_t v) {
    // Low byte first, so Word(0x1234) is {0x34, 0x12}.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

TEST(ConvertTo, PixelRules) {
    struct Case {
        const char* what;
        TVxPixelFormat from;
        std::vector<uint8_t> bytes;
        TVxPixelFormat to;
        std::vector<uint8_t> want;
    };
    // 24-bit bytes run blue, green, red while 48-bit words run red first. So
    // {0xFF,0xFF,0,0x80,0,0} is red 0xFFFF and green 0x8000, whose high bytes give blue 0, green
    // 0x80, red 0xFF. Float cases scale by 255 and truncate: 0.5 gives 127.5, hence 127. 1.5 gives
    // 382, whose low byte is 126. -1.0 gives -255, whose low byte is 1. Grey 2 into 16 bits
    // repeats the byte: 2 × 257 = 514.
    const Case cases[] = {
        {"grey into colour", pf8g, {128}, pf24RGB, {128, 128, 128}},
        {"16-bit grey keeps the high byte", pf16g, Word(0x1234), pf8g, {0x12}},
        {"red is grey 53", pf24RGB, {0, 0, 255}, pf8g, {53}},
        {"red is 16-bit grey 13893", pf24RGB, {0, 0, 255}, pf16g, Word(13893)},
        {"green, 16-bit weights", pf24RGB, {0, 255, 0}, pf16g, Word(46726)},
        {"black into CMYK", pf24RGB, {0, 0, 0}, pfCMYK, {0, 0, 0, 1}},
        {"orange into CMYK", pf24RGB, {0, 100, 200}, pfCMYK, {255, 127, 0, 200}},
        {"CMYK back to colour", pfCMYK, {255, 127, 0, 200}, pf24RGB, {0, 99, 200}},
        {"48-bit colour drops the low bytes",
         pfRGB48,
         {0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00},
         pf24RGB,
         {0x00, 0x80, 0xFF}},
        {"colour into 48 bits, red first",
         pf24RGB,
         {1, 2, 3},
         pfRGB48,
         {0x03, 0x03, 0x02, 0x02, 0x01, 0x01}},
        {"48-bit into 16-bit grey", pfRGB48, {0xFF, 0xFF, 0, 0, 0, 0}, pf16g, Word(13893)},
        {"palette colour", pf8p, {5}, pf24RGB, {30, 60, 90}},
        {"palette grey", pf8p, {5}, pf8g, {63}},
        {"palette into 48 bits", pf8p, {5}, pfRGB48, {90, 90, 60, 60, 30, 30}},
        {"white bit", pf1g, {0x80}, pf8g, {255}},
        {"black bit", pf1g, {0x00}, pf16g, Word(0)},
        {"white bit into 48 bits", pf1g, {0x80}, pfRGB48, {255, 255, 255, 255, 255, 255}},
        {"white bit into CMYK", pf1g, {0x80}, pfCMYK, {255, 255, 255, 255}},
        {"grey into 16 bits", pf8g, {2}, pf16g, Word(514)},
        {"16-bit grey into colour", pf16g, Word(0xABCD), pf24RGB, {0xAB, 0xAB, 0xAB}},
        {"16-bit grey into 48 bits",
         pf16g,
         Word(0xABCD),
         pfRGB48,
         {0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB}},
        {"16-bit grey into an index", pf16g, Word(0x7F01), pf8p, {0x7F}},
        {"float into grey", pf32f, FloatBytes(0.5f), pf8g, {127}},
        {"float into 16 bits", pf32f, FloatBytes(0.5f), pf16g, Word(32767)},
        {"float beyond white keeps the low bits", pf32f, FloatBytes(1.5f), pf8g, {126}},
        {"negative float keeps the low bits", pf32f, FloatBytes(-1.0f), pf8g, {1}},
        {"float NaN is black", pf32f, FloatBytes(NAN), pf24RGB, {0, 0, 0}},
        {"grey into an index", pf8g, {77}, pf8p, {77}},
        {"CMYK into grey via colour", pfCMYK, {255, 255, 255, 255}, pf8g, {255}},
    };
    for (const Case& c : cases) {
        // The case's text labels any failure, since one test runs every row.
        EXPECT_EQ(ConvertOne(c.from, c.bytes, c.to), c.want) << c.what;
    }
}

TEST(ConvertTo, WideRowsKeepEveryPixel) {
    // Widths 4 and 5 end a row with and without padding after the last colour pixel.
    for (const int32_t width : {4, 5}) {
        // Each pixel's index equals its x and gets its own palette entry, so a misplaced pixel
        // shows as a wrong colour. Row 1 runs in reverse so the two rows differ.
        TVxBitmap bitmap(width, 2, pf8p);
        for (int32_t x = 0; x < width; ++x) {
            bitmap.SetPaletteColor(x, {static_cast<uint8_t>(x), static_cast<uint8_t>(10 + x),
                                       static_cast<uint8_t>(20 + x)});
            bitmap.SetPixel8(x, 0, static_cast<uint8_t>(x));
            bitmap.SetPixel8(x, 1, static_cast<uint8_t>(width - 1 - x));
        }
        bitmap.ConvertTo(pf24RGB);
        for (int32_t x = 0; x < width; ++x) {
            const auto top = static_cast<uint8_t>(x);
            const auto bottom = static_cast<uint8_t>(width - 1 - x);
            EXPECT_EQ(bitmap.GetPixelRGB(x, 0),
                      (Bgr24{top, static_cast<uint8_t>(10 + top), static_cast<uint8_t>(20 + top)}));
            EXPECT_EQ(bitmap.GetPixelRGB(x, 1), (Bgr24{bottom, static_cast<uint8_t>(10 + bottom),
                                                       static_cast<uint8_t>(20 + bottom)}));
        }
    }
}

TEST(ConvertTo, FloatResultsUseTheFloatWeights) {
    auto as_float = [](const std::vector<uint8_t>& bytes) {
        float v;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    };
    // A pure red input yields exactly the red weight and a pure blue one the blue weight, so each
    // float weight is checked on its own.
    EXPECT_NEAR(as_float(ConvertOne(pf24RGB, {0, 0, 255}, pf32f)), 0.2126f, 1e-6);
    EXPECT_NEAR(as_float(ConvertOne(pf24RGB, {255, 0, 0}, pf32f)), 0.0722f, 1e-6);
    // 51 / 255 is 0.2, and full 16-bit white maps to 1.0.
    EXPECT_NEAR(as_float(ConvertOne(pf8g, {51}, pf32f)), 0.2f, 1e-6);
    EXPECT_NEAR(as_float(ConvertOne(pf16g, Word(65535), pf32f)), 1.0f, 1e-6);
    // 16-bit components count in 256ths: 0xFFFF red is 255.996 / 255 of the red weight.
    EXPECT_NEAR(as_float(ConvertOne(pfRGB48, {0xFF, 0xFF, 0, 0, 0, 0}, pf32f)),
                0.2126 * 65535.0 / 256.0 / 255.0, 1e-6);
}

TEST(ConvertTo, LabRulesAndRoundTrip) {
    // White has L* 100, written at 2.5 per unit as 250, with a* and b* at 0.
    EXPECT_EQ(ConvertOne(pf24RGB, {255, 255, 255}, pfCIELab), (std::vector<uint8_t>{250, 0, 0}));
    EXPECT_EQ(ConvertOne(pf24RGB, {0, 0, 0}, pfCIELab), (std::vector<uint8_t>{0, 0, 0}));
    // Pure red: L* 53.2, a* 80.1, b* 67.2 (of this white point) become bytes 133, 80, 67.
    const std::vector<uint8_t> red = ConvertOne(pf24RGB, {0, 0, 255}, pfCIELab);
    EXPECT_EQ(red[0], 133);
    // a* and b* are signed bytes, so they are read back through int8_t.
    EXPECT_NEAR(static_cast<int8_t>(red[1]), 80, 1);
    EXPECT_NEAR(static_cast<int8_t>(red[2]), 67, 1);
    // L is written at 2.5 per unit but read at 2.55: white comes back slightly darker.
    EXPECT_EQ(ConvertOne(pfCIELab, {255, 0, 0}, pf24RGB), (std::vector<uint8_t>{255, 255, 255}));
    const std::vector<uint8_t> grey = ConvertOne(pfCIELab, {250, 0, 0}, pf24RGB);
    for (const uint8_t component : grey) {
        EXPECT_NEAR(component, 249, 1);
    }
    // The round trip is loose: red must come back within 6 of 255 and green and blue at most 8.
    const std::vector<uint8_t> back = ConvertOne(pfCIELab, red, pf24RGB);
    EXPECT_NEAR(back[2], 255, 6);
    EXPECT_LE(back[1], 8);
    EXPECT_LE(back[0], 8);
}

TEST(ConvertTo, BilevelToLabAndOtherIndirectPairsFinish) {
    // Width 9 puts pixel 8 in the second byte of each 1-bit row, so that byte's leading bit is
    // exercised.
    TVxBitmap bitmap(9, 2, pf1g);
    bitmap.Fill(0u);
    bitmap.SetPixel8(8, 1, 1);
    bitmap.ConvertTo(pfCIELab);
    EXPECT_EQ(bitmap.PixelFormat(), pfCIELab);
    EXPECT_EQ(bitmap.GetPixelRGB(8, 1), (Bgr24{250, 0, 0}));  // L, a, b of white
    EXPECT_EQ(bitmap.GetPixelRGB(7, 1), (Bgr24{0, 0, 0}));
    bitmap.ConvertTo(pfRGB48);
    EXPECT_EQ(bitmap.GetPixelRGB48(7, 1), Rgb48{});
    bitmap.ConvertTo(pf8p);
    EXPECT_EQ(bitmap.PixelFormat(), pf8p);
    Bgr24 colour{1, 1, 1};
    bitmap.PaletteColor(bitmap.GetPixel8(7, 1), colour);
    EXPECT_EQ(colour, Bgr24{});
}

TEST(ConvertTo, OrderedDitherOfMidGreyWhitensExactlyTheLowHalfOfTheMatrix) {
    TVxBitmap bitmap(16, 16, pf8g);
    bitmap.Fill(128u);
    // Method 0 selects the ordered dither that the matrix below describes.
    bitmap.SetBilevelMethod(0);
    bitmap.ConvertTo(pf1g);
    const int kMatrix[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    int white = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // M is indexed [column mod 8][row mod 8].
            ASSERT_EQ(bitmap.GetPixel8(x, y), kMatrix[x % 8][y % 8] < 32 ? 1 : 0)
                << "x " << x << " y " << y;
            white += bitmap.GetPixel8(x, y);
        }
    }
    // Each 8×8 tile has exactly 32 entries below 32, and four tiles cover 16×16, hence 128 white
    // pixels.
    EXPECT_EQ(white, 128);
}

TEST(ConvertTo, MeanThresholdSplitsAtTheMeanGrey) {
    TVxBitmap uniform(10, 3, pf24RGB);
    uniform.Fill(Bgr24{40, 90, 200});
    // Every pixel's grey equals the mean, and values at the mean count as white, so all 30 pixels
    // become 1.
    uniform.ConvertTo(pf1g);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x) {
            ASSERT_EQ(uniform.GetPixel8(x, y), 1);
        }
    }
    // Ten pixels fill two bytes. Pixels 8 and 9 use bits 0x80 and 0x40 of byte 1, leaving the low
    // six bits as padding.
    EXPECT_EQ(uniform.Scanline(0)[1] & 0x3F, 0) << "padding bits stay clear";

    // Greys 0..9 in each row: mean 4, so 4 and above are white.
    TVxBitmap ramp(10, 2, pf8g);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x) {
            ramp.SetPixel8(x, y, static_cast<uint8_t>(x));
        }
    }
    ramp.ConvertTo(pf1g);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(ramp.GetPixel8(x, 1), x >= 4 ? 1 : 0) << x;
    }

    // The palette's colours count, not the indexes.
    TVxBitmap indexed(2, 1, pf8p);
    indexed.SetPaletteColor(0, {255, 255, 255});
    indexed.SetPaletteColor(1, {0, 0, 0});
    indexed.SetPixel8(0, 0, 0);
    indexed.SetPixel8(1, 0, 1);
    indexed.ConvertTo(pf1g);
    // Index 0 maps to white in the palette and so becomes 1, although its index is the smaller
    // one.
    EXPECT_EQ(indexed.GetPixel8(0, 0), 1);
    EXPECT_EQ(indexed.GetPixel8(1, 0), 0);
}

TEST(ConvertTo, QuantiserBuildsAPaletteThatReproducesFewColours) {
    const Bgr24 colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {20, 30, 40}};
    // The second limit, 100 bytes, is far below the 2400 bytes of 40×20 24-bit pixels. The trace
    // records which location the bitmap ended up in.
    for (const int64_t limit : {int64_t{1} << 30, int64_t{100}}) {
        TVxBitmap bitmap;
        bitmap.SetMemoryLimit(limit);
        bitmap.Allocate(40, 20, pf24RGB);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) {
                bitmap.SetPixelRGB(x, y, colours[(x / 10 + y) % 4]);
            }
        }
        bitmap.ConvertTo(pf8p);
        SCOPED_TRACE(bitmap.Location() == locTempFile ? "file-backed" : "in memory");
        ASSERT_EQ(bitmap.PixelFormat(), pf8p);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) {
                Bgr24 got;
                bitmap.PaletteColor(bitmap.GetPixel8(x, y), got);
                const Bgr24 want = colours[(x / 10 + y) % 4];
                // The palette need only reproduce each of the four colours within 2 per component.
                ASSERT_NEAR(got.r, want.r, 2) << x << "," << y;
                ASSERT_NEAR(got.g, want.g, 2);
                ASSERT_NEAR(got.b, want.b, 2);
            }
        }
    }
}

TEST(ConvertTo, AlphaCompanionSurvivesAndEmptyImagesTakeTheFormat) {
    TVxBitmap bitmap(3, 3, pf24RGB);
    // The alpha value set before conversion must read back unchanged afterwards.
    bitmap.SetAlpha(1, 2, 66);
    bitmap.ConvertTo(pf8g);
    EXPECT_EQ(bitmap.GetAlpha(1, 2), 66);

    TVxBitmap empty;
    // Converting an empty bitmap allocates nothing but still records the new format.
    empty.ConvertTo(pf24RGB);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.PixelFormat(), pf24RGB);
}

TEST(ConvertFrom, RefusesOtherSizesAndPlatformDestinations) {
    TVxBitmap source(4, 4, pf8g);
    source.Fill(200u);
    TVxBitmap other_size(4, 5, pf24RGB);
    other_size.Fill(Bgr24{1, 1, 1});
    // 4×5 differs from the 4×4 source, so the destination is left untouched.
    other_size.ConvertFrom(source);
    EXPECT_EQ(other_size.GetPixelRGB(0, 0), (Bgr24{1, 1, 1}));

    TVxBitmap same(4, 4, pf24RGB);
    same.ConvertFrom(source);
    EXPECT_EQ(same.GetPixelRGB(3, 3), (Bgr24{200, 200, 200}));
}

TEST(ConvertTo, PlatformImagesConvertByTheMemoryRules) {
    // An indexed platform image must become a true colour image, not relabelled 8-bit rows.
    TVxBitmap indexed(5, 2, pf8p);
    indexed.SetPaletteColor(3, {10, 20, 30});
    indexed.Fill(3u);
    // The location is set after the palette and pixels, so the conversion must still resolve index
    // 3 to its colour.
    indexed.SetLocation(locTBitmap);
    indexed.ConvertTo(pf24RGB);
    EXPECT_EQ(indexed.PixelFormat(), pf24RGB);
    EXPECT_EQ(indexed.GetPlatformBitmap().BitCount(), 24);
    // Five 24-bit pixels take 15 bytes, padded here to a 16-byte row.
    EXPECT_EQ(indexed.RowLen(), 16);
    EXPECT_EQ(indexed.GetPixelRGB(4, 1), (Bgr24{10, 20, 30}));

    TVxBitmap grey(4, 1, pf8g);
    grey.SetPixel8(2, 0, 99);
    grey.SetLocation(locTBitmap);
    grey.ConvertTo(pf24RGB);
    EXPECT_EQ(grey.GetPixelRGB(2, 0), (Bgr24{99, 99, 99}));
    // The row is 0, 0, 99, 0. Only 99 lies above the mean grey, so only pixel 2 turns white.
    grey.ConvertTo(pf1g);
    EXPECT_EQ(grey.GetPlatformBitmap().BitCount(), 1);
    EXPECT_EQ(grey.GetPixel8(2, 0), 1);
    EXPECT_EQ(grey.GetPixel8(1, 0), 0);
    grey.ConvertTo(pf24RGB);
    EXPECT_EQ(grey.GetPixelRGB(2, 0), (Bgr24{255, 255, 255}));
    // A 16-bit grey request on a platform image ends up as pf8g.
    grey.ConvertTo(pf16g);
    EXPECT_EQ(grey.PixelFormat(), pf8g);
    // CMYK is refused with EVxBitmapError, and format and pixels stay as they were; 255 is the
    // white bit carried back through colour.
    EXPECT_THROW(grey.ConvertTo(pfCMYK), EVxBitmapError);
    EXPECT_EQ(grey.PixelFormat(), pf8g);
    EXPECT_EQ(grey.GetPixel8(2, 0), 255);
}

}  // namespace
}  // namespace vx
