#include "frontend/image_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/http_download.h"
#include "tests/support/metafiles.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// A 24-bit bottom-up BMP of w x h pixels where pixel (x, y) has blue x, green y, red 7, with
// the given resolution in pixels per metre.
Bytes SmallBmp(int w, int h, int32_t x_ppm = 11811, int32_t y_ppm = 11811) {
    const uint32_t row = static_cast<uint32_t>((w * 24 + 31) / 32 * 4);
    Bytes b{'B', 'M'};
    PutU32(b, 54 + row * static_cast<uint32_t>(h));
    PutU32(b, 0);
    PutU32(b, 54);
    PutU32(b, 40);
    PutU32(b, static_cast<uint32_t>(w));
    PutU32(b, static_cast<uint32_t>(h));
    PutU16(b, 1);
    PutU16(b, 24);
    PutU32(b, 0);
    PutU32(b, row * static_cast<uint32_t>(h));
    PutU32(b, static_cast<uint32_t>(x_ppm));
    PutU32(b, static_cast<uint32_t>(y_ppm));
    PutU32(b, 0);
    PutU32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            b.insert(b.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7});
        }
        b.resize(b.size() + (row - 3 * static_cast<uint32_t>(w)), 0);
    }
    return b;
}

class RecordingView : public AttachedImageView {
public:
    void SetViewDpi(int x, int y) override {
        dpi_x = x;
        dpi_y = y;
    }
    void ImageChanged() override { ++changes; }
    Bgr24 ViewBackground() const override { return background; }
    Bgr24 background{};
    int dpi_x = 0;
    int dpi_y = 0;
    int changes = 0;
};

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("vx-frontend-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        io_.OnFinishWork = [this](TImageIO*) { ++finished_; };
        io_.OnProgress = [this](TImageIO*, int percent) { percents_.push_back(percent); };
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::filesystem::path dir_;
    TVxBitmap image_;
    RecordingView view_;
    TImageIO io_{&image_, &view_};
    int finished_ = 0;
    std::vector<int> percents_;
};

TEST_F(FrontEnd, LoadsABmpFileAndDescribesIt) {
    const std::string path = Write("photo.BMP", SmallBmp(5, 3, 3780, 2835));
    io_.LoadImageFile(path);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(image_.Width(), 5);
    EXPECT_EQ(image_.PixelFormat(), pf24RGB);
    EXPECT_EQ(image_.GetPixelRGB(4, 2), (Bgr24{4, 2, 7}));
    const TIOParams& p = io_.Params();
    EXPECT_EQ(p.FileType, fmtBMP);
    EXPECT_EQ(p.FileName, path);
    EXPECT_EQ(p.DpiX(), 96);
    EXPECT_EQ(p.DpiY(), 72);
    EXPECT_EQ(view_.dpi_x, 96);
    EXPECT_EQ(view_.dpi_y, 72);
    EXPECT_EQ(view_.changes, 1);
    EXPECT_EQ(finished_, 1);
    ASSERT_FALSE(percents_.empty());
    EXPECT_EQ(percents_.back(), 100);
}

TEST_F(FrontEnd, ResolutionBelowTwoBecomesTheDefault) {
    io_.LoadImageFile(Write("a.bmp", SmallBmp(2, 2, 39, -500)));  // 1 dpi and a negative one
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().DpiX(), 300);
    EXPECT_EQ(io_.Params().DpiY(), 300);
    EXPECT_EQ(view_.dpi_x, 300);
}

TEST_F(FrontEnd, ProgressHandlerCanCancelALoad) {
    int calls = 0;
    io_.OnProgress = [&](TImageIO* sender, int percent) {
        ++calls;
        if (percent >= 50) {
            sender->Aborted = true;
        }
    };
    io_.LoadImageFile(Write("tall.bmp", SmallBmp(3, 100)));
    EXPECT_TRUE(io_.Aborted);
    // Rows are reported at 0, 1, 2 ... percent; the reader stops at the row reported as 50.
    EXPECT_EQ(calls, 51 + 1);  // and the finish-work notification's 100
    EXPECT_EQ(io_.Params().FileType, fmtBMP);
}

TEST_F(FrontEnd, UnregisteredExtensionChangesNothing) {
    io_.LoadImageFile(Write("a.bmp", SmallBmp(2, 2)));
    io_.Params().TiffPageName = "kept";
    const int finished = finished_;
    io_.Aborted = true;
    io_.LoadImageFile(Write("movie.mpg", SmallBmp(4, 4)));
    io_.LoadImageFile(Write("noext", SmallBmp(4, 4)));
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(finished_, finished);
    EXPECT_EQ(image_.Width(), 2);
    EXPECT_EQ(io_.Params().TiffPageName, "kept");
    EXPECT_EQ(io_.Params().FileType, fmtBMP);
}

TEST_F(FrontEnd, FormatsWithoutReaderSetAborted) {
    io_.LoadImageFile(Write("a.bmp", SmallBmp(2, 2)));
    for (const char* name : {"doc.pdf", "doc.EPS", "layers.PSD"}) {
        io_.Params().ExifMake = "camera";
        const int finished = finished_;
        io_.LoadImageFile(Write(name, Bytes(64, 0)));
        EXPECT_TRUE(io_.Aborted) << name;
        EXPECT_EQ(io_.Params().FileType, 0) << name;
        EXPECT_TRUE(io_.Params().FileName.empty()) << name;
        EXPECT_TRUE(io_.Params().ExifMake.empty()) << name;
        EXPECT_EQ(finished_, finished + 1) << name;
        EXPECT_EQ(image_.Width(), 2) << name;
    }
}

// ".avi" goes to the video frame source by name: a file that is no video keeps Aborted set and
// the previous picture, and is still named and typed as the frame source names it.
TEST_F(FrontEnd, DamagedVideoSetsAborted) {
    io_.LoadImageFile(Write("a.bmp", SmallBmp(2, 2)));
    const std::string name = Write("clip.AVI", Bytes(64, 0));
    io_.LoadImageFile(name);
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtAVI);
    EXPECT_EQ(io_.Params().FileName, name);
    EXPECT_EQ(image_.Width(), 2);
}

// A metafile is laid on the component's background (the view's here) where it draws nothing,
// and that part is transparent.
TEST_F(FrontEnd, MetafileTakesTheBackgroundWhereNothingIsDrawn) {
    view_.background = Bgr24{40, 50, 60};
    io_.LoadImageFile(Write("a.wmf", test::MakeWmf(30, 20, 0, 0, 10, 20, 0x0000FF, false)));
    ASSERT_FALSE(io_.Aborted);
    ASSERT_EQ(image_.Width(), 30);
    ASSERT_TRUE(image_.HasAlphaChannel());
    const Bgr24 drawn = image_.GetPixelRGB(5, 10);
    const Bgr24 undrawn = image_.GetPixelRGB(20, 10);
    EXPECT_EQ(drawn.r, 255);
    EXPECT_EQ(drawn.b, 0);
    EXPECT_EQ(image_.AlphaChannel()->Scanline(10)[5], 255);
    EXPECT_EQ(undrawn.b, 40);
    EXPECT_EQ(undrawn.g, 50);
    EXPECT_EQ(undrawn.r, 60);
    EXPECT_EQ(image_.AlphaChannel()->Scanline(10)[20], 0);
}

TEST_F(FrontEnd, EmptyNameAndMissingFile) {
    io_.LoadImageFile("");
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(finished_, 1);
    EXPECT_THROW(io_.LoadImageFile((dir_ / "missing.bmp").string()), EVxFileOpenError);
}

TEST_F(FrontEnd, BadBmpDataSetsAbortedButStillSetsTheFileType) {
    Bytes bad = SmallBmp(4, 4);
    bad[28] = 3;  // bit count 3
    io_.LoadImageFile(Write("bad.bmp", bad));
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtBMP);
    EXPECT_EQ(finished_, 1);
}

TEST_F(FrontEnd, DetectAndStreamEntryPoints) {
    const Bytes bmp = SmallBmp(3, 2);
    io_.LoadImageFileDetect(Write("really-a-bmp.png", bmp));
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtBMP);
    EXPECT_EQ(image_.Width(), 3);

    TMemoryStream stream(bmp);
    io_.LoadImageStream(stream);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(image_.Height(), 2);

    io_.LoadImageBuffer(SmallBmp(6, 1), fmtBMP);
    EXPECT_EQ(image_.Width(), 6);

    io_.LoadImageFileAs(Write("x.dat", SmallBmp(7, 1)), fmtBMP);
    EXPECT_EQ(image_.Width(), 7);
    // AVI has no registry entry but is read all the same: this one is no video.
    io_.LoadImageFileAs(Write("x.dat", Bytes(64, 0)), fmtAVI);
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtAVI);
    EXPECT_EQ(image_.Width(), 7);
}

// Why a load stopped reaches the component, in the reader's words or the front end's, and
// reads as a short message; a whole picture leaves no reason behind.
TEST_F(FrontEnd, TheLastLoadKeepsWhyItStopped) {
    Bytes cut = SmallBmp(4, 4);
    cut.resize(cut.size() - 10);
    Bytes bit_count_3 = SmallBmp(4, 4);
    bit_count_3[28] = 3;
    struct Case {
        const char* name;
        Bytes bytes;
        ReadError want;
    } cases[] = {
        {"cut.bmp", cut, ReadError::kTruncated},
        {"three-bit.bmp", bit_count_3, ReadError::kUnsupported},
        {"not-a-pcx.pcx", SmallBmp(20, 20), ReadError::kBadData},
        {"doc.pdf", SmallBmp(4, 4), ReadError::kUnsupported},
        {"whole.bmp", SmallBmp(4, 4), ReadError::kNone},
    };
    for (const Case& c : cases) {
        io_.LoadImageFile(Write(c.name, c.bytes));
        const ReadStatus status = io_.LastReadStatus();
        EXPECT_EQ(io_.Aborted, c.want != ReadError::kNone) << c.name;
        EXPECT_EQ(status.kind, c.want)
            << c.name << ": have " << ReadErrorName(status.kind) << " (" << status.what << ")";
        const std::string message = ReadStatusMessage(status);
        if (c.want == ReadError::kNone) {
            EXPECT_EQ(message, "") << c.name;
        } else {
            EXPECT_EQ(message, std::string(ReadErrorName(c.want)) + ": " + status.what) << c.name;
            EXPECT_GT(std::string(status.what).size(), 0u) << c.name;
        }
    }
    // The front end's own refusal: a block whose tag is not the loader's.
    io_.StreamHeaders = true;
    Bytes jfif{'J', 'F', 'I', 'F', 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    TMemoryStream wrong(jfif);
    io_.LoadTiffStream(wrong);
    EXPECT_EQ(ReadStatusMessage(io_.LastReadStatus()), "bad data: block header tag");
    // A parameter probe keeps its reason too.
    Bytes header_only = SmallBmp(9, 4);
    header_only.resize(20);
    io_.ReadParamsFromFileAs(Write("short.bmp", header_only), fmtBMP);
    EXPECT_EQ(io_.LastReadStatus().kind, ReadError::kTruncated);
}

// A resolution pair the file gives is believed only when both values are plausible and neither
// is more than three times the other; otherwise the picture gets the default in both
// directions and keeps the proportions of its pixels.
TEST_F(FrontEnd, ImplausibleResolutionsBecomeTheDefault) {
    struct Case {
        const char* what;
        int32_t x_ppm, y_ppm;  // pixels per metre in the file
        int want_x, want_y;
    } cases[] = {
        {"screen and print", 3780, 2835, 96, 72},
        {"fine fax, 204 x 98", 8031, 3858, 204, 98},
        {"ratio of 3 exactly", 11811, 3938, 300, 100},
        {"screen size 640 x 200", 25197, 7874, 300, 300},
        {"the reverse, 1 to 4", 3937, 15748, 300, 300},
        {"9 dpi", 354, 354, 300, 300},
        {"10 dpi", 394, 394, 10, 10},
        {"over 10000 dpi", 400000, 400000, 300, 300},
        {"1 dpi across, 96 down", 39, 3780, 300, 300},
    };
    for (const Case& c : cases) {
        io_.LoadImageFile(Write("dpi.bmp", SmallBmp(4, 4, c.x_ppm, c.y_ppm)));
        ASSERT_FALSE(io_.Aborted) << c.what;
        EXPECT_EQ(io_.Params().DpiX(), c.want_x) << c.what;
        EXPECT_EQ(io_.Params().DpiY(), c.want_y) << c.what;
        EXPECT_EQ(view_.dpi_x, c.want_x) << c.what;
        EXPECT_EQ(view_.dpi_y, c.want_y) << c.what;
    }
}

// Windows and enhanced metafiles are told apart by their bytes, not their name: each plays and
// reports its own kind, and either is recorded at the resolution it is drawn at.
TEST_F(FrontEnd, MetafileKindFollowsTheContent) {
    struct Case {
        const char* name;
        Bytes bytes;
        int want;
    } cases[] = {
        {"enhanced.wmf", test::MakeEmf(60, 40, 15, 10, 45, 30, 0x0000FF), fmtEMF},
        {"windows.emf", test::MakeWmf(60, 40, 15, 10, 45, 30, 0x0000FF), fmtWMF},
        {"windows.wmf", test::MakeWmf(60, 40, 15, 10, 45, 30, 0x0000FF), fmtWMF},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name, c.bytes);
        io_.LoadImageFile(path);
        ASSERT_FALSE(io_.Aborted) << c.name << ": " << ReadStatusMessage(io_.LastReadStatus());
        EXPECT_EQ(io_.Params().FileType, c.want) << c.name;
        EXPECT_EQ(image_.Width(), 60) << c.name;
        EXPECT_EQ(image_.GetPixelRGB(30, 20), (Bgr24{0, 0, 255})) << c.name;
        EXPECT_EQ(io_.Params().DpiX(), 96) << c.name;
        EXPECT_EQ(io_.Params().DpiY(), 96) << c.name;
        io_.ReadParamsFromFile(path);
        EXPECT_EQ(io_.Params().FileType, c.want) << c.name;
        EXPECT_EQ(io_.Params().Width, 60) << c.name;
        EXPECT_EQ(io_.Params().DpiX(), 96) << c.name;
    }
}

// Standard input arrives as a file without a name extension: the content must tell the format
// and the loader of that format read it.
TEST_F(FrontEnd, FilesWithoutExtensionLoadByContent) {
    // A text header followed by binary samples.
    const auto file = [](const std::string& header, const Bytes& samples) {
        Bytes b(header.begin(), header.end());
        b.insert(b.end(), samples.begin(), samples.end());
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        int format;
        int width, height;
    } cases[] = {
        {"PAM (as decode writes it)",
         file("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n",
              {255, 0, 0, 0, 0, 255}),
         fmtPXM, 2, 1},
        {"PAM with alpha",
         file("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
              {1, 2, 3, 128, 4, 5, 6, 255}),
         fmtPXM, 1, 2},
        {"WBMP 10 x 3", Bytes{0, 0, 10, 3, 0xFF, 0xC0, 0x00, 0x00, 0xAA, 0x80}, fmtWBMP, 10, 3},
        {"PPM", file("P6 1 1 255 ", {1, 2, 3}), fmtPXM, 1, 1},
        {"BMP", SmallBmp(3, 2), fmtBMP, 3, 2},
    };
    for (const Case& c : cases) {
        const std::string path = Write("stdin-copy", c.bytes);
        const int format = DetectFileFormat(path, false);
        EXPECT_EQ(format, c.format) << c.what;
        image_.FreeImage();
        io_.LoadImageFileAs(path, format);
        EXPECT_FALSE(io_.Aborted) << c.what << ": " << ReadStatusMessage(io_.LastReadStatus());
        EXPECT_EQ(io_.Params().FileType, c.format) << c.what;
        EXPECT_EQ(image_.Width(), c.width) << c.what;
        EXPECT_EQ(image_.Height(), c.height) << c.what;
    }
}

std::filesystem::path CorpusFile(const std::string& relative) {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return std::filesystem::path(env != nullptr ? env : VX_CORPUS_DIR) / relative;
}

// A video is read by its name, by its content under any name (standard input arrives without
// one), by its format id, and probed: the frame count reaches the image count and the probe
// gives the frame size without decoding.
TEST_F(FrontEnd, AviOnEveryPath) {
    const std::filesystem::path clip = CorpusFile("avi/nwbvideo/stub_mjpeg.avi");
    if (!std::filesystem::exists(clip)) {
        GTEST_SKIP() << "corpus not present";
    }
    const std::string no_extension = (dir_ / "stdin-copy").string();
    const std::string named = (dir_ / "clip.avi").string();
    std::filesystem::copy_file(clip, no_extension);
    std::filesystem::copy_file(clip, named);
    const std::function<void()> loads[] = {
        [&] { io_.LoadImageFile(named); },
        [&] { io_.LoadImageFileDetect(no_extension); },
        [&] { io_.LoadImageFileAs(no_extension, fmtAVI); },
        [&] {
            TFileStream stream(no_extension, FileMode::kOpenRead);
            io_.LoadImageStream(stream);
        },
    };
    int n = 0;
    for (const auto& load : loads) {
        SCOPED_TRACE(n++);
        image_.FreeImage();
        io_.Params().SetImageIndex(1);
        load();
        ASSERT_FALSE(io_.Aborted) << ReadStatusMessage(io_.LastReadStatus());
        EXPECT_EQ(io_.Params().FileType, fmtAVI);
        EXPECT_EQ(image_.Width(), 160);
        EXPECT_EQ(image_.Height(), 120);
        EXPECT_EQ(io_.Params().AviFrameCount, 3);
        EXPECT_EQ(io_.Params().ImageCount(), 3);
    }
    image_.FreeImage();
    io_.ReadParamsFromFileAs(no_extension, fmtAVI);
    EXPECT_EQ(io_.Params().FileType, fmtAVI);
    EXPECT_EQ(io_.Params().Width, 160);
    EXPECT_EQ(io_.Params().Height, 120);
    EXPECT_EQ(io_.Params().ImageCount(), 3);
    EXPECT_TRUE(image_.IsEmpty());
    io_.ReadParamsFromFile(named);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtAVI);
    EXPECT_EQ(io_.Params().Width, 160);
    EXPECT_EQ(io_.Params().ImageCount(), 3);
}

TEST_F(FrontEnd, StreamHeaders) {
    io_.StreamHeaders = true;
    // A block whose tag is not the loader's: nothing is read.
    Bytes jfif{'J', 'F', 'I', 'F', 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
    TMemoryStream wrong(jfif);
    io_.LoadTiffStream(wrong);
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(wrong.Position(), 12);
    EXPECT_EQ(io_.Params().FileType, 0);
    // The loader's own tag: after the load the stream stands at the end of the block, even
    // though this build has no TIFF reader.
    Bytes tiff{'T', 'I', 'F', 'F', 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4, 9, 9};
    TMemoryStream right(tiff);
    io_.LoadTiffStream(right);
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(right.Position(), 16);
    EXPECT_EQ(io_.Params().FileType, fmtTIFF);
    // The older PCX block runs to the end of the stream.
    Bytes old_pcx{'P', 'C', 'X', 0, 10, 5, 1, 8};
    TMemoryStream pcx(old_pcx);
    io_.LoadPcxStream(pcx);
    EXPECT_EQ(pcx.Position(), 8);
}

TEST_F(FrontEnd, ParameterProbes) {
    const std::string path = Write("probe.bmp", SmallBmp(9, 4, 3780, 3780));
    io_.ReadParamsFromFile(path);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtBMP);
    EXPECT_EQ(io_.Params().Width, 9);
    EXPECT_EQ(io_.Params().DpiX(), 96);
    EXPECT_EQ(io_.Params().FileName, path);
    EXPECT_TRUE(image_.IsEmpty());  // no pixels decoded

    Bytes truncated = SmallBmp(9, 4);
    truncated.resize(20);
    io_.ReadParamsFromFile(Write("short.bmp", truncated));
    EXPECT_EQ(io_.Params().FileType, 0);
    io_.ReadParamsFromFileAs(Write("doc.pdf", SmallBmp(2, 2)), fmtPDF);
    EXPECT_EQ(io_.Params().FileType, 0);
    io_.ReadParamsFromFile((dir_ / "missing.bmp").string());
    EXPECT_EQ(io_.Params().FileType, 0);
}

TEST_F(FrontEnd, AutoAdjustDpiResamplesToEqualResolutions) {
    io_.AutoAdjustDPI = true;
    // 100 x 50 pixels at 200 dpi across and 100 dpi down: the height doubles.
    io_.LoadImageFile(Write("wide.bmp", SmallBmp(100, 50, 7874, 3937)));
    EXPECT_EQ(io_.Params().DpiX(), 200);
    EXPECT_EQ(io_.Params().DpiY(), 200);
    EXPECT_EQ(image_.Width(), 100);
    EXPECT_EQ(image_.Height(), 100);
    EXPECT_EQ(image_.GetPixelRGB(10, 99), (Bgr24{10, 49, 7}));
    io_.FilteredAdjustDPI = true;
    io_.LoadImageFile(Write("tall.bmp", SmallBmp(40, 80, 3937, 7874)));
    EXPECT_EQ(image_.Width(), 80);
    EXPECT_EQ(image_.Height(), 80);
    EXPECT_EQ(image_.PixelFormat(), pf24RGB);
    // Smoothing keeps the ramp's ends and spreads the values between them.
    EXPECT_EQ(image_.GetPixelRGB(0, 40).b, 0);
    EXPECT_EQ(image_.GetPixelRGB(79, 40).b, 39);
}

TEST_F(FrontEnd, RawPixelsFillTheImageAsTheCallerSizedIt) {
    image_.Allocate(2, 2, pf24RGB);
    TIOParams& p = io_.Params();
    p.RawPixelsHeaderSize = 3;
    p.RawPixelsRowAlign = 32;
    // Red, green, blue order, rows padded to 4 bytes... of 6 bytes: 8 bytes per row.
    Bytes data{0xEE, 0xEE, 0xEE, 10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 1, 2, 3, 0, 0};
    TMemoryStream stream(data);
    io_.LoadImageStreamAs(stream, fmtRawPixels);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(p.FileType, fmtRawPixels);
    EXPECT_EQ(image_.GetPixelRGB(0, 0), (Bgr24{30, 20, 10}));
    EXPECT_EQ(image_.GetPixelRGB(1, 1), (Bgr24{3, 2, 1}));
    // Planar and blue-green-red: three planes of two-byte rows, no padding at 8-bit alignment.
    p.RawPixelsHeaderSize = 0;
    p.RawPixelsRowAlign = 8;
    p.RawPixelsPlanar = true;
    p.RawPixelsBgr = true;
    Bytes planar{1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24};
    TMemoryStream planes(planar);
    io_.LoadRawPixelsStream(planes);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(image_.GetPixelRGB(1, 0), (Bgr24{2, 12, 22}));
    EXPECT_EQ(image_.GetPixelRGB(0, 1), (Bgr24{3, 13, 23}));
    // Too little data.
    TMemoryStream tiny(Bytes{1, 2});
    io_.LoadRawPixelsStream(tiny);
    EXPECT_TRUE(io_.Aborted);
}

// A one-shot HTTP server on 127.0.0.1 that answers every connection with the same response and
// keeps the last request it received.
class TinyHttpServer {
public:
    explicit TinyHttpServer(std::string response) : response_(std::move(response)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TinyHttpServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }
    std::string Request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void Serve() {
        while (!stop_) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                request_ = request;
            }
            size_t sent = 0;
            while (sent < response_.size()) {
                const ssize_t n =
                    send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            close(client);
        }
    }

    std::string response_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string request_;
};

std::string HttpResponse(const Bytes& body, bool with_length, const char* status = "200 OK") {
    std::string r = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: image/bmp\r\n";
    if (with_length) {
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r += "Connection: close\r\n\r\n";
    r.append(body.begin(), body.end());
    return r;
}

TEST_F(FrontEnd, HttpDownloadLoadsTheBody) {
    const Bytes bmp = SmallBmp(200, 150);  // about 90 KB: more than one block
    for (const bool with_length : {true, false}) {
        TinyHttpServer server(HttpResponse(bmp, with_length));
        percents_.clear();
        io_.LoadImageFile("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/img/a.bmp");
        EXPECT_FALSE(io_.Aborted) << with_length;
        EXPECT_EQ(image_.Width(), 200) << with_length;
        EXPECT_EQ(io_.Params().FileType, fmtBMP);
        const std::string request = server.Request();
        EXPECT_EQ(request.rfind("GET /img/a.bmp HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("User-Agent: Mozilla/4.*\r\n"), std::string::npos) << request;
    }
}

TEST_F(FrontEnd, HttpFailuresSetAborted) {
    const Bytes bmp = SmallBmp(64, 64);
    {
        TinyHttpServer server(HttpResponse(bmp, true, "404 Not Found"));
        io_.LoadImageFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/a.bmp");
        EXPECT_TRUE(io_.Aborted);
    }
    {
        // The body is larger than the stated limit, with and without a length.
        for (const bool with_length : {true, false}) {
            TinyHttpServer server(HttpResponse(bmp, with_length));
            io_.HttpMaxDownloadBytes = 1000;
            io_.LoadImageFile("http://127.0.0.1:" + std::to_string(server.Port()) + "/a.bmp");
            EXPECT_TRUE(io_.Aborted) << with_length;
        }
    }
    {
        // Nobody listens on the port any more.
        int port = 0;
        {
            TinyHttpServer server(HttpResponse(bmp, true));
            port = server.Port();
        }
        io_.HttpMaxDownloadBytes = 1 << 20;
        io_.LoadImageFile("http://127.0.0.1:" + std::to_string(port) + "/a.bmp");
        EXPECT_TRUE(io_.Aborted);
    }
}

TEST_F(FrontEnd, HttpAddressWithoutPathLoadsNothing) {
    io_.Aborted = true;
    io_.LoadImageFile("http://127.0.0.1:1");
    EXPECT_TRUE(io_.Aborted);  // left as it was
    io_.Aborted = false;
    io_.LoadImageFile("http://example.invalid");
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(finished_, 2);
}

TEST(SplitHttpAddress, HostPortAndPath) {
    struct Case {
        const char* name;
        bool ok;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://host/a/b.bmp", true, "host", 80, "/a/b.bmp"},
        {"http://host:8080/x", true, "host", 8080, "/x"},
        {"http://host:web/x", true, "host", 80, "/x"},
        {"https://host/x.png", true, "host", 443, "/x.png"},
        {"HTTPS://host:8443/", true, "host", 8443, "/"},
        {"http://host", false, "", 0, ""},
        {"ftp://host/x", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        HttpAddress a;
        ASSERT_EQ(SplitHttpAddress(c.name, a), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(a.host, c.host) << c.name;
            EXPECT_EQ(a.port, c.port) << c.name;
            EXPECT_EQ(a.path, c.path) << c.name;
        }
    }
}

}  // namespace
}  // namespace vx
