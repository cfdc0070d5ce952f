/*
 * Unit tests build icon and cursor files in memory byte by byte, decode them through ReadIcoStream
 * and ReadCurStream, and compare pixels and alpha as top-first RGBA. EntrySpec describes one
 * entry; EntryData turns it into bitmap or PNG bytes, and MakeIcon lays out the header, directory
 * and data with offsets that follow one another. Decode connects a borrowed stream and an abort
 * flag to a Decoded record, and ToRgba flattens the result for comparison. Two tests compare
 * against outside decodes: one runs Pillow through python3, the other walks a reference corpus,
 * and each skips when its source is absent.
 */
#include "formats/ico/ico_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/png/png_test_writer.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;

// Little-endian, low byte first, the order in which every field of the format is stored.
void PutU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// Rows given top first, stored bottom-up and padded to 4 bytes. Values are palette indexes for
// 1 to 8 bits, 0xRRGGBB for 24 bits and 0xAARRGGBB for 32 bits.
Bytes StoredRows(int bits, const std::vector<std::vector<uint32_t>>& rows) {
    // Worked example: at 4 bits the row {1, 2, 15, 3} packs to 0x12, 0xF3 and is padded to four
    // bytes; at 24 bits 0x102030 is written 0x30, 0x20, 0x10, blue first.
    Bytes out;
    // Reverse iteration makes the first given row the last one stored, matching the reader's
    // bottom-up order.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        Bytes row;
        if (bits < 8) {
            row.assign((r->size() * bits + 7) / 8, 0);
            for (size_t i = 0; i < r->size(); ++i) {
                const size_t bit = i * bits;
                row[bit / 8] |= static_cast<uint8_t>((*r)[i] << (8 - bits - bit % 8));
            }
        } else {
            for (const uint32_t v : *r) {
                for (int b = 0; b < bits / 8; ++b) {
                    row.push_back(static_cast<uint8_t>(v >> (8 * b)));
                }
            }
        }
        // Rounds up to a multiple of four: 3 pixels at 24 bits is 9 bytes, padded to 12.
        row.resize((row.size() + 3) / 4 * 4, 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The directory fields (dir_*, word4, word6) and the bitmap fields (width, height, bits, palette,
// rows) are set independently, so tests can make them disagree.
struct EntrySpec {
    int dir_width = 0;
    int dir_height = 0;
    int dir_colours = 0;
    uint16_t word4 = 1;  // planes, or hot spot x
    uint16_t word6 = 0;  // bit count, or hot spot y
    int32_t width = 0;   // bitmap header; its height field is twice `height`
    int32_t height = 0;
    uint16_t bits = 0;
    std::vector<Bgr24> palette;
    std::vector<std::vector<uint32_t>> pixels;    // top first
    std::vector<std::vector<uint32_t>> and_mask;  // top first; empty: none stored
    int32_t ppm = 0;
    Bytes png;  // when set, the entry's data
};

// Writes the 40-byte info header: size, width, doubled height, planes 1 and the bit count, then
// compression, image size, both resolutions, and the used and important colour counts. The palette
// follows as b, g, r, 0 quadruples, then the colour rows, then the AND rows.
Bytes EntryData(const EntrySpec& e) {
    if (!e.png.empty()) {
        return e.png;
    }
    Bytes d;
    PutU32(d, 40);
    PutU32(d, static_cast<uint32_t>(e.width));
    // Doubled because the height field counts colour and mask rows together.
    PutU32(d, static_cast<uint32_t>(e.height * 2));
    PutU16(d, 1);
    PutU16(d, e.bits);
    PutU32(d, 0);
    PutU32(d, 0);
    PutU32(d, static_cast<uint32_t>(e.ppm));
    PutU32(d, static_cast<uint32_t>(e.ppm));
    PutU32(d, 0);
    PutU32(d, 0);
    for (const Bgr24& c : e.palette) {
        d.insert(d.end(), {c.b, c.g, c.r, 0});
    }
    const Bytes colour = StoredRows(e.bits, e.pixels);
    d.insert(d.end(), colour.begin(), colour.end());
    const Bytes mask = StoredRows(1, e.and_mask);
    d.insert(d.end(), mask.begin(), mask.end());
    return d;
}

// Data follows the directory in entry order: the first entry's offset is 6 + 16 * count (22 for
// one entry), and each later one adds the previous entry's size.
Bytes MakeIcon(uint16_t type, const std::vector<EntrySpec>& entries) {
    Bytes file;
    PutU16(file, 0);
    PutU16(file, type);
    PutU16(file, static_cast<uint32_t>(entries.size()));
    std::vector<Bytes> data;
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const EntrySpec& e : entries) {
        data.push_back(EntryData(e));
        file.insert(file.end(),
                    {static_cast<uint8_t>(e.dir_width), static_cast<uint8_t>(e.dir_height),
                     static_cast<uint8_t>(e.dir_colours), 0});
        PutU16(file, e.word4);
        PutU16(file, e.word6);
        PutU32(file, static_cast<uint32_t>(data.back().size()));
        PutU32(file, offset);
        offset += static_cast<uint32_t>(data.back().size());
    }
    for (const Bytes& d : data) {
        file.insert(file.end(), d.begin(), d.end());
    }
    return file;
}

struct Decoded {
    bool aborted = false;
    ReadStatus status;
    TVxBitmap image;
    TIOParams params;
    std::unique_ptr<TVxMask> mask;
};

void Decode(const Bytes& file, Decoded& d, bool cursor, bool params_only = false) {
    TBorrowedStream stream(file);
    // progress writes its abort flag straight into d.aborted; the stream only borrows `file`,
    // which outlives the call.
    ProgressRec progress(d.aborted);
    d.status = cursor
                   ? ReadCurStream(stream, d.image, d.params, false, d.mask, progress, params_only)
                   : ReadIcoStream(stream, d.image, d.params, false, d.mask, progress, params_only);
}

// Pixels top first as red, green, blue and the mask's alpha (255 without a mask).
std::vector<Rgba> ToRgba(TVxBitmap& image, const TVxMask* mask) {
    // A pf1g pixel reads any set bit as white; the mask, when present, replaces the 255 alpha.
    std::vector<Rgba> out;
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            Rgba p{0, 0, 0, 255};
            if (image.PixelFormat() == pf1g) {
                const uint8_t v = image.GetPixel8(x, y) ? 255 : 0;
                p = {v, v, v, 255};
            } else if (image.PixelFormat() == pf24RGB) {
                const Bgr24 c = image.GetPixelRGB(x, y);
                p = {c.r, c.g, c.b, 255};
            } else if (image.PixelFormat() == pf8g) {
                const uint8_t v = image.GetPixel8(x, y);
                p = {v, v, v, 255};
            } else {
                ADD_FAILURE() << "pixel format " << image.PixelFormat();
            }
            if (mask != nullptr) {
                p[3] = static_cast<uint8_t>(mask->GetValue(x, y));
            }
            out.push_back(p);
        }
    }
    return out;
}

std::string Show(const std::vector<Rgba>& pixels) {
    std::ostringstream s;
    for (const Rgba& p : pixels) {
        s << "(" << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << "," << int(p[3]) << ")";
    }
    return s.str();
}

// Index 0 is black and index 1 white, as 1-bit entries are written; the reader copies the bits and
// does not look up this table for pixels.
const std::vector<Bgr24> kBlackWhite{{0, 0, 0}, {255, 255, 255}};
constexpr Rgba kWhiteClear{255, 255, 255, 0};

// The directory size, bitmap size and bit count all agree unless a test changes them afterwards.
EntrySpec Bitmap(int bits, int32_t width, int32_t height, std::vector<std::vector<uint32_t>> pixels,
                 std::vector<std::vector<uint32_t>> and_mask) {
    EntrySpec e;
    e.dir_width = width;
    e.dir_height = height;
    e.word6 = static_cast<uint16_t>(bits);
    e.width = width;
    e.height = height;
    e.bits = static_cast<uint16_t>(bits);
    e.pixels = std::move(pixels);
    e.and_mask = std::move(and_mask);
    return e;
}

std::vector<Bgr24> Palette16() {
    std::vector<Bgr24> p(16);
    for (int i = 0; i < 16; ++i) {
        // Entry i is blue i * 16, green i, red 200, so index 2 reads back as RGBA (200, 2, 32).
        p[i] = Bgr24{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i), 200};
    }
    return p;
}

struct DecodeCase {
    const char* name;
    bool cursor;
    EntrySpec entry;
    Bgr24 background;
    TVxPixelFormat want_format;
    bool want_mask;
    std::vector<Rgba> want;  // one row unless the entry has more
};

std::vector<DecodeCase> DecodeCases() {
    // Each `want` lists pixels top first, left to right, with the mask's alpha, or 255 when no
    // mask comes back.
    std::vector<DecodeCase> cases;
    auto add = [&cases](const char* name, bool cursor, EntrySpec entry, Bgr24 background,
                        TVxPixelFormat format, bool mask, std::vector<Rgba> want) {
        cases.push_back(
            {name, cursor, std::move(entry), background, format, mask, std::move(want)});
    };
    const Bgr24 white{255, 255, 255};
    // In Bgr24 order teal is blue 128, green 128, red 0, which reads back as RGBA (0, 128, 128).
    const Bgr24 teal{128, 128, 0};
    {
        // Pixel 1 is index 0 (black) under a set AND bit. With a white background its bit is
        // flipped to white; with teal it stays black. Its alpha is 0 either way.
        EntrySpec e = Bitmap(1, 4, 1, {{1, 0, 0, 1}}, {{0, 1, 0, 0}});
        e.palette = kBlackWhite;
        add("1 bit, transparent pixel shows white", false, e, white, pf1g, true,
            {{255, 255, 255, 255}, kWhiteClear, {0, 0, 0, 255}, {255, 255, 255, 255}});
        add("1 bit, other background leaves the bit", false, e, teal, pf1g, true,
            {{255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}});
        add("1 bit cursor", true, e, white, pf1g, true,
            {{255, 255, 255, 255}, kWhiteClear, {0, 0, 0, 255}, {255, 255, 255, 255}});
    }
    {
        EntrySpec e = Bitmap(4, 4, 1, {{1, 2, 15, 3}}, {{1, 0, 0, 1}});
        e.palette = Palette16();
        add("4 bits, transparent at even and odd columns", false, e, teal, pf24RGB, true,
            {{0, 128, 128, 0}, {200, 2, 32, 255}, {200, 15, 240, 255}, {0, 128, 128, 0}});
        // A cursor with colour count 2 reads a two-entry table, so its rows must start right after
        // two palette entries, which the resize here provides.
        e.dir_colours = 2;
        e.palette.resize(2);
        // The cursor's table holds the entry's two colours; indexes 2 and up read black.
        add("4 bit cursor with a two-colour table", true, e, white, pf24RGB, true,
            {kWhiteClear, {0, 0, 0, 255}, {0, 0, 0, 255}, kWhiteClear});
    }
    {
        // Index 200 maps to Bgr24 {1, 2, 3}, which reads back as RGBA (3, 2, 1).
        EntrySpec e = Bitmap(8, 3, 1, {{0, 200, 255}}, {{0, 0, 1}});
        e.palette.resize(256);
        e.palette[200] = Bgr24{1, 2, 3};
        e.palette[0] = Bgr24{9, 9, 9};
        add("8 bits", false, e, white, pf24RGB, true,
            {{9, 9, 9, 255}, {3, 2, 1, 255}, kWhiteClear});
    }
    // Two rows, so `want` holds six pixels; only the top row's middle pixel is masked.
    add("24 bits with the AND mask", false,
        Bitmap(24, 3, 2, {{0x102030, 0x405060, 0x708090}, {0xA0B0C0, 0xD0E0F0, 0x010203}},
               {{0, 1, 0}, {0, 0, 0}}),
        white, pf24RGB, true,
        {{16, 32, 48, 255},
         kWhiteClear,
         {112, 128, 144, 255},
         {160, 176, 192, 255},
         {208, 224, 240, 255},
         {1, 2, 3, 255}});
    add("24 bits opaque: no mask", false, Bitmap(24, 2, 1, {{0x102030, 0x405060}}, {{0, 0}}), white,
        pf24RGB, false, {{16, 32, 48, 255}, {64, 80, 96, 255}});
    // Alpha 0x80 reads back as 128. The second pixel's alpha 0 stays 0 and its colour is kept,
    // because the AND mask is ignored once any alpha byte is non-zero.
    add("32 bits keep their alpha over the AND mask", false,
        Bitmap(32, 3, 1, {{0x80102030, 0x00405060, 0xFF708090}}, {{1, 1, 0}}), white, pf24RGB, true,
        {{16, 32, 48, 128}, {64, 80, 96, 0}, {112, 128, 144, 255}});
    // With every alpha byte 0 the AND mask applies as it does for 24-bit entries, and the masked
    // pixel is painted the background.
    add("32 bits with all alpha 0 use the AND mask", false,
        Bitmap(32, 3, 1, {{0x00102030, 0x00405060, 0x00708090}}, {{0, 1, 0}}), white, pf24RGB, true,
        {{16, 32, 48, 255}, kWhiteClear, {112, 128, 144, 255}});
    // Cursor 32-bit entries follow the same alpha rule: 0x40 reads back as 64.
    add("32 bit cursor", true, Bitmap(32, 2, 1, {{0x40102030, 0xFF405060}}, {{0, 0}}), white,
        pf24RGB, true, {{16, 32, 48, 64}, {64, 80, 96, 255}});
    {
        EntrySpec e = Bitmap(24, 2, 1, {{0x102030, 0x405060}}, {{0, 0}});
        e.dir_width = 0;
        e.dir_height = 0;
        add("size 0 in the directory comes from the header", false, e, white, pf24RGB, false,
            {{16, 32, 48, 255}, {64, 80, 96, 255}});
    }
    {
        // The directory claims 5 x 1, the header 2 x 1: an icon takes the header's size.
        EntrySpec e = Bitmap(24, 2, 1, {{0x102030, 0x405060}}, {{0, 0}});
        e.dir_width = 5;
        add("header size wins over a differing directory size", false, e, white, pf24RGB, false,
            {{16, 32, 48, 255}, {64, 80, 96, 255}});
    }
    {
        // A 2 x 1 RGBA PNG: alpha 0 and 200 must arrive in the mask, and the image comes back
        // 24-bit without an alpha channel.
        test::PngSpec png;
        png.width = 2;
        png.height = 1;
        png.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        png.samples = {{10, 20, 30, 0, 40, 50, 60, 200}};
        EntrySpec e;
        e.dir_width = 2;
        e.dir_height = 1;
        e.word6 = 32;
        e.png = test::WritePng(png);
        add("PNG entry", false, e, white, pf24RGB, true, {{10, 20, 30, 0}, {40, 50, 60, 200}});
        add("PNG entry in a cursor", true, e, white, pf24RGB, true,
            {{10, 20, 30, 0}, {40, 50, 60, 200}});
    }
    return cases;
}

TEST(IcoReader, EntriesDecodeWithTheirTransparency) {
    // Each case is a one-entry file, with the background set on whichever side (icon or cursor) is
    // being read.
    for (const DecodeCase& c : DecodeCases()) {
        SCOPED_TRACE(c.name);
        Decoded d;
        (c.cursor ? d.params.CurBackground : d.params.IcoBackground) = c.background;
        Decode(MakeIcon(c.cursor ? 2 : 1, {c.entry}), d, c.cursor);
        ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << ": " << d.status.what;
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.image.PixelFormat(), c.want_format);
        EXPECT_EQ(d.mask != nullptr, c.want_mask);
        EXPECT_FALSE(d.image.HasAlphaChannel());
        const std::vector<Rgba> have = ToRgba(d.image, d.mask.get());
        EXPECT_EQ(have, c.want) << "have " << Show(have) << "\nwant " << Show(c.want);
    }
}

TEST(IcoReader, DirectoryFillsSizesAndTheIndexPicksTheEntry) {
    EntrySpec small = Bitmap(24, 16, 16, {}, {});
    // The pixel and mask rows must fill the declared size, so they are filled in after Bitmap.
    small.pixels.assign(16, std::vector<uint32_t>(16, 0x112233));
    small.and_mask.assign(16, std::vector<uint32_t>(16, 0));
    EntrySpec large = Bitmap(24, 32, 32, {}, {});
    large.pixels.assign(32, std::vector<uint32_t>(32, 0x445566));
    large.and_mask.assign(32, std::vector<uint32_t>(32, 0));
    // 3780 pixels per metre rounds to 96 dpi.
    large.ppm = 3780;
    EntrySpec big_png;  // 0 x 0 in the directory stands for 256 x 256; 16 colours, no bit count
    big_png.word6 = 0;
    big_png.dir_colours = 16;
    // big_png has no rows and no PNG bytes. It is only listed in the directory, where FillSizes
    // reads its sizes without decoding it.
    const Bytes file = MakeIcon(1, {small, large, big_png});

    Decoded d;
    // Index 1 selects the 32 x 32 entry; all three directory slots are still filled because icons
    // read min(count, 16) entries.
    d.params.IcoImageIndex = 1;
    Decode(file, d, false);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.image.Width(), 32);
    EXPECT_EQ(d.params.Width, 32);
    EXPECT_EQ(d.params.DpiX(), 96);
    EXPECT_EQ(d.image.GetPixelRGB(5, 5), (Bgr24{0x66, 0x55, 0x44}));
    // A 24-bit icon reports 8 bits per sample and 3 samples.
    EXPECT_EQ(d.params.BitsPerSample, 8);
    EXPECT_EQ(d.params.SamplesPerPixel, 3);
    EXPECT_EQ(d.params.IcoSizes[0], (std::array<int, 2>{16, 16}));
    EXPECT_EQ(d.params.IcoSizes[1], (std::array<int, 2>{32, 32}));
    EXPECT_EQ(d.params.IcoSizes[2], (std::array<int, 2>{256, 256}));
    // Slot 3 is zero because FillSizes clears every slot before filling the first three.
    EXPECT_EQ(d.params.IcoSizes[3], (std::array<int, 2>{0, 0}));
    EXPECT_EQ(d.params.IcoBitCounts[0], 24);
    EXPECT_EQ(d.params.IcoBitCounts[2], 4);

    Decoded out_of_range;
    // Index 3 equals the count, so the read returns Ok at once without touching the image or the
    // size tables.
    out_of_range.params.IcoImageIndex = 3;
    out_of_range.image.Allocate(3, 3, pf8g);
    Decode(file, out_of_range, false);
    EXPECT_TRUE(out_of_range.status.ok());
    EXPECT_FALSE(out_of_range.aborted);
    EXPECT_EQ(out_of_range.image.Width(), 3);
    // The slot still holds the value from a fresh TIOParams, which shows FillSizes did not run.
    EXPECT_EQ(out_of_range.params.IcoSizes[0], (std::array<int, 2>{64, 64}));
}

TEST(IcoReader, CursorHotSpotAndParams) {
    // A 4-bit cursor with colour count 0, so the full 16-entry table is read.
    EntrySpec e = Bitmap(4, 4, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {{0, 0, 0, 0}, {0, 0, 0, 0}});
    e.palette = Palette16();
    e.word4 = 7;
    e.word6 = 3;
    Decoded d;
    // With params_only the hot spot, bit count and table come back while the image stays empty.
    Decode(MakeIcon(2, {e}), d, true, true);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.params.CurXHotSpot, 7);
    EXPECT_EQ(d.params.CurYHotSpot, 3);
    // A cursor reports its raw bit count as one sample, unlike an icon.
    EXPECT_EQ(d.params.BitsPerSample, 4);
    EXPECT_EQ(d.params.SamplesPerPixel, 1);
    EXPECT_EQ(d.params.ColorMapCount, 16);
    EXPECT_EQ(d.params.Width, 4);
    EXPECT_EQ(d.params.Height, 2);
    EXPECT_TRUE(d.image.IsEmpty());

    Decoded full;
    Decode(MakeIcon(2, {e}), full, true);
    ASSERT_NE(full.mask, nullptr);  // a cursor returns its mask even when fully opaque
    EXPECT_TRUE(full.mask->Full());
}

TEST(IcoReader, BitmapFileNamedIcoLoadsAsBitmap) {
    // A 2 x 1 24-bit bitmap file.
    Bytes bmp{'B', 'M'};
    // A 14-byte file header (size, reserved, pixel offset 54), then the 40-byte info header, then
    // one 2-pixel row of 6 bytes padded to 8.
    PutU32(bmp, 14 + 40 + 8);
    PutU32(bmp, 0);
    PutU32(bmp, 14 + 40);
    PutU32(bmp, 40);
    PutU32(bmp, 2);
    PutU32(bmp, 1);
    PutU16(bmp, 1);
    PutU16(bmp, 24);
    for (int i = 0; i < 6; ++i) {
        PutU32(bmp, 0);
    }
    bmp.insert(bmp.end(), {1, 2, 3, 4, 5, 6, 0, 0});
    Decoded d;
    Decode(bmp, d, false);
    ASSERT_TRUE(d.status.ok());
    EXPECT_EQ(d.image.Width(), 2);
    // Bytes 4, 5 and 6 are the b, g and r of the second pixel.
    EXPECT_EQ(d.image.GetPixelRGB(1, 0), (Bgr24{4, 5, 6}));
}

// A directory whose sizes disagree with the bitmap it points at: the bitmap's header decides, as
// Pillow and ImageMagick read it (the directory claiming more rows than there are was refused as
// truncated). Judged by Pillow's picture of the same file.
TEST(IcoReader, DirectorySizesThatDisagreeFollowTheBitmap) {
    // Pillow is run through /usr/bin/python3, and the test skips if the import fails.
    if (test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow not installed";
    }
    std::vector<std::vector<uint32_t>> pixels(6, std::vector<uint32_t>(5));
    for (uint32_t y = 0; y < 6; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            // Red grows with x, green with y and blue stays 200, so a row or column taken from the
            // wrong place shows up.
            pixels[y][x] = (x * 50) << 16 | (y * 40) << 8 | 200;
        }
    }
    const std::vector<std::vector<uint32_t>> opaque(6, std::vector<uint32_t>(5, 0));
    struct Case {
        const char* what;
        int dir_width;
        int dir_height;
    };
    const Case cases[] = {
        {"more rows than the bitmap", 5, 12},
        {"fewer rows than the bitmap", 5, 3},
        {"another width and height", 48, 48},
        {"0 for 256 in both", 0, 0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bitmap is always 5 x 6 and only the directory size varies. The header wins each
        // time, since 5 and 12 / 2 are positive and below 2048.
        EntrySpec e = Bitmap(24, 5, 6, pixels, opaque);
        e.dir_width = c.dir_width;
        e.dir_height = c.dir_height;
        const Bytes file = MakeIcon(1, {e});
        test::WriteFile(dir.Path("in.ico"), file);
        // Pillow converts the icon to RGB and writes a PPM, which ReadPnm loads as the expected
        // picture.
        ASSERT_EQ(test::Run("/usr/bin/python3 -W ignore -c \"import sys; from PIL import Image; "
                            "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" " +
                            dir.Path("in.ico") + " " + dir.Path("out.ppm")),
                  0);
        const auto want = test::ReadPnm(dir.Path("out.ppm"));
        ASSERT_TRUE(want.has_value());
        Decoded d;
        Decode(file, d, false);
        ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << ": " << d.status.what;
        ASSERT_EQ(d.image.Width(), want->width);
        ASSERT_EQ(d.image.Height(), want->height);
        EXPECT_EQ(d.params.Height, 6);
        for (int y = 0; y < want->height; ++y) {
            for (int x = 0; x < want->width; ++x) {
                const uint8_t* rgb = &want->samples[(static_cast<size_t>(y) * want->width + x) * 3];
                // PPM samples are r, g, b; Bgr24 takes them reversed.
                EXPECT_EQ(d.image.GetPixelRGB(x, y), (Bgr24{rgb[2], rgb[1], rgb[0]}))
                    << x << "," << y;
            }
        }
    }
}

TEST(IcoReader, BadAndTruncatedFiles) {
    // A 4 x 4 24-bit entry: a 40-byte header, 48 bytes of colour rows (12 per row) and 16 bytes of
    // AND mask (4 per row).
    EntrySpec e = Bitmap(24, 4, 4, {}, {});
    e.pixels.assign(4, std::vector<uint32_t>(4, 0x808080));
    e.and_mask.assign(4, std::vector<uint32_t>(4, 0));
    const Bytes file = MakeIcon(1, {e});
    // The offset of the only entry's data: the 6-byte header plus one 16-byte directory entry.
    const size_t data = 6 + 16;
    struct Case {
        const char* name;
        Bytes file;
        ReadError want;
        bool want_image;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"header cut", Bytes(file.begin(), file.begin() + 4), ReadError::kTruncated, false});
    // 15 bytes leave only 9 of the 16 directory bytes.
    cases.push_back(
        {"directory cut", Bytes(file.begin(), file.begin() + 15), ReadError::kTruncated, false});
    cases.push_back({"info header cut", Bytes(file.begin(), file.begin() + data + 20),
                     ReadError::kTruncated, false});
    // Only 20 of the 48 colour bytes remain, so the check fails before any allocation and no image
    // is made.
    cases.push_back({"colour rows cut", Bytes(file.begin(), file.begin() + data + 40 + 20),
                     ReadError::kTruncated, false});
    // Colours complete, AND mask missing: the picture is there, the read still aborts.
    cases.push_back({"AND mask cut", Bytes(file.begin(), file.begin() + data + 40 + 48 + 4),
                     ReadError::kTruncated, true});
    Bytes offset_past_end = file;
    // Byte 19 is the second byte of the data offset; 0x7F there moves the offset from 22 to 22 +
    // 0x7F00 = 32534, far past the 126-byte file.
    offset_past_end[6 + 12 + 1] = 0x7F;
    cases.push_back({"data offset past the end", offset_past_end, ReadError::kTruncated, false});
    Bytes no_bits = file;
    no_bits[6 + 6] = 0;      // entry bit count
    no_bits[data + 14] = 0;  // header bit count
    // With both bit counts 0 and a colour count of 0, BitsForColours gives 0 and the read fails as
    // bad data.
    cases.push_back({"no bit count anywhere", no_bits, ReadError::kBadData, false});
    Bytes huge = file;
    huge[data + 4 + 3] = 0x7F;  // header width 0x7F000004
    huge[6] = 0;                // directory width 0: the header's width is taken
    // Width 0x7F000004 is above the 2048 bound, so no override applies; the directory's 0 defers
    // to the header width, and CheckDimensions refuses it.
    cases.push_back({"width over the cap", huge, ReadError::kTooLarge, false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        Decode(c.file, d, false);
        // Every case must raise the abort flag, including the one that still yields a picture.
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want) << ReadErrorName(d.status.kind);
        EXPECT_EQ(!d.image.IsEmpty(), c.want_image);
        if (c.want_image) {
            // 0x808080 is grey 128 in each channel; the colour rows are complete, so this pixel
            // decodes even with the mask cut short.
            EXPECT_EQ(d.image.GetPixelRGB(3, 3), (Bgr24{128, 128, 128}));
        }
    }
}

// ---- corpus icons and cursors against their reference decodes ----

std::string CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    // The environment variable overrides the compiled-in VX_CORPUS_DIR.
    return env != nullptr ? env : VX_CORPUS_DIR;
}

TEST(IcoReaderCorpus, IconsAndCursorsMatchTheirReferences) {
    int compared = 0;
    for (const char* format : {"ico", "cur"}) {
        const bool cursor = std::string(format) == "cur";
        for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), format)) {
            const std::string& path = entry.file;
            const std::string& expected = entry.expected;
            const std::string& ref_path = entry.reference;
            SCOPED_TRACE(path);
            std::ifstream in(CorpusDir() + "/" + path, std::ios::binary);
            const Bytes file((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            Decoded d;
            Decode(file, d, cursor);
            if (expected == "bad") {
                // Its directory under-states the entry's size; the bitmap header and the data
                // are whole, so the entry decodes. The reference took its AND mask from the
                // wrong bytes, so there is nothing to compare with.
                EXPECT_FALSE(d.aborted);
                continue;
            }
            ASSERT_FALSE(d.aborted) << ReadErrorName(d.status.kind) << ": " << d.status.what;
            test::RgbaPicture ref;
            ASSERT_TRUE(test::ReadPngRgba(CorpusDir() + "/" + ref_path, ref));
            ASSERT_EQ(d.image.Width(), ref.width);
            ASSERT_EQ(d.image.Height(), ref.height);
            const std::vector<Rgba> have = ToRgba(d.image, d.mask.get());
            // Alpha must match everywhere, colour where the pixel is not fully transparent
            // (transparent pixels are painted the background colour here).
            size_t differing = 0;
            for (size_t i = 0; i < have.size(); ++i) {
                const uint8_t* want = &ref.rgba[i * 4];
                const bool colour_differs =
                    have[i][0] != want[0] || have[i][1] != want[1] || have[i][2] != want[2];
                // A pixel counts as differing when its alpha disagrees, or when its colour
                // disagrees where the reference shows it at all.
                if (have[i][3] != want[3] || (want[3] != 0 && colour_differs)) {
                    ++differing;
                }
            }
            EXPECT_EQ(differing, 0u) << "pixels differing from the reference";
            ++compared;
        }
    }
    // When no corpus file was compared the test is reported as skipped, not passed.
    if (compared == 0) {
        GTEST_SKIP() << "corpus not present";
    }
}

}  // namespace
}  // namespace vx
