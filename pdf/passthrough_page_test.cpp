// Passthrough JPEG pages turned by the page's matrix: for each EXIF orientation (and with a
// further clockwise turn) the PDF page, drawn by every installed PDF renderer, and the PostScript
// page, drawn by Ghostscript, must show the picture upright, while the JPEG data goes into the
// document unchanged.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/passthrough.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "io/stream.h"
#include "pdf/coded_image.h"
#include "pdf/page_image.h"
#include "ps/passthrough.h"
#include "ps/ps_document.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

constexpr int kWidth = 64;  // the stored picture, wider than high
constexpr int kHeight = 32;

// Four quadrants of clearly different colours (red, green, blue, yellow from the top left,
// clockwise), so that every turn and mirror shows.
struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kQuadrants[4] = {{220, 30, 30}, {30, 200, 30}, {240, 230, 40}, {30, 30, 220}};

Colour StoredPixel(int x, int y) {
    const bool right = x >= kWidth / 2;
    const bool bottom = y >= kHeight / 2;
    return kQuadrants[!bottom ? (right ? 1 : 0) : (right ? 2 : 3)];
}

// The stored pixel that shows at (x, y) of the picture shown at `orientation`, from the EXIF
// definitions of where the stored first row and first column go.
Colour ShownPixel(int orientation, int x, int y) {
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
Bytes OrientedJpeg(int orientation) {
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
void ExpectShown(const test::Pnm& page, int orientation, const std::string& what) {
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

TEST(PassthroughOrientation, TurnsCombineAsTheyShould) {
    // A quarter turn clockwise four times is no turn; each EXIF value turned by 90 degrees.
    const int quarter[9] = {0, 6, 7, 8, 5, 2, 3, 4, 1};
    for (int o = 1; o <= 8; ++o) {
        EXPECT_EQ(TurnedOrientation(o, 0), o);
        EXPECT_EQ(TurnedOrientation(o, 90), quarter[o]) << o;
        EXPECT_EQ(TurnedOrientation(o, 360), o);
        EXPECT_EQ(TurnedOrientation(TurnedOrientation(o, 90), 270), o);
        EXPECT_EQ(TurnedOrientation(o, -90), TurnedOrientation(o, 270));
    }
    EXPECT_EQ(TurnedOrientation(0, 180), 3);  // unknown values count as 1
    PassthroughImage image;
    image.width = 40;
    image.height = 30;
    image.dpi_x = 200;
    image.dpi_y = 100;
    image.orientation = 6;
    const DisplayedImage shown = DisplayedSize(image);
    EXPECT_EQ(shown.width, 30);
    EXPECT_EQ(shown.height, 40);
    EXPECT_EQ(shown.dpi_x, 100);
    EXPECT_EQ(shown.dpi_y, 200);
    EXPECT_EQ(DisplayedSize(image, 3).width, 40);
}

// Every orientation, alone and with a further quarter turn clockwise, on pages sized to the
// picture as it shows.
TEST(PassthroughOrientation, PagesShowThePictureUpright) {
    struct Page {
        int exif;
        int rotate;
        int shown;
        Bytes jpeg;
    };
    std::vector<Page> pages;
    for (const int rotate : {0, 90}) {
        for (int o = 1; o <= 8; ++o) {
            pages.push_back({o, rotate, TurnedOrientation(o, rotate), OrientedJpeg(o)});
        }
    }
    auto pdf = NewPdfDocument();
    for (const Page& page : pages) {
        const auto image = JpegPassthrough(page.jpeg);
        ASSERT_TRUE(image) << page.exif;
        EXPECT_EQ(image->orientation, page.exif);
        EXPECT_EQ(image->data, page.jpeg);
        const DisplayedImage shown = DisplayedSize(*image, page.shown);
        PagePlacement placement;
        placement.page_width = placement.width = shown.width;
        placement.page_height = placement.height = shown.height;
        AddImagePage(*pdf, PassthroughPdfImage(*pdf, *image), placement, page.shown);
    }
    TMemoryStream pdf_out;
    FinishPdfDocument(pdf, pdf_out, PdfInfo{}, test::FixedLocalTime);

    test::TempDir dir;
    const std::string pdf_file = dir.Path("turned.pdf");
    test::WriteFile(pdf_file, pdf_out.Bytes());
    if (!test::AnyPdfRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string what = "orientation " + std::to_string(pages[i].exif) + " turned " +
                                 std::to_string(pages[i].rotate);
        for (const test::RenderedPage& rendered :
             test::RenderPdfPage(dir, pdf_file, static_cast<int>(i) + 1, true)) {
            ASSERT_TRUE(rendered.image) << rendered.tool << " " << what;
            ExpectShown(*rendered.image, pages[i].shown, rendered.tool + " " + what);
        }
    }
    // Ghostscript draws every PostScript page on one fixed page size: the upright pages on a
    // kWidth x kHeight page, the turned ones on a kHeight x kWidth page, each in a document of
    // its own kind.
    for (const bool swapped : {false, true}) {
        TMemoryStream part;
        TIOParams part_params;
        part_params.PsPageWidth = swapped ? kHeight : kWidth;
        part_params.PsPageHeight = swapped ? kWidth : kHeight;
        auto doc = BeginPsDocument(part, part_params, test::FixedLocalTime);
        std::vector<int> shown;
        for (const Page& page : pages) {
            if ((page.shown >= 5) != swapped) {
                continue;
            }
            const auto image = JpegPassthrough(page.jpeg);
            ASSERT_TRUE(image);
            const DisplayedImage size = DisplayedSize(*image, page.shown);
            PagePlacement placement;
            placement.page_width = placement.width = size.width;
            placement.page_height = placement.height = size.height;
            AppendPsPassthroughPage(*doc, part, *image, placement, page.shown);
            shown.push_back(page.shown);
        }
        EndPsDocument(doc, part);
        const std::string file = dir.Path(swapped ? "swapped.ps" : "upright.ps");
        test::WriteFile(file, part.Bytes());
        const auto rendered =
            test::RenderPsPages(dir, file, part_params.PsPageWidth, part_params.PsPageHeight, true);
        ASSERT_TRUE(rendered.has_value()) << "Ghostscript failed";
        ASSERT_EQ(rendered->size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            ExpectShown((*rendered)[i], shown[i],
                        "gs PostScript shown " + std::to_string(shown[i]));
        }
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

// Every fax page of the corpus that passthrough takes is drawn by every installed PDF renderer,
// and by Ghostscript from PostScript, exactly as the reference decode shows it. Two strips that
// decode to their size but that readers draw wrongly: testfax4.tiff codes runs of length zero,
// which is refused; fax2d.tif has T.4 fill bits, which is not what EncodedByteAlign means.
TEST(FaxPassthroughJudged, ReadersDrawWhatIsTaken) {
    const auto entries = test::CorpusEntries(CorpusDir(), "tiff");
    if (entries.empty()) {
        GTEST_SKIP() << "corpus absent";
    }
    if (!test::AnyPdfRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    int taken = 0;
    for (const test::CorpusEntry& entry : entries) {
        const Bytes file = test::ReadFile((CorpusDir() / entry.file).string());
        std::string why;
        const auto fax = TiffFaxPassthrough(file, 0, &why);
        if (entry.file == "tiff/libtiff/testfax4.tiff") {
            EXPECT_FALSE(fax);
            EXPECT_NE(why.find("length zero"), std::string::npos) << why;
        }
        if (!fax || entry.reference.empty()) {
            continue;
        }
        SCOPED_TRACE(entry.file);
        ++taken;
        EXPECT_FALSE(fax->encoded_byte_align && fax->k != 0);
        test::RgbaPicture reference;
        ASSERT_TRUE(test::ReadPngRgba(CorpusDir() / entry.reference, reference));
        ASSERT_EQ(reference.width, fax->width);
        ASSERT_EQ(reference.height, fax->height);
        Bytes grey(static_cast<size_t>(fax->width) * static_cast<size_t>(fax->height));
        for (size_t i = 0; i < grey.size(); ++i) {
            grey[i] = reference.rgba[4 * i] < 128 ? 0 : 255;
        }
        PagePlacement placement;
        placement.page_width = placement.width = fax->width;
        placement.page_height = placement.height = fax->height;

        auto pdf = NewPdfDocument();
        AddImagePage(*pdf, PassthroughPdfImage(*pdf, *fax), placement);
        TMemoryStream pdf_out;
        FinishPdfDocument(pdf, pdf_out, PdfInfo{}, test::FixedLocalTime);
        test::TempDir dir;
        const std::string pdf_file = dir.Path("fax.pdf");
        test::WriteFile(pdf_file, pdf_out.Bytes());
        for (const test::RenderedPage& page : test::RenderPdfPage(dir, pdf_file, 1, false)) {
            ASSERT_TRUE(page.image) << page.tool;
            EXPECT_EQ(test::DifferingSamples(*page.image, grey), 0u) << page.tool;
        }

        TMemoryStream ps;
        TIOParams params;
        params.PsPageWidth = fax->width;
        params.PsPageHeight = fax->height;
        auto doc = BeginPsDocument(ps, params, test::FixedLocalTime);
        AppendPsPassthroughPage(*doc, ps, *fax, placement);
        EndPsDocument(doc, ps);
        const std::string ps_file = dir.Path("fax.ps");
        test::WriteFile(ps_file, ps.Bytes());
        const auto pages = test::RenderPsPages(dir, ps_file, fax->width, fax->height, false);
        ASSERT_TRUE(pages.has_value()) << "Ghostscript failed";
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_EQ(test::DifferingSamples(pages->front(), grey), 0u) << "gs PostScript";
    }
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace vx
