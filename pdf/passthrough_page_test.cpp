// Passthrough pages of a PDF document judged by every installed PDF renderer: JPEG pages turned
// by the page's matrix for each EXIF orientation (and a further clockwise turn) must show the
// picture upright while the JPEG data goes in unchanged, and every corpus fax page passthrough
// takes must be drawn exactly as its reference decode.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/encoders/passthrough.h"
#include "io/stream.h"
#include "pdf/coded_image.h"
#include "pdf/page_image.h"
#include "tests/support/judge.h"
#include "tests/support/oriented_picture.h"

namespace vx {
namespace {

using test::Bytes;
using test::kHeight;
using test::kWidth;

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
TEST(PassthroughOrientation, PdfPagesShowThePictureUpright) {
    struct Page {
        int exif;
        int rotate;
        int shown;
    };
    std::vector<Page> pages;
    auto pdf = NewPdfDocument();
    for (const int rotate : {0, 90}) {
        for (int o = 1; o <= 8; ++o) {
            const Page page{o, rotate, TurnedOrientation(o, rotate)};
            const Bytes jpeg = test::OrientedJpeg(o);
            const auto image = JpegPassthrough(jpeg);
            ASSERT_TRUE(image) << o;
            EXPECT_EQ(image->orientation, o);
            EXPECT_EQ(image->data, jpeg);
            const DisplayedImage shown = DisplayedSize(*image, page.shown);
            PagePlacement placement;
            placement.page_width = placement.width = shown.width;
            placement.page_height = placement.height = shown.height;
            AddImagePage(*pdf, PassthroughPdfImage(*pdf, *image), placement, page.shown);
            pages.push_back(page);
        }
    }
    TMemoryStream pdf_out;
    FinishPdfDocument(pdf, pdf_out, PdfInfo{}, test::FixedLocalTime);
    if (!test::AnyPdfRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    test::TempDir dir;
    const std::string pdf_file = dir.Path("turned.pdf");
    test::WriteFile(pdf_file, pdf_out.Bytes());
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string what = "orientation " + std::to_string(pages[i].exif) + " turned " +
                                 std::to_string(pages[i].rotate);
        for (const test::RenderedPage& rendered :
             test::RenderPdfPage(dir, pdf_file, static_cast<int>(i) + 1, true)) {
            ASSERT_TRUE(rendered.image) << rendered.tool << " " << what;
            test::ExpectShown(*rendered.image, pages[i].shown, rendered.tool + " " + what);
        }
    }
}

// Camera-style samples of one landscape picture stored turned and mirrored with the EXIF
// orientation that shows it upright: each page must look like the one stored upright. The
// samples are separate encodes and differ a little (about 21.5 dB from the upright one when
// turned right by another program); a wrong turn gives about 9 dB.
TEST(PassthroughOrientation, CorpusSamplesShowUpright) {
    const std::filesystem::path folder = test::CorpusDir() / "jpeg/exifsamples-jpg-orientation";
    test::RgbaPicture upright;
    if (!test::ReadPngRgba(
            test::CorpusDir() / "ref/jpeg/exifsamples-jpg-orientation/landscape_1.jpg.png",
            upright)) {
        GTEST_SKIP() << "corpus absent";
    }
    if (!test::AnyPdfRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    Bytes want;
    for (size_t i = 0; i < upright.rgba.size(); i += 4) {
        want.insert(want.end(), {upright.rgba[i], upright.rgba[i + 1], upright.rgba[i + 2]});
    }
    for (const int orientation : {1, 3, 6, 8}) {
        const std::string name = "landscape_" + std::to_string(orientation) + ".jpg";
        SCOPED_TRACE(name);
        const Bytes file = test::ReadFile((folder / name).string());
        const auto image = JpegPassthrough(file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->orientation, orientation);
        const DisplayedImage shown = DisplayedSize(*image);
        ASSERT_EQ(shown.width, upright.width);
        ASSERT_EQ(shown.height, upright.height);
        PagePlacement placement;
        placement.page_width = placement.width = shown.width;
        placement.page_height = placement.height = shown.height;
        auto pdf = NewPdfDocument();
        AddImagePage(*pdf, PassthroughPdfImage(*pdf, *image), placement, image->orientation);
        TMemoryStream out;
        FinishPdfDocument(pdf, out, PdfInfo{}, test::FixedLocalTime);
        test::TempDir dir;
        const std::string pdf_file = dir.Path("sample.pdf");
        test::WriteFile(pdf_file, out.Bytes());
        for (const test::RenderedPage& page : test::RenderPdfPage(dir, pdf_file, 1, true)) {
            ASSERT_TRUE(page.image) << page.tool;
            ASSERT_EQ(page.image->samples.size(), want.size()) << page.tool;
            EXPECT_GT(test::Psnr(page.image->samples, want), 18) << page.tool;
        }
    }
}

// Two strips that decode to their size but that readers drew wrongly: testfax4.tiff codes runs
// of length zero inside rows, which is refused; fax2d.tif has T.4 fill bits, which is not what
// EncodedByteAlign declares. Every page taken must come out exact from every renderer.
TEST(FaxPassthroughJudged, PdfReadersDrawWhatIsTaken) {
    std::vector<std::string> refused;
    const std::vector<test::CorpusFax> taken = test::TakenCorpusFaxPages(refused);
    if (taken.empty()) {
        GTEST_SKIP() << "corpus absent";
    }
    EXPECT_NE(std::find_if(refused.begin(), refused.end(),
                           [](const std::string& r) {
                               return r.starts_with("tiff/libtiff/testfax4.tiff:") &&
                                      r.find("length zero") != std::string::npos;
                           }),
              refused.end());
    if (!test::AnyPdfRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    for (const test::CorpusFax& fax : taken) {
        SCOPED_TRACE(fax.file);
        EXPECT_FALSE(fax.image.encoded_byte_align && fax.image.k != 0);
        PagePlacement placement;
        placement.page_width = placement.width = fax.image.width;
        placement.page_height = placement.height = fax.image.height;
        auto pdf = NewPdfDocument();
        AddImagePage(*pdf, PassthroughPdfImage(*pdf, fax.image), placement);
        TMemoryStream pdf_out;
        FinishPdfDocument(pdf, pdf_out, PdfInfo{}, test::FixedLocalTime);
        test::TempDir dir;
        const std::string pdf_file = dir.Path("fax.pdf");
        test::WriteFile(pdf_file, pdf_out.Bytes());
        for (const test::RenderedPage& page : test::RenderPdfPage(dir, pdf_file, 1, false)) {
            ASSERT_TRUE(page.image) << page.tool;
            EXPECT_EQ(test::DifferingSamples(*page.image, fax.reference), 0u) << page.tool;
        }
    }
}

}  // namespace
}  // namespace vx
