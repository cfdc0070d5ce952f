// Flate page images judged by independent readers: pictures with few colours become indexed
// images with the narrowest index, and every picture must come back exactly, both from
// pdfimages and from every installed renderer drawing it one pixel per device pixel.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "io/stream.h"
#include "pdf/coded_image.h"
#include "pdf/page_image.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// w x h pixels, each one of `colours` colours picked at random; grey colours when `grey`.
test::Rgb PalettePicture(int w, int h, int colours, bool grey, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < colours; ++i) {
        // Distinct by construction: the index is spread over the channels.
        const auto v = static_cast<uint8_t>(i * 255 / std::max(colours - 1, 1));
        palette.push_back(grey ? std::array<uint8_t, 3>{v, v, v}
                               : std::array<uint8_t, 3>{static_cast<uint8_t>(i & 0xFF),
                                                        static_cast<uint8_t>(37 * (i >> 8) + 13),
                                                        static_cast<uint8_t>(random())});
    }
    test::Rgb picture{w, h, {}};
    for (int i = 0; i < w * h; ++i) {
        const auto& c = palette[random() % static_cast<unsigned>(colours)];
        picture.pixels.insert(picture.pixels.end(), c.begin(), c.end());
    }
    return picture;
}

// A horizontal ramp: every pixel of a column has the column's colour.
test::Rgb Ramp(int w, int h) {
    test::Rgb picture{w, h, {}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<uint8_t>(x);
            picture.pixels.insert(picture.pixels.end(), {v, static_cast<uint8_t>(255 - v), 128});
        }
    }
    return picture;
}

// The image dictionary of a one-page document: the text before "stream".
std::string ImageDictionary(const std::string& file) {
    const size_t at = file.find("\n3 0 obj\n");
    const size_t end = file.find("stream\n", at);
    return at == std::string::npos ? "" : file.substr(at, end - at);
}

TEST(FlatePdfImage, FewColoursAreIndexedAndEveryPictureComesBackExactly) {
    struct Case {
        const char* name;
        test::Rgb picture;
        const char* colour_space;  // how the dictionary declares it
        int bits;
    };
    const Case cases[] = {
        {"two colours", PalettePicture(37, 19, 2, false, 1), "[/Indexed /DeviceRGB 1 (", 1},
        {"three colours", PalettePicture(37, 19, 3, false, 2), "[/Indexed /DeviceRGB 2 (", 2},
        {"nine colours", PalettePicture(37, 19, 9, false, 3), "[/Indexed /DeviceRGB 8 (", 4},
        {"200 colours", PalettePicture(61, 43, 200, false, 4), "[/Indexed /DeviceRGB 199 (", 8},
        // Larger than the size up to which both codings are tried.
        {"256 colours, large", PalettePicture(301, 250, 256, false, 5),
         "[/Indexed /DeviceRGB 255 (", 8},
        {"257 colours", PalettePicture(61, 43, 257, false, 6), "/DeviceRGB", 8},
        {"4 grey levels", PalettePicture(29, 17, 4, true, 7), "[/Indexed /DeviceRGB 3 (", 2},
        {"100 grey levels", PalettePicture(29, 17, 100, true, 8), "/DeviceGray", 8},
        // Smooth colours predict far better than their indices plus a palette.
        {"ramp of 256 colours", Ramp(256, 8), "/DeviceRGB", 8},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = test::RgbBitmap(c.picture);
        auto doc = NewPdfDocument();
        bool aborted = false;
        ProgressRec progress(aborted);
        PagePlacement placement;
        placement.page_width = placement.width = c.picture.width;
        placement.page_height = placement.height = c.picture.height;
        AddImagePage(*doc, FlatePdfImage(*doc, *bitmap, progress), placement);
        TMemoryStream out;
        FinishPdfDocument(doc, out, PdfInfo{}, test::FixedLocalTime);
        const std::string text(out.Bytes().begin(), out.Bytes().end());
        const std::string dictionary = ImageDictionary(text);
        EXPECT_NE(dictionary.find("/ColorSpace " + std::string(c.colour_space)), std::string::npos)
            << dictionary;
        EXPECT_NE(dictionary.find("/BitsPerComponent " + std::to_string(c.bits) + "\n"),
                  std::string::npos)
            << dictionary;

        const std::string file = dir.Path("page.pdf");
        test::WriteFile(file, out.Bytes());
        if (test::HaveTool("qpdf")) {
            EXPECT_EQ(test::Run("qpdf --check " + file + " >/dev/null"), 0);
        }
        // pdfimages writes any 1-bit image as black and white, ignoring an indexed image's
        // palette; the renderers below judge those.
        if (test::HaveTool("pdfimages") && c.bits > 1) {
            const std::string png = dir.Path("img-000.png");
            std::filesystem::remove(png);
            ASSERT_EQ(test::Run("pdfimages -png " + file + " " + dir.Path("img")), 0);
            test::RgbaPicture got;
            ASSERT_TRUE(test::ReadPngRgba(png, got));
            ASSERT_EQ(got.width, c.picture.width);
            ASSERT_EQ(got.height, c.picture.height);
            Bytes rgb;
            for (size_t i = 0; i < got.rgba.size(); i += 4) {
                rgb.insert(rgb.end(), got.rgba.begin() + static_cast<ptrdiff_t>(i),
                           got.rgba.begin() + static_cast<ptrdiff_t>(i) + 3);
            }
            EXPECT_EQ(rgb, c.picture.pixels) << "pdfimages";
        }
        for (const auto& r : test::RenderPdfPage(dir, file, 1, true)) {
            ASSERT_TRUE(r.image.has_value()) << r.tool << " drew nothing";
            EXPECT_EQ(test::DifferingSamples(*r.image, c.picture.pixels), 0u) << r.tool;
        }
    }
}

}  // namespace
}  // namespace vx
