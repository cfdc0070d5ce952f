// One conformance run for every reader, over the shared public corpus (skipped when it is absent):
// valid files decode to their reference pictures, files their suites call bad or questionable end
// in a picture or Aborted, and prefixes and single-byte corruptions of the valid files end in a
// picture or Aborted (never a crash, a hang or a sanitizer report).
//
// A reader joins by adding its row to kFormats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/format_registry.h"
#include "frontend/image_io.h"
#include "frontend/reader_table.h"
#include "image/vx_bitmap.h"
#include "io/image_format.h"
#include "io/stream.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

// How closely a decode must follow its reference.
enum class Match {
    kExact,  // lossless formats: every sample equal
    kLossy,  // two decoders of lossy data: mean absolute difference below 1.5
};

// Files whose reference we judged wrong (or that our reader rightly reads differently), each with
// the reason; they are decoded but not compared.
struct KnownDifference {
    const char* path;
    const char* reason;
};

struct FormatRow {
    const char* folder;              // corpus folder and manifest format column
    std::initializer_list<int> ids;  // format ids the folder holds; the first is the default
    Match match;
    std::initializer_list<KnownDifference> known = {};
    int sweep_shards = 1;  // tests the damaged-file sweep is split into, to run side by side
};

constexpr const char* kMetafileAt72Dpi =
    "the reference is drawn at 72 dpi, the player's natural size is at 96 dpi (compared at the "
    "reference's size in media_sources_test)";

constexpr const char* kSoftEdges =
    "edges and thin lines: the reference keeps partial alpha, the player keeps coverage in the "
    "colour over the background with alpha 255; laid on white they differ by a mean of 2.5 to 9";

const FormatRow kFormats[] = {
    {"bmp", {fmtBMP}, Match::kExact},
    {"jpeg", {fmtJPEG}, Match::kLossy},
    {"pcx",
     {fmtPCX},
     Match::kExact,
     {{"pcx/pillow/p_4_planes.pcx",
       "the reference steps through bit planes by ceil(width / 8) bytes, not the header's bytes "
       "per plane line (ours matches ImageMagick)"},
      {"pcx/twelvemonkeys-pcx-pcx/rose.pcx",
       "the reference steps through bit planes by ceil(width / 8) bytes, not the header's bytes "
       "per plane line (ours matches ImageMagick)"}}},
    {"dcx", {fmtDCX}, Match::kExact},
    {"pnm",
     {fmtPXM},
     Match::kExact,
     {{"pnm/commonsimaging-pbm-2/5x5-grayscale-alpha.pam",
       "the reference reads GRAYSCALE_ALPHA opacity upside down (its colours agree)"}}},
    {"wbmp", {fmtWBMP}, Match::kExact},
    {"tiff",
     {fmtTIFF},
     Match::kExact,
     {{"tiff/libtiffpic-depth/flower-separated-contig-08.tif",
       "CMYK conversion: the reference rounds, tiff2rgba and we truncate"},
      {"tiff/libtiffpic-depth/flower-separated-contig-16.tif", "CMYK conversion rounds apart"},
      {"tiff/twelvemonkeys-tiff-tiff/cmyk_jpeg_no_profile.tif", "CMYK conversion rounds apart"},
      {"tiff/pillow/lab.tif",
       "L* 100, a* 0, b* 0 is white: the reference draws it (254, 255, 255)"},
      {"tiff/libtiffpic/ycbcr-cat.tif",
       "YCbCr conversion: two samples in 243,750 round apart (fixed-point arithmetic in the "
       "reference)"},
      {"tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff",
       "old-style JPEG: the reference upsamples differently (PSNR 48 dB)"},
      {"tiff/libtiffpic/smallliz.tif",
       "old-style JPEG: the reference upsamples differently (PSNR 40 dB)"},
      {"tiff/libtiff/minisblack-2c-8b-alpha.tiff",
       "the reference drops the associated alpha; tiff2rgba agrees with us"},
      {"tiff/libtiffpic-depth/flower-rgb-contig-24.tif",
       "the reference misreads 24-bit samples (its other depths of this picture agree with "
       "ours)"},
      {"tiff/libtiff/ojpeg_zackthecat_subsamp22_single_strip.tiff",
       "old-style JPEG: the reference upsamples differently (PSNR 44 dB)"}}},
    {"png", {fmtPNG}, Match::kExact},
    {"ico", {fmtICO}, Match::kExact},
    {"cur", {fmtCUR}, Match::kExact},
    {"jp2",
     {fmtJP2, fmtJ2K},
     Match::kExact,
     {{"jp2/openjpeg-conformance/p0_02.j2k",
       "subsampled component: the reference is at the component's resolution, the reader gives "
       "the picture at the reference grid's size"},
      {"jp2/pillow/00r0_gray_l.jp2",
       "subsampled component: the reference is at the component's resolution"},
      {"jp2/pillow/00r1_graya_la.jp2",
       "subsampled component: the reference is at the component's resolution"},
      {"jp2/openjpeg-nonregression/issue411-ycc420.jp2",
       "odd-sized 4:2:0 chroma misplaced in the reference; ImageMagick agrees with the reader "
       "within 1"}}},
    {"gif",
     {fmtGIF},
     Match::kExact,
     {{"gif/pygif/high-color.gif",
       "the suite's reference shows all four frames combined (frame 3), not frame 0"},
      {"gif/pygif/images-combine.gif",
       "the suite's reference shows all four frames combined (frame 3), not frame 0"},
      {"gif/pygif/images-overlap.gif", "the suite's reference shows frame 1, not frame 0"},
      {"gif/pygif/dispose-restore-previous.gif",
       "the suite's reference shows frame 1 (its numbering skips the full-screen frame 0)"},
      {"gif/oiio-gif/gif_animation.gif",
       "Pillow shows the screen no frame has drawn opaque in colour 0; we leave it transparent"},
      {"gif/oiio-gif/gif_test_disposal_method.gif",
       "Pillow shows the screen no frame has drawn opaque in colour 0; we leave it transparent"}}},
    {"tga",
     {fmtTGA},
     Match::kExact,
     {{"tga/pillow/rgba16.tga",
       "Pillow truncates 5-bit samples (21 gives 172); the suite's references round (173)"}}},
    {"wmf",
     {fmtWMF, fmtEMF},
     Match::kLossy,
     {{"wmf/imagemagick-wmf/clock.wmf", kMetafileAt72Dpi},
      {"wmf/pillow/drawing.wmf", kMetafileAt72Dpi},
      {"wmf/poi-slideshow/64716_image1.wmf", kMetafileAt72Dpi},
      {"wmf/twelvemonkeys-batik-wmf/test.wmf", kMetafileAt72Dpi}},
     2},
    {"emf",
     {fmtEMF, fmtWMF},
     Match::kLossy,
     {{"emf/libemf2svg-emf/test-030.emf", "the reference is 1 x 1: its renderer gave up"},
      {"emf/libemf2svg-emf/test-041.emf", "the reference is scaled down to 2000 pixels wide"},
      {"emf/pillow/drawing.emf",
       "recorded at 1200 dpi, so drawn at 300 dpi, a quarter of the reference's size; the "
       "metafile source's corpus test plays it at the reference's size and compares it"},
      {"emf/hachoir/grasslogo_vector.emf", kSoftEdges},
      {"emf/libemf2svg-emf/test-023.emf", kSoftEdges},
      {"emf/libemf2svg-emf/test-065.emf", kSoftEdges},
      {"emf/libemf2svg-emf/test-104.emf", kSoftEdges},
      {"emf/libemf2svg-emf/test-132.emf", kSoftEdges}},
     8},
    {"avi", {fmtAVI}, Match::kLossy},
};

void PrintTo(const FormatRow& row, std::ostream* out) { *out << row.folder; }

// One part of a row's damaged-file sweep: the mutated files whose index leaves `shard` when
// divided by the row's shard count.
struct SweepShard {
    const FormatRow* row;
    int shard;
};

void PrintTo(const SweepShard& s, std::ostream* out) {
    *out << s.row->folder << " part " << s.shard + 1 << " of " << s.row->sweep_shards;
}

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

using CorpusFile = test::CorpusEntry;

using Picture = test::RgbaPicture;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reader a file goes to: the format its content shows when that is one of the row's, else
// the row's default (formats such as WBMP and TGA have no reliable signature).
int FormatOf(const FormatRow& row, std::span<const uint8_t> bytes) {
    TBorrowedStream stream(bytes);
    const int detected = DetectFileFormat(stream);
    for (const int id : row.ids) {
        if (id == detected) {
            return id;
        }
    }
    return *row.ids.begin();
}

// One load through the front end with the format forced, as the fuzz targets do.
struct Load {
    TVxBitmap image;
    TImageIO io{&image};
    bool aborted = false;

    Load(std::span<const uint8_t> bytes, int format, const ImageLimits* limits = nullptr,
         bool native = false) {
        io.Params().BmpReadAlpha = true;
        io.SetNativePixelFormat(native);
        if (limits != nullptr) {
            io.Params().Limits = *limits;
        }
        TBorrowedStream stream(bytes);
        if (format == fmtAVI) {
            io.LoadFormatStream(stream, format);  // video frames are chosen by name, not registered
        } else {
            io.LoadImageStreamAs(stream, format);
        }
        aborted = io.Aborted;
    }
};

// A picture that is not marked failed must be whole: its size is the one the record states.
void ExpectConsistent(Load& load, const std::string& what) {
    if (!load.aborted && !load.image.IsEmpty()) {
        EXPECT_EQ(load.image.Width(), load.io.Params().Width) << what;
        EXPECT_EQ(load.image.Height(), load.io.Params().Height) << what;
    }
}

struct Difference {
    int worst = 0;
    double mean = 0.0;
};

// Compares colour where the reference is not fully transparent, and alpha where we keep one.
Difference Compare(TVxBitmap& image, const Picture& ref) {
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    Difference d;
    int64_t total = 0;
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* want = &ref.rgba[(static_cast<size_t>(y) * ref.width + x) * 4];
            const int alpha = image.HasAlphaChannel() ? image.GetAlpha(x, y) : 255;
            if (image.HasAlphaChannel() || want[3] == 255) {
                d.worst = std::max(d.worst, std::abs(alpha - want[3]));
            }
            if (want[3] == 0) {
                continue;
            }
            const Bgr24 have = rgb.GetPixelRGB(x, y);
            const int dr = std::abs(have.r - want[0]);
            const int dg = std::abs(have.g - want[1]);
            const int db = std::abs(have.b - want[2]);
            d.worst = std::max({d.worst, dr, dg, db});
            total += dr + dg + db;
        }
    }
    d.mean = static_cast<double>(total) / (3.0 * ref.width * ref.height);
    return d;
}

bool Valid(const CorpusFile& entry) {
    return (entry.expected == "ok" || entry.expected == "unlabelled") && !entry.reference.empty();
}

// The corpus rows of one format folder; skips the test when the corpus is absent.
template <typename Param>
class CorpusRowTest : public ::testing::TestWithParam<Param> {
protected:
    void LoadRows(const FormatRow& row) {
        if (!std::filesystem::is_directory(CorpusDir() / row.folder)) {
            GTEST_SKIP() << "corpus not present";
        }
        rows_ = test::CorpusEntries(CorpusDir(), row.folder);
    }

    std::vector<CorpusFile> rows_;
};

class Conformance : public CorpusRowTest<FormatRow> {
protected:
    void SetUp() override { LoadRows(GetParam()); }

    const KnownDifference* Known(const std::string& path) const {
        for (const KnownDifference& known : GetParam().known) {
            if (path == known.path) {
                return &known;
            }
        }
        return nullptr;
    }
};

class DamagedFiles : public CorpusRowTest<SweepShard> {
protected:
    void SetUp() override { LoadRows(*GetParam().row); }
};

TEST_P(Conformance, ValidFilesMatchTheirReferences) {
    const FormatRow& row = GetParam();
    int compared = 0;
    int matched = 0;
    for (const CorpusFile& entry : rows_) {
        if (!Valid(entry)) {
            continue;
        }
        SCOPED_TRACE(entry.file);
        const std::vector<uint8_t> bytes = ReadBytes(CorpusDir() / entry.file);
        const int format = FormatOf(row, bytes);
        Load load(bytes, format);
        const KnownDifference* known = Known(entry.file);
        if (known != nullptr) {
            std::printf("%-90s not compared: %s\n", entry.file.c_str(), known->reason);
            continue;
        }
        ASSERT_FALSE(load.aborted) << entry.file;
        Picture ref;
        ASSERT_TRUE(test::ReadPngRgba(CorpusDir() / entry.reference, ref)) << entry.reference;
        bool resampled = false;
        if (load.io.Params().DpiX() != load.io.Params().DpiY() &&
            (load.image.Width() != ref.width || load.image.Height() != ref.height)) {
            // Pixels that are not square: the reference shows them at their displayed shape,
            // rescaled by a filter of its own, so only the overall picture can agree.
            load.io.AutoAdjustDPI = true;
            load.io.FilteredAdjustDPI = true;
            TBorrowedStream again(bytes);
            load.io.LoadImageStreamAs(again, format);
            resampled = true;
        }
        ASSERT_EQ(load.image.Width(), ref.width) << entry.file;
        ASSERT_EQ(load.image.Height(), ref.height) << entry.file;
        const Difference d = Compare(load.image, ref);
        bool ok = false;
        if (resampled) {
            ok = d.mean < 7.0;
        } else if (row.match == Match::kExact) {
            ok = d.worst == 0;
        } else {
            ok = d.mean < 1.5;
        }
        EXPECT_TRUE(ok) << entry.file << ": have worst difference " << d.worst << ", mean "
                        << d.mean << "; want " << (row.match == Match::kExact ? "exact" : "close");
        std::printf("%-90s worst %3d mean %.3f%s\n", entry.file.c_str(), d.worst, d.mean,
                    resampled ? " (resampled to square pixels)" : "");
        ++compared;
        matched += ok ? 1 : 0;
    }
    std::printf("%s: %d of %d files with a reference match it\n", row.folder, matched, compared);
}

TEST_P(Conformance, OtherFilesEndInAPictureOrAborted) {
    const FormatRow& row = GetParam();
    int pictures = 0;
    int aborted = 0;
    for (const CorpusFile& entry : rows_) {
        if (Valid(entry)) {
            continue;
        }
        const std::vector<uint8_t> bytes = ReadBytes(CorpusDir() / entry.file);
        for (const bool native : {false, true}) {
            Load load(bytes, FormatOf(row, bytes), nullptr, native);
            ExpectConsistent(load, entry.file);
            (load.aborted ? aborted : pictures) += 1;
        }
    }
    std::printf("%s: other files gave %d pictures and %d aborted loads\n", row.folder, pictures,
                aborted);
}

// Every tenth prefix and 32 single-byte corruptions of each valid file. The caps are lowered to
// a few times the file's own picture, so a corrupted size field cannot ask for gigabytes. Each
// part of a row draws the same random corruptions as the whole row would: the files of other
// parts still advance the generator.
TEST_P(DamagedFiles, PrefixesAndCorruptionsEndInAPictureOrAborted) {
    const FormatRow& row = *GetParam().row;
    constexpr size_t kLargestMutated = size_t{1} << 20;
    constexpr int kCorruptions = 32;
    std::mt19937 random(20261213);
    int loads = 0;
    int aborted = 0;
    int index = 0;
    for (const CorpusFile& entry : rows_) {
        if (!Valid(entry)) {
            continue;
        }
        const std::vector<uint8_t> bytes = ReadBytes(CorpusDir() / entry.file);
        if (bytes.empty() || bytes.size() > kLargestMutated) {
            continue;
        }
        if (index++ % row.sweep_shards != GetParam().shard) {
            random.discard(2 * kCorruptions);  // a position and a value for each corruption
            continue;
        }
        const int format = FormatOf(row, bytes);
        ImageLimits limits;
        {
            Load whole(bytes, format);
            const int64_t pixels = int64_t{whole.image.Width()} * whole.image.Height();
            limits.max_pixels = std::max<int64_t>(pixels * 4, int64_t{1} << 20);
        }
        auto check = [&](std::span<const uint8_t> variant, const std::string& what) {
            Load load(variant, format, &limits);
            ExpectConsistent(load, what);
            ++loads;
            aborted += load.aborted ? 1 : 0;
        };
        for (int tenth = 0; tenth < 10; ++tenth) {
            const size_t length = bytes.size() * static_cast<size_t>(tenth) / 10;
            check(std::span(bytes).first(length),
                  entry.file + " cut to " + std::to_string(length) + " bytes");
        }
        std::vector<uint8_t> corrupt = bytes;
        for (int n = 0; n < kCorruptions; ++n) {
            const size_t at = random() % bytes.size();
            const auto value = static_cast<uint8_t>(random());
            corrupt[at] = value;
            check(corrupt,
                  entry.file + " with byte " + std::to_string(at) + " = " + std::to_string(value));
            corrupt[at] = bytes[at];
        }
    }
    std::printf("%s part %d of %d: %d damaged loads, %d aborted\n", row.folder,
                GetParam().shard + 1, row.sweep_shards, loads, aborted);
}

std::string RowName(const ::testing::TestParamInfo<FormatRow>& info) { return info.param.folder; }

std::vector<SweepShard> AllShards() {
    std::vector<SweepShard> shards;
    for (const FormatRow& row : kFormats) {
        for (int shard = 0; shard < row.sweep_shards; ++shard) {
            shards.push_back({&row, shard});
        }
    }
    return shards;
}

std::string ShardName(const ::testing::TestParamInfo<SweepShard>& info) {
    const FormatRow& row = *info.param.row;
    return row.sweep_shards == 1 ? std::string(row.folder)
                                 : std::string(row.folder) + "_" + std::to_string(info.param.shard);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Conformance, ::testing::ValuesIn(kFormats), RowName);
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFiles, ::testing::ValuesIn(AllShards()), ShardName);

// Every row names a format that has a registered reader.
TEST(ConformanceRows, NameRegisteredReaders) {
    for (const FormatRow& row : kFormats) {
        for (const int id : row.ids) {
            EXPECT_NE(FindReader(id), nullptr) << row.folder << " format " << id;
        }
    }
}

}  // namespace
}  // namespace vx
