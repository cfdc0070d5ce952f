/*
 * Tests the TGA reader on files built in memory. TgaSpec describes a file, and MakeTga lays out
 * its header, ID, colour map, pixels and an optional extension area with its footer. ReadTga runs
 * ReadTgaStream with alpha kept and returns the abort flag, the status and the mask. Table-driven
 * cases cover row order, mirroring, run-length packets, alpha sources, colour maps, 1-bit rows,
 * the parameter record and failures. A last test reads each corpus file named in a manifest and
 * compares it with a PNG reference, within listed per-file tolerances.
 */
#include "formats/tga/tga_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// The outcome of one read; aborted is the flag the ProgressRec is built on.
struct Read {
    bool aborted = false;
    ReadStatus status;
    std::unique_ptr<TVxMask> mask;
};

// Alpha is kept (discard_alpha false), and the stream starts at byte 0, so extension offsets
// written by MakeTga count from there.
Read ReadTga(const Bytes& file, TVxBitmap& bitmap, TIOParams& params, bool params_only = false) {
    Read r;
    ProgressRec progress(r.aborted);
    TMemoryStream stream(file);
    r.status = ReadTgaStream(stream, bitmap, params, false, r.mask, params_only, progress);
    return r;
}

// The image as red, green, blue, alpha per pixel (alpha 255 without a mask).
Bytes Rgba(TVxBitmap& image, const TVxMask* mask) {
    // A converted copy, so that 1-bit images compare as colours too.
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    Bytes out;
    for (int y = 0; y < rgb.Height(); ++y) {
        for (int x = 0; x < rgb.Width(); ++x) {
            const Bgr24 c = rgb.GetPixelRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
            out.push_back(static_cast<uint8_t>(mask ? mask->GetValue(x, y) : 255));
        }
    }
    return out;
}

// Low byte first, matching the reader's little-endian words.
void PutU16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// What a test file holds; MakeTga lays it out.
struct TgaSpec {
    int image_type = 2;
    int width = 2;
    int height = 2;
    int depth = 24;
    int descriptor = 0;  // bit 5 top-down, bit 4 right-to-left
    std::string id;
    bool map = false;
    int map_first = 0;
    int map_length = 0;
    int map_bits = 24;
    Bytes map_bytes;
    int x_origin = 0;
    int y_origin = 0;
    Bytes pixels;     // as stored (raw or run-length packets)
    Bytes extension;  // 495 bytes of extension area, or none
};

// Writes the header fields in file order; the map entry size is written only when a map is
// present.
Bytes MakeTga(const TgaSpec& s) {
    Bytes b;
    b.push_back(static_cast<uint8_t>(s.id.size()));
    b.push_back(s.map ? 1 : 0);
    b.push_back(static_cast<uint8_t>(s.image_type));
    PutU16(b, s.map_first);
    PutU16(b, s.map_length);
    b.push_back(static_cast<uint8_t>(s.map ? s.map_bits : 0));
    PutU16(b, s.x_origin);
    PutU16(b, s.y_origin);
    PutU16(b, s.width);
    PutU16(b, s.height);
    b.push_back(static_cast<uint8_t>(s.depth));
    b.push_back(static_cast<uint8_t>(s.descriptor));
    b.insert(b.end(), s.id.begin(), s.id.end());
    b.insert(b.end(), s.map_bytes.begin(), s.map_bytes.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    if (!s.extension.empty()) {
        // The extension area goes right after the pixels, so its offset is the byte count so far.
        // The footer follows: 4 offset bytes, 4 zero bytes, then the signature with its zero byte,
        // 26 bytes in all.
        const size_t offset = b.size();
        b.insert(b.end(), s.extension.begin(), s.extension.end());
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        }
        b.insert(b.end(), 4, 0);
        const char signature[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), signature, signature + sizeof signature);
    }
    return b;
}

// A 2 x 2 24-bit picture (blue, green, red bytes per pixel): top row red, green; bottom row
// blue, white.
const Bgr24 kRed{0, 0, 255};
const Bgr24 kGreen{0, 255, 0};
const Bgr24 kBlue{255, 0, 0};
const Bgr24 kWhite{255, 255, 255};

// Each colour as blue, green, red bytes, the stored 24-bit order.
Bytes Pixels24(std::initializer_list<Bgr24> colors) {
    Bytes b;
    for (const Bgr24& c : colors) {
        b.insert(b.end(), {c.b, c.g, c.r});
    }
    return b;
}

TEST(TgaRead, RowOrderMirroringAndRunLength) {
    // Every variant stores the same picture: top red, green; bottom blue, white.
    const Bytes bottom_up = Pixels24({kBlue, kWhite, kRed, kGreen});
    const Bytes top_down = Pixels24({kRed, kGreen, kBlue, kWhite});
    const Bytes mirrored = Pixels24({kGreen, kRed, kWhite, kBlue});
    // Run-length, bottom-up, 4 x 2: bottom row blue blue white white (two repeat packets), top
    // row red red green green (a literal of 3 and a repeat of 1).
    Bytes rle = {0x81, kBlue.b, kBlue.g, kBlue.r, 0x81, kWhite.b, kWhite.g, kWhite.r, 0x02};
    // Packet 0x02 is a literal of 3: the top row's red, red and first green.
    for (const Bgr24& c : {kRed, kRed, kGreen}) {
        rle.insert(rle.end(), {c.b, c.g, c.r});
    }
    // 0x80 repeats the last green once.
    rle.insert(rle.end(), {0x80, kGreen.b, kGreen.g, kGreen.r});
    struct Case {
        const char* name;
        int image_type;
        int width;
        int descriptor;
        Bytes pixels;
        std::vector<Bgr24> want;  // top row first
    };
    const Case cases[] = {
        {"bottom-up", 2, 2, 0x00, bottom_up, {kRed, kGreen, kBlue, kWhite}},
        {"top-down", 2, 2, 0x20, top_down, {kRed, kGreen, kBlue, kWhite}},
        {"top-down, right-to-left", 2, 2, 0x30, mirrored, {kRed, kGreen, kBlue, kWhite}},
        {"run-length",
         10,
         4,
         0x00,
         rle,
         {kRed, kRed, kGreen, kGreen, kBlue, kBlue, kWhite, kWhite}},
        // One repeat packet of 4 covers two 2-pixel rows; one literal of 4 the other two.
        {"packets across rows",
         10,
         2,
         0x20,
         [] {
             // 0x83 repeats red 4 times, filling both 2-pixel top rows; 0x03 is a literal of the 4
             // pixels that follow.
             Bytes b = {0x83, kRed.b, kRed.g, kRed.r, 0x03};
             for (const Bgr24& c : {kGreen, kBlue, kWhite, kGreen}) {
                 b.insert(b.end(), {c.b, c.g, c.r});
             }
             return b;
         }(),
         {kRed, kRed, kRed, kRed, kGreen, kBlue, kWhite, kGreen}},
    };
    for (const Case& c : cases) {
        TgaSpec spec;
        spec.image_type = c.image_type;
        spec.width = c.width;
        // Height follows from the pixel count: 8 expected pixels at width 4 make 2 rows.
        spec.height = static_cast<int>(c.want.size()) / c.width;
        spec.descriptor = c.descriptor;
        spec.pixels = c.pixels;
        TVxBitmap bitmap;
        TIOParams params;
        const Read r = ReadTga(MakeTga(spec), bitmap, params);
        ASSERT_FALSE(r.aborted) << c.name;
        ASSERT_EQ(bitmap.PixelFormat(), pf24RGB) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i) {
            const int x = static_cast<int>(i) % c.width;
            const int y = static_cast<int>(i) / c.width;
            EXPECT_EQ(bitmap.GetPixelRGB(x, y), c.want[i]) << c.name << " at " << x << "," << y;
        }
        EXPECT_EQ(params.TgaCompressed, c.image_type == 10) << c.name;
    }
}

TEST(TgaRead, AlphaChannels) {
    struct Case {
        const char* name;
        TgaSpec spec;
        Bytes want_alpha;  // top row first; empty: no mask
    };
    TgaSpec bgra;
    bgra.depth = 32;
    bgra.descriptor = 0x20;
    // Blue, green, red, alpha per pixel in top-down order, so alphas read 0, 128, 255, 0.
    bgra.pixels = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 0};
    // All alphas are 0, so ReadTgaStream drops the mask.
    TgaSpec zero = bgra;
    zero.pixels = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    // All alphas are 255: the mask stays, since only an all-zero mask is dropped.
    TgaSpec full = bgra;
    full.pixels = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    TgaSpec mirrored = bgra;
    // Adding bit 4 reverses each row: row 0's alphas 0, 128 become 128, 0 and row 1's 255, 0
    // become 0, 255.
    mirrored.descriptor = 0x30;
    TgaSpec mapped;
    mapped.image_type = 1;
    mapped.depth = 8;
    mapped.descriptor = 0x20;
    mapped.map = true;
    mapped.map_length = 2;
    mapped.map_bits = 32;
    // Entry 0 is red with alpha 0 and entry 1 blue with alpha 200, so pixels 0, 1, 1, 0 give
    // alphas 0, 200, 200, 0.
    mapped.map_bytes = {0, 0, 255, 0, 255, 0, 0, 200};
    mapped.pixels = {0, 1, 1, 0};
    TgaSpec grey_alpha;
    grey_alpha.image_type = 3;
    grey_alpha.depth = 16;
    grey_alpha.descriptor = 0x20;
    // Grey and alpha byte pairs: (10, 0), (20, 50), (30, 255), (40, 255).
    grey_alpha.pixels = {10, 0, 20, 50, 30, 255, 40, 255};
    TgaSpec grey_alpha_rle = grey_alpha;
    grey_alpha_rle.image_type = 11;
    // 0x03 is one literal packet of 4 two-byte pixels.
    grey_alpha_rle.pixels = {0x03, 10, 0, 20, 50, 30, 255, 40, 255};
    const Case cases[] = {
        {"32-bit pixels", bgra, {0, 128, 255, 0}},
        {"32-bit pixels all 0: dropped", zero, {}},
        {"32-bit pixels all 255: an opaque mask", full, {255, 255, 255, 255}},
        {"right-to-left mirrors alpha too", mirrored, {128, 0, 0, 255}},
        {"32-bit map entries", mapped, {0, 200, 200, 0}},
        {"16-bit grey and alpha", grey_alpha, {0, 50, 255, 255}},
        {"16-bit grey and alpha, run-length", grey_alpha_rle, {0, 50, 255, 255}},
    };
    for (const Case& c : cases) {
        TVxBitmap bitmap;
        TIOParams params;
        const Read r = ReadTga(MakeTga(c.spec), bitmap, params);
        ASSERT_FALSE(r.aborted) << c.name;
        if (c.want_alpha.empty()) {
            EXPECT_EQ(r.mask, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(r.mask, nullptr) << c.name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r.mask->GetValue(i % 2, i / 2), c.want_alpha[static_cast<size_t>(i)])
                << c.name << " pixel " << i;
        }
    }
    // The grey samples of the grey-and-alpha picture are grey colours.
    TVxBitmap bitmap;
    TIOParams params;
    ASSERT_FALSE(ReadTga(MakeTga(grey_alpha), bitmap, params).aborted);
    // Pixel 1 of the top row carries grey 20.
    EXPECT_EQ(bitmap.GetPixelRGB(1, 0), (Bgr24{20, 20, 20}));
    EXPECT_EQ(params.SamplesPerPixel, 2);
    // A parameter probe discards alpha.
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream stream(MakeTga(bgra));
    // LoadTgaStream passes params_only as discard_alpha as well, so the probe gives no mask even
    // for 32-bit pixels.
    ReadResult probe = LoadTgaStream(stream, bitmap, params, progress, ReadRequest{true, -1});
    EXPECT_EQ(probe.mask, nullptr);
}

TEST(TgaRead, ColourMapsAndGrey) {
    struct Case {
        const char* name;
        TgaSpec spec;
        std::vector<Bgr24> want;  // the two pixels of a 2 x 1 picture
        bool grayscale;
        int map_count;
    };
    TgaSpec map16;
    map16.image_type = 1;
    map16.width = 2;
    map16.height = 1;
    map16.depth = 8;
    map16.map = true;
    map16.map_first = 1;
    map16.map_length = 2;
    map16.map_bits = 16;
    // 0x7C00 sets the top five bits (red), 0x03E0 the middle five (green); they go into slots 1
    // and 2, which pixels 1 and 2 pick.
    map16.map_bytes = {0x00, 0x7C, 0xE0, 0x03};  // red, green (5-5-5)
    map16.pixels = {1, 2};
    TgaSpec map24 = map16;
    map24.map_bits = 24;
    // 24-bit entries store blue, green, red: entry 1 is blue and entry 2 green.
    map24.map_bytes = {255, 0, 0, 0, 255, 0};  // blue, green
    TgaSpec map_beyond = map16;
    // 300 entries from 0: those past 255 are skipped by their size, so the pixels still follow.
    map_beyond.map_first = 0;
    map_beyond.map_length = 300;
    map_beyond.map_bits = 24;
    map_beyond.map_bytes.assign(900, 0);
    // Byte 5 is the red byte of entry 1.
    map_beyond.map_bytes[3 * 1 + 2] = 255;  // entry 1 red
    // Pixel 0 picks entry 0, all zeros, so black.
    map_beyond.pixels = {1, 0};
    TgaSpec map_odd = map16;
    // Entries of 8 bits are not used, but skipped; the pixels index the colour cube.
    map_odd.map_bits = 8;
    map_odd.map_bytes = {9, 9};
    // Pixel 0 picks cube slot 0, blue 60 with green and red 28, and pixel 255 picks slot 255, 252
    // in each channel.
    map_odd.pixels = {0, 255};
    TgaSpec grey;
    grey.image_type = 3;
    grey.width = 2;
    grey.height = 1;
    grey.depth = 8;
    grey.pixels = {0, 200};
    TgaSpec grey_rle = grey;
    grey_rle.image_type = 11;
    // 0x81 repeats grey 200 twice.
    grey_rle.pixels = {0x81, 200};
    TgaSpec rgb16 = grey;
    rgb16.image_type = 2;
    rgb16.depth = 16;
    // 0x801F has the low five bits at 31, so blue 255, with bit 15 set; 0x7C00 is red.
    rgb16.pixels = {0x1F, 0x80, 0x00, 0x7C};  // blue (bit 15 set, ignored), red
    const Case cases[] = {
        // The record gets as many entries as the map holds, counted from entry 0.
        {"16-bit entries from entry 1", map16, {kRed, kGreen}, false, 2},
        {"24-bit entries", map24, {kBlue, kGreen}, false, 2},
        {"entries past 255 skipped", map_beyond, {kRed, Bgr24{0, 0, 0}}, false, 256},
        {"8-bit entries skipped", map_odd, {Bgr24{60, 28, 28}, Bgr24{252, 252, 252}}, false, 2},
        {"grey", grey, {Bgr24{0, 0, 0}, Bgr24{200, 200, 200}}, true, 0},
        {"grey, run-length", grey_rle, {Bgr24{200, 200, 200}, Bgr24{200, 200, 200}}, true, 0},
        {"16-bit colour", rgb16, {kBlue, kRed}, false, 0},
    };
    for (const Case& c : cases) {
        TVxBitmap bitmap;
        TIOParams params;
        const Read r = ReadTga(MakeTga(c.spec), bitmap, params);
        ASSERT_FALSE(r.aborted) << c.name;
        EXPECT_EQ(bitmap.GetPixelRGB(0, 0), c.want[0]) << c.name;
        EXPECT_EQ(bitmap.GetPixelRGB(1, 0), c.want[1]) << c.name;
        EXPECT_EQ(params.TgaGrayscale, c.grayscale) << c.name;
        EXPECT_EQ(params.ColorMapCount, c.map_count) << c.name;
    }
}

TEST(TgaRead, BilevelRows) {
    TgaSpec spec;
    spec.image_type = 3;
    spec.width = 10;
    spec.height = 1;
    spec.depth = 1;
    // Byte 0x40 sets bit 9, the second bit from the top of the second byte.
    spec.pixels = {0xC0, 0x40};  // pixels 0, 1 and 9 white
    // The same bits read once plain and once with the right-to-left bit.
    for (const int descriptor : {0x00, 0x10}) {
        spec.descriptor = descriptor;
        TVxBitmap bitmap;
        TIOParams params;
        ASSERT_FALSE(ReadTga(MakeTga(spec), bitmap, params).aborted);
        ASSERT_EQ(bitmap.PixelFormat(), pf1g);
        const uint8_t* row = bitmap.Scanline(0);
        if (descriptor == 0) {
            EXPECT_EQ(row[0], 0xC0);
            EXPECT_EQ(row[1], 0x40);
        } else {  // mirrored: pixels 0, 8 and 9
            EXPECT_EQ(row[0], 0x80);
            EXPECT_EQ(row[1], 0xC0);
        }
    }
}

TEST(TgaRead, RecordAndExtensionArea) {
    TgaSpec spec;
    spec.id = "picture";
    spec.x_origin = 12;
    spec.y_origin = 34;
    spec.pixels = Pixels24({kRed, kGreen, kBlue, kWhite});
    spec.extension.assign(495, 0);
    const std::string author = "An Author";
    // Author text at byte 2 and job name at byte 379, the reader's field offsets.
    std::copy(author.begin(), author.end(), spec.extension.begin() + 2);
    const std::string job = "Job 7";
    std::copy(job.begin(), job.end(), spec.extension.begin() + 379);
    auto put16 = [&](size_t at, int v) {
        spec.extension[at] = static_cast<uint8_t>(v);
        spec.extension[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    // 2004-02-29 12:00:00
    put16(367, 2);
    put16(369, 29);
    put16(371, 2004);
    put16(373, 12);
    spec.extension[471] = 10;  // key colour red, green, blue
    spec.extension[472] = 20;
    spec.extension[473] = 30;
    // Aspect ratio 4 / 3 and gamma 10 / 4 = 2.5.
    put16(474, 4);
    put16(476, 3);
    put16(478, 10);
    put16(480, 4);

    TVxBitmap bitmap;
    TIOParams params;
    // Parameter-only read: the extension fields arrive, no pixels are decoded.
    ASSERT_FALSE(ReadTga(MakeTga(spec), bitmap, params, true).aborted);
    EXPECT_TRUE(bitmap.IsEmpty());  // parameters only
    EXPECT_EQ(params.Width, 2);
    EXPECT_EQ(params.Height, 2);
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.SamplesPerPixel, 3);
    EXPECT_EQ(params.TgaXPos, 12);
    EXPECT_EQ(params.TgaYPos, 34);
    EXPECT_FALSE(params.TgaCompressed);
    EXPECT_EQ(params.TgaImageId, "picture");
    EXPECT_EQ(params.TgaAuthor, author);
    EXPECT_EQ(params.TgaJobName, job);
    // 12477 days from 1970-01-01, plus 25569, plus 0.5 for noon.
    EXPECT_DOUBLE_EQ(params.TgaDate, 38046.5);  // days since 1899-12-30
    EXPECT_EQ(params.TgaKeyColor, (Bgr24{30, 20, 10}));
    EXPECT_DOUBLE_EQ(params.TgaAspectRatio, 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(params.TgaGamma, 2.5);

    // A date the calendar rejects and zero ratios leave the defaults; so does a file without
    // the footer.
    put16(367, 2);
    // February 30 fails DaysInMonth; a zero aspect numerator and a zero gamma denominator each
    // keep their default.
    put16(369, 30);
    put16(474, 0);
    put16(480, 0);
    TIOParams again;
    ASSERT_FALSE(ReadTga(MakeTga(spec), bitmap, again, true).aborted);
    // The rejected day would have given 38047.5.
    EXPECT_NE(again.TgaDate, 38047.5);
    EXPECT_GT(again.TgaDate, 46000.0);  // today
    EXPECT_DOUBLE_EQ(again.TgaAspectRatio, 1.0);
    EXPECT_DOUBLE_EQ(again.TgaGamma, 2.2);
    spec.extension.clear();
    TIOParams plain;
    plain.TgaAuthor = "stale";
    // Without an extension area the defaults overwrite the stale author.
    ASSERT_FALSE(ReadTga(MakeTga(spec), bitmap, plain, true).aborted);
    EXPECT_EQ(plain.TgaAuthor, "");
    EXPECT_DOUBLE_EQ(plain.TgaGamma, 2.2);
}

TEST(TgaRead, Failures) {
    TgaSpec good;
    good.pixels = Pixels24({kRed, kGreen, kBlue, kWhite});
    const Bytes file = MakeTga(good);
    // A copy of the good file with one byte replaced.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = file;
        b[at] = value;
        return b;
    };
    TgaSpec four;
    four.depth = 4;
    four.image_type = 1;
    four.pixels = {0x12, 0x34};
    TgaSpec rle1;
    rle1.depth = 1;
    rle1.image_type = 11;
    rle1.pixels = {0x81, 0xFF};
    TgaSpec huge = good;
    huge.width = 65535;
    huge.height = 65535;
    struct Case {
        const char* name;
        Bytes file;
        bool image_allocated;
    };
    const Case cases[] = {
        {"image type 4", with(2, 4), false},
        {"pixel depth 12", with(16, 12), false},
        {"header cut short", Bytes(file.begin(), file.begin() + 10), false},
        {"4-bit pixels", MakeTga(four), false},
        {"run-length 1-bit pixels", MakeTga(rle1), false},
        {"far more pixels than data", MakeTga(huge), false},
        {"pixel data cut short", Bytes(file.begin(), file.end() - 4), true},
    };
    for (const Case& c : cases) {
        TVxBitmap bitmap;
        TIOParams params;
        const Read r = ReadTga(c.file, bitmap, params);
        EXPECT_TRUE(r.aborted) << c.name;
        EXPECT_EQ(!bitmap.IsEmpty(), c.image_allocated) << c.name;
    }
    // Rows the data did not reach are black: here the top row (bottom-up file).
    TVxBitmap bitmap;
    TIOParams params;
    // Cutting 4 of the 12 pixel bytes leaves the first stored row (y = 1) whole and 2 bytes of the
    // next, too few for one pixel, so row 0 is never written.
    ASSERT_TRUE(ReadTga(Bytes(file.begin(), file.end() - 4), bitmap, params).aborted);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 1), kRed);
    EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (Bgr24{0, 0, 0}));
    EXPECT_EQ(bitmap.GetPixelRGB(1, 0), (Bgr24{0, 0, 0}));
}

// ---- the public corpus ----

std::filesystem::path CorpusDir() { return std::filesystem::path(VX_CORPUS_DIR); }

using Picture = test::RgbaPicture;

using ManifestRow = test::CorpusEntry;

// The corpus entries for one format; each entry names a file and an optional PNG reference.
std::vector<ManifestRow> Manifest(const std::string& format) {
    return test::CorpusEntries(CorpusDir(), format);
}

// Largest sample difference allowed against a reference, and why.
struct KnownDifference {
    // Corpus path of the file, as written in the manifest.
    const char* path;
    int tolerance;
    const char* why;
};
// Widen5 rounds: a 5-bit sample of 21 gives (21 * 255 + 15) / 31 = 173.
const KnownDifference kKnownDifferences[] = {
    {"tga/pillow/rgba16.tga", 1,
     "Pillow truncates 5-bit samples (21 gives 172); the suite references round (173)"},
};

TEST(TgaCorpus, FilesMatchTheirReferences) {
    const auto rows = Manifest("tga");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int matched = 0;
    int with_ref = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file);
        TVxBitmap image;
        TIOParams params;
        const Read r = ReadTga(test::ReadFile((CorpusDir() / row.file).string()), image, params);
        // A file that has no reference is expected to fail to read.
        if (row.reference.empty()) {
            EXPECT_TRUE(r.aborted);
            std::printf("%s: no reference, aborted=%d\n", row.file.c_str(), r.aborted);
            continue;
        }
        ++with_ref;
        Picture ref;
        ASSERT_TRUE(test::ReadPngRgba(CorpusDir() / row.reference, ref));
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        const Bytes have = Rgba(image, r.mask.get());
        // An alpha channel that is 0 everywhere is taken for an unused byte and dropped (the
        // picture shows opaque); a reference that keeps it shows a wholly transparent picture.
        bool ref_all_transparent = true;
        for (size_t i = 3; i < ref.rgba.size(); i += 4) {
            ref_all_transparent = ref_all_transparent && ref.rgba[i] == 0;
        }
        // Reference alphas are set to 255 only when the reference is wholly transparent and no
        // mask was made, so that colours still get compared.
        const bool colours_only = ref_all_transparent && r.mask == nullptr;
        if (colours_only) {
            for (size_t i = 3; i < ref.rgba.size(); i += 4) {
                ref.rgba[i] = 255;
            }
        }
        int64_t differ = 0;
        int max_diff = 0;
        for (size_t i = 0; i + 3 < have.size(); i += 4) {
            // Pixels transparent in both pictures are skipped, and their colours are not compared.
            if (have[i + 3] == 0 && ref.rgba[i + 3] == 0) {
                continue;
            }
            int d = 0;
            for (size_t c = 0; c < 4; ++c) {
                // The largest difference over the four channels of this pixel.
                d = std::max(d, std::abs(have[i + c] - ref.rgba[i + c]));
            }
            differ += d != 0;
            max_diff = std::max(max_diff, d);
        }
        std::printf("%s: %lld pixels differ (max %d)%s, aborted=%d\n", row.file.c_str(),
                    static_cast<long long>(differ), max_diff,
                    colours_only ? " in colour (all-zero alpha dropped)" : "", r.aborted);
        matched += differ == 0;
        EXPECT_FALSE(r.aborted);
        int tolerance = 0;
        // The tolerance is 0 unless the file is listed in kKnownDifferences.
        for (const KnownDifference& known : kKnownDifferences) {
            if (row.file == known.path) {
                tolerance = known.tolerance;
                std::printf("  allowed up to %d: %s\n", known.tolerance, known.why);
            }
        }
        EXPECT_LE(max_diff, tolerance);
    }
    std::printf("tga files matching their reference: %d of %d\n", matched, with_ref);
}

}  // namespace
}  // namespace vx
