#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "frontend/image_io.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// A JPEG of the test picture at the given resolution, with one comment marker.
Bytes JpegFile(int width, int height, int dpi, uint8_t color_space = 2) {
    TVxBitmap image;
    test::PaintColourPicture(image, width, height);
    TIOParams params;
    params.SetDpiX(dpi);
    params.SetDpiY(dpi);
    params.JpegColorSpace = color_space;
    params.JpegMarkers.Add(0xFE, {'n', 'o', 't', 'e'});
    TMemoryStream out;
    bool aborted = false;
    ProgressRec progress(aborted);
    WriteJpegStream(out, image, params, progress);
    return out.Bytes();
}

class JpegFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("vx-jpeg-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        io_.OnFinishWork = [this](TImageIO*) { ++finished_; };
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
    TImageIO io_{&image_};
    int finished_ = 0;
};

TEST_F(JpegFrontEnd, LoadsJpegFilesByEveryExtension) {
    for (const char* name : {"a.jpg", "b.JPEG", "c.jpe", "d.jif"}) {
        SCOPED_TRACE(name);
        image_.FreeImage();
        const std::string path = Write(name, JpegFile(21, 13, 150));
        const int finished = finished_;
        io_.LoadImageFile(path);
        EXPECT_FALSE(io_.Aborted);
        EXPECT_EQ(image_.Width(), 21);
        EXPECT_EQ(image_.Height(), 13);
        const TIOParams& p = io_.Params();
        EXPECT_EQ(p.FileType, fmtJPEG);
        EXPECT_EQ(p.FileName, path);
        EXPECT_EQ(p.DpiX(), 150);
        ASSERT_EQ(p.JpegMarkers.Count(), 1);
        EXPECT_EQ(p.JpegMarkers[0].code, 0xFE);
        EXPECT_EQ(finished_, finished + 1);
    }
}

// The JPEG glue gives no reason when it stops; the entry tells one from what it left behind.
TEST_F(JpegFrontEnd, AFailedLoadSaysWhy) {
    const Bytes whole = JpegFile(64, 48, 150);
    Bytes cut = whole;
    cut.resize(whole.size() - 40);  // inside the scan data
    Bytes no_frame = whole;
    no_frame.resize(20);
    Bytes huge = whole;
    // The frame header's height and width (after FF C0, length, precision) made 60000 x 60000.
    for (size_t i = 0; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    }
    struct Case {
        const char* what;
        Bytes bytes;
        ReadError want;
    } cases[] = {
        {"cut in the scan", cut, ReadError::kTruncated},
        {"cut before the frame header", no_frame, ReadError::kBadData},
        {"size beyond the caps", huge, ReadError::kTooLarge},
        {"whole", whole, ReadError::kNone},
    };
    for (const Case& c : cases) {
        io_.LoadImageFile(Write("f.jpg", c.bytes));
        EXPECT_EQ(io_.Aborted, c.want != ReadError::kNone) << c.what;
        EXPECT_EQ(io_.LastReadStatus().kind, c.want)
            << c.what << ": have " << ReadStatusMessage(io_.LastReadStatus());
    }
}

TEST_F(JpegFrontEnd, EachLoadStartsWithoutTheLastFilesMarkers) {
    io_.LoadImageFile(Write("cmyk.jpg", JpegFile(8, 8, 1, 3)));
    ASSERT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().DpiX(), 300);             // a 1 x 1 resolution is no resolution
    EXPECT_EQ(io_.Params().JpegMarkers.Count(), 2);  // the comment and the Adobe marker
    // A damaged file: the flag, a fresh marker list with what was found, and no exception.
    Bytes damaged = JpegFile(8, 8, 72);
    damaged.resize(40);
    io_.LoadImageFile(Write("damaged.jpg", damaged));
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtJPEG);
    ASSERT_EQ(io_.Params().JpegMarkers.Count(), 1);
    EXPECT_EQ(io_.Params().JpegMarkers[0].code, 0xFE);
    // The colour space of the last JPEG that got that far stays for the writers.
    EXPECT_EQ(io_.Params().JpegColorSpace, 3);
}

TEST_F(JpegFrontEnd, StreamLoadsHonourTheBlockHeader) {
    const Bytes jpeg = JpegFile(10, 6, 96);
    Bytes block = {'J', 'F', 'I', 'F', 0, 0, 0, 0};
    const auto size = static_cast<uint32_t>(jpeg.size());
    for (int i = 0; i < 4; ++i) {
        block.push_back(static_cast<uint8_t>(size >> (8 * i)));
    }
    block.insert(block.end(), jpeg.begin(), jpeg.end());
    block.insert(block.end(), {1, 2, 3});  // the next block
    io_.StreamHeaders = true;
    TMemoryStream stream(block);
    io_.LoadJpegStream(stream);
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(image_.Width(), 10);
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(12 + jpeg.size()));

    io_.StreamHeaders = false;
    TMemoryStream plain(jpeg);
    io_.LoadImageStream(plain);  // by content
    EXPECT_FALSE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, fmtJPEG);
}

TEST_F(JpegFrontEnd, ParameterProbeReadsOnlyTheHeaders) {
    const std::string path = Write("probe.jpg", JpegFile(33, 17, 200));
    io_.Params().JpegScale = 4;
    io_.ReadParamsFromFile(path);
    EXPECT_FALSE(io_.Aborted);
    const TIOParams& p = io_.Params();
    EXPECT_EQ(p.FileType, fmtJPEG);
    EXPECT_EQ(p.Width, 33);  // unscaled
    EXPECT_EQ(p.Height, 17);
    EXPECT_EQ(p.DpiX(), 200);
    EXPECT_EQ(p.JpegMarkers.Count(), 1);
    EXPECT_TRUE(image_.IsEmpty());

    io_.ReadParamsFromFile(Write("junk.jpg", Bytes(500, 0x55)));
    EXPECT_TRUE(io_.Aborted);
    EXPECT_EQ(io_.Params().FileType, 0);
}

// The EXIF step of a JPEG load: the orientation, make and model of the camera's block reach the
// record (files of the shared corpus, judged against exiftool's reading of them).
TEST(JpegExif, OrientationFromTheExifBlock) {
    const std::filesystem::path dir =
        std::filesystem::path(VX_CORPUS_DIR) / "jpeg" / "exifsamples-jpg-orientation";
    if (!std::filesystem::is_directory(dir)) {
        GTEST_SKIP() << "corpus not present";
    }
    for (const int orientation : {1, 3, 6, 8}) {
        TVxBitmap image;
        TImageIO io(&image);
        io.LoadImageFile((dir / ("landscape_" + std::to_string(orientation) + ".jpg")).string());
        ASSERT_FALSE(io.Aborted) << orientation;
        EXPECT_TRUE(io.Params().HasExif) << orientation;
        EXPECT_EQ(io.Params().ExifOrientation(), orientation);
    }
}

}  // namespace
}  // namespace vx
