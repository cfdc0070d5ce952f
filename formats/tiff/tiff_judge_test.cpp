// The TIFF reader against independent decoders: libtiff's tools on files written by tiffcp in
// every variation, and the public corpus against its reference decodes. Skips when the tools or
// the corpus are absent.

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/tiff/tiff_reader.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// The VX_CORPUS_DIR environment variable takes precedence over the VX_CORPUS_DIR value built in at
// compile time. An empty result makes every corpus test skip.
std::string CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

// Everything one ReadTiffStream call yields. `aborted` is the flag the progress record reports
// through, `pages` receives the page count, and `mask` holds alpha only when the reader produces
// one.
struct Decoded {
    bool aborted = false;
    ReadStatus status;
    int pages = 0;
    TVxBitmap image;
    std::unique_ptr<TVxMask> mask;
};

// Decodes one page, chosen zero-based through SetImageIndex, from an in-memory copy with default
// options. Callers judge the result by `aborted` and the image size, not by `status`.
std::unique_ptr<Decoded> DecodeTiff(const Bytes& file, int page = 0) {
    auto out = std::make_unique<Decoded>();
    TMemoryStream stream(file);
    TIOParams params;
    params.SetImageIndex(page);
    ProgressRec progress(out->aborted);
    TiffReadOptions options;
    out->status =
        ReadTiffStream(&out->image, stream, out->pages, options, out->mask, progress, &params);
    return out;
}

// The decoded image as RGB bytes, red first.
Bytes RgbOf(TVxBitmap& image) {
    // Formats other than the three handled below leave their pixels black, because the buffer
    // starts zero-filled.
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            switch (image.PixelFormat()) {
                case pf1g:
                    // One-bit rows are read most significant bit first, and a set bit becomes
                    // white. For x = 10 the bit is in byte 1 at shift 7 - 2 = 5.
                    std::memset(o, ((row[x / 8] >> (7 - x % 8)) & 1) != 0 ? 255 : 0, 3);
                    break;
                case pf8g:
                    std::memset(o, row[x], 3);
                    break;
                case pf24RGB:
                    // 24-bit pixels are stored blue first, so the bytes are swapped into red-first
                    // order.
                    o[0] = row[3 * x + 2];
                    o[1] = row[3 * x + 1];
                    o[2] = row[3 * x];
                    break;
                default:
                    break;
            }
        }
    }
    return rgb;
}

// The RGBA pixels of an uncompressed RGBA TIFF as tiff2rgba writes it.
std::optional<Bytes> RgbaOfTiff2Rgba(const Bytes& file) {
    // Only 8-bit, four-sample files are accepted. The strips are taken as stored, which holds for
    // the `-c none` output the callers ask tiff2rgba for.
    const auto info = test::ParseTiff(file);
    if (!info || info->samples_per_pixel != 4 || info->bits_per_sample != 8) {
        return std::nullopt;
    }
    Bytes rgba;
    for (const Bytes& strip : info->strips) {
        rgba.insert(rgba.end(), strip.begin(), strip.end());
    }
    // Strips can carry more bytes than the picture needs. Resizing drops the excess, or zero-fills
    // a short file, so the result is always width × height × 4 bytes.
    rgba.resize(static_cast<size_t>(info->width) * info->height * 4);
    return rgba;
}

// A PNG decoded to 8-bit RGBA, four bytes per pixel with rows tightly packed.
struct Png {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// Uses libpng's simplified API. The output format is set after begin_read so that finish_read
// converts any grey, palette or 16-bit PNG to 8-bit RGBA. PNG_IMAGE_SIZE depends on that format,
// so the buffer is sized only after it is set.
std::optional<Png> ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    Png png;
    png.width = static_cast<int>(image.width);
    png.height = static_cast<int>(image.height);
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. Any read failure yields nullopt.
    if (png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr) == 0) {
        return std::nullopt;
    }
    return png;
}

// Largest sample difference and the number of samples that differ between an RGB decode and an
// RGBA reference (alpha compared against the mask when there is one; fully transparent
// reference pixels are skipped, their colour being undefined).
struct Difference {
    // Counted in sample values (0–255).
    int largest = 0;
    // Counts colour and alpha samples together, one per sample, not per pixel.
    size_t differing = 0;
};

// `premultiplied`: the reference holds colour multiplied by alpha (libtiff's RGBA interface),
// so ours is multiplied before comparing, one step of rounding allowed.
Difference Compare(const Bytes& rgb, const TVxMask* mask, const Bytes& rgba, int width, int height,
                   bool premultiplied = false) {
    // The decode has 3 bytes per pixel and the reference has 4, both indexed by i = y × width + x.
    Difference d;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const uint8_t want_alpha = rgba[4 * i + 3];
            // Transparent reference pixels are skipped only when the decode has a mask. Without a
            // mask every pixel is compared, and the reference alpha is ignored.
            if (want_alpha == 0 && mask != nullptr) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                int have = rgb[3 * i + c];
                int slack = 0;
                if (premultiplied && mask != nullptr) {
                    // Premultiplies our colour by our mask with rounding. For example, have = 200
                    // and alpha = 128 gives (25600 + 127) / 255 = 100.
                    have = (have * mask->GetValue(x, y) + 127) / 255;
                    slack = 1;
                }
                // Slack is subtracted before counting. A reference of 102 against our 100 with
                // slack 1 counts as a difference of 1, and a difference of exactly 1 counts as
                // none.
                const int diff = std::max(0, std::abs(have - rgba[4 * i + c]) - slack);
                d.largest = std::max(d.largest, diff);
                d.differing += diff != 0 ? 1 : 0;
            }
            if (mask != nullptr) {
                // Alpha is compared exactly. Slack applies to colour only.
                const int diff = std::abs(mask->GetValue(x, y) - want_alpha);
                d.largest = std::max(d.largest, diff);
                d.differing += diff != 0 ? 1 : 0;
            }
        }
    }
    return d;
}

// ---- tiffcp variations --------------------------------------------------------------------

struct Variation {
    const char* base;     // which source file
    const char* options;  // tiffcp options
    int tolerance;        // largest sample difference allowed
};

// Each entry is run through tiffcp from the named base picture, which SetUpTestSuite builds. Only
// the lossy `-c jpeg` entries allow a difference (4). A base that could not be built turns its
// entries into failures rather than skips.
const Variation kVariations[] = {
    {"page", "-c none", 0},
    {"page", "-c lzw", 0},
    {"page", "-c zip", 0},
    {"page", "-c packbits", 0},
    {"page", "-c g3", 0},
    {"page", "-c g3:2d", 0},
    {"page", "-c g3:2d:fill", 0},
    {"page", "-c g4", 0},
    {"page", "-c g3 -f lsb2msb", 0},
    {"page", "-c g4 -f lsb2msb", 0},
    {"page", "-c g4 -B", 0},
    {"page", "-c g4 -r 64", 0},
    {"page", "-c none -B -r 100", 0},
    {"page", "-c g4 -t -w 256 -l 256", 0},
    {"page", "-c lzw -t -w 512 -l 256", 0},
    {"photo", "-c none", 0},
    {"photo", "-c none -B", 0},
    {"photo", "-c lzw", 0},
    {"photo", "-c lzw:2", 0},
    {"photo", "-c lzw:2 -B", 0},
    {"photo", "-c zip", 0},
    {"photo", "-c zip:2", 0},
    {"photo", "-c packbits", 0},
    {"photo", "-c none -p separate", 0},
    {"photo", "-c lzw:2 -p separate", 0},
    {"photo", "-c zip:2 -p separate -B", 0},
    {"photo", "-c none -t -w 64 -l 48", 0},
    {"photo", "-c lzw:2 -t -w 128 -l 128", 0},
    {"photo", "-c zip -t -w 64 -l 64 -p separate", 0},
    {"photo", "-c none -r 7", 0},
    {"photo", "-c jpeg -r 32", 4},
    {"photo", "-c jpeg -r 16", 4},
    {"photo", "-c jpeg -t -w 64 -l 64", 4},
    {"photo16", "-c none", 0},
    {"photo16", "-c lzw:2", 0},
    {"photo16", "-c zip:2 -B", 0},
    {"photo16", "-c lzw:2 -t -w 64 -l 64", 0},
    {"grey", "-c none", 0},
    {"grey", "-c lzw:2", 0},
    {"grey", "-c packbits -B", 0},
    {"grey", "-c jpeg -r 16", 4},
    {"grey16", "-c zip:2", 0},
    {"grey16", "-c lzw -B", 0},
    {"grey4", "-c none", 0},
    {"grey4", "-c lzw", 0},
    {"grey2", "-c packbits", 0},
    {"palette", "-c none", 0},
    {"palette", "-c lzw", 0},
    {"palette", "-c packbits -B", 0},
    {"palette4", "-c lzw", 0},
    {"rgba", "-c lzw:2", 0},
    {"rgba", "-c none -p separate", 0},
    {"cmyk", "-c lzw", 0},
    {"cmyk", "-c zip -p separate", 0},
    {"photo", "-c lzma:2", 0},
    {"photo", "-c zstd", 0},
    {"grey16", "-c zstd:2 -B", 0},
    {"photo", "-c webp", 0},
    {"rgba", "-c webp -t -w 64 -l 64", 0},
    {"photo", "-c lzw -f lsb2msb", 0},
    {"grey4", "-c none -f lsb2msb", 0},
    {"grey2", "-c packbits -f lsb2msb", 0},
    {"page", "-c none -f lsb2msb", 0},
    {"page", "-c g4 -f lsb2msb", 0},
};

// Builds the base pictures once for the whole suite in a temporary directory. `dir_` stays null
// when any tool is missing, and the test then skips. `bases_` maps a base name to its file and
// holds only bases that were actually written.
class TiffVariations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::HaveTool("tiffcp") || !test::HaveTool("tiff2rgba") ||
            !test::HaveTool("convert-im6.q16")) {
            return;
        }
        // The lambda reads `bases_` only when it is called, so allocating `bases_` after the
        // lambda is defined but before the first `make` call is enough.
        dir_ = new test::TempDir();
        const std::string photo = std::string(VX_SOURCE_DIR) + "/samples/photo.jpg";
        const std::string convert = "convert-im6.q16 " + photo + " ";
        const auto make = [&](const std::string& name, const std::string& options) {
            // ImageMagick writes each base uncompressed from the same photo. A failed conversion
            // simply leaves that name out of `bases_`.
            if (test::Run(convert + options + " -compress none " + dir_->Path(name + ".tif")) ==
                0) {
                (*bases_)[name] = dir_->Path(name + ".tif");
            }
        };
        bases_ = new std::map<std::string, std::string>();
        make("photo", "-depth 8 -type TrueColor");
        make("photo16", "-depth 16 -type TrueColor");
        make("grey", "-depth 8 -colorspace Gray -type Grayscale");
        make("grey16", "-depth 16 -colorspace Gray -type Grayscale");
        make("grey4", "-depth 4 -colorspace Gray -type Grayscale");
        make("grey2", "-depth 2 -colorspace Gray -type Grayscale");
        make("palette", "-depth 8 -colors 200 -type Palette");
        make("palette4", "-depth 4 -colors 16 -type Palette");
        // `-fx 'i/w'` sets alpha to the column divided by the width, giving a left-to-right ramp
        // that exercises partial transparency.
        make("rgba", "-depth 8 -alpha set -channel A -fx 'i/w' +channel -type TrueColorAlpha");
        make("cmyk", "-depth 8 -colorspace CMYK");
        // The bilevel page comes from the support helpers rather than ImageMagick. It is written
        // as an uncompressed bilevel TIFF when a page is available.
        if (auto page = test::RealTextPage(*dir_)) {
            const std::string path = dir_->Path("page.tif");
            test::WriteFile(path, test::UncompressedBilevelTiff(*page));
            (*bases_)["page"] = path;
        }
    }
    // Both pointers are reset after deletion, so a repeated suite setup starts from null.
    static void TearDownTestSuite() {
        delete bases_;
        delete dir_;
        bases_ = nullptr;
        dir_ = nullptr;
    }
    static test::TempDir* dir_;
    static std::map<std::string, std::string>* bases_;
};

test::TempDir* TiffVariations::dir_ = nullptr;
std::map<std::string, std::string>* TiffVariations::bases_ = nullptr;

// For each variation, tiffcp writes the variant, tiff2rgba decodes it to an uncompressed RGBA
// reference, and our decode is compared premultiplied against that reference. Each variation gets
// its own numbered files. A variation counts as judged once it reaches the comparison, whether or
// not it passes.
TEST_F(TiffVariations, EveryVariationDecodesLikeTiff2rgba) {
    if (dir_ == nullptr) {
        GTEST_SKIP() << "tiffcp, tiff2rgba or convert-im6.q16 missing";
    }
    int index = 0;
    int judged = 0;
    for (const Variation& v : kVariations) {
        ++index;
        const auto base = bases_->find(v.base);
        if (base == bases_->end()) {
            ADD_FAILURE() << "no base picture " << v.base;
            continue;
        }
        const std::string variant = dir_->Path("v" + std::to_string(index) + ".tif");
        const std::string reference = dir_->Path("r" + std::to_string(index) + ".tif");
        SCOPED_TRACE(std::string(v.base) + " " + v.options);
        // Thanks to short-circuiting, tiff2rgba is not run when tiffcp has already failed.
        if (test::Run("tiffcp " + std::string(v.options) + " " + base->second + " " + variant) !=
                0 ||
            test::Run("tiff2rgba -c none " + variant + " " + reference) != 0) {
            ADD_FAILURE() << "tiffcp or tiff2rgba failed";
            continue;
        }
        // tiff2rgba keeps the fill order tag and the reversed bits: copy its output back to the
        // usual order, which the plain parser below reads.
        if (std::string(v.options).find("lsb2msb") != std::string::npos &&
            test::Run("tiffcp -c none -f msb2lsb " + reference + " " + reference + ".msb") != 0) {
            ADD_FAILURE() << "tiffcp could not restore the fill order";
            continue;
        }
        const std::string judged_reference =
            std::string(v.options).find("lsb2msb") != std::string::npos ? reference + ".msb"
                                                                        : reference;
        const auto want = RgbaOfTiff2Rgba(test::ReadFile(judged_reference));
        // The file is parsed twice: once for the pixels and once for the dimensions our decode
        // must match.
        const auto info = test::ParseTiff(test::ReadFile(judged_reference));
        if (!want || !info) {
            ADD_FAILURE() << "tiff2rgba wrote no RGBA file";
            continue;
        }
        const auto have = DecodeTiff(test::ReadFile(variant));
        // A size mismatch is reported and skipped, because Compare indexes both buffers with the
        // reference dimensions.
        if (have->aborted || have->image.Width() != static_cast<int32_t>(info->width) ||
            have->image.Height() != static_cast<int32_t>(info->height)) {
            ADD_FAILURE() << "aborted " << have->aborted << ", have " << have->image.Width()
                          << " x " << have->image.Height() << ", want " << info->width << " x "
                          << info->height;
            continue;
        }
        // Premultiplied comparison. It only takes effect when the decode has a mask, so opaque
        // pictures are compared directly.
        const Difference d = Compare(RgbOf(have->image), have->mask.get(), *want,
                                     have->image.Width(), have->image.Height(), true);
        EXPECT_LE(d.largest, v.tolerance) << "have " << d.differing << " samples differing";
        ++judged;
    }
    // Prints judged against the total, so the number skipped by failures is visible.
    std::printf("tiffcp variations judged: %d of %zu\n", judged, std::size(kVariations));
}

// ---- corpus ---------------------------------------------------------------------------------

// Corpus files this reader refuses (abort flag set), each for a stated reason; every other file
// must decode and match its reference.
const std::map<std::string, std::string> kRefused = {
    {"tiff/exiftool/CanonRaw.cr2", "camera raw data (lossless JPEG slices)"},
    {"tiff/libgd-tiff-tiff-conformance-robustness/sample-get-lzw-stuck.tiff",
     "damaged LZW data; no reference decoder reads it either"},
    {"tiff/twelvemonkeys-tiff-tiff/planar-yuv410-jpeg-lzw.tif",
     "subsampled YCbCr in separate planes"},
    {"tiff/twelvemonkeys-tiff-tiff/planar-yuv410-jpeg-uncompressed.tif",
     "subsampled YCbCr in separate planes"},
};

// Files that decode but do not match, with the reason; reported, not hidden.
const std::map<std::string, std::string> kKnownWrong = {
    {"tiff/libtiffpic-depth/flower-rgb-contig-24.tif",
     "the reference misreads 24-bit samples; the 10, 12 and 14-bit files of the same picture "
     "match theirs"},
};

// Largest sample difference allowed where the reference rounds differently: CMYK and CIE L*a*b*
// conversions, YCbCr conversion in fixed point (two samples).
const std::map<std::string, int> kTolerance = {
    {"tiff/libtiffpic-depth/flower-separated-contig-08.tif", 2},
    {"tiff/libtiffpic-depth/flower-separated-contig-16.tif", 2},
    {"tiff/twelvemonkeys-tiff-tiff/cmyk_jpeg_no_profile.tif", 2},
    {"tiff/pillow/lab.tif", 1},
    {"tiff/libtiffpic/ycbcr-cat.tif", 1},
};

// Old-style JPEG files, decoded by another JPEG decoder in the reference: judged by PSNR.
const std::map<std::string, double> kLossy = {
    {"tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff", 30.0},
    {"tiff/libtiffpic/smallliz.tif", 30.0},
    {"tiff/libtiff/ojpeg_zackthecat_subsamp22_single_strip.tiff", 30.0},
};

// For each corpus entry of the tiff kind, the outcome is decided in this order. An abort must be
// listed in kRefused. A listed file that decodes is a failure. A file without a reference only
// counts. Otherwise the decode is compared with the PNG reference within kTolerance. On
// disagreement, tiff2rgba's decode or, for kLossy files, PSNR may still accept it. Remaining
// mismatches fail unless listed in kKnownWrong.
TEST(TiffCorpus, FilesMatchTheirReferences) {
    const std::string corpus = CorpusDir();
    // The manifest must exist, because the entries are listed from it.
    if (corpus.empty() || !std::filesystem::exists(corpus + "/manifest.tsv")) {
        GTEST_SKIP() << "corpus absent";
    }
    // A single scratch file, rgba.tif, is overwritten for each file that needs tiff2rgba.
    test::TempDir scratch;
    int files = 0;
    int matched = 0;
    int refused = 0;
    for (const test::CorpusEntry& entry : test::CorpusEntries(corpus, "tiff")) {
        ++files;
        const std::string& path = entry.file;
        const auto have = DecodeTiff(test::ReadFile(corpus + "/" + path));
        const bool expect_refused = kRefused.count(path) != 0;
        const bool known_wrong = kKnownWrong.count(path) != 0;
        const std::string& ref = entry.reference;
        std::string verdict;
        if (have->aborted) {
            ++refused;
            verdict = "aborted";
            EXPECT_TRUE(expect_refused) << path << ": aborted";
        } else if (expect_refused) {
            verdict = "decoded";
            ADD_FAILURE() << path << " decodes now: take it off the refused list";
        } else if (ref.empty()) {
            verdict = "decoded, no reference";
        } else {
            const auto png = ReadPng(corpus + "/" + ref);
            // An unreadable reference is reported the same way as a size mismatch.
            if (!png || png->width != have->image.Width() || png->height != have->image.Height()) {
                verdict = "size differs from the reference";
                ADD_FAILURE() << path << ": " << verdict;
            } else {
                const Bytes rgb = RgbOf(have->image);
                // The PNG reference is compared as is, without premultiplying.
                const Difference d =
                    Compare(rgb, have->mask.get(), png->rgba, png->width, png->height);
                const auto tolerance = kTolerance.find(path);
                const int allowed = tolerance == kTolerance.end() ? 0 : tolerance->second;
                verdict = "largest difference " + std::to_string(d.largest) + ", " +
                          std::to_string(d.differing) + " samples";
                // References can be wrong: a file that disagrees with its reference is also
                // judged against libtiff's own decode.
                bool libtiff_agrees = false;
                // The libtiff check is tried only when the reference comparison fails and
                // tiff2rgba is installed. A failed run just leaves libtiff_agrees false.
                if (d.largest > allowed && test::HaveTool("tiff2rgba")) {
                    const std::string rgba_file = scratch.Path("rgba.tif");
                    // The path is single-quoted for the shell, since corpus file names may contain
                    // spaces.
                    if (test::Run("tiff2rgba -c none '" + corpus + "/" + path + "' " + rgba_file) ==
                        0) {
                        if (const auto want = RgbaOfTiff2Rgba(test::ReadFile(rgba_file));
                            want && want->size() == png->rgba.size()) {
                            const Difference l = Compare(rgb, have->mask.get(), *want, png->width,
                                                         png->height, true);
                            libtiff_agrees = l.largest <= allowed;
                            verdict += "; against tiff2rgba " + std::to_string(l.largest) + ", " +
                                       std::to_string(l.differing) + " samples";
                        }
                    }
                }
                // For lossy files the PSNR result replaces any earlier tiff2rgba verdict, so only
                // PSNR decides them.
                const auto lossy = kLossy.find(path);
                if (lossy != kLossy.end()) {
                    Bytes want_rgb;
                    // Drops the alpha byte of each reference pixel, because PSNR is taken over RGB
                    // only.
                    for (size_t i = 0; i < png->rgba.size(); i += 4) {
                        want_rgb.insert(want_rgb.end(), &png->rgba[i], &png->rgba[i] + 3);
                    }
                    const double psnr = test::Psnr(rgb, want_rgb);
                    verdict += "; PSNR " + std::to_string(psnr) + " dB";
                    libtiff_agrees = psnr >= lossy->second;
                }
                if (d.largest <= allowed || libtiff_agrees) {
                    ++matched;
                    // A known-wrong file that now matches fails, so the list cannot keep stale
                    // entries.
                    EXPECT_FALSE(known_wrong) << path << " matches now: take it off the list";
                } else if (known_wrong) {
                    // Known mismatches are only noted in the printed verdict. They are neither
                    // counted as matched nor failed.
                    verdict += " (known: " + kKnownWrong.at(path) + ")";
                } else {
                    ADD_FAILURE() << path << ": " << verdict;
                }
            }
        }
        // One line per file, with the path left-aligned in 90 columns, whatever the outcome.
        std::printf("%-90s %s\n", path.c_str(), verdict.c_str());
    }
    std::printf("tiff corpus: %d files, %d matched their reference, %d aborted\n", files, matched,
                refused);
}

// Walks every regular file under the tiff directory, not the manifest. Each file's page count is
// compared with the number of directories tiffdump lists.
TEST(TiffCorpus, PageCountsAgreeWithTiffdump) {
    const std::string corpus = CorpusDir();
    if (corpus.empty() || !std::filesystem::exists(corpus + "/tiff") ||
        !test::HaveTool("tiffdump")) {
        GTEST_SKIP() << "corpus or tiffdump absent";
    }
    int judged = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus + "/tiff")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path = entry.path().string();
        // tiffdump lists the main chain only ("Directory n: ..."); tiffinfo also lists the EXIF
        // and GPS directories as directories of their own.
        std::string listing;
        // The exit status is ignored. Stderr is discarded, and a file tiffdump cannot read yields
        // no directory lines and is skipped below.
        test::RunCapture("tiffdump '" + path + "' 2>/dev/null", listing);
        int want = 0;
        for (size_t at = listing.find("\nDirectory "); at != std::string::npos;
             at = listing.find("\nDirectory ", at + 1)) {
            ++want;
        }
        // BigTIFF files are left out, along with anything tiffdump lists no directory for.
        if (want == 0 || listing.find("BigTIFF") != std::string::npos) {
            continue;
        }
        TFileStream stream(path, FileMode::kOpenRead);
        EXPECT_EQ(CountTiffPages(stream), want) << path;
        ++judged;
    }
    std::printf("page counts judged: %d files\n", judged);
}

// ---- EXIF of JPEG files against exiftool ------------------------------------------------------

// The data of the first APP1 marker of a JPEG file, or nothing.
std::optional<Bytes> FirstApp1(const Bytes& jpeg) {
    // Scanning starts after the 2-byte start marker.
    size_t pos = 2;
    // The search stops when fewer than 4 bytes remain or when the next byte is not 0xFF.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const uint8_t code = jpeg[pos + 1];
        // These markers have no length field: start of image, TEM and the restart markers.
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        // Start of scan or end of image ends the search. An APP1 after them is not looked for.
        if (code == 0xDA || code == 0xD9) {
            break;
        }
        // The big-endian length counts its own two bytes. FF E1 00 10 has length 16, so its data
        // is the 14 bytes from pos + 4 to pos + 18.
        const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        // A length below 2 or one running past the end stops the walk instead of reading out of
        // bounds.
        if (length < 2 || pos + 2 + length > jpeg.size()) {
            break;
        }
        if (code == 0xE1) {
            return Bytes(jpeg.begin() + static_cast<ptrdiff_t>(pos + 4),
                         jpeg.begin() + static_cast<ptrdiff_t>(pos + 2 + length));
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

// Splits on tabs with getline, which drops a trailing empty field: "a\t" yields just "a".
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) {
        out.push_back(field);
    }
    return out;
}

// Checks every JPEG under the jpeg directory that has an Exif APP1. The block is read with JFIF
// density 1 × 1, so the EXIF resolution is used, and the fields are compared with exiftool's
// tab-separated numeric output, where "-" marks an absent tag.
TEST(TiffExif, JpegCorpusFieldsAgreeWithExiftool) {
    const std::string corpus = CorpusDir();
    if (!std::filesystem::exists(corpus + "/jpeg") || !test::HaveTool("exiftool")) {
        GTEST_SKIP() << "corpus or exiftool absent";
    }
    int judged = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus + "/jpeg")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path = entry.path().string();
        const auto app1 = FirstApp1(test::ReadFile(path));
        // Files without an APP1, or whose first APP1 is not Exif, are skipped. They are not
        // failures.
        if (!app1 || app1->size() < 6 || std::memcmp(app1->data(), "Exif\0", 5) != 0) {
            continue;
        }
        SCOPED_TRACE(path);
        TIOParams params;
        // A JFIF density of 1 × 1 makes ReadJpegExifBlock take the resolution from the EXIF tags.
        ASSERT_TRUE(ReadJpegExifBlock(*app1, params, 1, 1));
        std::string out;
        ASSERT_EQ(
            test::RunCapture(
                "exiftool -T -n -EXIF:ThumbnailLength -EXIF:Orientation -EXIF:Make -EXIF:Model "
                "-EXIF:ModifyDate -EXIF:DateTimeOriginal -EXIF:XResolution "
                "-EXIF:YResolution -EXIF:ResolutionUnit -EXIF:GPSLatitude "
                "-EXIF:GPSLongitude -EXIF:GPSLatitudeRef '" +
                    path + "'",
                out),
            0);
        // Removes the trailing line break so that the last field compares clean.
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        std::vector<std::string> want = SplitTabs(out);
        // One column for each of the 12 requested tags.
        ASSERT_EQ(want.size(), 12u) << out;
        // A thumbnail exiftool sees is decoded (a zero-length one is not there).
        EXPECT_EQ(params.ExifThumbnail != nullptr, want[0] != "-" && want[0] != "0");
        // After this erase, want[0] is the orientation and want[10] is the GPS latitude reference.
        want.erase(want.begin());
        const auto text = [](const std::string& value) { return value == "-" ? "" : value; };
        const auto number = [](const std::string& value) {
            return value == "-" ? 0.0 : std::atof(value.c_str());
        };
        // Absent orientation and unit read as their TIFF defaults, 1 and 2 (inches).
        EXPECT_EQ(params.ExifOrientation(), want[0] == "-" ? 1 : static_cast<int>(number(want[0])));
        EXPECT_EQ(params.ExifMake, text(want[1]));
        EXPECT_EQ(params.ExifModel, text(want[2]));
        EXPECT_EQ(params.ExifDateTime, text(want[3]));
        EXPECT_EQ(params.ExifDateTimeOriginal, text(want[4]));
        // The resolution in dots per inch, centimetres times 2.54; none given reads as 300.
        const double unit = want[7] == "3" ? 2.54 : 1.0;
        const int want_x = want[5] == "-" || number(want[5]) == 0.0
                               ? 300
                               : static_cast<int>(std::nearbyint(number(want[5]) * unit));
        const int want_y = want[6] == "-" || number(want[6]) == 0.0
                               ? 300
                               : static_cast<int>(std::nearbyint(number(want[6]) * unit));
        EXPECT_EQ(params.DpiX(), want_x);
        EXPECT_EQ(params.DpiY(), want_y);
        EXPECT_EQ(params.ExifResolutionUnit,
                  want[7] == "-" ? 2 : static_cast<int>(number(want[7])));
        // Converts degrees, minutes and seconds to decimal degrees. For example, 48, 51, 30 gives
        // 48 + 0.85 + 0.008333 = 48.858333. An absent tag compares as 0 against number("-").
        const double latitude =
            params.GpsLatitude[0] + params.GpsLatitude[1] / 60 + params.GpsLatitude[2] / 3600;
        const double longitude =
            params.GpsLongitude[0] + params.GpsLongitude[1] / 60 + params.GpsLongitude[2] / 3600;
        EXPECT_NEAR(latitude, number(want[8]), 1e-6);
        EXPECT_NEAR(longitude, number(want[9]), 1e-6);
        EXPECT_EQ(params.GpsLatitudeRef, text(want[10]));
        // Skips the corpus prefix and its slash, so the path is printed relative to the corpus.
        std::printf("%-100s orientation %d, %s %s, %s, %d x %d dpi, GPS %.5f %.5f%s\n",
                    path.c_str() + corpus.size() + 1, params.ExifOrientation(),
                    params.ExifMake.c_str(), params.ExifModel.c_str(), params.ExifDateTime.c_str(),
                    params.DpiX(), params.DpiY(), latitude, longitude,
                    params.ExifThumbnail ? ", thumbnail" : "");
        ++judged;
    }
    std::printf("JPEG files with EXIF judged: %d\n", judged);
}

}  // namespace
}  // namespace vx
