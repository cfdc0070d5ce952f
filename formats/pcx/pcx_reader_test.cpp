/*
 * Tests the PCX and DCX readers on files built byte by byte in memory. PcxSpec holds header
 * fields, MakePcx lays them out with the image data and an optional trailer palette, and MakeDcx
 * wraps pages in a container. Each test runs a TMemoryStream through ReadPcxStream or
 * ReadDcxStream with a ProgressRec bound to Decoded's abort flag, and Decoded::Pixels flattens the
 * result to 0xRRGGBB values. Table-driven cases cover each layout, the filled record, resolution
 * handling, byte-count placement, refused headers, truncation and stopping. A corpus test compares
 * two real files with ImageMagick's decode when both the corpus and the tool are present.
 */
#include "formats/pcx/pcx_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes a little-endian 16-bit value over two existing bytes, the way the PCX header stores its
// words.
void PutU16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Appends a little-endian 32-bit value, used for the DCX magic and page offsets.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The fields of a test header; MakePcx lays them out as the 128-byte header plus `data`.
struct PcxSpec {
    // The defaults describe a 2 x 1, 8-bit, run-length picture with 2-byte lines and no data or
    // trailer, so each case sets only the fields it tests.
    uint8_t manufacturer = 10;
    uint8_t encoding = 1;
    uint8_t bits = 8;
    uint16_t x_min = 0, y_min = 0, x_max = 1, y_max = 0;
    uint16_t dpi_x = 200, dpi_y = 100;
    uint8_t planes = 1;
    uint16_t line_bytes = 2;
    // Header palette entries as 0xRRGGBB.
    std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    Bytes data{};
    // Trailer palette entries as 0xRRGGBB (written with the 12 marker when `marker`).
    std::vector<uint32_t> trailer{};
    // Leaving the marker out still keeps the palette as the last 768 bytes, which is all the
    // reader looks at.
    bool marker = true;
};

// The version byte is always 5, and header bytes not set here stay 0.
Bytes MakePcx(const PcxSpec& s) {
    Bytes b(128, 0);
    b[0] = s.manufacturer;
    b[1] = 5;
    b[2] = s.encoding;
    b[3] = s.bits;
    PutU16(b, 4, s.x_min);
    PutU16(b, 6, s.y_min);
    PutU16(b, 8, s.x_max);
    PutU16(b, 10, s.y_max);
    PutU16(b, 12, s.dpi_x);
    PutU16(b, 14, s.dpi_y);
    // Only the first 16 colours fit the header; entries not given stay black.
    for (size_t i = 0; i < s.palette.size() && i < 16; ++i) {
        b[16 + 3 * i] = static_cast<uint8_t>(s.palette[i] >> 16);
        b[17 + 3 * i] = static_cast<uint8_t>(s.palette[i] >> 8);
        b[18 + 3 * i] = static_cast<uint8_t>(s.palette[i]);
    }
    b[65] = s.planes;
    PutU16(b, 66, s.line_bytes);
    b.insert(b.end(), s.data.begin(), s.data.end());
    if (!s.trailer.empty()) {
        if (s.marker) {
            b.push_back(12);
        }
        // The trailer always holds 256 entries padded with black, so it is exactly 768 bytes.
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t c = i < s.trailer.size() ? s.trailer[i] : 0;
            b.insert(b.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c)});
        }
    }
    return b;
}

struct Decoded {
    ReadStatus status;
    bool aborted = false;
    std::unique_ptr<TVxBitmap> image = std::make_unique<TVxBitmap>();
    std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();

    // The pixels as 0xRRGGBB, row by row (pf1g: 0x000000 or 0xFFFFFF).
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out;
        for (int y = 0; y < image->Height(); ++y) {
            for (int x = 0; x < image->Width(); ++x) {
                if (image->PixelFormat() == pf1g) {
                    // pf1g reports a set bit as nonzero, shown here as white.
                    out.push_back(image->GetPixel8(x, y) ? 0xFFFFFF : 0);
                } else {
                    const Bgr24 c = image->GetPixelRGB(x, y);
                    out.push_back(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
                }
            }
        }
        return out;
    }
};

// A byte_count of -1 reads to the end of the file; params_only stops after the record.
Decoded DecodePcx(const Bytes& file, int64_t byte_count = -1, bool params_only = false) {
    Decoded d;
    TMemoryStream stream(file);
    // ProgressRec is bound to d.aborted: tests read the flag afterwards and can set it to stop a
    // read.
    ProgressRec progress(d.aborted);
    d.status = ReadPcxStream(stream, *d.image, *d.params, progress, params_only, byte_count);
    return d;
}

// ---- pictures that decode ----

struct PictureCase {
    const char* name;
    PcxSpec spec;
    std::vector<uint32_t> want;  // 0xRRGGBB per pixel, row by row
    TVxPixelFormat format;
};

// Traces: at 1 bit, 0xA0 0x40 gives row 0 as 1,0,1,0,0,0,0,0 then 0,1 over the 10 pixels, and 0xFF
// 0xC0 makes row 1 all white. At 4 bits, 0x41 0x30 gives indexes 4, 1, 3, which are white, red and
// blue.
TEST(PcxReader, DecodesEachLayout) {
    // Trailer entries whose value equals their index make the expected colours easy to read off.
    const std::vector<uint32_t> grey_ramp = {0x000000, 0x010101, 0x020202, 0x030303};
    // The 8-bit RGB run case traces as follows. Red gets 0x10 and then two of a run of three 0x20;
    // green takes the leftover 0x20, then 0x30, then one of a run of two 0x40; blue takes the
    // other 0x40, then 0x50 and 0x60.
    const std::vector<PictureCase> cases = {
        {"1 bit, 1 plane: bits copied, a set bit white",
         {.encoding = 0,
          .bits = 1,
          .x_max = 9,
          .y_max = 1,
          .line_bytes = 2,
          .data = {0xA0, 0x40, 0xFF, 0xC0}},
         {0xFFFFFF, 0,        0xFFFFFF, 0,        0,        0,        0,        0, 0, 0xFFFFFF,  //
          0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,                  //
          0xFFFFFF, 0xFFFFFF, 0xFFFFFF},
         pf1g},
        {"2 bits, 1 plane: four pixels a byte through the header palette",
         {.bits = 2, .x_max = 4, .line_bytes = 2, .data = {0x1B, 0x80}},
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00},
         pf24RGB},
        {"4 bits, 1 plane: high nibble first",
         {.bits = 4, .x_max = 2, .line_bytes = 2, .data = {0x41, 0x30}},
         {0xFFFFFF, 0xFF0000, 0x0000FF},
         pf24RGB},
        {"8 bits, 1 plane: trailer palette without its 12 marker",
         {.bits = 8,
          .x_max = 3,
          .line_bytes = 4,
          .data = {0, 3, 2, 1},
          .trailer = grey_ramp,
          .marker = false},
         {0x000000, 0x030303, 0x020202, 0x010101},
         pf24RGB},
        {"1 bit, 4 planes: bit planes index the 16 header colours",
         // Pixel 0: planes 1 and 3 (index 5 -> black, beyond the given entries); pixel 1:
         // plane 3 (index 4 -> white); pixel 2: plane 1 (index 1 -> red).
         {.encoding = 0,
          .bits = 1,
          .x_max = 2,
          .planes = 4,
          .line_bytes = 2,
          .data = {0xA0, 0, 0, 0, 0xC0, 0, 0, 0}},
         {0x000000, 0xFFFFFF, 0xFF0000},
         pf24RGB},
        {"1 bit, 3 planes: bit planes, not bytes",
         {.bits = 1,
          .x_max = 9,
          .planes = 3,
          .line_bytes = 2,
          .palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x111111, 0x222222,
                      0x333333},
          .data = {0x80, 0x40, 0x40, 0x40, 0x00, 0x40}},
         {0xFF0000, 0x00FF00, 0, 0, 0, 0, 0, 0, 0, 0x333333},
         pf24RGB},
        {"8 bits, 3 planes: a run crossing from the red line into the green line",
         {.bits = 8,
          .x_max = 2,
          .planes = 3,
          .line_bytes = 3,
          .data = {0x10, 0xC3, 0x20, 0x30, 0xC2, 0x40, 0x50, 0x60}},
         {0x102040, 0x203050, 0x204060},
         pf24RGB},
        {"8 bits, 3 planes, not compressed",
         {.encoding = 0,
          .bits = 8,
          .x_max = 1,
          .planes = 3,
          .line_bytes = 2,
          .data = {0x11, 0x12, 0x21, 0x22, 0x31, 0x32}},
         {0x112131, 0x122232},
         pf24RGB},
        {"a run carries across rows; Xmin and Ymin shift the window",
         {.bits = 8,
          .x_min = 5,
          .y_min = 7,
          .x_max = 6,
          .y_max = 8,
          .line_bytes = 2,
          .data = {0xC4, 2},
          .trailer = grey_ramp},
         {0x020202, 0x020202, 0x020202, 0x020202},
         pf24RGB},
    };
    // In the row-crossing case, xmin 5 to xmax 6 and ymin 7 to ymax 8 give a 2 x 2 picture, and
    // the single run 0xC4 2 fills all four pixels with index 2.
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // In the 3-plane 1-bit case, plane lines start 2 bytes apart. Pixel 0 takes bit 7 of plane
        // 0's 0x80 (index 1, red), pixel 1 takes bit 6 of plane 1's 0x40 (index 2, green), and
        // pixel 9 takes bit 6 of each plane's second byte (index 7).
        const Decoded d = DecodePcx(MakePcx(c.spec));
        // ASSERT ends the whole test at the first case with a bad status, since its pixels would
        // mean nothing.
        ASSERT_TRUE(d.status.ok())
            << "have " << ReadErrorName(d.status.kind) << " (" << d.status.what << "), want ok";
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.image->PixelFormat(), c.format);
        EXPECT_EQ(d.Pixels(), c.want);
    }
}

TEST(PcxReader, FillsTheRecord) {
    // A 16-colour EGA picture reports one 4-bit sample and the 16 header colours.
    Decoded d = DecodePcx(
        MakePcx({.bits = 1, .x_max = 9, .y_max = 2, .dpi_x = 0, .planes = 4, .line_bytes = 2}));
    EXPECT_TRUE(d.aborted);  // no pixel data, but the record is filled
    EXPECT_EQ(d.params->Width, 10);
    EXPECT_EQ(d.params->Height, 3);
    EXPECT_EQ(d.params->BitsPerSample, 4);
    EXPECT_EQ(d.params->SamplesPerPixel, 1);
    EXPECT_EQ(d.params->ColorMapCount, 16);
    EXPECT_EQ(d.params->PcxVersion, 5);
    // Bgr24 lists blue first, so header colour 0xFF0000 reads {0, 0, 255}.
    EXPECT_EQ(d.params->ColorMap[1], (Bgr24{0, 0, 255}));
    // A resolution field of 0 gives 300 x 300.
    EXPECT_EQ(d.params->DpiX(), 300);
    EXPECT_EQ(d.params->DpiY(), 300);

    // params_only leaves the bitmap empty. The nonzero 200 x 100 resolution is not a screen size
    // and is kept, and trailer colour 0x123456 becomes entry 0 as Bgr24{0x56, 0x34, 0x12}.
    const Decoded probe = DecodePcx(
        MakePcx({.bits = 8, .x_max = 3, .line_bytes = 4, .trailer = {0x123456}}), -1, true);
    EXPECT_TRUE(probe.status.ok());
    EXPECT_TRUE(probe.image->IsEmpty());
    EXPECT_EQ(probe.params->DpiX(), 200);
    EXPECT_EQ(probe.params->DpiY(), 100);
    EXPECT_EQ(probe.params->BitsPerSample, 8);
    EXPECT_EQ(probe.params->ColorMapCount, 256);
    EXPECT_EQ(probe.params->ColorMap[0], (Bgr24{0x56, 0x34, 0x12}));
}

// The resolution fields often hold the display mode the picture was painted in; such a pair is
// no resolution, while real resolutions, equal or not, are kept.
TEST(PcxReader, ScreenSizesInTheResolutionFieldsAreNoResolution) {
    // Only exact table pairs are replaced: 200 x 320 is 320 x 200 swapped and 204 x 196 is near
    // but not equal, so both are kept, while replaced pairs come out as 300 x 300.
    struct Case {
        uint16_t dpi_x, dpi_y;
        int want_x, want_y;
    } cases[] = {
        {320, 200, 300, 300}, {640, 480, 300, 300}, {640, 350, 300, 300}, {1024, 768, 300, 300},
        {300, 300, 300, 300}, {72, 72, 72, 72},     {204, 196, 204, 196}, {200, 320, 200, 320},
    };
    for (const Case& c : cases) {
        const Decoded d = DecodePcx(MakePcx({.bits = 8,
                                             .x_max = 3,
                                             .dpi_x = c.dpi_x,
                                             .dpi_y = c.dpi_y,
                                             .line_bytes = 4,
                                             .trailer = {0x123456}}),
                                    -1, true);
        EXPECT_EQ(d.params->DpiX(), c.want_x) << c.dpi_x << " x " << c.dpi_y;
        EXPECT_EQ(d.params->DpiY(), c.want_y) << c.dpi_x << " x " << c.dpi_y;
    }
}

TEST(PcxReader, ByteCountPlacesThePalette) {
    // A 256-colour picture followed by other data, as in a block of a larger stream: the palette
    // is the last 768 bytes of the picture's bytes, not of the stream.
    Bytes file = MakePcx({.bits = 8,
                          .x_max = 1,
                          .line_bytes = 2,
                          .data = {1, 2},
                          .trailer = {0, 0x0A0B0C, 0x0D0E0F}});
    // The picture's own length is passed as byte_count. With -1 the palette would come from the
    // last 768 of the 900 filler bytes, and both pixels would read 0x777777.
    const auto picture_bytes = static_cast<int64_t>(file.size());
    file.insert(file.end(), 900, 0x77);
    const Decoded d = DecodePcx(file, picture_bytes);
    ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << " " << d.status.what;
    // Data bytes 1 and 2 are literals that index trailer entries 1 and 2.
    EXPECT_EQ(d.Pixels(), (std::vector<uint32_t>{0x0A0B0C, 0x0D0E0F}));
}

// ---- files that must end in the abort flag ----

struct FaultCase {
    const char* name;
    Bytes file;
    ReadError want;
    int64_t byte_count = -1;
};

TEST(PcxReader, RefusesBadHeaders) {
    // 128 header bytes, 2 data bytes, the marker and 768 palette bytes make 899 in all.
    const Bytes tiny = MakePcx({.bits = 8, .x_max = 1, .data = {1, 2}, .trailer = {0}});
    // Cutting at 100 bytes leaves the header short.
    const Bytes short_header(tiny.begin(), tiny.begin() + 100);
    // Worked limits: the default file without a trailer is 130 bytes, and 130 - 768 falls before
    // the header; a byte count of 828 leaves 60. Width 10 at 8 bits needs 10 line bytes, not 9,
    // and width 17 at 1 bit needs 3, not 2. The two unsupported combinations pass every header
    // check and are refused only by the layout.
    const std::vector<FaultCase> cases = {
        {"manufacturer byte not 10", MakePcx({.manufacturer = 11}), ReadError::kBadData},
        {"encoding 2", MakePcx({.encoding = 2}), ReadError::kBadData},
        {"9 bits per pixel", MakePcx({.bits = 9}), ReadError::kBadData},
        {"Xmax below Xmin", MakePcx({.x_min = 5, .x_max = 4}), ReadError::kBadData},
        {"Ymax below Ymin", MakePcx({.y_min = 1, .y_max = 0}), ReadError::kBadData},
        {"an area over the cap", MakePcx({.x_max = 65535, .y_max = 65535}), ReadError::kTooLarge},
        {"plane line shorter than the width", MakePcx({.x_max = 9, .line_bytes = 9}),
         ReadError::kBadData},
        {"1-bit plane line shorter than the width",
         MakePcx({.bits = 1, .x_max = 16, .line_bytes = 2}), ReadError::kBadData},
        {"256-colour palette before the header", MakePcx({.data = {1, 2}}), ReadError::kBadData},
        {"byte count too small for header and palette", tiny, ReadError::kBadData, 128 + 700},
        {"8 bits in 2 planes", MakePcx({.planes = 2, .data = {1, 2, 3, 4}}),
         ReadError::kUnsupported},
        {"4 bits in 4 planes", MakePcx({.bits = 4, .planes = 4}), ReadError::kUnsupported},
        {"header cut short", short_header, ReadError::kTruncated},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodePcx(c.file, c.byte_count);
        // Every refusal must also raise the abort flag, not only return a status.
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want)
            << "have " << ReadErrorName(d.status.kind) << ", want " << ReadErrorName(c.want);
    }
}

TEST(PcxReader, TruncatedDataFillsTheRowsNotReached) {
    // Three rows of 8-bit RGB; the data stops inside the second row's green line.
    PcxSpec spec{.bits = 8,
                 .x_max = 1,
                 .y_max = 2,
                 .planes = 3,
                 .line_bytes = 2,
                 .data = {0xC2, 0x40, 0xC2, 0x80, 0xC2, 0xC0, 0xC2, 0x10, 0x20}};
    // The second pass starts from a bitmap full of 7s, which shows that the partial row and the
    // fill overwrite every old pixel.
    for (const bool reused : {false, true}) {
        Decoded d;
        if (reused) {
            // The container already holds a picture of the same size: its pixels must not show.
            d.image->Allocate(2, 3, pf24RGB);
            d.image->Fill(Bgr24{7, 7, 7});
        }
        TMemoryStream stream(MakePcx(spec));
        ProgressRec progress(d.aborted);
        d.status = ReadPcxStream(stream, *d.image, *d.params, progress, false);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, ReadError::kTruncated);
        EXPECT_EQ(d.Pixels(),
                  (std::vector<uint32_t>{0x4080C0, 0x4080C0, 0x102000, 0x100000, 0, 0}));
    }
}

TEST(PcxReader, StopsWhenTheFlagIsSet) {
    Decoded d;
    TMemoryStream stream(
        MakePcx({.bits = 1, .x_max = 7, .y_max = 3, .line_bytes = 1, .data = {0xC4, 0xFF}}));
    ProgressRec progress(d.aborted);
    std::vector<int> reports;
    // The callback gets the percent of rows reported so far. With height 4 it sees 0, 25 and 50,
    // and raising the flag at 50 stops before row 2 is decoded.
    progress.proc = [&](TImageIO*, int percent) {
        reports.push_back(percent);
        d.aborted = percent >= 50;
    };
    d.status = ReadPcxStream(stream, *d.image, *d.params, progress, false);
    EXPECT_EQ(reports, (std::vector<int>{0, 25, 50}));
    // Rows 0 and 1 were decoded; the rest hold the fill.
    EXPECT_EQ(d.image->Scanline(1)[0], 0xFF);
    EXPECT_EQ(d.image->Scanline(2)[0], 0x00);
}

// ---- DCX ----

Bytes MakeDcx(const std::vector<Bytes>& pages, const std::vector<size_t>& order) {
    // Pages are stored in `order`, but the table lists page i's offset in slot i, so table order
    // and storage order can differ.
    Bytes file;
    PutU32(file, 987654321);
    // The first page starts after the magic, one slot per page and the 0 terminator: 3 pages give
    // 4 + 16 = 20.
    size_t at = 4 + 4 * (pages.size() + 1);
    std::vector<uint32_t> offsets(pages.size());
    for (const size_t i : order) {
        offsets[i] = static_cast<uint32_t>(at);
        at += pages[i].size();
    }
    for (const uint32_t o : offsets) {
        PutU32(file, o);
    }
    // The 0 that ends the table.
    PutU32(file, 0);
    for (const size_t i : order) {
        file.insert(file.end(), pages[i].begin(), pages[i].end());
    }
    return file;
}

// A one-pixel 256-colour page of colour `rgb`: its trailer palette only reads right when the
// page length is right.
Bytes ColourPage(uint32_t rgb) {
    // One literal data byte 0 makes the single pixel trailer entry 0. The page is 128 + 1 + 1 +
    // 768 = 898 bytes, so a wrong end moves the palette read.
    return MakePcx({.bits = 8, .x_max = 0, .line_bytes = 1, .data = {0}, .trailer = {rgb}});
}

TEST(DcxReader, ReadsTheChosenPage) {
    const std::vector<Bytes> pages = {ColourPage(0x112233), ColourPage(0x445566),
                                      ColourPage(0x778899)};
    struct Case {
        const char* name;
        std::vector<size_t> order;
        int index;
        uint32_t want;
        int want_index;
    };
    // Cases check clamping both ways, and that order {2, 0, 1} still finds each page through its
    // table slot, with its end taken from the next stored page.
    const std::vector<Case> cases = {
        {"first page", {0, 1, 2}, 0, 0x112233, 0},
        {"index past the end clamps to the last page", {0, 1, 2}, 5, 0x778899, 2},
        {"negative index clamps to the first page", {0, 1, 2}, -3, 0x112233, 0},
        {"pages stored out of table order", {2, 0, 1}, 1, 0x445566, 1},
        {"last page stored first", {2, 0, 1}, 2, 0x778899, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeDcx(pages, c.order);
        Decoded d;
        d.params->DcxImageIndex = c.index;
        TMemoryStream stream(file);
        ProgressRec progress(d.aborted);
        int count = 0;
        d.status = ReadDcxStream(stream, *d.image, *d.params, progress, false, count);
        ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << " " << d.status.what;
        EXPECT_EQ(count, 3);
        EXPECT_EQ(d.Pixels(), std::vector<uint32_t>{c.want});
        // The clamped index is written back into the record.
        EXPECT_EQ(d.params->DcxImageIndex, c.want_index);
        // A fresh stream checks that DcxPageCount counts the pages and leaves the position at 0.
        TMemoryStream again(file);
        EXPECT_EQ(DcxPageCount(again), 3);
        EXPECT_EQ(again.Position(), 0);
    }
}

TEST(DcxReader, RefusesBrokenContainers) {
    Bytes empty_table;
    // The magic followed by a 0 first entry: the probe accepts this, but the table read returns no
    // pages.
    PutU32(empty_table, 987654321);
    PutU32(empty_table, 0);
    empty_table.resize(200, 0);
    Bytes past_end = MakeDcx({ColourPage(1)}, {0});
    // The first offset, 12, becomes 0xFFFF, beyond the 910-byte file, so the probe refuses it.
    past_end[4] = 0xFF;
    past_end[5] = 0xFF;
    // With one page the table is 8 bytes, so that page starts at byte 12.
    Bytes not_pcx = MakeDcx({ColourPage(1)}, {0});
    not_pcx[12] = 0;  // the page's manufacturer byte
    const std::vector<FaultCase> cases = {
        {"no magic", MakePcx({}), ReadError::kBadData},
        {"empty page table", empty_table, ReadError::kBadData},
        {"page offset past the end", past_end, ReadError::kBadData},
        {"page that is not PCX", not_pcx, ReadError::kBadData},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        TMemoryStream stream(c.file);
        ProgressRec progress(d.aborted);
        int count = -1;
        d.status = ReadDcxStream(stream, *d.image, *d.params, progress, false, count);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want) << "have " << ReadErrorName(d.status.kind);
    }
}

// ---- corpus files whose reference is wrong ----

// The conformance run compares the corpus with its references. Two references were made by a
// decoder that steps through bit planes by ceil(width / 8) bytes instead of the header's bytes per
// plane line; those files are checked here against ImageMagick's decode instead.
std::filesystem::path CorpusDir() { return std::filesystem::path(VX_CORPUS_DIR); }

// Uses libpng's simplified API: begin reads the header, the format field asks for 8-bit RGBA, and
// finish fills a buffer sized by PNG_IMAGE_SIZE. False on any failure.
bool ReadPngRgba(const std::string& path, int& width, int& height, Bytes& rgba) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    rgba.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// The number of pixels of `have` (0xRRGGBB) that differ from RGBA `want`.
size_t Differing(const std::vector<uint32_t>& have, const Bytes& want) {
    // `want` has 4 bytes a pixel and its alpha is ignored; the size asserts before each call keep
    // it as long as `have` needs.
    size_t differing = 0;
    for (size_t i = 0; i < have.size(); ++i) {
        const uint32_t w =
            uint32_t{want[4 * i]} << 16 | uint32_t{want[4 * i + 1]} << 8 | want[4 * i + 2];
        differing += have[i] != w;
    }
    return differing;
}

TEST(PcxCorpus, PaddedPlaneLinesMatchImageMagick) {
    const char* const files[] = {"pcx/pillow/p_4_planes.pcx", "pcx/twelvemonkeys-pcx-pcx/rose.pcx"};
    // Skipped rather than failed when the corpus or the ImageMagick tool is missing.
    if (!std::filesystem::exists(CorpusDir() / files[0])) {
        GTEST_SKIP() << "corpus not present";
    }
    if (!test::HaveTool("convert-im6.q16")) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = (CorpusDir() / file).string();
        const Decoded d = DecodePcx(test::ReadFile(path));
        ASSERT_TRUE(d.status.ok()) << ReadErrorName(d.status.kind) << " " << d.status.what;
        const test::TempDir dir;
        // ImageMagick writes a PNG32 into a temporary directory, giving 8-bit RGBA to compare
        // against.
        ASSERT_EQ(test::Run("convert-im6.q16 '" + path + "' PNG32:" + dir.Path("im.png")), 0);
        int width = 0;
        int height = 0;
        Bytes want;
        ASSERT_TRUE(ReadPngRgba(dir.Path("im.png"), width, height, want));
        ASSERT_EQ(d.image->Width(), width);
        ASSERT_EQ(d.image->Height(), height);
        // Exact agreement is required, with no tolerance.
        EXPECT_EQ(Differing(d.Pixels(), want), 0u);
        // The stored reference still shows the misread planes.
        ASSERT_TRUE(
            ReadPngRgba((CorpusDir() / "ref" / file).string() + ".png", width, height, want));
        // A difference is required, so a reference that starts to agree makes this test fail.
        EXPECT_NE(Differing(d.Pixels(), want), 0u) << "the reference now agrees";
    }
}

}  // namespace
}  // namespace vx
