// The JBIG2 encoder: the MQ coder against the standard's own test sequence, the segment
// structure read back without a decoder, and pictures that Debian's jbig2dec must decode back
// pixel for pixel.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/jbig2/jbig2_encoder.h"
#include "codecs/jbig2/mq_encoder.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bilevel;
using test::Bytes;

TEST(MqEncoder, CodesTheStandardsTestSequence) {
    // T.88 H.2: 32 bytes coded bit by bit, most significant first, all in one context.
    const Bytes input{0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                      0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                      0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    const Bytes want{0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                     0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                     0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    MqEncoder coder;
    MqContext context;
    for (const uint8_t byte : input) {
        for (int bit = 7; bit >= 0; --bit) {
            coder.Encode(context, (byte >> bit) & 1);
        }
    }
    EXPECT_EQ(coder.Flush(), want);
}

// Reads a big-endian 32-bit value starting at `at`; `at()` throws std::out_of_range on a field cut
// short, so a truncated header fails the test with an exception instead of reading past the
// buffer.
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 24 | static_cast<uint32_t>(b.at(at + 1)) << 16 |
           static_cast<uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}

// One parsed segment header and its data; `type` is only the low six bits of the flags byte.
struct Segment {
    uint32_t number;
    uint8_t type;
    uint8_t page;
    Bytes data;
    Bytes referred;  // the referred-to segments' numbers
};

// Reads segment headers with one-byte page associations and at most four referred-to segments
// (numbered in one byte, as segments up to 256 are), failing the test on anything else.
std::vector<Segment> ReadSegments(const Bytes& stream) {
    // Each header is laid out as a 4-byte number, a flags byte, a byte with the referred-to count
    // in its top three bits, that many referred-to numbers, a page byte and a 4-byte data length.
    // That is 11 bytes with none referred; with one, the page sits at at+7, the length at
    // at+8..at+11 and the data starts at at+12.
    std::vector<Segment> segments;
    size_t at = 0;
    while (at < stream.size()) {
        // Every check is an EXPECT followed by a break, so a malformed stream is reported and
        // parsing stops rather than indexing out of range.
        EXPECT_LE(at + 11, stream.size()) << "a header cut short at " << at;
        if (at + 11 > stream.size()) {
            break;
        }
        const size_t referred = stream[at + 5] >> 5;
        EXPECT_EQ(stream[at + 5] & 0x1F, 0) << "retention flags";
        // Three bits allow counts up to 7; this reader only handles 0..4 and stops on the rest.
        EXPECT_LT(referred, 5u);
        if (referred > 4 || at + 11 + referred > stream.size()) {
            break;
        }
        // Aggregate order is number, type, page, data (filled below), referred.
        Segment s{U32(stream, at),
                  static_cast<uint8_t>(stream[at + 4] & 0x3F),
                  stream[at + 6 + referred],
                  {},
                  Bytes(stream.begin() + static_cast<ptrdiff_t>(at + 6),
                        stream.begin() + static_cast<ptrdiff_t>(at + 6 + referred))};
        EXPECT_EQ(stream[at + 4] & 0xC0, 0) << "segment " << s.number << ": flags";
        const uint32_t length = U32(stream, at + 7 + referred);
        at += 11 + referred;
        // Compares against the bytes remaining, not `at + length`, so a huge length cannot wrap;
        // `at` is at most the size here because of the check above.
        EXPECT_LE(length, stream.size() - at) << "segment " << s.number << " runs past the end";
        if (length > stream.size() - at) {
            break;
        }
        s.data.assign(stream.begin() + static_cast<ptrdiff_t>(at),
                      stream.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
        segments.push_back(std::move(s));
    }
    return segments;
}

// Feeds each row as RowBytes() bytes from Row(y), top to bottom; symbols default on, as in the
// encoder.
Bytes Encode(const Bilevel& p, bool symbols = true) {
    Jbig2PageEncoder encoder(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height), {},
                             symbols);
    for (int y = 0; y < p.height; ++y) {
        encoder.AddRow({p.Row(y), p.RowBytes()});
    }
    return encoder.Finish();
}

TEST(Jbig2PageEncoder, WritesPageInformationAndRegionSegments) {
    const Bilevel p = test::SyntheticPicture(203, 97);
    // Distinct x and y resolutions so that swapped fields would show.
    Jbig2PageEncoder encoder(203, 97, {11811, 7874});
    for (int y = 0; y < p.height; ++y) {
        encoder.AddRow({p.Row(y), p.RowBytes()});
    }
    const Bytes stream = encoder.Finish();
    ASSERT_GE(stream.size(), 8u);
    EXPECT_NE(U32(stream, 0), 0x974A4232u) << "the embedded form has no file header";
    const std::vector<Segment> segments = ReadSegments(stream);
    // Symbol coding is on here, so two segments means the test expects the generic-only stream to
    // be the one written for this picture.
    ASSERT_EQ(segments.size(), 2u) << "no end of page in the embedded form";
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(segments[i].number, i);
        EXPECT_EQ(segments[i].page, 1);
    }

    const Segment& page = segments[0];
    EXPECT_EQ(page.type, kJbig2PageInformation);
    // Width, height, x and y resolution take four bytes each, then the flags byte at 16 and the
    // two striping bytes at 17..18.
    ASSERT_EQ(page.data.size(), 19u);
    EXPECT_EQ(U32(page.data, 0), 203u);
    EXPECT_EQ(U32(page.data, 4), 97u);
    EXPECT_EQ(U32(page.data, 8), 11811u);
    EXPECT_EQ(U32(page.data, 12), 7874u);
    EXPECT_EQ(page.data[16], 0x01) << "lossless, default pixel 0, OR";
    EXPECT_EQ(page.data[17] << 8 | page.data[18], 0) << "not striped";

    const Segment& region = segments[1];
    EXPECT_EQ(region.type, kJbig2ImmediateGenericRegion);
    // 17 bytes of region information (size, position, combination operator), the flags byte, eight
    // adaptive-pixel bytes, then at least the two bytes of the end marker.
    ASSERT_GT(region.data.size(), 26u + 2u);
    EXPECT_EQ(U32(region.data, 0), 203u);
    EXPECT_EQ(U32(region.data, 4), 97u);
    EXPECT_EQ(U32(region.data, 8), 0u);
    EXPECT_EQ(U32(region.data, 12), 0u);
    EXPECT_EQ(region.data[16], 0) << "combination operator OR";
    EXPECT_EQ(region.data[17], 0x08) << "arithmetic, template 0, typical prediction";
    const Bytes at_pixels(region.data.begin() + 18, region.data.begin() + 26);
    // Four (x, y) pairs as signed bytes, 0xFF being -1: (3, -1), (-3, -1), (2, -2), (-2, -2), the
    // adaptive pixels of the header's context layout at x±3 one row up and x±2 two rows up.
    EXPECT_EQ(at_pixels, (Bytes{3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}));
    EXPECT_EQ(region.data[region.data.size() - 2], 0xFF);
    EXPECT_EQ(region.data.back(), 0xAC) << "the coded data ends with its marker";
}

TEST(Jbig2PageEncoder, RefusesWrongGeometry) {
    EXPECT_THROW(Jbig2PageEncoder(0, 5), std::invalid_argument);
    EXPECT_THROW(Jbig2PageEncoder(5, 0), std::invalid_argument);

    Jbig2PageEncoder short_rows(17, 2);
    const Bytes two(2, 0);
    // (17 + 7) / 8 = 3 bytes are needed, and only 2 are given.
    EXPECT_THROW(short_rows.AddRow(two), std::invalid_argument) << "17 pixels need 3 bytes";

    Jbig2PageEncoder encoder(8, 2);
    const Bytes row(1, 0x81);
    encoder.AddRow(row);
    // A premature Finish throws but leaves the encoder usable: the second row is still accepted
    // and Finish then succeeds.
    EXPECT_THROW(encoder.Finish(), std::logic_error) << "one row of two";
    encoder.AddRow(row);
    EXPECT_THROW(encoder.AddRow(row), std::logic_error) << "a third row of two";
    EXPECT_NO_THROW(encoder.Finish());
}

TEST(Jbig2PageEncoder, IgnoresBitsPastTheWidth) {
    Bilevel clean(13, 6);
    Bilevel dirty(13, 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = y; x < 13; x += 3) {
            clean.SetBlack(x, y);
            dirty.SetBlack(x, y);
        }
        // Byte 1 holds pixels 8..15 most significant bit first, so pixels 13, 14 and 15 are its
        // low three bits, 0x07, all past the width of 13.
        dirty.Row(y)[1] |= 0x07;  // the three bits after pixel 12
    }
    // Compared with symbols on, so whichever coding is chosen must mask the extra bits.
    EXPECT_EQ(Encode(clean), Encode(dirty));
}

// Pictures that exercise the template's edges, the prediction of repeated rows and the
// coder's carries.
std::vector<std::pair<std::string, Bilevel>> RoundTripPictures() {
    std::vector<std::pair<std::string, Bilevel>> pictures;
    pictures.emplace_back("one pixel white", Bilevel(1, 1));
    Bilevel black_dot(1, 1);
    black_dot.SetBlack(0, 0);
    pictures.emplace_back("one pixel black", black_dot);
    Bilevel corners(37, 23);
    // (3, 1) is at x+3 in the row above pixel (0, 2), and (33, 2) at x-3 in the row above pixel
    // (36, 3): the reach of the template at both edges.
    for (const auto& [x, y] : {std::pair{0, 0}, {36, 0}, {0, 22}, {36, 22}, {3, 1}, {33, 2}}) {
        corners.SetBlack(x, y);
    }
    pictures.emplace_back("corners and template reach", corners);
    Bilevel black(70, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 70; ++x) {
            black.SetBlack(x, y);
        }
    }
    pictures.emplace_back("all black", black);
    Bilevel repeated(64, 50);  // blocks of equal rows, then changes: the prediction flag flips
    for (int y = 0; y < 50; ++y) {
        // The pattern changes every 7 rows; rows 0..6 start at 0 with step 5, rows 7..13 start at
        // 1 with step 6.
        for (int x = (y / 7) % 5; x < 64; x += 5 + (y / 7) % 3) {
            repeated.SetBlack(x, y);
        }
    }
    pictures.emplace_back("repeated rows", repeated);
    // The neighbourhood whose context the prediction flag shares, at many places, between
    // runs of equal rows: both codes must keep that shared statistic in step.
    Bilevel shared(60, 48);
    // The bounds keep the three rows y0..y0+2 and the columns x-3..x+2 inside the picture; rows
    // y0+3..y0+5 stay white and equal, so each block is followed by repeated rows.
    for (int y0 = 0; y0 + 2 < 48; y0 += 6) {
        for (int x = 4; x + 3 < 60; x += 9) {
            for (const int dx : {-2, 1, 2}) {
                shared.SetBlack(x + dx, y0);
            }
            for (const int dx : {-2, -1, 2}) {
                shared.SetBlack(x + dx, y0 + 1);
            }
            for (const int dx : {-3, -1}) {
                shared.SetBlack(x + dx, y0 + 2);
            }
            // The centre pixel of the third row alternates with the parity of x / 9 + y0, so the
            // same neighbourhood is coded with both values.
            if ((x / 9 + y0) % 2 != 0) {
                shared.SetBlack(x, y0 + 2);
            }
        }
    }
    pictures.emplace_back("prediction context", shared);
    Bilevel noise(131, 77);
    // Fixed seed: the noise, and so the test, is the same on every run.
    std::mt19937 rng(7);
    for (int y = 0; y < noise.height; ++y) {
        for (int x = 0; x < noise.width; ++x) {
            if (rng() % 2 != 0) {
                noise.SetBlack(x, y);
            }
        }
    }
    pictures.emplace_back("noise", noise);
    // Widths on either side of byte and word boundaries, plus one wide page.
    for (const int width : {2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 1000}) {
        pictures.emplace_back("synthetic " + std::to_string(width),
                              test::SyntheticPicture(width, 120));
    }
    return pictures;
}

// Decodes an embedded stream with jbig2dec (given a file header) into a PBM.
std::optional<test::Pnm> Jbig2dec(const test::TempDir& dir, const Bytes& stream) {
    Bytes file = Jbig2FileHeader();
    file.insert(file.end(), stream.begin(), stream.end());
    const Bytes trailer = Jbig2FileTrailer(2);
    file.insert(file.end(), trailer.begin(), trailer.end());
    test::WriteFile(dir.Path("page.jb2"), file);
    // Removes the previous picture's output so that it cannot be read back in place of this one's.
    std::filesystem::remove(dir.Path("page.pbm"));
    // A nonzero exit status from jbig2dec gives nullopt, which the caller reports as a failure.
    if (test::Run("jbig2dec -q -t pbm -o " + dir.Path("page.pbm") + " " + dir.Path("page.jb2")) !=
        0) {
        return std::nullopt;
    }
    return test::ReadPnm(dir.Path("page.pbm"));
}

// Counts pixels that differ between a decoded PBM (0 = black) and the picture.
size_t DifferingPixels(const test::Pnm& have, const Bilevel& want) {
    size_t differing = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            // One sample per pixel, row-major, with the picture's own width as the stride.
            const bool black = have.samples[static_cast<size_t>(y) * want.width + x] == 0;
            differing += black != want.Black(x, y) ? 1 : 0;
        }
    }
    return differing;
}

void ExpectJbig2decGivesBack(const test::TempDir& dir, const Bilevel& picture,
                             const std::string& what, const Bytes& stream) {
    const auto decoded = Jbig2dec(dir, stream);
    // ASSERT returns only from this helper, so the caller's loop goes on with the next picture.
    ASSERT_TRUE(decoded.has_value()) << what << ": jbig2dec failed";
    ASSERT_EQ(decoded->width, picture.width) << what;
    ASSERT_EQ(decoded->height, picture.height) << what;
    EXPECT_EQ(DifferingPixels(*decoded, picture), 0u) << what;
}

TEST(Jbig2PageEncoder, Jbig2decDecodesPicturesBack) {
    if (!test::HaveTool("jbig2dec")) {
        GTEST_SKIP() << "jbig2dec not installed";
    }
    const test::TempDir dir;
    for (const auto& [what, picture] : RoundTripPictures()) {
        ExpectJbig2decGivesBack(dir, picture, what, Encode(picture));
    }
}

TEST(Jbig2PageEncoder, Jbig2decDecodesARealPageBack) {
    if (!test::HaveTool("jbig2dec")) {
        GTEST_SKIP() << "jbig2dec not installed";
    }
    const test::TempDir dir;
    // Empty when the page cannot be made, which the skip below reports as gs missing.
    const auto page = test::RealTextPage(dir);
    if (!page) {
        GTEST_SKIP() << "gs not installed";
    }
    // Letters repeat on a page of text: the symbol coding wins there, and both codings must
    // decode back.
    const Bytes generic = Encode(*page, false);
    const Bytes symbols = Encode(*page, true);
    ExpectJbig2decGivesBack(dir, *page, "a 300-dpi page of text, generic region", generic);
    ExpectJbig2decGivesBack(dir, *page, "a 300-dpi page of text, symbols", symbols);
    const std::vector<Segment> segments = ReadSegments(symbols);
    std::vector<uint8_t> types;
    for (uint32_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].number, i);
        EXPECT_EQ(segments[i].page, 1);
        types.push_back(segments[i].type);
    }
    // Guards the index; when the count differs, the type comparison below reports it.
    if (segments.size() == 4) {
        EXPECT_EQ(segments[2].referred, Bytes{1}) << "the text region uses the dictionary";
    }
    EXPECT_EQ(types,
              (std::vector<uint8_t>{kJbig2PageInformation, kJbig2SymbolDictionary,
                                    kJbig2ImmediateTextRegion, kJbig2ImmediateGenericRegion}));
    // The symbol stream must be strictly smaller, so a page where the encoder falls back to the
    // generic region fails here.
    EXPECT_LT(symbols.size(), generic.size());
    std::printf("a page of text: %zu bytes with symbols, %zu without\n", symbols.size(),
                generic.size());
}

}  // namespace
}  // namespace vx
