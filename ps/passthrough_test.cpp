// Passthrough pages of a PostScript document drawn by Ghostscript: JPEG pages turned by the
// page's matrix for each EXIF orientation (and a further clockwise turn) must show the picture
// upright, and every corpus fax page passthrough takes must be drawn exactly as its reference
// decode.

#include "codecs/encoders/passthrough.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/stream.h"
#include "ps/passthrough.h"
#include "ps/ps_document.h"
#include "tests/support/judge.h"
#include "tests/support/oriented_picture.h"

namespace vx {
namespace {

using test::Bytes;
using test::kHeight;
using test::kWidth;

// Ghostscript draws every page of a file on one fixed page size: the pages whose picture shows
// as stored go on a kWidth x kHeight page, the quarter-turned ones on a kHeight x kWidth page,
// each kind in a document of its own.
TEST(PassthroughOrientation, PsPagesShowThePictureUpright) {
    if (!test::HaveTool("gs")) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    for (const bool swapped : {false, true}) {
        TMemoryStream out;
        TIOParams params;
        params.PsPageWidth = swapped ? kHeight : kWidth;
        params.PsPageHeight = swapped ? kWidth : kHeight;
        auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
        std::vector<int> shown;
        for (const int rotate : {0, 90, 270}) {
            for (int o = 1; o <= 8; ++o) {
                const int turned = TurnedOrientation(o, rotate);
                if ((turned >= 5) != swapped) {
                    continue;
                }
                const auto image = JpegPassthrough(test::OrientedJpeg(o));
                ASSERT_TRUE(image);
                const DisplayedImage size = DisplayedSize(*image, turned);
                PagePlacement placement;
                placement.page_width = placement.width = size.width;
                placement.page_height = placement.height = size.height;
                AppendPsPassthroughPage(*doc, out, *image, placement, turned);
                shown.push_back(turned);
            }
        }
        EndPsDocument(doc, out);
        test::TempDir dir;
        const std::string file = dir.Path("turned.ps");
        test::WriteFile(file, out.Bytes());
        const auto rendered =
            test::RenderPsPages(dir, file, params.PsPageWidth, params.PsPageHeight, true);
        ASSERT_TRUE(rendered.has_value()) << "Ghostscript failed";
        ASSERT_EQ(rendered->size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            test::ExpectShown(
                (*rendered)[i], shown[i],
                "page " + std::to_string(i + 1) + " shown " + std::to_string(shown[i]));
        }
    }
}

TEST(FaxPassthroughJudged, GhostscriptDrawsWhatIsTaken) {
    std::vector<std::string> refused;
    const std::vector<test::CorpusFax> taken = test::TakenCorpusFaxPages(refused);
    if (taken.empty()) {
        GTEST_SKIP() << "corpus absent";
    }
    if (!test::HaveTool("gs")) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    for (const test::CorpusFax& fax : taken) {
        SCOPED_TRACE(fax.file);
        PagePlacement placement;
        placement.page_width = placement.width = fax.image.width;
        placement.page_height = placement.height = fax.image.height;
        TMemoryStream out;
        TIOParams params;
        params.PsPageWidth = fax.image.width;
        params.PsPageHeight = fax.image.height;
        auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
        AppendPsPassthroughPage(*doc, out, fax.image, placement);
        EndPsDocument(doc, out);
        test::TempDir dir;
        const std::string file = dir.Path("fax.ps");
        test::WriteFile(file, out.Bytes());
        const auto pages = test::RenderPsPages(dir, file, fax.image.width, fax.image.height, false);
        ASSERT_TRUE(pages.has_value()) << "Ghostscript failed";
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_EQ(test::DifferingSamples(pages->front(), fax.reference), 0u);
    }
}

}  // namespace
}  // namespace vx
