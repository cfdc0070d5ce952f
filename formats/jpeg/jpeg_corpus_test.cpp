/*
 * Decodes each JPEG listed in the corpus manifest with ReadJpegStream and compares it with its
 * reference PNG by mean absolute channel difference. Files that fail the start test are only
 * counted, as are aborts among rows without a usable reference. A summary line reports all the
 * counts, and the test skips when the manifest yields no JPEG rows.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "formats/jpeg/jpeg_reader.h"

namespace vx {
namespace {

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

struct Row {
    std::string path;
    std::string expected;
    std::string ref_png;
};

// Each tab-separated line whose first field is "jpeg" gives the path (field 1), the expected
// outcome (field 5) and the reference PNG (field 11). Lines with 11 or fewer fields are dropped. A
// missing manifest gives no rows.
std::vector<Row> JpegRows() {
    std::vector<Row> rows;
    std::ifstream manifest(CorpusDir() / "manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() > 11 && fields[0] == "jpeg") {
            rows.push_back({fields[1], fields[5], fields[11]});
        }
    }
    return rows;
}

// Asking for PNG_FORMAT_RGB before finishing converts any PNG to packed 8-bit RGB. PNG_IMAGE_SIZE
// is taken after that, so the buffer fits three bytes per pixel, and a row stride of 0 means rows
// are packed.
bool ReadPngRgb(const std::filesystem::path& path, int& width, int& height,
                std::vector<uint8_t>& rgb) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    rgb.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Every JPEG of the shared corpus: no file crashes, and the decodable ones match their reference
// pictures within what two decoders may differ by (inverse DCT and upsampling variants).
TEST(JpegCorpus, FilesMatchTheirReferencePictures) {
    const std::vector<Row> rows = JpegRows();
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int compared = 0;
    int matched = 0;
    int aborted_without_reference = 0;
    int refused_by_start_test = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TFileStream stream((CorpusDir() / row.path).string(), FileMode::kOpenRead);
        if (FindJpegStart(stream) < 0) {
            // Not JPEG data by our start test (FF D8 FF within 100 bytes): refused.
            ++refused_by_start_test;
            continue;
        }
        TVxBitmap bitmap;
        TIOParams params;
        bool aborted = false;
        ProgressRec progress(aborted);
        ReadJpegStream(stream, nullptr, bitmap, -1, true, true, false, true, false, false, progress,
                       params);
        // Only rows labelled "ok" or "unlabelled" and having a reference are compared; for the
        // rest only aborts are counted.
        const bool judged = row.expected == "ok" || row.expected == "unlabelled";
        if (row.ref_png.empty() || !judged) {
            aborted_without_reference += aborted ? 1 : 0;
            continue;
        }
        int width = 0;
        int height = 0;
        std::vector<uint8_t> ref;
        ASSERT_TRUE(ReadPngRgb(CorpusDir() / row.ref_png, width, height, ref));
        ++compared;
        EXPECT_FALSE(aborted);
        ASSERT_EQ(bitmap.Width(), width);
        ASSERT_EQ(bitmap.Height(), height);
        ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
        int64_t total = 0;
        int worst = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* have = bitmap.Scanline(y);
            const uint8_t* want = &ref[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Ours blue, green, red; the reference red, green, blue.
                    const int d = std::abs(have[x * 3 + 2 - c] - want[x * 3 + c]);
                    total += d;
                    worst = std::max(worst, d);
                }
            }
        }
        // This averages over every channel sample. For a 2 x 2 picture with a total of 18, the
        // mean is 18 / 12 = 1.5, which fails because the bound is strict.
        const double mean = static_cast<double>(total) / (3.0 * width * height);
        EXPECT_LT(mean, 1.5) << "worst " << worst;
        matched += mean < 1.5 ? 1 : 0;
        std::printf("%-100s mean %.3f worst %d warnings %d\n", row.path.c_str(), mean, worst,
                    params.JpegWarningCount);
    }
    std::printf(
        "JPEG corpus: %zu files, %d compared with a reference, %d matched; %d without "
        "a reference aborted; %d refused by the start test\n",
        rows.size(), compared, matched, aborted_without_reference, refused_by_start_test);
}

}  // namespace
}  // namespace vx
