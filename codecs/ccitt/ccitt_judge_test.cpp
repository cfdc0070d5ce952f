// The fax codec against an independent implementation: libtiff's tiffcp makes Group 3 and
// Group 4 strips that our decoders must read back to the picture, and decodes the streams our
// encoders make. A real 300-dpi page of text goes through every encoder and decoder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "io/stream.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bilevel;
using test::Bytes;

// The row as our decoders write it: white = 1, bits past the width white.
Bytes DecodedForm(const Bilevel& p, int y) {
    // Copies only the row's RowBytes bytes, so any stride padding is left out of the comparison.
    Bytes r(p.Row(y), p.Row(y) + p.RowBytes());
    for (auto& b : r) {
        // Inverts every bit so the expected row uses the decoders' convention of white = 1.
        b = static_cast<uint8_t>(~b);
    }
    // Pads the tail bits white; for width 613, 613 % 8 = 5 and 0xFF >> 5 = 0x07, which turns the
    // last three bits of the final byte white.
    if (p.width % 8 != 0) {
        r.back() |= static_cast<uint8_t>(0xFF >> (p.width % 8));
    }
    return r;
}

// Decodes every strip of a fax-compressed TIFF the way the TIFF reader does.
std::vector<Bytes> DecodeTiff(const test::TiffInfo& t) {
    const int width = static_cast<int>(t.width);
    // Rounds up to whole bytes, so width 613 gives 77 bytes per row.
    const size_t row_bytes = (t.width + 7) / 8;
    std::vector<Bytes> rows;
    for (const Bytes& strip : t.strips) {
        // Each strip starts with a fresh all-white reference row and a fresh decoder state, so 2D
        // coding never refers back across a strip boundary.
        Bytes ref(row_bytes, 0xFF);
        FaxDecoderState state;
        int64_t bit = 0;
        size_t byte = 0;
        // Stops at the strip's row count or at the image height, whichever comes first, so a short
        // last strip adds no extra rows.
        for (uint32_t r = 0; r < t.rows_per_strip && rows.size() < t.height; ++r) {
            Bytes row(row_bytes);
            const int fill = static_cast<int>(t.fill_order);
            if (t.compression == 2) {
                // Modified Huffman rows are byte-aligned and the call returns bytes consumed;
                // std::min keeps the subspan start within the strip when the offset runs past its
                // end.
                byte += static_cast<size_t>(DecodeMHRow(
                    row, std::span<const uint8_t>(strip).subspan(std::min(byte, strip.size())),
                    width, fill));
            } else if (t.compression == 3 && (t.t4_options & 1) == 0) {
                bit = DecodeG3Row1D(row, strip, width, bit, fill);
            } else {
                // Two-dimensional Group 3 and Group 4 share this path, and only Group 3
                // (compression 3) may have fill before its EOLs; the decoder leaves the decoded
                // row in ref for the next row.
                bit = DecodeFaxRow2D(row, strip, width, ref, bit, fill, t.compression == 3, state);
            }
            rows.push_back(row);
        }
    }
    return rows;
}

void ExpectRows(const std::vector<Bytes>& rows, const Bilevel& p, const std::string& what) {
    // The row count is checked first, so a short decode fails here rather than indexing past the
    // vector.
    ASSERT_EQ(rows.size(), static_cast<size_t>(p.height)) << what;
    for (int y = 0; y < p.height; ++y) {
        // ASSERT stops at the first wrong row, so one misplaced code does not flood the log with
        // every row after it.
        ASSERT_EQ(rows[static_cast<size_t>(y)], DecodedForm(p, y)) << what << ", row " << y;
    }
}

// One temporary directory serves all pictures and the tool's files, so each test reuses the same
// file names and overwrites them.
struct Pictures {
    test::TempDir dir;
    std::vector<std::pair<std::string, Bilevel>> list;
    Pictures() {
        // A width of 613 is not a multiple of 8, which exercises the padding of the last byte.
        list.emplace_back("synthetic 613 x 200", test::SyntheticPicture(613, 200));
        // The real page is optional; without it only the synthetic picture is checked.
        if (auto page = test::RealTextPage(dir)) {
            list.emplace_back("300-dpi text page", std::move(*page));
        }
    }
};

TEST(CcittJudge, DecodersReadLibtiffStrips) {
    if (!test::HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp not installed";
    }
    Pictures pictures;
    const char* codings[] = {"g3", "g3:fill", "g3:2d", "g3:2d:fill", "g4"};
    for (const auto& [name, picture] : pictures.list) {
        const std::string in = pictures.dir.Path("in.tif");
        test::WriteFile(in, test::UncompressedBilevelTiff(picture));
        for (const char* coding : codings) {
            for (const char* fill : {"msb2lsb", "lsb2msb"}) {
                const std::string out = pictures.dir.Path("out.tif");
                ASSERT_EQ(test::Run(std::string("tiffcp -c ") + coding + " -f " + fill + " " + in +
                                    " " + out),
                          0);
                const auto tiff = test::ParseTiff(test::ReadFile(out));
                ASSERT_TRUE(tiff.has_value());
                // Confirms that tiffcp wrote the requested FillOrder tag (2 for lsb2msb), so the
                // decoder is really tested in both bit orders.
                ASSERT_EQ(tiff->fill_order, std::string(fill) == "lsb2msb" ? 2u : 1u);
                ExpectRows(DecodeTiff(*tiff), picture,
                           name + " from tiffcp -c " + coding + " -f " + fill);
            }
        }
    }
}

Bytes EncodeAll(const Bilevel& p, bool g4, int fill_order) {
    TMemoryStream out;
    CcittEncoderState state;
    uint8_t abort = 0;
    for (int y = 0; y < p.height; ++y) {
        // Hands over the whole stride, padding included; the width argument tells the encoder
        // where the row ends.
        std::span<const uint8_t> row(p.Row(y), p.stride);
        if (g4) {
            EncodeG4Row(row, p.width, out, fill_order, abort, state);
        } else {
            EncodeG3Row2D(row, p.width, out, fill_order, abort, state);
        }
    }
    // The extra call with an empty row and width 0 closes the stream, writing the final EOL (Group
    // 3) or end-of-block (Group 4).
    if (g4) {
        EncodeG4Row({}, 0, out, fill_order, abort, state);
    } else {
        EncodeG3Row2D({}, 0, out, fill_order, abort, state);
    }
    // A nonzero abort flag means a write came up short.
    EXPECT_EQ(abort, 0);
    return out.Bytes();
}

TEST(CcittJudge, LibtiffDecodesOurStreams) {
    if (!test::HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp not installed";
    }
    Pictures pictures;
    for (const auto& [name, picture] : pictures.list) {
        for (const bool g4 : {false, true}) {
            for (const int fill_order : {1, 2}) {
                const Bytes stream = EncodeAll(picture, g4, fill_order);
                const std::string in = pictures.dir.Path("ours.tif");
                const std::string out = pictures.dir.Path("plain.tif");
                // Group 3 is labelled T4Options 1 (two-dimensional) to match what EncodeG3Row2D
                // produces.
                test::WriteFile(in, test::CodedBilevelTiff(
                                        picture.width, picture.height, g4 ? 4 : 3, g4 ? 0 : 1,
                                        static_cast<uint16_t>(fill_order), stream));
                const std::string what =
                    name + (g4 ? " G4" : " G3 2D") + " fill order " + std::to_string(fill_order);
                // A rows-per-strip value far above the height makes tiffcp write a single
                // uncompressed strip, which can then be compared to the packed picture as a whole.
                ASSERT_EQ(test::Run("tiffcp -c none -f msb2lsb -r 100000 " + in + " " + out), 0)
                    << what;
                const auto plain = test::ParseTiff(test::ReadFile(out));
                ASSERT_TRUE(plain.has_value()) << what;
                ASSERT_EQ(plain->strips.size(), 1u) << what;
                EXPECT_EQ(plain->strips[0], picture.Packed()) << what;
            }
        }
    }
}

// Group 4 coding is canonical (T.6 leaves no choices), so our stream must equal libtiff's strip
// byte for byte, end-of-facsimile-block included.
TEST(CcittJudge, Group4StreamEqualsLibtiffs) {
    if (!test::HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp not installed";
    }
    Pictures pictures;
    for (const auto& [name, picture] : pictures.list) {
        const std::string in = pictures.dir.Path("in.tif");
        const std::string out = pictures.dir.Path("g4.tif");
        test::WriteFile(in, test::UncompressedBilevelTiff(picture));
        ASSERT_EQ(test::Run("tiffcp -c g4 -r 1000000 " + in + " " + out), 0);
        const auto tiff = test::ParseTiff(test::ReadFile(out));
        ASSERT_TRUE(tiff.has_value());
        ASSERT_EQ(tiff->strips.size(), 1u);
        // Fill order 1 is used because tiffcp was given no -f option here.
        EXPECT_EQ(EncodeAll(picture, true, 1), tiff->strips[0]) << name;
    }
}

TEST(CcittJudge, RealPageRoundTripsThroughOurCodec) {
    test::TempDir dir;
    auto page = test::RealTextPage(dir);
    if (!page) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    EXPECT_GE(page->width, 2479);
    EXPECT_EQ(page->height, 3508);
    for (const bool g4 : {false, true}) {
        for (const int fill_order : {1, 2}) {
            test::TiffInfo t;
            t.width = static_cast<uint32_t>(page->width);
            t.height = static_cast<uint32_t>(page->height);
            // All rows go into one strip, so DecodeTiff reads the whole encoded page as one
            // stream.
            t.rows_per_strip = t.height;
            t.compression = g4 ? 4 : 3;
            t.t4_options = g4 ? 0 : 1;
            t.fill_order = static_cast<uint32_t>(fill_order);
            t.strips.push_back(EncodeAll(*page, g4, fill_order));
            ExpectRows(
                DecodeTiff(t), *page,
                std::string(g4 ? "G4" : "G3 2D") + " fill order " + std::to_string(fill_order));
        }
    }
}

}  // namespace
}  // namespace vx
