/*
 * Exercises ReadBmpStream by building BMP files byte by byte in memory and checking the decoded
 * picture, the filled TIOParams record, the alpha mask and the abort flag. PutU16 and PutU32 write
 * little-endian fields. MakeBmp turns a BmpSpec into a whole file from those fields, and Row, Rows
 * and Rle produce its pixel bytes. Read feeds one file through a TMemoryStream and collects every
 * outcome in a Result. The tests cover palettes, resolution, bit fields, alpha, run-length data,
 * truncated and refused files, and resource limits. The last two compare against external decoders
 * and against reference PNGs stored beside the sources.
 */
#include "formats/bmp/bmp_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first. For example, 0x1234 becomes 0x34, 0x12. Bits above 16 are dropped, so
// PutU32 can pass its halves through here.
void PutU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes the low half first, so 0x11223344 is stored as 44 33 22 11, the byte order of every BMP
// field.
void PutU32(Bytes& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// What a test bitmap holds; MakeBmp lays it out as a file.
struct BmpSpec {
    // 12 selects the core header with 16-bit dimensions and 3-byte table entries. Any other size
    // selects the longer layout, whose first 40 bytes are always written.
    uint32_t header_size = 40;
    int32_t width = 4;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    std::vector<Bgr24> palette;
    // Lets a test write a colours-used count that differs from the table it actually stores.
    int64_t colors_used = -1;  // -1: the palette's size
    // Order: red, green, blue, alpha. Headers of 52 bytes or more hold them inside the header;
    // shorter ones get them appended after it.
    std::vector<uint32_t> masks;
    int32_t x_ppm = 2835;
    int32_t y_ppm = 2835;
    // Copied verbatim after the table; its size is also written as the header's image-size field.
    Bytes pixels;  // as stored
};

// Lays out the 14-byte file header, the information header, the colour table and the pixels in
// that order. The pixel offset therefore counts the table, and a reader must skip it to reach the
// pixels.
Bytes MakeBmp(const BmpSpec& s) {
    const bool core = s.header_size == 12;
    Bytes info;
    PutU32(info, s.header_size);
    if (core) {
        // The core header has only 16-bit fields, so width and height are truncated here; negative
        // values keep their two's-complement low half.
        PutU16(info, static_cast<uint32_t>(s.width));
        PutU16(info, static_cast<uint32_t>(s.height));
        PutU16(info, 1);
        PutU16(info, s.bits);
    } else {
        PutU32(info, static_cast<uint32_t>(s.width));
        PutU32(info, static_cast<uint32_t>(s.height));
        PutU16(info, 1);
        PutU16(info, s.bits);
        PutU32(info, s.compression);
        PutU32(info, static_cast<uint32_t>(s.pixels.size()));
        PutU32(info, static_cast<uint32_t>(s.x_ppm));
        PutU32(info, static_cast<uint32_t>(s.y_ppm));
        // -1 stands for "the table's own length"; any other value is written as given, even 0 with
        // a non-empty table.
        PutU32(info, static_cast<uint32_t>(s.colors_used < 0 ? s.palette.size() : s.colors_used));
        PutU32(info, 0);
        // With 52 bytes or more, the four masks follow the 40 fixed bytes. A 52-byte header keeps
        // the first three after the resize below; a 124-byte header keeps all four and is
        // zero-padded to its size.
        if (s.header_size >= 52) {
            for (size_t i = 0; i < 4; ++i) {
                PutU32(info, i < s.masks.size() ? s.masks[i] : 0);
            }
        }
        // Pads longer headers with zeros. A size below 40, such as 8, cuts the fields written
        // above, which produces a malformed header.
        info.resize(s.header_size, 0);
        // A 40-byte header with bit fields: the masks sit right after it and become part of the
        // offset computed below.
        if (s.header_size < 52) {
            for (const uint32_t m : s.masks) {
                PutU32(info, m);
            }
        }
    }
    for (const Bgr24& c : s.palette) {
        info.insert(info.end(), {c.b, c.g, c.r});
        // Longer headers store four bytes per entry, the fourth a zero; the core header stores
        // three.
        if (!core) {
            info.push_back(0);
        }
    }
    Bytes file{'B', 'M'};
    // The total file size. The tests pass byte_count 0 to the reader, so this field bounds the
    // data the reader may use.
    PutU32(file, static_cast<uint32_t>(14 + info.size() + s.pixels.size()));
    PutU32(file, 0);
    PutU32(file, static_cast<uint32_t>(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), s.pixels.begin(), s.pixels.end());
    return file;
}

// Packs pixel values of `bits` each into a stored row padded to 4 bytes (little-endian for 16
// and 32 bits).
Bytes Row(int bits, const std::vector<uint32_t>& values) {
    Bytes row;
    if (bits < 8) {
        // Sub-byte depths pack the first pixel into the high bits. With 1 bit, pixel 0 shifts by
        // 7; with 4 bits, it takes the high nibble. Nine 1-bit pixels fill 2 bytes before padding.
        row.resize((values.size() * static_cast<size_t>(bits) + 7) / 8, 0);
        for (size_t i = 0; i < values.size(); ++i) {
            const size_t bit = i * static_cast<size_t>(bits);
            row[bit / 8] |= static_cast<uint8_t>(values[i] << (8 - bits - bit % 8));
        }
    } else {
        for (const uint32_t v : values) {
            // 8, 16, 24 and 32 bits emit bits/8 little-endian bytes; with 24 bits only the low
            // three bytes of the value are kept.
            for (int b = 0; b < bits / 8; ++b) {
                row.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
    }
    // Pads each row to a multiple of 4 bytes. Three 24-bit pixels (9 bytes) become 12.
    row.resize((row.size() + 3) / 4 * 4, 0);
    return row;
}

// Concatenates rows in storage order. Unless the height is negative, the first row given is the
// bottom row of the picture.
Bytes Rows(int bits, const std::vector<std::vector<uint32_t>>& rows) {
    Bytes out;
    for (const auto& r : rows) {
        const Bytes packed = Row(bits, r);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

struct Result {
    // ProgressRec is built on this flag, so the reader's abort shows up here.
    bool aborted = false;
    ReadStatus status;
    TVxBitmap image;
    TIOParams params;
    std::unique_ptr<TVxMask> mask;
};

// native sets NativePixelFormat, so palette images stay indexed instead of being expanded to RGB.
// byte_count is always 0, leaving the file header's size in charge.
void Read(const Bytes& file, Result& r, bool native = false, bool discard_alpha = true,
          bool params_only = false, bool headerless = false) {
    TMemoryStream stream(file);
    ProgressRec progress(r.aborted);
    r.params.NativePixelFormat = native;
    r.status = ReadBmpStream(stream, r.image, 0, r.params, progress, params_only, headerless,
                             r.mask, discard_alpha);
}

const std::vector<Bgr24> kBlackWhite{{0, 0, 0}, {255, 255, 255}};
const std::vector<Bgr24> kWhiteBlack{{255, 255, 255}, {0, 0, 0}};

// Both files describe the same picture with the table order swapped and every index inverted. pf1g
// output must therefore come out identical either way.
TEST(BmpReader, OneBitTablesOfBothOrdersGiveTheSameBits) {
    // Stored bottom-up: the top row is the second stored row.
    BmpSpec spec;
    spec.width = 9;
    spec.height = 2;
    spec.bits = 1;
    spec.pixels = Rows(1, {{1, 0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1, 1, 1, 0}});
    spec.palette = kBlackWhite;
    Result bw;
    Read(MakeBmp(spec), bw);
    spec.palette = kWhiteBlack;
    spec.pixels = Rows(1, {{0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 1, 1, 1, 0, 0, 0, 0, 1}});
    Result wb;
    Read(MakeBmp(spec), wb);
    ASSERT_FALSE(bw.aborted);
    ASSERT_FALSE(wb.aborted);
    ASSERT_EQ(bw.image.PixelFormat(), pf1g);
    ASSERT_EQ(wb.image.PixelFormat(), pf1g);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(bw.image.Scanline(y)[0], wb.image.Scanline(y)[0]) << y;
        // Only the top bit of the second byte belongs to the 9-pixel row; the remaining bits are
        // padding whose value is not checked.
        EXPECT_EQ(bw.image.Scanline(y)[1] & 0x80, wb.image.Scanline(y)[1] & 0x80) << y;
    }
    // The top row {0,0,0,0,1,1,1,1,0} packs its first eight pixels as 0000 1111 = 0x0F.
    EXPECT_EQ(bw.image.Scanline(0)[0], 0x0F);  // the top row: white on the right
    EXPECT_EQ(bw.params.BitsPerSample, 1);
    EXPECT_EQ(bw.params.SamplesPerPixel, 1);
    EXPECT_EQ(bw.params.ColorMapCount, 2);
}

// A two-entry table that is not black and white cannot be stored as pf1g. It expands to RGB with
// the table's colours, or stays an indexed pf8p with the raw index in native mode.
TEST(BmpReader, OneBitWithColouredTableKeepsItsColours) {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 1;
    spec.bits = 1;
    spec.palette = {{255, 0, 0}, {0, 128, 255}};  // blue and orange
    spec.pixels = Rows(1, {{0, 1, 1}});
    Result r;
    Read(MakeBmp(spec), r);
    ASSERT_EQ(r.image.PixelFormat(), pf24RGB);
    EXPECT_EQ(r.image.GetPixelRGB(0, 0), (Bgr24{255, 0, 0}));
    EXPECT_EQ(r.image.GetPixelRGB(2, 0), (Bgr24{0, 128, 255}));
    Result native;
    Read(MakeBmp(spec), native, true);
    ASSERT_EQ(native.image.PixelFormat(), pf8p);
    EXPECT_EQ(native.image.GetPixel8(1, 0), 1);
}

// Each case decides, from the table alone, whether a 1-bit file stays bilevel and whether its
// indexes must be flipped so that 1 means white.
TEST(BmpReader, OneBitTablesThatMeanBlackAndWhiteStayBilevel) {
    struct Case {
        const char* what;
        std::vector<Bgr24> palette;
        bool bilevel;
        bool inverted;
    };
    const Case cases[] = {
        {"no table at all", {}, true, false},
        {"white slightly off, as scanners write it", {{0, 0, 0}, {254, 255, 255}}, true, false},
        {"near white first, near black second", {{240, 250, 239}, {16, 3, 0}}, true, true},
        {"one channel 17 from black", {{0, 17, 0}, {255, 255, 255}}, false, false},
        {"two near-white entries", {{250, 250, 250}, {255, 255, 255}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BmpSpec spec;
        spec.width = 4;
        spec.height = 1;
        spec.bits = 1;
        spec.palette = c.palette;
        // An empty table is written with a count of 0, so the reader has no table to go by.
        spec.colors_used = static_cast<int64_t>(c.palette.size());
        spec.pixels = Rows(1, {{0, 1, 1, 0}});
        Result r;
        Read(MakeBmp(spec), r);
        ASSERT_FALSE(r.aborted);
        if (!c.bilevel) {
            EXPECT_EQ(r.image.PixelFormat(), pf24RGB);
            EXPECT_EQ(r.image.GetPixelRGB(1, 0), c.palette[1]);
            continue;
        }
        ASSERT_EQ(r.image.PixelFormat(), pf1g);
        // pf1g keeps 1 = white: index 1 is white unless the table lists white first.
        EXPECT_EQ(r.image.Scanline(0)[0] & 0xF0, c.inverted ? 0x90 : 0x60);
    }
}

// A 4-bit file stays 4-bit data in an 8-bit palette image (pf8p) when native, or expands to RGB
// otherwise. Rows are stored bottom-up, so stored row 0 lands at y = 1.
TEST(BmpReader, PaletteDepthsNativeAndExpanded) {
    std::vector<Bgr24> palette;
    for (int i = 0; i < 16; ++i) {
        palette.push_back({static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i), 7});
    }
    BmpSpec spec;
    spec.width = 5;
    spec.height = 2;
    spec.bits = 4;
    spec.palette = palette;
    spec.pixels = Rows(4, {{0, 1, 2, 3, 15}, {4, 5, 6, 7, 8}});
    Result native;
    Read(MakeBmp(spec), native, true);
    ASSERT_EQ(native.image.PixelFormat(), pf8p);
    for (int i = 0; i < 16; ++i) {
        Bgr24 c;
        native.image.PaletteColor(i, c);
        EXPECT_EQ(c, palette[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(native.image.GetPixel8(4, 1), 15);
    // The second stored row is the top row, and its first index is 4.
    EXPECT_EQ(native.image.GetPixel8(0, 0), 4);
    Result rgb;
    Read(MakeBmp(spec), rgb);
    ASSERT_EQ(rgb.image.PixelFormat(), pf24RGB);
    EXPECT_EQ(rgb.image.GetPixelRGB(4, 1), palette[15]);

    // 8 bits with a 124-byte header and a short table; index 200 lies beyond it.
    BmpSpec v5;
    v5.header_size = 124;
    v5.width = 3;
    v5.height = 1;
    v5.bits = 8;
    v5.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    v5.pixels = Rows(8, {{2, 0, 200}});
    Result r;
    Read(MakeBmp(v5), r);
    ASSERT_FALSE(r.aborted);
    // The 124-byte header is reported as kind 0 and the 12-byte core header as kind 2, as the next
    // test checks.
    EXPECT_EQ(r.params.BmpHeaderKind, 0);
    EXPECT_EQ(r.params.ColorMapCount, 3);
    EXPECT_EQ(r.image.GetPixelRGB(0, 0), (Bgr24{7, 8, 9}));
    EXPECT_EQ(r.image.GetPixelRGB(1, 0), (Bgr24{1, 2, 3}));
    // Index 200 lies beyond the three-entry table, so it is read as black rather than from outside
    // the table.
    EXPECT_EQ(r.image.GetPixelRGB(2, 0), (Bgr24{0, 0, 0}));
}

TEST(BmpReader, CoreHeaderIsBottomUpAtTheDefaultResolution) {
    BmpSpec spec;
    spec.header_size = 12;
    spec.width = 2;
    spec.height = 2;
    spec.bits = 8;
    spec.palette.resize(256);
    spec.palette[1] = {10, 20, 30};
    spec.palette[2] = {40, 50, 60};
    spec.pixels = Rows(8, {{1, 1}, {2, 2}});
    Result r;
    // The core header has no resolution fields. Setting 72 beforehand shows that the reader
    // overwrites it with its default of 300 instead of keeping the caller's value.
    r.params.SetDpiX(72);
    Read(MakeBmp(spec), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params.BmpHeaderKind, 2);
    EXPECT_EQ(r.params.DpiX(), 300);
    EXPECT_EQ(r.params.DpiY(), 300);
    // The second stored row {2,2} is the top row, so (0,0) takes entry 2.
    EXPECT_EQ(r.image.GetPixelRGB(0, 0), (Bgr24{40, 50, 60}));
    EXPECT_EQ(r.image.GetPixelRGB(0, 1), (Bgr24{10, 20, 30}));
}

// dpi is pixels per metre times 0.0254, rounded. 3780 gives 96.01, so 96; 2835 gives 72.01, so 72;
// 11811 gives 299.99, so 300; 20 gives 0.51, so 1. Zero, or a result that rounds to 0, falls back
// to 300.
TEST(BmpReader, ResolutionFromPixelsPerMetre) {
    struct Case {
        int32_t ppm;
        int dpi;
    } cases[] = {{3780, 96}, {2835, 72}, {0, 300}, {11811, 300}, {19, 0}, {20, 1}};
    for (const Case& c : cases) {
        BmpSpec spec;
        spec.width = 1;
        spec.height = 1;
        spec.x_ppm = c.ppm;
        spec.y_ppm = c.ppm;
        spec.pixels = Rows(24, {{0}});
        Result r;
        Read(MakeBmp(spec), r);
        // 19 ppm rounds to 0 dpi, which means "none given": the default.
        EXPECT_EQ(r.params.DpiX(), c.dpi == 0 ? 300 : c.dpi) << c.ppm;
        EXPECT_EQ(r.params.DpiY(), c.dpi == 0 ? 300 : c.dpi) << c.ppm;
    }
}

TEST(BmpReader, SixteenBitLayouts) {
    // 5-5-5 by default; 5-6-5 through masks after the header; masks inside a 124-byte header.
    BmpSpec s555;
    s555.width = 2;
    s555.height = 1;
    s555.bits = 16;
    // In 5-5-5 layout, 0x7C00 is red at 31 of 31, so full red. The second value sets blue and
    // green to 31, giving full blue and green.
    s555.pixels = Rows(16, {{0x7C00, 0x001F | (31 << 5)}});
    Result a;
    Read(MakeBmp(s555), a);
    EXPECT_EQ(a.image.GetPixelRGB(0, 0), (Bgr24{0, 0, 255}));
    EXPECT_EQ(a.image.GetPixelRGB(1, 0), (Bgr24{255, 255, 0}));
    EXPECT_EQ(a.params.BitsPerSample, 5);
    EXPECT_EQ(a.params.SamplesPerPixel, 3);

    BmpSpec s565;
    s565.width = 2;
    s565.height = 1;
    s565.bits = 16;
    s565.compression = 3;
    s565.masks = {0xF800, 0x07E0, 0x001F};
    // With the 5-6-5 masks, 0x07E0 is full green. Red 16 of 31 scales to 132, and blue 0x1F is
    // full.
    s565.pixels = Rows(16, {{0x07E0, (16u << 11) | 0x001F}});
    Result b;
    Read(MakeBmp(s565), b);
    ASSERT_FALSE(b.aborted);
    EXPECT_EQ(b.image.GetPixelRGB(0, 0), (Bgr24{0, 255, 0}));
    EXPECT_EQ(b.image.GetPixelRGB(1, 0), (Bgr24{255, 0, 132}));
    // Bit-field files are reported with compression 0 once their masks have been applied.
    EXPECT_EQ(b.params.BmpCompression, 0);

    // With a colour table between the masks and the pixels.
    s565.palette = std::vector<Bgr24>(4, {9, 9, 9});
    Result c;
    Read(MakeBmp(s565), c);
    EXPECT_EQ(c.image.GetPixelRGB(0, 0), (Bgr24{0, 255, 0}));

    // The same masks, now inside a 124-byte header instead of after a 40-byte one.
    BmpSpec v5 = s565;
    v5.header_size = 124;
    v5.palette.clear();
    Result d;
    Read(MakeBmp(v5), d);
    EXPECT_EQ(d.image.GetPixelRGB(1, 0), (Bgr24{255, 0, 132}));
}

TEST(BmpReader, ThirtyTwoBitAlpha) {
    // Top-down: the first stored row is the top row.
    BmpSpec spec;
    spec.width = 2;
    spec.height = 2;
    spec.bits = 32;
    // A negative height means top-down storage with |height| rows.
    spec.height = -2;
    // The top byte is alpha and the rest is 0xRRGGBB, so 0x80112233 is red 0x11, green 0x22, blue
    // 0x33, alpha 0x80.
    spec.pixels = Rows(32, {{0x80112233, 0xFF445566}, {0x00778899, 0x10AABBCC}});
    Result r;
    Read(MakeBmp(spec), r, false, false);
    ASSERT_FALSE(r.aborted);
    ASSERT_NE(r.mask, nullptr);
    EXPECT_EQ(r.image.GetPixelRGB(0, 0), (Bgr24{0x33, 0x22, 0x11}));
    EXPECT_EQ(r.mask->GetValue(0, 0), 0x80);
    EXPECT_EQ(r.mask->GetValue(1, 0), 0xFF);
    EXPECT_EQ(r.mask->GetValue(0, 1), 0x00);
    EXPECT_EQ(r.image.GetPixelRGB(1, 1), (Bgr24{0xCC, 0xBB, 0xAA}));
    EXPECT_EQ(r.mask->GetValue(1, 1), 0x10);
    EXPECT_EQ(r.params.SamplesPerPixel, 4);

    Result discarded;
    // With discard_alpha set, no mask is produced even though the alpha values vary.
    Read(MakeBmp(spec), discarded, false, true);
    EXPECT_EQ(discarded.mask, nullptr);

    // Alpha that is all 0 or all 0xFF across the picture yields no mask; only a varying alpha
    // channel produces one.
    for (const uint32_t a : {0x00000000u, 0xFF000000u}) {
        spec.pixels = Rows(32, {{a | 1, a | 2}, {a | 3, a | 4}});
        Result uniform;
        Read(MakeBmp(spec), uniform, false, false);
        EXPECT_EQ(uniform.mask, nullptr) << a;
    }

    // Bit fields in another order, with an alpha mask in the header.
    BmpSpec bf;
    bf.header_size = 124;
    bf.width = 1;
    bf.height = 1;
    bf.bits = 32;
    bf.compression = 3;
    // Masks in an unusual order: red is the second byte (0x33), green the third (0x22), blue the
    // top (0x11), and alpha the low byte (0x44).
    bf.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
    bf.pixels = Rows(32, {{0x11223344}});
    Result f;
    Read(MakeBmp(bf), f, false, false);
    EXPECT_EQ(f.image.GetPixelRGB(0, 0), (Bgr24{0x11, 0x22, 0x33}));
    ASSERT_NE(f.mask, nullptr);
    EXPECT_EQ(f.mask->GetValue(0, 0), 0x44);
}

// Writes each code as one byte, keeping run-length streams readable in the tests.
Bytes Rle(std::initializer_list<int> codes) {
    Bytes b;
    for (const int c : codes) {
        b.push_back(static_cast<uint8_t>(c));
    }
    return b;
}

// Codes: a count above 0 is a run of one index. After a 0 byte, 0 ends a line, 1 ends the bitmap,
// 2 is followed by a right and up delta, and any larger count starts that many literal indexes,
// padded to an even byte count.
TEST(BmpReader, RunLengthEight) {
    BmpSpec spec;
    spec.width = 6;
    spec.height = 3;
    spec.bits = 8;
    spec.compression = 1;
    spec.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    // Stored row 0 (bottom): run of two 1s, delta 2 right, one 2, end of line.
    // Stored row 1: absolute run 3 2 1 (odd: one pad byte), delta 1 right and 1 up.
    // Stored row 2 (top) from column 4: a run of five 3s runs past the edge onto the last column.
    spec.pixels = Rle({2, 1, 0, 2, 2, 0, 1, 2, 0, 0, 0, 3, 3, 2, 1, 0, 0, 2, 1, 1, 5, 3, 0, 1});
    Result r;
    Read(MakeBmp(spec), r, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.image.PixelFormat(), pf8p);
    auto row = [&](int y) {
        std::vector<int> v;
        for (int x = 0; x < 6; ++x) {
            v.push_back(r.image.GetPixel8(x, y));
        }
        return v;
    };
    EXPECT_EQ(row(2), (std::vector<int>{1, 1, 0, 0, 2, 0}));
    EXPECT_EQ(row(1), (std::vector<int>{3, 2, 1, 0, 0, 0}));
    // Stored row 2, the top row, gets the run at columns 4 and 5 only; the three pixels past the
    // edge are dropped.
    EXPECT_EQ(row(0), (std::vector<int>{0, 0, 0, 0, 3, 3}));
    EXPECT_EQ(r.params.BmpCompression, 1);

    // Pixels the data never reached are transparent, in both formats: the mask is 0 exactly
    // there.
    ASSERT_NE(r.mask, nullptr);
    // Rows indexed by y. The entries marked 1 are exactly the pixels written by the codes traced
    // above.
    const std::vector<std::vector<int>> reached{
        {0, 0, 0, 0, 1, 1}, {1, 1, 1, 0, 0, 0}, {1, 1, 0, 0, 1, 0}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(r.mask->GetValue(x, y), reached[y][x] != 0 ? 255 : 0) << x << "," << y;
        }
    }
    // Entry 0 becomes grey so that transparency cannot pass as black in the RGB result. Skipped
    // pixels must still show as 0 in the mask.
    spec.palette[0] = {50, 50, 50};
    Result rgb;
    Read(MakeBmp(spec), rgb);
    ASSERT_NE(rgb.mask, nullptr);
    EXPECT_EQ(rgb.mask->GetValue(2, 2), 0);
    EXPECT_EQ(rgb.image.GetPixelRGB(1, 2), (Bgr24{1, 1, 1}));

    // Data that ends before its end-of-bitmap code: the rows it reached are kept, the load is
    // marked failed.
    spec.pixels.resize(spec.pixels.size() - 2);
    Result cut;
    Read(MakeBmp(spec), cut, true);
    EXPECT_TRUE(cut.aborted);
    ASSERT_FALSE(cut.image.IsEmpty());
    EXPECT_EQ(cut.image.GetPixel8(1, 2), 1);
    EXPECT_EQ(cut.image.GetPixel8(5, 0), 3);
}

TEST(BmpReader, RunLengthFour) {
    BmpSpec spec;
    spec.width = 5;
    spec.height = 1;
    spec.bits = 4;
    spec.compression = 2;
    // Sixteen black entries. The test checks indexes only, through native pf8p output.
    spec.palette.resize(16);
    // A run of 3 alternating 1 and 2, then an absolute run of 3 (two bytes, even: no pad),
    // whose last pixel falls past the edge and is dropped, then end of bitmap.
    spec.pixels = Rle({3, 0x12, 0, 3, 0x45, 0x60, 0, 1});
    Result r;
    Read(MakeBmp(spec), r, true);
    ASSERT_FALSE(r.aborted);
    std::vector<int> v;
    for (int x = 0; x < 5; ++x) {
        v.push_back(r.image.GetPixel8(x, 0));
    }
    EXPECT_EQ(v, (std::vector<int>{1, 2, 1, 4, 5}));
    // The absolute run's third pixel, index 6, falls past column 4 and is discarded without error.
    EXPECT_EQ(r.mask, nullptr);  // every pixel reached
}

TEST(BmpReader, ParametersOnlyAndHeaderless) {
    BmpSpec spec;
    spec.width = 7;
    spec.height = 3;
    spec.bits = 8;
    spec.palette = {{1, 2, 3}, {4, 5, 6}};
    spec.pixels = Rows(8, {{0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}, {0, 1, 0, 1, 0, 1, 0}});
    Result p;
    // A 1x1 image allocated in advance shows that params_only leaves the bitmap untouched.
    p.image.Allocate(1, 1, pf8g);
    Read(MakeBmp(spec), p, false, true, true);
    EXPECT_FALSE(p.aborted);
    EXPECT_EQ(p.image.Width(), 1);
    EXPECT_EQ(p.params.Width, 7);
    EXPECT_EQ(p.params.Height, 3);
    EXPECT_EQ(p.params.BitsPerSample, 8);
    EXPECT_EQ(p.params.ColorMapCount, 2);

    const Bytes file = MakeBmp(spec);
    Result h;
    // Drops the 14-byte file header and passes headerless = true. The picture must then match the
    // full file.
    Read(Bytes(file.begin() + 14, file.end()), h, false, true, false, true);
    ASSERT_FALSE(h.aborted);
    EXPECT_EQ(h.image.GetPixelRGB(1, 0), (Bgr24{4, 5, 6}));
    // y = 2 is the first stored row, all index 0, and y = 0 is the third stored row, whose column
    // 1 is index 1.
    EXPECT_EQ(h.image.GetPixelRGB(1, 2), (Bgr24{1, 2, 3}));

    BmpSpec empty;
    empty.width = 0;
    empty.height = 5;
    empty.bits = 24;
    Result e;
    Read(MakeBmp(empty), e);
    EXPECT_TRUE(e.aborted) << "a picture of width 0 shows nothing";
    EXPECT_TRUE(e.image.IsEmpty());

    // A .dib as the clipboard saves it: the information header first, no file header.
    Result dib;
    // The same bytes read with headerless = false must still decode, so the reader recognises an
    // information header at the start of the stream.
    Read(Bytes(file.begin() + 14, file.end()), dib);
    ASSERT_FALSE(dib.aborted);
    EXPECT_EQ(dib.image.GetPixelRGB(1, 0), (Bgr24{4, 5, 6}));
    EXPECT_EQ(dib.image.GetPixelRGB(1, 2), (Bgr24{1, 2, 3}));
}

TEST(BmpReader, ShortUncompressedFileKeepsTheRowsThatAreThere) {
    BmpSpec spec;
    spec.width = 3;
    spec.height = 4;
    spec.bits = 24;
    // Each pixel stores blue = 10 * row + 1, green = x and red = 7, so every stored row and column
    // can be told apart in the result.
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 3; ++x) {
            spec.pixels.insert(spec.pixels.end(), {uint8_t(10 * row + 1), uint8_t(x), 7});
        }
        spec.pixels.resize(spec.pixels.size() + 3, 0);  // pad to 12 bytes
    }
    Bytes file = MakeBmp(spec);
    // 48 pixel bytes lose 18: the whole fourth stored row and the last 6 bytes of the third, which
    // is image row y = 1.
    file.resize(file.size() - 12 - 6);  // the top row gone, and half of the one below
    Result r;
    Read(file, r);
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(r.image.Height(), 4);
    EXPECT_EQ(r.image.GetPixelRGB(2, 3), (Bgr24{1, 2, 7}));  // stored first: the bottom row
    EXPECT_EQ(r.image.GetPixelRGB(2, 2), (Bgr24{11, 2, 7}));
    // The 6 remaining bytes of that row cover pixels 0 and 1; pixel 2 stays black.
    EXPECT_EQ(r.image.GetPixelRGB(0, 1), (Bgr24{21, 0, 7}));  // the half row that is there
    EXPECT_EQ(r.image.GetPixelRGB(2, 1), (Bgr24{0, 0, 0}));   // ... and its missing half
    EXPECT_EQ(r.image.GetPixelRGB(1, 0), (Bgr24{0, 0, 0}));   // the missing top row
}

TEST(BmpReader, RunLengthClaimsAreCheckedAgainstTheLimits) {
    BmpSpec spec;
    spec.width = 1000;
    spec.height = 1000;
    spec.bits = 8;
    spec.compression = 1;
    spec.palette = {{0, 0, 0}, {9, 9, 9}};
    // Just an end-of-bitmap code: two bytes that claim a 1000 x 1000 picture.
    spec.pixels = Rle({0, 1});
    Result r;
    r.params.Limits.max_pixels_per_compressed_byte = 1000;
    Read(MakeBmp(spec), r);
    EXPECT_TRUE(r.aborted) << "a million pixels from two bytes";
    EXPECT_TRUE(r.image.IsEmpty());
    Result allowed;
    allowed.params.Limits.max_pixels_per_compressed_byte = 1000000;
    // Both caps must be raised for the claim to pass. The per-byte cap alone is not enough, as the
    // first read shows.
    allowed.params.Limits.max_bmp_run_length_pixels_per_byte = 1000000;
    Read(MakeBmp(spec), allowed);
    EXPECT_FALSE(allowed.aborted) << "a raised cap lets it through";
}

// The picture would have 268,435,456 pixels from about 4002 bytes of data. That is about 67,000
// pixels per byte, which the default limits must refuse before allocating.
TEST(BmpReader, RunLengthBombOfAFewKilobytesIsRefusedByDefault) {
    // 16384 x 16384 pixels claimed by a few kilobytes of codes that end the bitmap at once:
    // the file that took 805 MB and half a minute before.
    BmpSpec spec;
    spec.width = 16384;
    spec.height = 16384;
    spec.bits = 8;
    spec.compression = 1;
    spec.palette = std::vector<Bgr24>(256, Bgr24{200, 200, 200});
    // 2000 pairs of zero bytes, each an end-of-line code, then the end-of-bitmap pair.
    Bytes codes(4000, 0);
    codes.push_back(0);
    codes.push_back(1);  // end of bitmap
    spec.pixels = codes;
    Result r;
    Read(MakeBmp(spec), r);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.image.IsEmpty()) << "nothing allocated for the claim";
}

TEST(BmpReader, RefusedFiles) {
    BmpSpec good;
    good.width = 4;
    good.height = 4;
    good.bits = 24;
    good.pixels = Bytes(64, 0x55);
    // 54 header bytes plus four 12-byte rows. Each case below changes or cuts one thing in this
    // file.
    const Bytes valid = MakeBmp(good);
    struct Case {
        const char* what;
        Bytes file;
    };
    std::vector<Case> cases;
    Bytes not_bm = valid;
    not_bm[0] = 'X';
    cases.push_back({"type is not BM", not_bm});
    Bytes two_bits = valid;
    // Offset 28 is the low byte of the bits-per-pixel field: 14 file-header bytes, then size,
    // width, height and planes.
    two_bits[28] = 2;
    cases.push_back({"2 bits per pixel", two_bits});
    Bytes rle24 = valid;
    // Offset 30 is the low byte of the compression field, which follows bits per pixel.
    rle24[30] = 4;
    cases.push_back({"24 bits with compression 4", rle24});
    Bytes rle1 = valid;
    rle1[28] = 1;
    rle1[30] = 1;
    cases.push_back({"1 bit with RLE8", rle1});
    // 60 bytes hold only 6 of the 12 bytes in a row.
    cases.push_back({"not one row of pixel data", Bytes(valid.begin(), valid.begin() + 60)});
    cases.push_back({"header cut short", Bytes(valid.begin(), valid.begin() + 30)});
    BmpSpec huge;
    huge.width = 3000000;
    huge.height = 2000000;
    huge.bits = 24;
    huge.pixels = Bytes(100, 0);
    cases.push_back({"dimensions the data cannot fill", MakeBmp(huge)});
    BmpSpec negative;
    negative.width = -4;
    negative.height = 4;
    negative.bits = 24;
    negative.pixels = Bytes(64, 0);
    cases.push_back({"negative width", MakeBmp(negative)});
    BmpSpec tiny_header;
    tiny_header.header_size = 8;
    tiny_header.width = 4;
    tiny_header.height = 4;
    tiny_header.bits = 24;
    cases.push_back({"information header of 8 bytes", MakeBmp(tiny_header)});
    for (const Case& c : cases) {
        Result r;
        // A 2x2 image made beforehand must keep its width: refused files are rejected before the
        // bitmap is resized or cleared.
        r.image.Allocate(2, 2, pf8g);
        Read(c.file, r);
        EXPECT_TRUE(r.aborted) << c.what;
        EXPECT_EQ(r.image.Width(), 2) << c.what << ": the container was touched";
    }
}

// Streams that point outside a 4x2 picture must still leave a picture behind; the test checks only
// that the image is non-empty, not whether the read was aborted.
TEST(BmpReader, RunLengthDataNeverLeavesTheImage) {
    BmpSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.bits = 8;
    spec.compression = 1;
    spec.palette = {{0, 0, 0}, {9, 9, 9}};
    const std::vector<Bytes> streams{
        Rle({0, 2, 255, 255, 4, 1}),          // delta past the last row
        Rle({0, 2, 200, 0, 4, 1, 0, 0, 1}),   // delta past the right edge, then more pixels
        Rle({0, 255, 1, 1}),                  // absolute run longer than the data
        Rle({0, 0, 0, 0, 0, 0, 0, 0, 3, 1}),  // end of line past the last row
        Rle({255, 1, 255, 1, 0}),             // runs far longer than a row, odd tail
    };
    // The reader bounds all delta, absolute-run and end-of-line codes; a write outside the image
    // would show up under a sanitizer.
    for (const Bytes& data : streams) {
        spec.pixels = data;
        Result r;
        Read(MakeBmp(spec), r);
        EXPECT_FALSE(r.image.IsEmpty());
    }
}

// Every prefix and every single-byte corruption of small valid files ends in a picture or the
// abort flag: never a crash or a sanitizer report.
TEST(BmpReader, PrefixesAndCorruptionsAreHandled) {
    std::vector<Bytes> files;
    BmpSpec rle;
    rle.width = 6;
    rle.height = 3;
    rle.bits = 8;
    rle.compression = 1;
    rle.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    rle.pixels = Rle({2, 1, 0, 2, 2, 0, 1, 2, 0, 0, 0, 3, 2, 2, 1, 0, 0, 0, 3, 1, 0, 1});
    files.push_back(MakeBmp(rle));
    BmpSpec rle4;
    rle4.width = 5;
    rle4.height = 2;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.palette.resize(16);
    rle4.pixels = Rle({3, 0x12, 0, 3, 0x45, 0x60, 0, 0, 5, 0x33, 0, 1});
    files.push_back(MakeBmp(rle4));
    BmpSpec bf;
    bf.header_size = 124;
    bf.width = 3;
    bf.height = 2;
    bf.bits = 32;
    bf.compression = 3;
    bf.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    bf.pixels = Rows(32, {{1, 0x80000002, 3}, {4, 5, 6}});
    files.push_back(MakeBmp(bf));
    BmpSpec core;
    core.header_size = 12;
    core.width = 3;
    core.height = 2;
    core.bits = 4;
    core.palette.resize(16, {5, 6, 7});
    core.pixels = Rows(4, {{1, 2, 3}, {4, 5, 6}});
    files.push_back(MakeBmp(core));
    for (const Bytes& file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            Result r;
            // Alternates native output and alpha handling across prefix lengths, so truncation is
            // tried with several output paths.
            Read(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), r, n % 2 == 0,
                 n % 3 == 0);
        }
        for (size_t i = 0; i < file.size(); ++i) {
            // Zero, all ones and the top bit alone are tried at every byte offset, which covers
            // zeroed sizes, maximal counts and sign flips.
            for (const uint8_t v : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x80}}) {
                Bytes bad = file;
                bad[i] = v;
                Result r;
                Read(bad, r, i % 2 == 0, false);
                // When a corrupted file still decodes, the picture must agree with the width
                // reported in the record.
                if (!r.aborted && !r.image.IsEmpty()) {
                    EXPECT_EQ(r.image.Width(), r.params.Width);
                }
            }
        }
    }
}

// Small files judged by an independent decoder: its RGB picture against ours, pixel by pixel
// (within 1, as out-of-table indexes read as black give (1, 1, 1) in Pillow). Pixels a
// run-length file skips must be transparent with us; ImageMagick paints them with entry 0, so
// they are compared through the mask instead.
TEST(BmpReader, FixturesMatchAnIndependentDecoder) {
    // The test needs both external decoders and skips unless both are installed.
    const bool pillow = test::Run("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    const bool magick = test::HaveTool("convert-im6.q16");
    if (!pillow || !magick) {
        GTEST_SKIP() << "Pillow or ImageMagick not installed";
    }
    BmpSpec one_entry;  // a 1-bit file whose table holds one colour (red)
    one_entry.width = 8;
    one_entry.height = 2;
    one_entry.bits = 1;
    one_entry.palette = {{0, 0, 255}};
    one_entry.pixels = Rows(1, {{0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 0, 0, 0}});

    BmpSpec skipped;  // run-length codes that skip pixels with deltas and early line ends
    skipped.width = 8;
    skipped.height = 3;
    skipped.bits = 8;
    skipped.compression = 1;
    skipped.palette = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    // Two bytes after the end-of-bitmap code: ImageMagick reads one past it.
    skipped.pixels = Rle({2, 1, 0, 2, 3, 0, 2, 2, 0, 0, 8, 1, 0, 0, 0, 2, 4, 0, 1, 2, 0, 1, 0, 0});
    const bool skipped_reached[3][8] = {{false, false, false, false, true, false, false, false},
                                        {true, true, true, true, true, true, true, true},
                                        {true, true, false, false, false, true, true, false}};

    struct Case {
        const char* what;
        Bytes file;
        const char* judge;  // a command with %in and %out
        bool run_length;
    };
    const Case cases[] = {
        {"one-entry table, Pillow", MakeBmp(one_entry),
         "/usr/bin/python3 -c \"import sys; from PIL import Image; "
         "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" %in %out",
         false},
        {"skipped run-length pixels, ImageMagick", MakeBmp(skipped),
         "convert-im6.q16 %in -depth 8 ppm:%out", true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.Path("in.bmp");
        const std::string out = dir.Path("out.ppm");
        test::WriteFile(in, c.file);
        std::string command = c.judge;
        // Replaces the first %in and %out with real paths, then runs the judge, which must exit
        // with 0.
        command.replace(command.find("%in"), 3, in);
        command.replace(command.find("%out"), 4, out);
        ASSERT_EQ(test::Run(command + " 2>/dev/null"), 0) << command;
        const auto want = test::ReadPnm(out);
        ASSERT_TRUE(want.has_value());
        Result r;
        Read(c.file, r);
        ASSERT_FALSE(r.aborted);
        ASSERT_EQ(r.image.Width(), want->width);
        ASSERT_EQ(r.image.Height(), want->height);
        for (int y = 0; y < want->height; ++y) {
            for (int x = 0; x < want->width; ++x) {
                // Skipped pixels are compared through the mask rather than by colour, since the
                // external decoder paints them.
                if (c.run_length && !skipped_reached[y][x]) {
                    ASSERT_NE(r.mask, nullptr);
                    EXPECT_EQ(r.mask->GetValue(x, y), 0) << x << "," << y;
                    continue;
                }
                EXPECT_TRUE(r.mask == nullptr || r.mask->GetValue(x, y) == 255);
                const uint8_t* rgb = &want->samples[(static_cast<size_t>(y) * want->width + x) * 3];
                const Bgr24 have = r.image.GetPixelRGB(x, y);
                // The absolute differences are summed over the three channels; a total of 3 allows
                // a difference of 1 in each.
                EXPECT_LE(std::abs(have.r - rgb[0]) + std::abs(have.g - rgb[1]) +
                              std::abs(have.b - rgb[2]),
                          3)
                    << x << "," << y;
            }
        }
    }
}

// ---- reference pictures ----

using Picture = test::RgbaPicture;

// Rows padded to a multiple of 4 pixels, as ImageMagick's convert writes run-length BMPs
// (`-colors 200 -type Palette -compress RLE BMP3:`): the padding past the right edge must not
// land on the last column. References decoded by Pillow, with which ImageMagick agrees.
TEST(BmpReader, RunLengthRowsPaddedPastTheEdgeMatchTheReference) {
    for (const char* name :
         {"rle8_padded_rows_w69", "rle8_padded_rows_w70", "rle8_padded_rows_w301"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path dir =
            std::filesystem::path(VX_SOURCE_DIR) / "formats" / "bmp" / "testdata";
        TFileStream file((dir / (std::string(name) + ".bmp")).string(), FileMode::kOpenRead);
        Result r;
        ProgressRec progress(r.aborted);
        // Reads from a file stream instead of memory, with alpha discarded, and checks both the
        // returned status and the abort flag.
        r.status = ReadBmpStream(file, r.image, 0, r.params, progress, false, false, r.mask, true);
        ASSERT_TRUE(r.status.ok()) << r.status.what;
        ASSERT_FALSE(r.aborted);
        TVxBitmap& image = r.image;
        Picture ref;
        ASSERT_TRUE(test::ReadPngRgba(dir / (std::string(name) + ".png"), ref));
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        int wrong = 0;
        for (int y = 0; y < ref.height; ++y) {
            for (int x = 0; x < ref.width; ++x) {
                const uint8_t* want = &ref.rgba[(static_cast<size_t>(y) * ref.width + x) * 4];
                // The PNG stores red, green, blue, alpha, while Bgr24 lists blue first; alpha is
                // not compared.
                if (image.GetPixelRGB(x, y) != Bgr24{want[2], want[1], want[0]}) {
                    ++wrong;
                }
            }
        }
        // Any mismatch counts, so a single pixel moved by row padding fails the test.
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace vx
