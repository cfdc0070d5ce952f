#include "acquire/media/media_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/image_format.h"
#include "tests/support/judge.h"
#include "tests/support/metafiles.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

using test::MakeEmf;
using test::MakeWmf;

struct MetafileLoad {
    TVxBitmap image;
    TIOParams params;
    bool aborted = false;
    ReadStatus status;
    std::unique_ptr<TVxMask> mask;

    MetafileLoad(const Bytes& data, int width = -1, int height = -1, bool alpha = true) {
        ProgressRec progress(aborted);
        status = LoadMetafile(data, image, params, progress, width, height, alpha,
                              Bgr24{10, 20, 30}, mask);
    }
};

TEST(MetafilePlaySize, FollowsTheSizeRulesAndTheCap) {
    struct Case {
        int natural_w, natural_h, w, h;
        bool ok;
        int want_w, want_h;
    };
    const Case cases[] = {
        {200, 100, -1, -1, true, 200, 100},         // natural size
        {200, 100, 30, 40, true, 30, 40},           // both given: stretched
        {200, 100, 50, -1, true, 50, 25},           // height follows the width
        {200, 100, -1, 50, true, 100, 50},          // width follows the height
        {200, 100, 1, -1, false, 0, 0},             // 1 x 0: no picture
        {20000, 10000, -1, -1, true, 16000, 8000},  // the cap keeps the proportion
        {100, 20000, -1, -1, true, 80, 16000},
        {1, 40000, -1, -1, true, 1, 16000},  // the capped side never becomes 0
        {0, 100, -1, -1, false, 0, 0},       // no natural size: refused, nothing divides
        {100, 0, 50, -1, false, 0, 0},
        {100, 100, -1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.natural_w << "x" << c.natural_h << " asked " << c.w << "x" << c.h);
        int w = -7;
        int h = -7;
        const bool ok = MetafilePlaySize(c.natural_w, c.natural_h, c.w, c.h, w, h);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(w, c.want_w);
            EXPECT_EQ(h, c.want_h);
        }
    }
}

// Both kinds: the natural size, the kind reported, the colour drawn, the background where nothing
// was drawn and its alpha 0.
TEST(LoadMetafile, DrawsTheRectangleAndLeavesTheRestTransparent) {
    struct Case {
        const char* what;
        Bytes data;
        int kind;
    };
    const Case cases[] = {
        {"placeable WMF", MakeWmf(60, 40, 15, 10, 45, 30, 0x0000FF), fmtWMF},
        {"EMF", MakeEmf(60, 40, 15, 10, 45, 30, 0x0000FF), fmtEMF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MetafileLoad load(c.data);
        ASSERT_FALSE(load.aborted);
        EXPECT_EQ(load.params.FileType, c.kind);
        EXPECT_EQ(load.params.Width, 60);
        EXPECT_EQ(load.params.Height, 40);
        EXPECT_EQ(load.params.BitsPerSample, 8);
        EXPECT_EQ(load.params.SamplesPerPixel, 3);
        // Drawn at screen resolution (the test EMF's reference device is a 96-dpi screen).
        EXPECT_EQ(load.params.DpiX(), 96);
        EXPECT_EQ(load.params.DpiY(), 96);
        ASSERT_EQ(load.image.Width(), 60);
        ASSERT_EQ(load.image.Height(), 40);
        ASSERT_EQ(load.image.PixelFormat(), pf24RGB);
        ASSERT_TRUE(load.mask);
        const Bgr24 inside = load.image.GetPixelRGB(30, 20);
        EXPECT_EQ(inside.r, 255);
        EXPECT_EQ(inside.g, 0);
        EXPECT_EQ(inside.b, 0);
        EXPECT_EQ(load.mask->GetValue(30, 20), 255);
        const Bgr24 corner = load.image.GetPixelRGB(5, 35);
        EXPECT_EQ(corner.b, 10);  // the background colour
        EXPECT_EQ(corner.g, 20);
        EXPECT_EQ(corner.r, 30);
        EXPECT_EQ(load.mask->GetValue(5, 35), 0);
        EXPECT_EQ(load.mask->GetValue(55, 5), 0);
        EXPECT_FALSE(load.mask->Full());
    }
}

// An enhanced metafile is drawn at its bounds; its frame says how large that is on paper, so
// the record's resolution is their ratio, and the page comes out at the frame's size.
TEST(MetafileDrawnDpi, BoundsOverFrameElseTheDeviceElseTheScreen) {
    const auto with = [](std::initializer_list<std::pair<size_t, int32_t>> fields) {
        Bytes emf = MakeEmf(600, 300, 0, 0, 10, 10, 0);  // frame: 600 x 300 pixels at 96 dpi
        for (const auto& [at, value] : fields) {
            for (size_t i = 0; i < 4; ++i) {
                emf[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
            }
        }
        return emf;
    };
    struct Case {
        const char* what;
        Bytes data;
        bool enhanced;
        int want_x, want_y;
    } cases[] = {
        {"frame at screen size", with({}), true, 96, 96},
        {"frame of 2 x 1 inches", with({{32, 5080}, {36, 2540}}), true, 300, 300},
        {"frame 2 inches wide, 0.5 high", with({{32, 5080}, {36, 1270}}), true, 300, 600},
        {"no frame: the 96-dpi device", with({{32, 0}, {36, 0}}), true, 96, 96},
        {"no frame: a 1200-dpi device", with({{32, 0}, {72, 10205}, {80, 216}}), true, 1200, 96},
        {"no frame, no device", with({{32, 0}, {72, 0}}), true, 96, 96},
        {"frame of 0.01 mm: not believed", with({{32, 1}, {36, 1}}), true, 96, 96},
        {"no bounds", with({{16, 0}}), true, 96, 96},
        {"Windows metafile", MakeWmf(60, 40, 0, 0, 10, 10, 0), false, 96, 96},
        {"cut header", Bytes(40, 0), true, 96, 96},
    };
    for (const Case& c : cases) {
        const MetafileDpi dpi = MetafileDrawnDpi(c.data, c.enhanced);
        EXPECT_EQ(dpi.x, c.want_x) << c.what;
        EXPECT_EQ(dpi.y, c.want_y) << c.what;
    }
    // The played picture keeps the frame's size: half the pixels, half the resolution.
    MetafileLoad half(with({{32, 5080}, {36, 2540}}), 300, 150);
    ASSERT_FALSE(half.aborted) << half.status.what;
    EXPECT_EQ(half.params.DpiX(), 150);
    EXPECT_EQ(half.params.DpiY(), 150);
    // Recorded at 1200 dpi across and 600 down (600 x 300 pixels on 0.5 x 0.5 inches): drawn at
    // the default resolution: the same picture on paper.
    const Bytes fine = with({{32, 1270}, {36, 1270}});
    MetafileLoad natural(fine);
    ASSERT_FALSE(natural.aborted) << natural.status.what;
    EXPECT_EQ(natural.image.Width(), 150);
    EXPECT_EQ(natural.image.Height(), 150);
    EXPECT_EQ(natural.params.DpiX(), 300);
    EXPECT_EQ(natural.params.DpiY(), 300);
}

// A placeable metafile's box is the picture: what the records draw keeps its place in the box,
// margins and all, and is not stretched to fill it.
TEST(LoadMetafile, APlaceableBoxKeepsItsMargins) {
    MetafileLoad load(MakeWmf(60, 40, 15, 10, 45, 30, 0x0000FF, /*corner_dots=*/false));
    ASSERT_FALSE(load.aborted);
    ASSERT_EQ(load.image.Width(), 60);
    ASSERT_EQ(load.image.Height(), 40);
    ASSERT_TRUE(load.mask);
    struct Probe {
        int x, y;
        bool drawn;
    };
    for (const Probe& p :
         {Probe{16, 11, true}, Probe{44, 29, true}, Probe{30, 20, true}, Probe{13, 8, false},
          Probe{47, 32, false}, Probe{2, 2, false}, Probe{57, 37, false}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(load.mask->GetValue(p.x, p.y), p.drawn ? 255 : 0);
    }
}

TEST(LoadMetafile, PlaysAtTheAskedSize) {
    // Asked 120 wide, height following: the drawing is stretched with it.
    MetafileLoad load(MakeEmf(60, 40, 0, 0, 30, 40, 0x00FF00), 120, -1);
    ASSERT_FALSE(load.aborted);
    ASSERT_EQ(load.image.Width(), 120);
    ASSERT_EQ(load.image.Height(), 80);
    EXPECT_EQ(load.mask->GetValue(50, 40), 255);
    EXPECT_EQ(load.mask->GetValue(70, 40), 0);
    // A metafile that covers everything has a full mask; without alpha there is none.
    MetafileLoad full(MakeWmf(20, 20, 0, 0, 20, 20, 0xFFFFFF));
    ASSERT_FALSE(full.aborted);
    EXPECT_TRUE(full.mask && full.mask->Full());
    MetafileLoad no_alpha(MakeWmf(20, 20, 0, 0, 10, 10, 0xFFFFFF), -1, -1, false);
    EXPECT_FALSE(no_alpha.aborted);
    EXPECT_FALSE(no_alpha.mask);
}

// An enhanced metafile's frame is what fills the output, as players map it, unless it is the
// bounds rounded another way or leaves most of the bounds outside.
TEST(LoadMetafile, TheFrameFillsThePicture) {
    // A rectangle over the left half of a 40 x 40 frame; the bounds are given from `left`.
    const auto with_bounds_from = [](int left) {
        Bytes emf = MakeEmf(40, 40, 0, 0, 20, 40, 0x00FF00);
        for (int i = 0; i < 4; ++i) {
            emf[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(left) >> (8 * i));
        }
        return emf;
    };
    struct Case {
        int bounds_left;
        int drawn_from, drawn_to;  // the columns of the 60 x 40 output the rectangle covers
    } cases[] = {
        {-20, 0, 30},    // frame mapped: its left half is the output's
        {-120, 45, 52},  // a frame over a quarter of the bounds: the bounds are drawn (device
                         // pixels 0 to 20 of -120 to 40)
        {-1, 1, 30},     // a pixel apart: the same rectangle, drawn as the bounds say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounds_left);
        MetafileLoad load(with_bounds_from(c.bounds_left), 60, 40);
        ASSERT_FALSE(load.aborted);
        ASSERT_TRUE(load.mask);
        for (int x = 0; x < 60; x += 3) {
            const bool inside = x >= c.drawn_from + 1 && x < c.drawn_to - 1;
            const bool outside = x < c.drawn_from - 1 || x > c.drawn_to + 1;
            if (inside || outside) {
                EXPECT_EQ(load.mask->GetValue(x, 20), inside ? 255 : 0) << "column " << x;
            }
        }
    }
}

TEST(LoadMetafile, RefusesWhatDoesNotPlay) {
    // A width of 0 does nothing at all.
    MetafileLoad zero(MakeWmf(20, 20, 0, 0, 10, 10, 0), 0, -1);
    EXPECT_FALSE(zero.aborted);
    EXPECT_TRUE(zero.image.IsEmpty());
    const Bytes random_bytes(300, 0x5A);
    const Bytes empty_box = MakeWmf(0, 0, 0, 0, 10, 10, 0);
    Bytes truncated = MakeEmf(60, 40, 15, 10, 45, 30, 0);
    truncated.resize(60);
    for (const Bytes* data : {&random_bytes, &empty_box, static_cast<const Bytes*>(&truncated)}) {
        MetafileLoad load(*data);
        EXPECT_TRUE(load.aborted);
        EXPECT_EQ(load.status.kind, ReadError::kBadData) << load.status.what;
        EXPECT_TRUE(load.image.IsEmpty());
    }
    // A picture larger than the load's pixel cap is refused before it is played.
    TVxBitmap image;
    TIOParams params;
    params.Limits.max_pixels = 100;
    bool aborted = false;
    ProgressRec progress(aborted);
    std::unique_ptr<TVxMask> mask;
    const ReadStatus status = LoadMetafile(MakeWmf(20, 20, 0, 0, 10, 10, 0), image, params,
                                           progress, -1, -1, true, {}, mask);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(status.kind, ReadError::kTooLarge);
}

// A playback that outlives its time limit ends in Aborted for that file alone; the files before
// and after it load. (The limit is lowered through the environment so a dense picture trips it.)
TEST(LoadMetafile, AHangingPlaybackAbortsThatFileOnly) {
    Bytes dense = MakeWmf(16000, 16000, 0, 0, 16000, 16000, 0x123456);
    ASSERT_EQ(setenv("VELLUMEX_METAFILE_TIME_LIMIT_MS", "150", 1), 0);
    MetafileLoad slow(dense);
    ASSERT_EQ(unsetenv("VELLUMEX_METAFILE_TIME_LIMIT_MS"), 0);
    EXPECT_TRUE(slow.aborted);
    MetafileLoad before(MakeWmf(30, 30, 0, 0, 10, 10, 0));
    MetafileLoad after(MakeEmf(30, 30, 0, 0, 10, 10, 0));
    EXPECT_FALSE(before.aborted);
    EXPECT_FALSE(after.aborted);
}

// ---- video ----

std::filesystem::path TempDir() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vx_media_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

bool HaveFfmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0 &&
           std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

std::string Run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FrameLoad {
    TVxBitmap image;
    TIOParams params;
    bool aborted = false;
    int count = 0;

    FrameLoad(const Bytes& data, int index) {
        TBorrowedStream stream(data);
        ProgressRec progress(aborted);
        params.TiffImageIndex = index;
        count = kAviReader.read(stream, image, params, progress, {}).count;
    }
};

// What ffprobe says: frames in the first video stream and the frame delay in milliseconds.
void Probe(const std::filesystem::path& file, int64_t& frames, int& delay) {
    const std::string out =
        Run("ffprobe -v error -select_streams v:0 -show_entries "
            "stream=nb_frames,avg_frame_rate -of default=nw=1 '" +
            file.string() + "'");
    frames = -1;
    delay = -1;
    int num = 0;
    int den = 0;
    long long count = 0;
    if (std::sscanf(out.c_str(), "avg_frame_rate=%d/%d\nnb_frames=%lld", &num, &den, &count) == 3) {
        frames = count;
        delay =
            num > 0 && den > 0 ? static_cast<int>(1000.0 / (static_cast<double>(num) / den)) : 0;
    }
}

class VideoFrames : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        dir_ = TempDir();
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_);
        }
    }
    // A 25 fps test pattern of `frames` frames in the codec given.
    std::filesystem::path Make(const std::string& name, const std::string& codec, int frames) {
        const std::filesystem::path file = dir_ / name;
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=66x42:rate=25 -frames:v " +
            std::to_string(frames) + " " + codec + " '" + file.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }
    // Frame n as the ffmpeg command line writes it (rgb24 rows).
    Bytes Reference(const std::filesystem::path& file, int n) {
        const std::filesystem::path out = dir_ / "frame.rgb";
        const std::string command =
            "ffmpeg -v error -y -i '" + file.string() + "' -vf 'select=eq(n\\," +
            std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadFile(out);
    }
    void ExpectFrame(FrameLoad& load, const Bytes& ref) {
        ASSERT_EQ(ref.size(), static_cast<size_t>(load.image.Width()) * load.image.Height() * 3);
        int worst = 0;
        for (int y = 0; y < load.image.Height(); ++y) {
            for (int x = 0; x < load.image.Width(); ++x) {
                const Bgr24 have = load.image.GetPixelRGB(x, y);
                const uint8_t* want = &ref[(static_cast<size_t>(y) * load.image.Width() + x) * 3];
                worst = std::max({worst, std::abs(have.r - want[0]), std::abs(have.g - want[1]),
                                  std::abs(have.b - want[2])});
            }
        }
        EXPECT_EQ(worst, 0);
    }

    std::filesystem::path dir_;
};

TEST_F(VideoFrames, FrameNMatchesFfmpegAndTheCountsMatchFfprobe) {
    struct Case {
        const char* name;
        const char* codec;
    };
    const Case cases[] = {
        {"intra.avi", "-c:v mjpeg -q:v 3"},
        {"keyframes_every_10.avi", "-c:v mpeg4 -g 10 -bf 0 -q:v 4"},
        {"raw.avi", "-c:v rawvideo -pix_fmt bgr24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = Make(c.name, c.codec, 30);
        const Bytes data = ReadFile(file);
        int64_t frames = 0;
        int delay = 0;
        Probe(file, frames, delay);
        EXPECT_EQ(frames, 30);
        EXPECT_EQ(delay, 40);
        for (const int n : {0, 1, 9, 10, 17, 29}) {
            SCOPED_TRACE(n);
            FrameLoad load(data, n);
            ASSERT_FALSE(load.aborted);
            EXPECT_EQ(load.count, 30);
            EXPECT_EQ(load.params.AviFrameCount, 30);
            EXPECT_EQ(load.params.AviFrameDelay, 40);
            EXPECT_EQ(load.params.Width, 66);
            EXPECT_EQ(load.params.Height, 42);
            EXPECT_EQ(load.params.BitsPerSample, 8);
            EXPECT_EQ(load.params.SamplesPerPixel, 3);
            ExpectFrame(load, Reference(file, n));
        }
    }
}

TEST_F(VideoFrames, FailuresSetAbortedAndLeaveTheImage) {
    const Bytes data = ReadFile(Make("short.avi", "-c:v mjpeg", 5));
    // Past the end: Aborted, the previous picture stays.
    FrameLoad past(data, 5);
    EXPECT_TRUE(past.aborted);
    EXPECT_TRUE(past.image.IsEmpty());
    EXPECT_EQ(past.params.AviFrameCount, 5);
    // Not a video, and a video cut short before its first frame: Aborted stays set.
    const Bytes cut(data.begin(), data.begin() + 200);
    const Bytes noise(4000, 0x33);
    for (const Bytes* bad : {&cut, &noise}) {
        FrameLoad load(*bad, 0);
        EXPECT_TRUE(load.aborted);
        EXPECT_TRUE(load.image.IsEmpty());
    }
    // Frames of an open video, read one after another, and a read without an open video.
    TVideoSource video;
    TBorrowedStream stream(data);
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    ASSERT_EQ(video.OpenVideo(stream, "short.avi", params, progress), 5);
    TVxBitmap image;
    for (const int n : {4, 0, 2}) {
        EXPECT_TRUE(video.ReadVideoFrame(n, image, params, progress).ok()) << n;
        EXPECT_FALSE(aborted) << n;
    }
    video.CloseVideo();
    EXPECT_EQ(video.ReadVideoFrame(0, image, params, progress).kind, ReadError::kBadData);
    EXPECT_TRUE(aborted);
}

std::filesystem::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

TEST_F(VideoFrames, CorpusCountsAndDelaysMatchFfprobe) {
    const std::filesystem::path dir = CorpusDir() / "avi";
    if (!std::filesystem::is_directory(dir)) {
        GTEST_SKIP() << "corpus not present";
    }
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        int64_t frames = 0;
        int delay = 0;
        Probe(entry.path(), frames, delay);
        FrameLoad load(ReadFile(entry.path()), 0);
        if (frames < 0) {
            continue;  // ffprobe finds no video stream either
        }
        EXPECT_EQ(load.params.AviFrameCount, frames);
        if (!load.aborted) {
            EXPECT_EQ(load.params.AviFrameDelay, delay);
        }
        ++checked;
    }
    std::printf("%d corpus videos agree with ffprobe\n", checked);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Mean absolute difference per sample two renderers of one metafile may differ by: anti-aliasing,
// line joins and fonts move edges by a pixel, not whole areas.
constexpr double kMetafileMeanDifference = 12.0;

using Rgba = test::RgbaPicture;

int OnWhite(int colour, int alpha) { return (colour * alpha + 255 * (255 - alpha) + 127) / 255; }

// Mean absolute difference per sample between the loaded picture and `ref`, both laid on white
// as a page shows them.
double MeanDifferenceOnWhite(MetafileLoad& load, const Rgba& ref) {
    int64_t total = 0;
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* want = &ref.rgba[(static_cast<size_t>(y) * ref.width + x) * 4];
            const Bgr24 have = load.image.GetPixelRGB(x, y);
            const int alpha = load.mask->GetValue(x, y);
            const int ours[3] = {have.r, have.g, have.b};
            for (int c = 0; c < 3; ++c) {
                total += std::abs(OnWhite(ours[c], alpha) - OnWhite(want[c], want[3]));
            }
        }
    }
    return static_cast<double>(total) / (3.0 * ref.width * ref.height);
}

// The corpus's enhanced metafiles played at their reference's size: the references are the
// Pillow suite's own picture for its file and the converter pair's for the others.
TEST(CorpusMetafiles, EnhancedMetafilesMatchTheirReferences) {
    const std::filesystem::path corpus = CorpusDir();
    if (!std::filesystem::exists(corpus / "manifest.tsv")) {
        GTEST_SKIP() << "corpus not present";
    }
    // References that show something else than the file's picture.
    const std::set<std::string> skipped = {
        "emf/libemf2svg-emf/test-030.emf",  // a 1 x 1 reference: the converter pair gave up
        "emf/libemf2svg-emf/test-041.emf",  // 14030 x 9920: played at 2000 wide it is a blur
    };
    int compared = 0;
    for (const test::CorpusEntry& entry : test::CorpusEntries(corpus, "emf")) {
        const std::string& file = entry.file;
        const std::string& reference = entry.reference;
        if (reference.empty() || skipped.count(file) != 0) {
            continue;
        }
        SCOPED_TRACE(file);
        Rgba ref;
        ASSERT_TRUE(test::ReadPngRgba(corpus / reference, ref));
        MetafileLoad load(ReadFile(corpus / file), ref.width, ref.height);
        ASSERT_FALSE(load.aborted);
        ASSERT_EQ(load.image.Width(), ref.width);
        const double mean = MeanDifferenceOnWhite(load, ref);
        EXPECT_LT(mean, kMetafileMeanDifference);
        std::printf("%-60s %4dx%-4d mean %.3f\n", file.c_str(), ref.width, ref.height, mean);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// A real library hang: the corpus's test-010.emf with its viewport extent made huge converts in
// a moment, but rasterising the result at 64 x 48 keeps the SVG renderer busy for minutes. The
// load ends in Aborted within its time limit, and the files before and after it load.
TEST(CorpusMetafiles, ALibraryHangAbortsThatFileOnly) {
    const std::filesystem::path path = CorpusDir() / "emf/libemf2svg-emf/test-010.emf";
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << "corpus not present";
    }
    Bytes data = ReadFile(path);
    constexpr size_t kViewportRecord = 212;  // SetViewportExtEx: type 11, then cx, cy
    ASSERT_GE(data.size(), kViewportRecord + 16);
    ASSERT_EQ(data[kViewportRecord], 11);
    const uint8_t huge[4] = {0x00, 0x00, 0x00, 0x40};
    std::copy(std::begin(huge), std::end(huge), data.begin() + kViewportRecord + 12);

    ASSERT_EQ(setenv("VELLUMEX_METAFILE_TIME_LIMIT_MS", "2000", 1), 0);
    const auto start = std::chrono::steady_clock::now();
    MetafileLoad hung(data, 64, 48);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(unsetenv("VELLUMEX_METAFILE_TIME_LIMIT_MS"), 0);
    EXPECT_TRUE(hung.aborted);
    EXPECT_TRUE(hung.image.IsEmpty());
    EXPECT_LT(took, std::chrono::seconds(10));

    MetafileLoad before(ReadFile(path), 64, 48);
    MetafileLoad after(MakeWmf(30, 30, 0, 0, 10, 10, 0));
    EXPECT_FALSE(before.aborted);
    EXPECT_FALSE(after.aborted);
}

// The corpus's Windows metafiles at their natural size against Inkscape, whose metafile import
// shares no code with the player: the placeable box gives the size, the window the records set
// fills it. (The corpus's own references come from a renderer on the same player that stretches
// whatever the records draw over the whole picture, so they cannot judge the frame.)
TEST(CorpusMetafiles, WindowsMetafilesMatchAnIndependentRenderer) {
    const std::filesystem::path corpus = CorpusDir();
    if (!std::filesystem::exists(corpus / "manifest.tsv")) {
        GTEST_SKIP() << "corpus not present";
    }
    if (std::system("inkscape --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "inkscape is not installed";
    }
    const test::TempDir scratch;
    const std::filesystem::path dir = scratch.Dir();
    int compared = 0;
    for (const test::CorpusEntry& entry : test::CorpusEntries(corpus, "wmf")) {
        const std::string& file = entry.file;
        SCOPED_TRACE(file);
        MetafileLoad load(ReadFile(corpus / file));
        if (entry.reference.empty()) {
            continue;  // a file no renderer draws (the corpus's smallest-file sample)
        }
        ASSERT_FALSE(load.aborted);
        const std::filesystem::path png = dir / "inkscape.png";
        std::filesystem::remove(png);
        const std::string command = "HOME='" + dir.string() +
                                    "' inkscape --export-type=png --export-background=white "
                                    "--export-background-opacity=1 --export-width=" +
                                    std::to_string(load.image.Width()) +
                                    " --export-height=" + std::to_string(load.image.Height()) +
                                    " --export-filename='" + png.string() + "' '" +
                                    (corpus / file).string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        Rgba ref;
        ASSERT_TRUE(test::ReadPngRgba(png, ref));
        ASSERT_EQ(ref.width, load.image.Width());
        ASSERT_EQ(ref.height, load.image.Height());
        const double mean = MeanDifferenceOnWhite(load, ref);
        EXPECT_LT(mean, kMetafileMeanDifference);
        std::printf("%-60s %4dx%-4d mean %.3f\n", file.c_str(), ref.width, ref.height, mean);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace vx
