#pragma once

// A small picture whose every turn and mirror shows (four quadrants of different colours), as a
// JPEG with an EXIF orientation, and the check that a rendered page shows it upright: for the
// tests of pages that turn passthrough JPEGs by their matrix. Also the corpus fax pages that
// passthrough takes, with their reference decodes, for the tests that have readers draw them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codecs/encoders/passthrough.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "io/stream.h"
#include "tests/support/judge.h"

namespace vx::test {

constexpr int kWidth = 64;  // the stored picture, wider than high
constexpr int kHeight = 32;

// Four quadrants of clearly different colours (red, green, blue, yellow from the top left,
// clockwise), so that every turn and mirror shows.
struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kQuadrants[4] = {{220, 30, 30}, {30, 200, 30}, {240, 230, 40}, {30, 30, 220}};

inline Colour StoredPixel(int x, int y) {
    const bool right = x >= kWidth / 2;
    const bool bottom = y >= kHeight / 2;
    return kQuadrants[!bottom ? (right ? 1 : 0) : (right ? 2 : 3)];
}

// The stored pixel that shows at (x, y) of the picture shown at `orientation`, from the EXIF
// definitions of where the stored first row and first column go.
inline Colour ShownPixel(int orientation, int x, int y) {
    const int w = kWidth - 1;
    const int h = kHeight - 1;
    switch (orientation) {
        case 2:  // row 0 at the top, column 0 at the right
            return StoredPixel(w - x, y);
        case 3:  // row 0 at the bottom, column 0 at the right
            return StoredPixel(w - x, h - y);
        case 4:  // row 0 at the bottom, column 0 at the left
            return StoredPixel(x, h - y);
        case 5:  // row 0 at the left, column 0 at the top
            return StoredPixel(y, x);
        case 6:  // row 0 at the right, column 0 at the top
            return StoredPixel(y, h - x);
        case 7:  // row 0 at the right, column 0 at the bottom
            return StoredPixel(w - y, h - x);
        case 8:  // row 0 at the left, column 0 at the bottom
            return StoredPixel(w - y, x);
        default:
            return StoredPixel(x, y);
    }
}

// A baseline JPEG of the stored picture with an APP1 EXIF block that gives `orientation`.
inline Bytes OrientedJpeg(int orientation) {
    TVxBitmap picture;
    picture.Allocate(kWidth, kHeight, pf24RGB);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = picture.Scanline(y);
        for (int x = 0; x < kWidth; ++x) {
            const Colour c = StoredPixel(x, y);
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
    }
    TIOParams params;
    params.JpegQuality = 95;
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream out;
    WriteJpegStream(out, picture, params, progress, JpegWriteColor::kThreeComponents);
    Bytes jpeg = out.Bytes();
    // "Exif\0\0", a little-endian TIFF header and one IFD with the Orientation tag.
    const Bytes exif = {0xFF,
                        0xE1,
                        0,
                        34,
                        'E',
                        'x',
                        'i',
                        'f',
                        0,
                        0,
                        'I',
                        'I',
                        42,
                        0,
                        8,
                        0,
                        0,
                        0,
                        1,
                        0,
                        0x12,
                        0x01,
                        3,
                        0,
                        1,
                        0,
                        0,
                        0,
                        static_cast<uint8_t>(orientation),
                        0,
                        0,
                        0,
                        0,
                        0,
                        0,
                        0};
    jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
    return jpeg;
}

// Compares the middle of each quadrant of a rendered page (kWidth x kHeight pixels at the
// picture's shown size, or its turned size) with the picture shown at `orientation`.
inline void ExpectShown(const test::Pnm& page, int orientation, const std::string& what) {
    ASSERT_EQ(page.channels, 3) << what;
    for (int qy = 0; qy < 2; ++qy) {
        for (int qx = 0; qx < 2; ++qx) {
            const int x = page.width / 4 + qx * page.width / 2;
            const int y = page.height / 4 + qy * page.height / 2;
            const uint8_t* got =
                &page.samples[(static_cast<size_t>(y) * static_cast<size_t>(page.width) +
                               static_cast<size_t>(x)) *
                              3];
            // The shown picture has the page's size; map to its pixel grid.
            const bool swapped = page.width != kWidth;
            const int sx = x * (swapped ? kHeight : kWidth) / page.width;
            const int sy = y * (swapped ? kWidth : kHeight) / page.height;
            const Colour want = ShownPixel(orientation, sx, sy);
            EXPECT_NEAR(got[0], want.r, 40) << what << " quadrant " << qx << "," << qy;
            EXPECT_NEAR(got[1], want.g, 40) << what << " quadrant " << qx << "," << qy;
            EXPECT_NEAR(got[2], want.b, 40) << what << " quadrant " << qx << "," << qy;
        }
    }
}

inline std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

// A fax page of the corpus that passthrough takes, with its reference decode as 8-bit grey.
struct CorpusFax {
    std::string file;
    PassthroughImage image;
    Bytes reference;
};

// Every corpus TIFF whose first page passthrough takes (and that has a reference decode); the
// refusal of every file that gives one is collected in `refused` as "file: why".
inline std::vector<CorpusFax> TakenCorpusFaxPages(std::vector<std::string>& refused) {
    std::vector<CorpusFax> taken;
    for (const CorpusEntry& entry : CorpusEntries(CorpusDir(), "tiff")) {
        const Bytes file = ReadFile((CorpusDir() / entry.file).string());
        std::string why;
        auto fax = TiffFaxPassthrough(file, 0, &why);
        if (!why.empty()) {
            refused.push_back(entry.file + ": " + why);
        }
        RgbaPicture picture;
        if (!fax || entry.reference.empty() ||
            !ReadPngRgba(CorpusDir() / entry.reference, picture) || picture.width != fax->width ||
            picture.height != fax->height) {
            continue;
        }
        Bytes grey(static_cast<size_t>(fax->width) * static_cast<size_t>(fax->height));
        for (size_t i = 0; i < grey.size(); ++i) {
            grey[i] = picture.rgba[4 * i] < 128 ? 0 : 255;
        }
        taken.push_back({entry.file, std::move(*fax), std::move(grey)});
    }
    return taken;
}

}  // namespace vx::test
