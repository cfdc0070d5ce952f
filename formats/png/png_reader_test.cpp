/*
 * Decodes PNG files built in memory by the test writer and checks what ReadPngStream yields: the
 * pixels, the parameter record, the abort flag and the error kind. Each case writes a file from a
 * PngSpec and decodes it through Decode into a Decoded record. It then compares ToRgba's flat
 * pixel list with written-out values, with the file's own interlaced twin, or with a reference
 * decode. The cases cover every colour type and depth, pHYs and text chunks, truncation, corrupted
 * bytes, size caps and throwing streams, plus the PngSuite files when a corpus directory is
 * present.
 */
#include "formats/png/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/png/png_test_writer.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;
using test::PngSpec;
using test::WritePng;

// Everything one decode leaves behind. aborted is handed to the ProgressRec that Decode builds,
// and the tests expect it true after any failed read.
struct Decoded {
    bool aborted = false;
    ReadStatus status;
    TVxBitmap image;
    TIOParams params;
};

// Reads the bytes through a TBorrowedStream and uses the params and image in d as they stand. A
// test may therefore preset the colour map, caps, DPI or an old image before the call and then see
// what the reader overwrites. native sets NativePixelFormat; params_only asks for the record
// alone.
void Decode(const Bytes& file, Decoded& d, bool native = false, bool params_only = false) {
    TBorrowedStream stream(file);
    ProgressRec progress(d.aborted);
    d.params.NativePixelFormat = native;
    d.status = ReadPngStream(stream, d.image, d.params, params_only, progress);
}

// The image as red, green, blue, alpha per pixel, rows top first.
std::vector<Rgba> ToRgba(TVxBitmap& image) {
    std::vector<Rgba> out;
    // Alpha comes from the image's alpha channel only when it has one; otherwise every pixel keeps
    // 255.
    TVxBitmap* alpha = image.HasAlphaChannel() ? image.AlphaChannel() : nullptr;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            // Starts as opaque black, which is what is left for an unexpected format once the
            // failure is recorded.
            Rgba p{0, 0, 0, 255};
            switch (image.PixelFormat()) {
                case pf1g: {
                    // A zero sample becomes black and any non-zero sample becomes white.
                    const uint8_t v = image.GetPixel8(x, y) != 0 ? 255 : 0;
                    p = {v, v, v, 255};
                    break;
                }
                case pf8g: {
                    const uint8_t v = image.GetPixel8(x, y);
                    p = {v, v, v, 255};
                    break;
                }
                case pf8p: {
                    Bgr24 c;
                    // Palette images are looked up through their own palette, which the reader
                    // loads from the colour map.
                    image.PaletteColor(image.GetPixel8(x, y), c);
                    p = {c.r, c.g, c.b, 255};
                    break;
                }
                case pf24RGB: {
                    // GetPixelRGB yields a Bgr24, whose fields are reordered here to red, green,
                    // blue.
                    const Bgr24 c = image.GetPixelRGB(x, y);
                    p = {c.r, c.g, c.b, 255};
                    break;
                }
                default:
                    ADD_FAILURE() << "unexpected pixel format " << image.PixelFormat();
            }
            if (alpha != nullptr) {
                p[3] = alpha->GetPixel8(x, y);
            }
            out.push_back(p);
        }
    }
    return out;
}

// Prints pixels as (r,g,b,a) groups back to back, so a failing comparison shows every value.
std::string Show(const std::vector<Rgba>& pixels) {
    std::ostringstream s;
    for (const Rgba& p : pixels) {
        s << "(" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]) << ")";
    }
    return s.str();
}

// Builds a one-row spec, three pixels wide by default. samples holds the raw values of every
// channel in file order, so two RGB pixels take six samples.
PngSpec OneRow(int depth, int color_type, std::vector<uint16_t> samples, uint32_t width = 3) {
    PngSpec spec;
    spec.width = width;
    spec.height = 1;
    spec.depth = depth;
    spec.color_type = color_type;
    spec.samples = {std::move(samples)};
    return spec;
}

// Four distinct entries, so that each index shows as its own colour in the decoded picture.
const std::vector<png_color> kPalette{{200, 10, 20}, {30, 40, 250}, {0, 255, 0}, {9, 8, 7}};

// One expectation per file: the pixel format chosen, the BitsPerSample and SamplesPerPixel the
// file states rather than the decoded layout, whether an alpha channel appears, and the pixels.
struct FormatCase {
    const char* name;
    PngSpec spec;
    bool native;
    TVxPixelFormat want_format;
    int want_bits;
    int want_samples;
    bool want_alpha;
    std::vector<Rgba> want;
};

std::vector<FormatCase> FormatCases() {
    std::vector<FormatCase> cases;
    auto add = [&cases](const char* name, const PngSpec& spec, bool native, TVxPixelFormat format,
                        int bits, int samples, bool alpha, std::vector<Rgba> want) {
        cases.push_back({name, spec, native, format, bits, samples, alpha, std::move(want)});
    };
    // 1-bit grey stays pf1g even without native, because the reader applies no transformation at
    // depth 1.
    add("grey 1 bit", OneRow(1, PNG_COLOR_TYPE_GRAY, {0, 1, 1}), false, pf1g, 1, 1, false,
        {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}});
    // 2-bit grey is expanded to 8 bits by scaling each value by 85, so 1 gives 85 and 3 gives 255.
    add("grey 2 bits", OneRow(2, PNG_COLOR_TYPE_GRAY, {0, 1, 3}), false, pf24RGB, 2, 1, false,
        {{0, 0, 0, 255}, {85, 85, 85, 255}, {255, 255, 255, 255}});
    {
        PngSpec s = OneRow(4, PNG_COLOR_TYPE_GRAY, {0, 5, 15});
        // The transparent grey value 5 matches the middle pixel, yet that pixel stays opaque and
        // no alpha channel appears; 4-bit values scale by 17, so 5 gives 85.
        s.trans_colour = png_color_16{0, 0, 0, 0, 5};
        // tRNS is applied only through palette expansion, never to grey files.
        add("grey 4 bits, transparent value ignored", s, false, pf24RGB, 4, 1, false,
            {{0, 0, 0, 255}, {85, 85, 85, 255}, {255, 255, 255, 255}});
    }
    // With native, 8-bit grey keeps its samples unchanged as pf8g bytes.
    add("grey 8 bits native", OneRow(8, PNG_COLOR_TYPE_GRAY, {0, 128, 255}), true, pf8g, 8, 1,
        false, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}});
    {
        PngSpec s = OneRow(8, PNG_COLOR_TYPE_GRAY, {0, 128, 255});
        s.trans_colour = png_color_16{0, 0, 0, 0, 128};
        add("grey 8 bits, transparent value ignored", s, false, pf24RGB, 8, 1, false,
            {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}});
    }
    // 16-bit samples keep only their high byte, so 0x80FF gives 128 and 0xFF00 gives 255: the low
    // byte is dropped, not rounded.
    add("grey 16 bits", OneRow(16, PNG_COLOR_TYPE_GRAY, {0x00FF, 0x80FF, 0xFF00}), false, pf24RGB,
        16, 1, false, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}});
    // Grey plus alpha becomes RGB plus alpha: each grey value is copied to all three colour
    // channels and the second sample becomes alpha, while SamplesPerPixel stays 2.
    add("grey and alpha 8 bits", OneRow(8, PNG_COLOR_TYPE_GRAY_ALPHA, {10, 20, 30, 0, 40, 255}),
        false, pf24RGB, 8, 2, true, {{10, 10, 10, 20}, {30, 30, 30, 0}, {40, 40, 40, 255}});
    // Two pixels: 0x1000 and 0x2000 give the high bytes 16 and 32, and 0xFFFF with alpha 0x00FF
    // gives white with alpha 0.
    add("grey and alpha 16 bits",
        OneRow(16, PNG_COLOR_TYPE_GRAY_ALPHA, {0x1000, 0x2000, 0xFFFF, 0x00FF}, 2), false, pf24RGB,
        16, 2, true, {{16, 16, 16, 32}, {255, 255, 255, 0}});
    // native changes only 8-bit grey and palette files, so RGB stays pf24RGB with native set.
    add("rgb 8 bits", OneRow(8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9}), true, pf24RGB, 8,
        3, false, {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}});
    // 0x0102 gives 1 and 0x7FFF gives 127, again the high byte only.
    add("rgb 16 bits",
        OneRow(16, PNG_COLOR_TYPE_RGB, {0x0102, 0x0304, 0x0506, 0xFFFF, 0x8000, 0x7FFF}, 2), false,
        pf24RGB, 16, 3, false, {{1, 3, 5, 255}, {255, 128, 127, 255}});
    // The fourth sample goes to a separate alpha channel, here 4 and then 0, while the colour
    // fills the pf24RGB image.
    add("rgba 8 bits", OneRow(8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 250, 251, 252, 0}, 2),
        false, pf24RGB, 8, 4, true, {{1, 2, 3, 4}, {250, 251, 252, 0}});
    add("rgba 16 bits", OneRow(16, PNG_COLOR_TYPE_RGB_ALPHA, {0x0100, 0x0200, 0x0300, 0x0400}, 1),
        false, pf24RGB, 16, 4, true, {{1, 2, 3, 4}});
    {
        // Indexes 3, 0 and 1 pick the last, the first and the second palette entries.
        PngSpec s = OneRow(8, PNG_COLOR_TYPE_PALETTE, {3, 0, 1});
        s.palette = kPalette;
        // native keeps the indexes in a pf8p image whose palette is loaded from the file's colour
        // map.
        add("palette 8 bits native", s, true, pf8p, 8, 1, false,
            {{9, 8, 7, 255}, {200, 10, 20, 255}, {30, 40, 250, 255}});
        add("palette 8 bits", s, false, pf24RGB, 8, 1, false,
            {{9, 8, 7, 255}, {200, 10, 20, 255}, {30, 40, 250, 255}});
        // The tRNS table covers the first two entries only. Index 1 gets 128 and index 0 keeps
        // 255, and index 3, past the table, stays opaque.
        s.palette_alpha = {255, 128};
        add("palette 8 bits with transparency", s, false, pf24RGB, 8, 1, true,
            {{9, 8, 7, 255}, {200, 10, 20, 255}, {30, 40, 250, 128}});
        // native skips palette expansion, so tRNS is not applied and no alpha channel is made.
        add("palette 8 bits native keeps no transparency", s, true, pf8p, 8, 1, false,
            {{9, 8, 7, 255}, {200, 10, 20, 255}, {30, 40, 250, 255}});
    }
    {
        PngSpec s = OneRow(2, PNG_COLOR_TYPE_PALETTE, {2, 3, 0});
        s.palette = kPalette;
        // Below 8 bits native does not apply: 2-bit palette data is expanded to pf24RGB even with
        // native set.
        add("palette 2 bits", s, true, pf24RGB, 2, 1, false,
            {{0, 255, 0, 255}, {9, 8, 7, 255}, {200, 10, 20, 255}});
    }
    {
        PngSpec s = OneRow(4, PNG_COLOR_TYPE_PALETTE, {1, 7, 0});
        s.palette = kPalette;
        // Index 7 is past the four entries of the table: black.
        add("palette 4 bits, index past the table", s, false, pf24RGB, 4, 1, false,
            {{30, 40, 250, 255}, {0, 0, 0, 255}, {200, 10, 20, 255}});
    }
    {
        // The reader maps 1-bit palette rows itself: each raw bit picks colour map entry 0 or 1.
        PngSpec s = OneRow(1, PNG_COLOR_TYPE_PALETTE, {1, 0, 1});
        s.palette = {kPalette[0], kPalette[1]};
        add("palette 1 bit", s, false, pf24RGB, 1, 1, false,
            {{30, 40, 250, 255}, {200, 10, 20, 255}, {30, 40, 250, 255}});
        // With a single entry, bit 1 has no colour map entry and falls back to black.
        s.palette = {kPalette[0]};
        add("palette 1 bit with one entry", s, false, pf24RGB, 1, 1, false,
            {{0, 0, 0, 255}, {200, 10, 20, 255}, {0, 0, 0, 255}});
    }
    return cases;
}

// Each case runs both plain and interlaced. PngInterlaced must follow the file, and the pixels
// must be the same either way.
TEST(PngReader, PixelFormatsByColourTypeAndDepth) {
    for (const FormatCase& c : FormatCases()) {
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
            PngSpec spec = c.spec;
            spec.interlaced = interlaced;
            Decoded d;
            Decode(WritePng(spec), d, c.native);
            ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << ": " << d.status.what;
            EXPECT_FALSE(d.aborted);
            EXPECT_EQ(d.image.PixelFormat(), c.want_format);
            EXPECT_EQ(d.params.BitsPerSample, c.want_bits);
            EXPECT_EQ(d.params.SamplesPerPixel, c.want_samples);
            EXPECT_EQ(d.params.PngInterlaced, interlaced);
            EXPECT_EQ(d.image.HasAlphaChannel(), c.want_alpha);
            const std::vector<Rgba> have = ToRgba(d.image);
            EXPECT_EQ(have, c.want) << "have " << Show(have) << "\nwant " << Show(c.want);
        }
    }
}

// The colour map set before the call is replaced. For a palette file it gets the four PLTE
// entries, stored blue, green, red, so entry 1 (30, 40, 250) reads back as {250, 40, 30}. A file
// without a palette empties it.
TEST(PngReader, PaletteFilesListTheirColourMap) {
    PngSpec s = OneRow(8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2});
    s.palette = kPalette;
    Decoded d;
    d.params.SetColorMap({Bgr24{1, 1, 1}});
    Decode(WritePng(s), d);
    ASSERT_EQ(d.params.ColorMapCount, 4);
    EXPECT_EQ(d.params.ColorMap[1], (Bgr24{250, 40, 30}));

    Decoded rgb;
    rgb.params.SetColorMap({Bgr24{1, 1, 1}});
    Decode(WritePng(OneRow(8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, 1)), rgb);
    EXPECT_EQ(rgb.params.ColorMapCount, 0);
    EXPECT_TRUE(rgb.params.ColorMap.empty());
}

// A picture with some structure in every channel, so that a misplaced interlace pass shows.
PngSpec Pattern(int depth, int color_type, uint32_t width, uint32_t height, unsigned seed) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.depth = depth;
    spec.color_type = color_type;
    // Samples per pixel as the file stores them; palette and grey files take one.
    const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : color_type == PNG_COLOR_TYPE_RGB        ? 3
                         : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        spec.palette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
        // A 1-bit palette holds only two entries, so every 1-bit index still has a colour.
        spec.palette.resize(depth == 1 ? 2 : 4);
    }
    // A fixed seed gives the same picture on every run.
    std::mt19937 random(seed);
    // The largest sample value at this depth, 65535 at 16 bits and 1 at 1 bit.
    const uint32_t max = (1u << depth) - 1;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint16_t> row;
        for (uint32_t i = 0; i < width * channels; ++i) {
            // Palette indexes are drawn at most 3, and at most 1 at depth 1, so no index falls
            // past the table.
            const uint32_t limit = color_type == PNG_COLOR_TYPE_PALETTE ? std::min(max, 3u) : max;
            row.push_back(static_cast<uint16_t>(random() % (limit + 1)));
        }
        spec.samples.push_back(row);
    }
    return spec;
}

TEST(PngReader, InterlacedFilesDecodeLikeTheirPlainTwins) {
    struct Case {
        int depth;
        int color_type;
    };
    const Case cases[] = {{1, PNG_COLOR_TYPE_GRAY},       {1, PNG_COLOR_TYPE_PALETTE},
                          {2, PNG_COLOR_TYPE_PALETTE},    {4, PNG_COLOR_TYPE_GRAY},
                          {8, PNG_COLOR_TYPE_GRAY},       {8, PNG_COLOR_TYPE_RGB},
                          {8, PNG_COLOR_TYPE_RGB_ALPHA},  {16, PNG_COLOR_TYPE_RGB_ALPHA},
                          {8, PNG_COLOR_TYPE_GRAY_ALPHA}, {16, PNG_COLOR_TYPE_GRAY}};
    // Each case runs with native off and on; among these cases native changes only 8-bit grey.
    for (const Case& c : cases) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE("depth " + std::to_string(c.depth) + ", colour type " +
                         std::to_string(c.color_type) + (native ? ", native" : ""));
            // 37 by 19 is not a multiple of the 8-pixel interlace block, so every pass also meets
            // partial blocks at the right and bottom edges.
            PngSpec spec = Pattern(c.depth, c.color_type, 37, 19, 7);
            Decoded plain;
            Decode(WritePng(spec), plain, native);
            spec.interlaced = true;
            Decoded interlaced;
            Decode(WritePng(spec), interlaced, native);
            ASSERT_TRUE(plain.status.ok());
            ASSERT_TRUE(interlaced.status.ok());
            EXPECT_TRUE(interlaced.params.PngInterlaced);
            EXPECT_EQ(plain.image.PixelFormat(), interlaced.image.PixelFormat());
            EXPECT_EQ(ToRgba(plain.image), ToRgba(interlaced.image));
        }
    }
}

TEST(PngReader, PhysicalSizeBecomesDpi) {
    struct Case {
        const char* name;
        std::optional<std::pair<std::pair<uint32_t, uint32_t>, int>> phys;
        int want_x;
        int want_y;
    };
    // 3780 per metre gives 3780 / 100 * 2.54 = 96.012, which rounds to 96. 11811 gives 299.9994,
    // which rounds to 300, and 2835 gives 72.009, which rounds to 72. A unit other than the metre,
    // or a result of 0 (1 per metre gives 0.0254), falls back to 300, the value the case without
    // pHYs shows.
    const Case cases[] = {
        {"no pHYs chunk", std::nullopt, 300, 300},
        {"3780 per metre", std::make_pair(std::make_pair(3780u, 3780u), PNG_RESOLUTION_METER), 96,
         96},
        {"different axes", std::make_pair(std::make_pair(11811u, 2835u), PNG_RESOLUTION_METER), 300,
         72},
        {"aspect ratio only", std::make_pair(std::make_pair(3780u, 3780u), PNG_RESOLUTION_UNKNOWN),
         300, 300},
        {"rounds to 0", std::make_pair(std::make_pair(1u, 1u), PNG_RESOLUTION_METER), 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngSpec spec = OneRow(8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, 1);
        spec.phys = c.phys;
        Decoded d;
        // DPI is preset to 5 so that each case proves the reader overwrites it, the default
        // included.
        d.params.SetDpiX(5);
        d.params.SetDpiY(5);
        // Params only: the DPI comes from the header pass, with no pixels decoded.
        Decode(WritePng(spec), d, false, true);
        EXPECT_EQ(d.params.DpiX(), c.want_x);
        EXPECT_EQ(d.params.DpiY(), c.want_y);
    }
}

TEST(PngReader, TextChunksInFileOrderAndParamsOnlyLeavesTheImage) {
    PngSpec spec = OneRow(8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, 1);
    spec.width = 5;
    spec.height = 7;
    // Seven rows of five RGB pixels, fifteen samples each, all 9.
    spec.samples.assign(7, std::vector<uint16_t>(15, 9));
    // An empty value is kept as an empty string in its place, so keys and values stay paired by
    // position.
    spec.texts = {{"Title", "A picture"}, {"Author", "Someone"}, {"Comment", ""}};
    Decoded d;
    // Stale text and a 2 by 2 pf8g image are planted: the text must be replaced and the image left
    // as it was.
    d.params.PngTextKeys = {"old"};
    d.params.PngTextValues = {"old"};
    d.image.Allocate(2, 2, pf8g);
    Decode(WritePng(spec), d, false, true);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.params.PngTextKeys, (std::vector<std::string>{"Title", "Author", "Comment"}));
    EXPECT_EQ(d.params.PngTextValues, (std::vector<std::string>{"A picture", "Someone", ""}));
    EXPECT_EQ(d.params.Width, 5);
    EXPECT_EQ(d.params.Height, 7);
    EXPECT_EQ(d.image.Width(), 2);
    EXPECT_EQ(d.image.PixelFormat(), pf8g);
}

// Noise does not compress, so the image data spans many bytes and a cut lands inside it.
Bytes NoisyRgb(uint32_t width, uint32_t height, bool interlaced, std::vector<Rgba>* pixels) {
    PngSpec spec = Pattern(8, PNG_COLOR_TYPE_RGB, width, height, 11);
    spec.interlaced = interlaced;
    Decoded d;
    const Bytes file = WritePng(spec);
    // Decodes the whole file once to give the pixels that a cut decode is compared with.
    Decode(file, d);
    *pixels = ToRgba(d.image);
    return file;
}

TEST(PngReader, EarlyEndAbortsAndRowsNotReachedAreBlack) {
    std::vector<Rgba> full;
    const Bytes file = NoisyRgb(64, 64, false, &full);
    // Cuts inside the 8-byte signature (5), inside IHDR (20), a few bytes past IHDR (40), halfway
    // through, one byte before the 12-byte IEND chunk, and one byte before the end. Every one must
    // be reported as truncation.
    for (const size_t keep :
         {size_t{5}, size_t{20}, size_t{40}, file.size() / 2, file.size() - 13, file.size() - 1}) {
        SCOPED_TRACE("first " + std::to_string(keep) + " bytes of " + std::to_string(file.size()));
        Decoded d;
        d.image.Allocate(64, 64, pf24RGB);
        // The image is pre-filled with grey 7, so the black rows show that the reader reallocated
        // and cleared it rather than leaving old pixels.
        d.image.Fill(Bgr24{7, 7, 7});
        Decode(Bytes(file.begin(), file.begin() + static_cast<long>(keep)), d);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, ReadError::kTruncated) << ReadErrorName(d.status.kind);
        if (keep == file.size() / 2) {
            // The top rows are decoded, the last row never reached.
            const std::vector<Rgba> have = ToRgba(d.image);
            ASSERT_EQ(have.size(), full.size());
            // Row 0 must match the full decode, and the 64 pixels of row 63 must be opaque black;
            // ToRgba gives 255 alpha when there is no alpha channel.
            EXPECT_TRUE(std::equal(full.begin(), full.begin() + 64, have.begin()));
            for (size_t i = have.size() - 64; i < have.size(); ++i) {
                EXPECT_EQ(have[i], (Rgba{0, 0, 0, 255}));
            }
        }
    }
}

// libpng allocates what a chunk header claims before it reads the chunk; a claim the stream
// cannot back is refused at once.
TEST(PngReader, ChunkLongerThanTheStreamAborts) {
    PngSpec spec = OneRow(8, PNG_COLOR_TYPE_RGB, {1, 2, 3}, 1);
    spec.texts = {{"Comment", "short"}};
    Bytes file = WritePng(spec);
    const std::string text_type = "tEXt";
    // Finds the tEXt type field; the four bytes before it are the chunk's big-endian length.
    const auto chunk = std::search(file.begin(), file.end(), text_type.begin(), text_type.end());
    ASSERT_NE(chunk, file.end());
    chunk[-4] = 0x5D;  // length 0x5D000000, about 1.5 GB
    Decoded d;
    Decode(file, d);
    EXPECT_TRUE(d.aborted);
    // The claim is refused because it runs past the stream's end, so it counts as truncation, not
    // as bad data.
    EXPECT_EQ(d.status.kind, ReadError::kTruncated) << ReadErrorName(d.status.kind);
}

TEST(PngReader, CorruptDataAborts) {
    std::vector<Rgba> full;
    // An interlaced 16 by 16 noisy file; its full decode is not used here.
    const Bytes file = NoisyRgb(16, 16, true, &full);
    struct Case {
        const char* name;
        size_t offset;
    };
    // Signature (8), IHDR length and type (8), IHDR data (13) and CRC (4), then IDAT at 33.
    const Case cases[] = {
        {"signature", 1},
        {"IHDR width", 16 + 2},
        {"IHDR CRC", 29},
        {"IDAT data", 33 + 8 + 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = file;
        // Flips one bit of one byte. Each place lands in a checked field (the magic, a CRC-covered
        // IHDR field, the CRC itself, or CRC-covered image data), and each must end as bad data,
        // not truncation.
        bad[c.offset] ^= 0x20;
        Decoded d;
        Decode(bad, d);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, ReadError::kBadData) << ReadErrorName(d.status.kind);
    }
}

TEST(PngReader, CapsRefuseLargePictures) {
    // A 40 by 30 grey picture: 1200 pixels.
    const Bytes file = WritePng(Pattern(8, PNG_COLOR_TYPE_GRAY, 40, 30, 3));
    struct Case {
        const char* name;
        ImageLimits limits;
        bool params_only;
    };
    // A dimension cap one below the width is refused during the header read, even with params
    // only. The pixel cap of 1199 is checked only on a full decode, after the record is filled.
    const Case cases[] = {
        {"width over the dimension cap", {.max_dimension = 39}, false},
        {"width over the dimension cap, params only", {.max_dimension = 39}, true},
        {"area over the pixel cap", {.max_pixels = 1199}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        d.params.Limits = c.limits;
        Decode(file, d, false, c.params_only);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, ReadError::kTooLarge) << ReadErrorName(d.status.kind);
        // On refusal no image is allocated.
        EXPECT_TRUE(d.image.IsEmpty());
    }
    Decoded fits;
    // Caps equal to the picture's size are accepted, so both limits are inclusive.
    fits.params.Limits = {.max_pixels = 1200, .max_dimension = 40};
    Decode(file, fits);
    EXPECT_TRUE(fits.status.ok());
}

// A stream whose reads fail after a number of bytes, as a broken file would.
class FailingStream final : public TStream {
public:
    // The bytes are held by reference and must outlive the stream.
    FailingStream(const Bytes& bytes, size_t fail_at) : bytes_(bytes), fail_at_(fail_at) {}
    size_t Read(std::span<uint8_t> buffer) override {
        // A read that would pass fail_at throws before copying anything, so a read that straddles
        // the limit delivers no bytes.
        if (position_ + buffer.size() > fail_at_) {
            throw EVxStreamError("read error");
        }
        // Reads below fail_at are never short; the source must hold at least fail_at bytes.
        std::copy_n(bytes_.begin() + static_cast<long>(position_), buffer.size(), buffer.begin());
        position_ += buffer.size();
        return buffer.size();
    }
    size_t Write(std::span<const uint8_t>) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        // Any origin other than kCurrent is taken as an offset from the start.
        position_ =
            static_cast<size_t>(origin == SeekOrigin::kCurrent ? position_ + offset : offset);
        return static_cast<int64_t>(position_);
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

private:
    const Bytes& bytes_;
    size_t fail_at_;
    size_t position_ = 0;
};

TEST(PngReader, StreamErrorsReachTheCaller) {
    std::vector<Rgba> full;
    const Bytes file = NoisyRgb(16, 16, false, &full);
    // At byte 3 the first read, the 8-byte signature, already throws. At half the file the throw
    // comes during row decoding, while libpng's state is live. The reader stores the exception in
    // the callback and rethrows it after release.
    for (const size_t at : {size_t{3}, file.size() / 2}) {
        FailingStream stream(file, at);
        TVxBitmap image;
        TIOParams params;
        bool aborted = false;
        ProgressRec progress(aborted);
        // The status is discarded: the call must leave through the exception, not with a failed
        // status.
        EXPECT_THROW((void)ReadPngStream(stream, image, params, false, progress), EVxStreamError);
    }
}

// ---- PngSuite against its reference decodes ----

std::string CorpusDir() {
    // The environment variable overrides the build-time directory VX_CORPUS_DIR.
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

TEST(PngReaderCorpus, PngSuiteMatchesItsReferences) {
    const std::vector<test::CorpusEntry> rows = test::CorpusEntries(CorpusDir(), "png");
    // Without corpus entries the test is skipped, not failed.
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int matched = 0;
    int refused = 0;
    // Keyed by the entry's file path, which twin_path below rebuilds from the same directory.
    std::map<std::string, std::vector<Rgba>> decoded;
    for (const test::CorpusEntry& row : rows) {
        SCOPED_TRACE(row.file);
        std::ifstream in(CorpusDir() + "/" + row.file, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const bool native : {false, true}) {
            Decoded d;
            Decode(file, d, native);
            // Files marked bad must be refused in both modes; only the non-native refusals are
            // counted.
            if (row.expected == "bad") {
                EXPECT_TRUE(d.aborted);
                refused += native ? 0 : 1;
                continue;
            }
            ASSERT_FALSE(d.aborted) << ReadErrorName(d.status.kind) << ": " << d.status.what;
            test::RgbaPicture ref;
            ASSERT_TRUE(test::ReadPngRgba(CorpusDir() + "/" + row.reference, ref));
            ASSERT_EQ(d.image.Width(), ref.width);
            ASSERT_EQ(d.image.Height(), ref.height);
            const std::vector<Rgba> have = ToRgba(d.image);
            // Colour must match everywhere; alpha wherever the reader produced an alpha channel
            // (tRNS of 8- and 16-bit grey and RGB files is not applied, by design).
            const bool with_alpha = d.image.HasAlphaChannel();
            size_t differing = 0;
            for (size_t i = 0; i < have.size(); ++i) {
                const Rgba& a = have[i];
                const uint8_t* b = &ref.rgba[i * 4];
                if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || (with_alpha && a[3] != b[3])) {
                    ++differing;
                }
            }
            EXPECT_EQ(differing, 0u) << "pixels differing from the reference";
            // Only non-native decodes are counted and kept for the twin check, so the two modes
            // never mix in the map.
            if (!native) {
                matched += differing == 0 ? 1 : 0;
                decoded[row.file] = have;
            }
        }
    }
    // Interlaced files and their plain twins: basi/basn and sNNi/sNNn.
    int pairs = 0;
    for (const auto& [path, pixels] : decoded) {
        // basi names pair with basn names, and names such as s01i pair with s01n: the fourth
        // character marks interlaced or plain.
        const std::string name = std::filesystem::path(path).filename();
        std::string twin = name;
        if (name.rfind("basi", 0) == 0) {
            twin[3] = 'n';
        } else if (name.size() > 3 && name[0] == 's' && name[3] == 'i') {
            twin[3] = 'n';
        } else {
            continue;
        }
        const std::string twin_path = std::filesystem::path(path).parent_path() / twin;
        // A twin that is absent, bad or not in the corpus is skipped, not failed.
        auto it = decoded.find(twin_path);
        if (it == decoded.end()) {
            continue;
        }
        ++pairs;
        EXPECT_EQ(pixels, it->second) << name << " differs from " << twin;
    }
    // The summary is printed, not asserted, since the counts depend on which corpus files are
    // present.
    std::printf(
        "PngSuite: %d of %zu valid files match, %d bad files refused, %d interlaced pairs "
        "compared\n",
        matched, rows.size() - static_cast<size_t>(refused), refused, pairs);
}

}  // namespace
}  // namespace vx
