/*
 * Writes pictures through WriteJpegStream and checks each file by decoding it independently with
 * DecodeWithLibrary: size, components, colour space, density, markers, progressive mode and PSNR
 * against the source. Write wraps a memory stream and a progress record, and the aborted flag it
 * fills shows whether the writer gave up. Further tests take progressive output through
 * JpegAsBaseline, make writes fail with ShortStream, and check that library errors come out as
 * EVxJpegException with the table's message text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_test_support.h"

namespace vx {
namespace {

using test::Decoded;
using test::DecodeWithLibrary;
using test::PaintColourPicture;

// Compares the red, green and blue of each source pixel with the decoded bytes at the same place,
// using the same formula as test::Psnr.
double Psnr(TVxBitmap& image, const Decoded& decoded) {
    double squares = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            const Bgr24 want = image.GetPixelRGB(x, y);
            const uint8_t* have = decoded.Rgb(x, y);
            for (const auto& [a, b] : {std::pair{want.r, have[0]}, std::pair{want.g, have[1]},
                                       std::pair{want.b, have[2]}}) {
                // The uint8_t values are promoted to int, so a negative difference squares
                // correctly.
                squares += (a - b) * (a - b);
            }
        }
    }
    const double mse = squares / (3.0 * image.Width() * image.Height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Any exception from WriteJpegStream passes to the test; otherwise the stream's bytes are
// returned.
std::vector<uint8_t> Write(TVxBitmap& image, TIOParams& params, bool& aborted,
                           JpegWriteColor color = JpegWriteColor::kFromParams) {
    TMemoryStream out;
    ProgressRec progress(aborted);
    WriteJpegStream(out, image, params, progress, color);
    return out.Bytes();
}

TEST(JpegWrite, ColourPictureComesBackAtQuality80) {
    TVxBitmap image;
    // 97 by 61 fills neither 8- nor 16-pixel blocks, so the edge blocks are partial.
    PaintColourPicture(image, 97, 61);  // not a multiple of the block size
    TIOParams params;
    bool aborted = false;
    const auto bytes = Write(image, params, aborted);
    ASSERT_FALSE(aborted);
    const Decoded decoded = DecodeWithLibrary(bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 97);
    EXPECT_EQ(decoded.height, 61);
    EXPECT_EQ(decoded.components, 3);
    EXPECT_EQ(decoded.jpeg_color_space, JCS_YCbCr);
    EXPECT_TRUE(decoded.saw_jfif);
    EXPECT_EQ(decoded.density_unit, 1);
    // The writer's density lambda turns a resolution of 0 into kDefaultDpiX and clamps any result
    // to 1..65535.
    EXPECT_EQ(decoded.x_density, 300);  // the record's default resolution
    EXPECT_GE(Psnr(image, decoded), 35.0);
}

// A pf1g picture is not pf24RGB, so WriteJpegStream compresses a converted copy; the checks below
// confirm the source keeps its format and pixels.
TEST(JpegWrite, BilevelPictureBecomesThreeComponentsAndIsLeftAlone) {
    TVxBitmap image(64, 40, pf1g);
    image.Fill(uint32_t{1});  // white
    for (int y = 8; y < 32; ++y) {
        for (int x = 10; x < 50; ++x) {
            image.SetPixel8(x, y, 0);
        }
    }
    TIOParams params;
    params.SetDpiX(200);
    params.SetDpiY(100);
    bool aborted = false;
    const auto bytes = Write(image, params, aborted);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(image.PixelFormat(), pf1g);
    EXPECT_EQ(image.GetPixel8(0, 0), 1);
    EXPECT_EQ(image.GetPixel8(20, 20), 0);
    const Decoded decoded = DecodeWithLibrary(bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.components, 3);
    EXPECT_EQ(decoded.x_density, 200);
    EXPECT_EQ(decoded.y_density, 100);
    // The reference is built by the same ConvertTo call the writer uses on its copy.
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    EXPECT_GE(Psnr(rgb, decoded), 35.0);
}

// The components written and the colours they decode to, by the record's colour space and the
// caller's choice.
TEST(JpegWrite, ColourSpaceFollowsTheRecordUnlessTheCallerForcesOne) {
    struct Case {
        uint8_t record_space;
        JpegWriteColor color;
        int components;
        J_COLOR_SPACE space;
    };
    // Traced through ChosenColorSpace: 9 falls to the default and gives RGB; kThreeComponents
    // keeps RGB only for 0 and turns every other value into YCbCr; kGrey gives greyscale whatever
    // the record holds.
    const Case cases[] = {
        {0, JpegWriteColor::kFromParams, 3, JCS_RGB},
        {1, JpegWriteColor::kFromParams, 1, JCS_GRAYSCALE},
        {2, JpegWriteColor::kFromParams, 3, JCS_YCbCr},
        {3, JpegWriteColor::kFromParams, 4, JCS_CMYK},
        {4, JpegWriteColor::kFromParams, 4, JCS_YCCK},
        {9, JpegWriteColor::kFromParams, 3, JCS_RGB},
        // A CMYK or YCbCrK value left by the last JPEG read never reaches an RGB page.
        {3, JpegWriteColor::kThreeComponents, 3, JCS_YCbCr},
        {4, JpegWriteColor::kThreeComponents, 3, JCS_YCbCr},
        {1, JpegWriteColor::kThreeComponents, 3, JCS_YCbCr},
        {0, JpegWriteColor::kThreeComponents, 3, JCS_RGB},
        {3, JpegWriteColor::kGrey, 1, JCS_GRAYSCALE},
    };
    TVxBitmap image;
    PaintColourPicture(image, 48, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "JpegColorSpace " << int{c.record_space} << " color "
                                        << static_cast<int>(c.color));
        TIOParams params;
        params.JpegColorSpace = c.record_space;
        bool aborted = false;
        const auto bytes = Write(image, params, aborted, c.color);
        ASSERT_FALSE(aborted);
        const Decoded decoded = DecodeWithLibrary(bytes);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.components, c.components);
        EXPECT_EQ(decoded.jpeg_color_space, c.space);
        // Greyscale output drops the colour of the test picture, so it gets no PSNR check.
        if (c.components != 1) {
            EXPECT_GE(Psnr(image, decoded), 33.0);  // CMYK costs a little more
        }
    }
}

TEST(JpegWrite, OptionsReachTheFile) {
    TVxBitmap image;
    PaintColourPicture(image, 40, 40);
    TIOParams params;
    params.JpegProgressive = true;
    params.JpegOptimalHuffman = true;
    params.JpegDctMethod = 2;
    params.JpegSmooth = 30;
    bool aborted = false;
    const auto progressive = Write(image, params, aborted);
    ASSERT_FALSE(aborted);
    const Decoded decoded = DecodeWithLibrary(progressive);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_TRUE(decoded.progressive);
    EXPECT_GE(Psnr(image, decoded), 33.0);

    params.JpegProgressive = false;
    params.JpegQuality = 20;
    const auto low = Write(image, params, aborted);
    params.JpegQuality = 95;
    const auto high = Write(image, params, aborted);
    // The same picture at quality 20 must come out smaller than at 95.
    EXPECT_LT(low.size(), high.size());
    EXPECT_FALSE(DecodeWithLibrary(low).progressive);
}

// A progressive file written again as baseline keeps every sample; a damaged one is refused.
TEST(JpegAsBaseline, SameSamplesInOneSequentialScan) {
    for (const uint8_t colour_space : {1, 2, 3}) {  // grey, YCbCr, CMYK
        SCOPED_TRACE(colour_space);
        TVxBitmap image;
        PaintColourPicture(image, 57, 41);  // not a whole number of blocks either way
        TIOParams params;
        params.JpegProgressive = true;
        params.JpegColorSpace = colour_space;
        bool aborted = false;
        const auto progressive = Write(image, params, aborted);
        ASSERT_FALSE(aborted);
        const std::vector<uint8_t> baseline = JpegAsBaseline(progressive);
        ASSERT_FALSE(baseline.empty());
        const Decoded before = DecodeWithLibrary(progressive);
        const Decoded after = DecodeWithLibrary(baseline);
        ASSERT_TRUE(before.ok && after.ok) << after.error;
        EXPECT_TRUE(before.progressive);
        EXPECT_FALSE(after.progressive);
        EXPECT_EQ(after.components, before.components);
        EXPECT_EQ(after.rgb, before.rgb);

        // Cut inside the first scan's entropy-coded data, with an end-of-image marker appended.
        size_t scan = 2;
        // Starts after the two start-of-image bytes and looks for the start-of-scan marker FF DA.
        while (scan + 3 < progressive.size() &&
               !(progressive[scan] == 0xFF && progressive[scan + 1] == 0xDA)) {
            ++scan;
        }
        // The two bytes after the marker give the segment length, big-endian and counting
        // themselves. With scan = 600 and a length of 12, data = 614, the first entropy-coded
        // byte.
        const size_t data = scan + 2 + (progressive[scan + 2] << 8 | progressive[scan + 3]);
        ASSERT_LT(data + 4, progressive.size());
        // Keeps only four bytes of entropy data, then adds FF D9 as the end-of-image marker.
        std::vector<uint8_t> cut(progressive.begin(), progressive.begin() + data + 4);
        cut.insert(cut.end(), {0xFF, 0xD9});
        EXPECT_TRUE(JpegAsBaseline(cut).empty());
    }
}

// The writer drops APP14 and stable-sorts the rest by code. The two APP1 markers therefore keep
// the order they were added in, and the comment marker, whose code is the highest, comes last.
TEST(JpegWrite, MarkersAreWrittenBackByCodeExceptAdobe) {
    TVxBitmap image;
    PaintColourPicture(image, 16, 16);
    TIOParams params;
    params.JpegMarkers.Add(JPEG_COM, {'h', 'i'});
    params.JpegMarkers.Add(JPEG_APP0 + 14, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});
    params.JpegMarkers.Add(JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0, 1, 2});
    params.JpegMarkers.Add(JPEG_APP0 + 13, {'P', 'h', 'o', 't', 'o'});
    params.JpegMarkers.Add(JPEG_APP0 + 1, {'s', 'e', 'c', 'o', 'n', 'd'});
    bool aborted = false;
    const auto bytes = Write(image, params, aborted);
    ASSERT_FALSE(aborted);
    const Decoded decoded = DecodeWithLibrary(bytes);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // The four kept markers plus the JFIF APP0 marker that the library writes first.
    ASSERT_EQ(decoded.markers.size(), 5u);
    EXPECT_EQ(decoded.markers[0].first, JPEG_APP0);  // the library's own JFIF marker
    EXPECT_EQ(decoded.markers[1], (std::pair<int, std::vector<uint8_t>>{
                                      JPEG_APP0 + 1, {'E', 'x', 'i', 'f', 0, 0, 1, 2}}));
    EXPECT_EQ(decoded.markers[2].second, (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(decoded.markers[3].first, JPEG_APP0 + 13);
    EXPECT_EQ(decoded.markers[4], (std::pair<int, std::vector<uint8_t>>{JPEG_COM, {'h', 'i'}}));
}

// A stream that takes at most `limit` bytes in all.
class ShortStream final : public TStream {
public:
    explicit ShortStream(size_t limit) : limit_(limit) {}
    size_t Read(std::span<uint8_t>) override { return 0; }
    size_t Write(std::span<const uint8_t> buffer) override {
        // Accepts what still fits under the limit and reports a short count; once the limit is
        // reached every write returns 0.
        const size_t n = std::min(buffer.size(), limit_ - written_);
        written_ += n;
        return n;
    }
    // Ignores its arguments and reports the current position as the number of bytes taken.
    int64_t Seek(int64_t, SeekOrigin) override { return static_cast<int64_t>(written_); }
    int64_t Size() const override { return static_cast<int64_t>(written_); }

private:
    size_t limit_;
    size_t written_ = 0;
};

TEST(JpegWrite, ShortWritesRaiseTheStreamErrorAndEmptyPicturesSetTheAbortFlag) {
    TIOParams params;
    {
        TVxBitmap small;
        // A 32-by-32 picture is expected to reach the stream only in one final flush, so the write
        // fails at the end of compression.
        PaintColourPicture(small, 32, 32);  // one final flush
        ShortStream stream(100);
        bool aborted = false;
        ProgressRec progress(aborted);
        EXPECT_THROW(WriteJpegStream(stream, small, params, progress), EVxStreamError);
        EXPECT_TRUE(aborted);
    }
    {
        // 300 rows of pseudo-random bytes at quality 100 overflow the output buffer while rows are
        // still being written, so the write fails partway.
        TVxBitmap noise(300, 300, pf24RGB);  // far more than one 65536-byte buffer
        uint32_t seed = 1;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 300 * 3; ++x) {
                seed = seed * 1664525 + 1013904223;
                noise.Scanline(y)[x] = static_cast<uint8_t>(seed >> 24);
            }
        }
        params.JpegQuality = 100;
        ShortStream stream(1000);
        bool aborted = false;
        ProgressRec progress(aborted);
        int last_percent = -1;
        progress.proc = [&](TImageIO*, int percent) { last_percent = percent; };
        EXPECT_THROW(WriteJpegStream(stream, noise, params, progress), EVxStreamError);
        EXPECT_TRUE(aborted);
        // Compress checks progress.Aborted() before each row, so reporting stops short of 100 once
        // the flag is set.
        EXPECT_LT(last_percent, 100);  // the rows stop once the flag is up
    }
    {
        TVxBitmap empty;
        TMemoryStream stream;
        bool aborted = false;
        ProgressRec progress(aborted);
        // WriteJpegStream sees an empty picture, sets the abort flag and returns before
        // compressing, so nothing reaches the stream.
        WriteJpegStream(stream, empty, params, progress);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(stream.Size(), 0);
    }
}

TEST(JpegWrite, LibraryErrorsRaiseWithTheMessageText) {
    TVxBitmap image;
    PaintColourPicture(image, 16, 16);
    TIOParams params;
    // A segment holds at most 65533 data bytes; the marker list keeps up to 65535.
    params.JpegMarkers.Add(JPEG_COM, std::vector<uint8_t>(65535, 'x'));
    TMemoryStream out;
    bool aborted = false;
    ProgressRec progress(aborted);
    try {
        WriteJpegStream(out, image, params, progress);
        FAIL() << "no exception";
    } catch (const EVxJpegException& e) {
        EXPECT_STREQ(e.what(), "Bogus marker length");
    }
    EXPECT_TRUE(aborted);
}

TEST(JpegMessages, ConversionsBecomeQuestionMarks) {
    // Each format conversion in a message shows as "?". Code 124 and code -1 both give
    // "Corrupted".
    const std::pair<int, const char*> cases[] = {
        {15, "Unsupported JPEG data precision ?"},
        {29, "Bogus DAC value 0x?"},
        {53, "Not a JPEG file: starts with 0x? 0x?"},
        {67, "Application transferred too few scanlines"},
        {123, "Application transferred too many scanlines"},
        {124, "Corrupted"},
        {-1, "Corrupted"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(JpegMessageText(code), text) << code;
    }
}

}  // namespace
}  // namespace vx
