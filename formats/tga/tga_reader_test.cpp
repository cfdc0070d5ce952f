#include "formats/tga/tga_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    bool aborted = false;
    std::unique_ptr<TVxMask> mask;
};

Read ReadTga(const Bytes& file, TVxBitmap& bitmap, TIOParams& params, bool params_only = false) {
    Read r;
    ProgressRec progress(r.aborted);
    TMemoryStream stream(file);
    ReadTgaStream(stream, bitmap, params, false, r.mask, params_only, progress);
    return r;
}

// The image as red, green, blue, alpha per pixel (alpha 255 without a mask).
Bytes Rgba(TVxBitmap& image, const TVxMask* mask) {
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    Bytes out;
    for (int y = 0; y < rgb.Height(); ++y) {
        for (int x = 0; x < rgb.Width(); ++x) {
            const Bgr24 c = rgb.GetPixelRGB(x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
            out.push_back(static_cast<uint8_t>(mask ? mask->GetValue(x, y) : 255));
        }
    }
    return out;
}

// ---- the public corpus ----

std::filesystem::path CorpusDir() { return std::filesystem::path(VX_CORPUS_DIR); }

struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

bool ReadPng(const std::filesystem::path& path, Picture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(png.width);
    picture.height = static_cast<int>(png.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, picture.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

struct ManifestRow {
    std::string path;
    std::string expected;
    std::string ref;
    std::string ref_source;
};

std::vector<ManifestRow> Manifest(const std::string& format) {
    std::vector<ManifestRow> rows;
    std::ifstream in(CorpusDir() / "manifest.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        size_t at = 0;
        for (;;) {
            const size_t tab = line.find('\t', at);
            cols.push_back(line.substr(at, tab == std::string::npos ? tab : tab - at));
            if (tab == std::string::npos) {
                break;
            }
            at = tab + 1;
        }
        if (cols.size() >= 13 && cols[0] == format) {
            rows.push_back({cols[1], cols[5], cols[11], cols[12]});
        }
    }
    return rows;
}

// Largest sample difference allowed against a reference, and why.
struct KnownDifference {
    const char* path;
    int tolerance;
    const char* why;
};
const KnownDifference kKnownDifferences[] = {
    {"tga/pillow/rgba16.tga", 1,
     "Pillow truncates 5-bit samples (21 gives 172); the suite references round (173)"},
};

TEST(TgaCorpus, FilesMatchTheirReferences) {
    const auto rows = Manifest("tga");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int matched = 0;
    int with_ref = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        TVxBitmap image;
        TIOParams params;
        const Read r = ReadTga(test::ReadFile((CorpusDir() / row.path).string()), image, params);
        if (row.ref.empty()) {
            EXPECT_TRUE(r.aborted);
            std::printf("%s: no reference, aborted=%d\n", row.path.c_str(), r.aborted);
            continue;
        }
        ++with_ref;
        Picture ref;
        ASSERT_TRUE(ReadPng(CorpusDir() / row.ref, ref));
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        const Bytes have = Rgba(image, r.mask.get());
        // An alpha channel that is 0 everywhere is taken for an unused byte and dropped (the
        // picture shows opaque); a reference that keeps it shows a wholly transparent picture.
        bool ref_all_transparent = true;
        for (size_t i = 3; i < ref.rgba.size(); i += 4) {
            ref_all_transparent = ref_all_transparent && ref.rgba[i] == 0;
        }
        const bool colours_only = ref_all_transparent && r.mask == nullptr;
        if (colours_only) {
            for (size_t i = 3; i < ref.rgba.size(); i += 4) {
                ref.rgba[i] = 255;
            }
        }
        int64_t differ = 0;
        int max_diff = 0;
        for (size_t i = 0; i + 3 < have.size(); i += 4) {
            if (have[i + 3] == 0 && ref.rgba[i + 3] == 0) {
                continue;
            }
            int d = 0;
            for (size_t c = 0; c < 4; ++c) {
                d = std::max(d, std::abs(have[i + c] - ref.rgba[i + c]));
            }
            differ += d != 0;
            max_diff = std::max(max_diff, d);
        }
        std::printf("%s: %lld pixels differ (max %d)%s, aborted=%d\n", row.path.c_str(),
                    static_cast<long long>(differ), max_diff,
                    colours_only ? " in colour (all-zero alpha dropped)" : "", r.aborted);
        matched += differ == 0;
        EXPECT_FALSE(r.aborted);
        int tolerance = 0;
        for (const KnownDifference& known : kKnownDifferences) {
            if (row.path == known.path) {
                tolerance = known.tolerance;
                std::printf("  allowed up to %d: %s\n", known.tolerance, known.why);
            }
        }
        EXPECT_LE(max_diff, tolerance);
    }
    std::printf("tga files matching their reference: %d of %d\n", matched, with_ref);
}

}  // namespace
}  // namespace vx
