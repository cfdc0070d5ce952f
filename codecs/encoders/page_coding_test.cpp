#include "codecs/encoders/page_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// The marker codes of a JPEG's header segments, up to the start of scan.
std::vector<uint8_t> HeaderMarkers(const Bytes& jpeg) {
    std::vector<uint8_t> codes;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t code = jpeg[at + 1];
        codes.push_back(code);
        if (code == 0xDA) {
            break;
        }
        at += 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return codes;
}

bool Has(const std::vector<uint8_t>& codes, uint8_t code) {
    for (const uint8_t c : codes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

// Lean pages ignore what the last read left (progressive, markers) and optimise the tables,
// giving the same bytes as a record that asks for exactly that; the record is left as it was.
// Without the option the record's fields decide.
TEST(WritePageJpeg, LeanPagesAreBaselineOptimisedAndBare) {
    const test::Rgb rgb = test::SmoothRgb(64, 40);
    auto colour = test::RgbBitmap(rgb);
    const auto write = [&](TIOParams& params) {
        TMemoryStream out;
        bool aborted = false;
        ProgressRec progress(aborted);
        WritePageJpeg(out, *colour, params, progress, false);
        EXPECT_FALSE(aborted);
        return Bytes(out.Bytes().begin(), out.Bytes().end());
    };
    const auto as_read = [](TIOParams& params) {
        params.JpegProgressive = true;
        params.JpegMarkers.Add(0xE1, {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3});
        params.JpegMarkers.Add(0xED, {'P', 'h', 'o', 't', 'o'});
    };

    TIOParams lean;
    as_read(lean);
    lean.JpegLeanPages = true;
    const Bytes lean_jpeg = write(lean);
    EXPECT_TRUE(lean.JpegProgressive);
    EXPECT_FALSE(lean.JpegOptimalHuffman);
    EXPECT_EQ(lean.JpegMarkers.Count(), 2);

    TIOParams plain;
    plain.JpegOptimalHuffman = true;
    EXPECT_EQ(lean_jpeg, write(plain));

    const std::vector<uint8_t> lean_codes = HeaderMarkers(lean_jpeg);
    EXPECT_TRUE(Has(lean_codes, 0xC0));  // baseline
    EXPECT_FALSE(Has(lean_codes, 0xE1));
    EXPECT_FALSE(Has(lean_codes, 0xED));

    TIOParams wizard;
    as_read(wizard);
    const std::vector<uint8_t> wizard_codes = HeaderMarkers(write(wizard));
    EXPECT_TRUE(Has(wizard_codes, 0xC2));  // progressive
    EXPECT_TRUE(Has(wizard_codes, 0xE1));
    EXPECT_TRUE(Has(wizard_codes, 0xED));
}

// Bilevel pages are coded with the usual polarity: white pixels (1 bits in the container) as
// white runs, so the stream is the one a fax coder makes of the same picture held as 1 = black.
TEST(EncodeFaxRows, WhiteIsCodedAsWhite) {
    const test::Bilevel picture = test::SyntheticPicture(203, 97);
    auto bitmap = test::BilevelBitmap(picture);
    for (const bool g4 : {true, false}) {
        TMemoryStream page;
        bool aborted = false;
        ProgressRec progress(aborted);
        EncodeFaxRows(*bitmap, g4, page, progress);

        TMemoryStream direct;
        CcittEncoderState state;
        uint8_t failed = 0;
        for (int y = 0; y < picture.height; ++y) {
            const std::span<const uint8_t> row(picture.Row(y), picture.RowBytes());
            g4 ? EncodeG4Row(row, picture.width, direct, 1, failed, state)
               : EncodeG3Row2D(row, picture.width, direct, 1, failed, state);
        }
        g4 ? EncodeG4Row({}, 0, direct, 1, failed, state)
           : EncodeG3Row2D({}, 0, direct, 1, failed, state);
        // Both leave the last bits of a Group 3 stream pending: neither writes them.
        const Bytes want(direct.Bytes().begin(), direct.Bytes().end());
        const Bytes have(page.Bytes().begin(), page.Bytes().end());
        EXPECT_EQ(have, want) << (g4 ? "G4" : "G3");
    }
}

}  // namespace
}  // namespace vx
