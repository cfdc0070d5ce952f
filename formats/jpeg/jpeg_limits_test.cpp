// The JPEG reader's honesty and caps: scan data that ends early aborts whatever follows it, and
// files that claim more than their data holds, or that loop the decoder through thousands of
// scans, are refused quickly instead of costing gigabytes or minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "formats/jpeg/jpeg_reader.h"
#include "io/limits.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(int width, int height, bool progressive, bool grey = false) {
    TVxBitmap picture;
    test::PaintColourPicture(picture, width, height);
    TIOParams params;
    params.JpegProgressive = progressive;
    params.JpegQuality = 90;
    params.JpegColorSpace = grey ? 1 : 2;
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream out;
    WriteJpegStream(out, picture, params, progress);
    EXPECT_FALSE(aborted);
    return out.Bytes();
}

struct Read {
    bool aborted = false;
    int width = 0;
    int height = 0;
    double seconds = 0;
};

Read Decode(const Bytes& file, const ImageLimits& limits = {}) {
    TVxBitmap image;
    TIOParams params;
    params.Limits = limits;
    Read r;
    ProgressRec progress(r.aborted);
    TBorrowedStream stream(file);
    const auto start = std::chrono::steady_clock::now();
    ReadJpegStream(stream, nullptr, image, -1, false, false, false, false, false, false, progress,
                   params);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.width = params.Width;
    r.height = params.Height;
    return r;
}

// Offset of the first marker `code` (the 0xFF byte), scanning segment by segment from SOI up to
// the first SOS; for SOS itself, the offset of the first one. -1 when absent.
int64_t FindMarker(const Bytes& file, uint8_t code) {
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        if (file[at + 1] == code) {
            return static_cast<int64_t>(at);
        }
        if (file[at + 1] == 0xDA) {
            return -1;
        }
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    return -1;
}

// Offsets of every SOS marker, found by walking the segments and skipping entropy-coded data.
// `ends` receives, for each scan, where its data ends (the next marker).
std::vector<size_t> ScanStarts(const Bytes& file, std::vector<size_t>* ends = nullptr) {
    std::vector<size_t> starts;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xD9) {
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (file[at + 1] != 0xDA) {
            at += 2 + length;
            continue;
        }
        starts.push_back(at);
        at += 2 + length;
        while (at + 1 < file.size() &&
               !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0)) {
            ++at;
        }
        if (ends != nullptr) {
            ends->push_back(at);
        }
    }
    return starts;
}

Bytes WithEoi(Bytes bytes) {
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}

TEST(JpegHonesty, ScanDataThatEndsEarlyAbortsWhateverFollowsIt) {
    const Bytes whole = Encode(320, 240, false);
    const int64_t sos = FindMarker(whole, 0xDA);
    ASSERT_GT(sos, 0);
    const size_t sos_end =
        static_cast<size_t>(sos) + 2 + (size_t{whole[sos + 2]} << 8 | whole[sos + 3]);
    const Bytes half(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2));
    const Bytes headers_only(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(sos_end));
    struct Case {
        const char* what;
        Bytes file;
        bool aborted;
    };
    const Case cases[] = {
        {"complete", whole, false},
        {"cut, nothing after", half, true},
        {"cut, then EOI", WithEoi(half), true},
        {"no scan data, then EOI", WithEoi(headers_only), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = Decode(c.file);
        EXPECT_EQ(r.aborted, c.aborted);
        EXPECT_EQ(r.width, 320);
    }
    // A progressive file whose last scan is cut and closed with EOI.
    const Bytes progressive = Encode(320, 240, true);
    const std::vector<size_t> scans = ScanStarts(progressive);
    ASSERT_GE(scans.size(), 2u);
    const size_t cut = (scans.back() + progressive.size()) / 2;
    EXPECT_TRUE(Decode(WithEoi(Bytes(progressive.begin(), progressive.begin() + cut))).aborted);
    EXPECT_FALSE(Decode(progressive).aborted);
}

TEST(JpegCaps, AFileClaimingFarMoreThanItsDataHoldsIsRefusedAtOnce) {
    // A few hundred bytes that claim 60,000 x 60,000 (and progressive, the costliest kind).
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive);
        Bytes file = Encode(16, 16, progressive);
        const int64_t sof = FindMarker(file, progressive ? 0xC2 : 0xC0);
        ASSERT_GT(sof, 0);
        for (const size_t at : {static_cast<size_t>(sof) + 5, static_cast<size_t>(sof) + 7}) {
            file[at] = 60000 >> 8;
            file[at + 1] = 60000 & 0xFF;
        }
        ASSERT_LT(file.size(), 2000u);
        const Read r = Decode(file);
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.width, 60000);  // the caller can say what was refused
        EXPECT_LT(r.seconds, 1.0);
    }
}

TEST(JpegCaps, PixelAndMemoryCapsComeFromTheRecord) {
    const Bytes progressive = Encode(600, 400, true);
    EXPECT_FALSE(Decode(progressive).aborted);

    ImageLimits few_pixels;
    few_pixels.max_pixels = 600 * 400 - 1;
    const Read over = Decode(progressive, few_pixels);
    EXPECT_TRUE(over.aborted);
    EXPECT_EQ(over.width, 600);
    EXPECT_EQ(over.height, 400);

    ImageLimits little_memory;
    little_memory.max_jpeg_memory = 256 * 1024;  // the coefficients alone need 1.4 MB
    EXPECT_TRUE(Decode(progressive, little_memory).aborted);

    // Raising the pixel cap raises the library's memory with it.
    const ImageLimits raised = ImageLimits::WithMaxPixels(4 * kMaxImagePixels);
    EXPECT_EQ(raised.max_pixels, 4 * kMaxImagePixels);
    EXPECT_EQ(raised.max_jpeg_memory, 4 * kMaxJpegMemory);
}

TEST(JpegCaps, ProgressiveFilesWithTooManyScansAreStopped) {
    // The usual colour progression: the third scan is a first AC scan of one component, which
    // may be repeated (with the tables defined for it) without changing the picture: each copy
    // codes the same coefficients.
    const Bytes progressive = Encode(256, 256, true);
    std::vector<size_t> ends;
    const std::vector<size_t> scans = ScanStarts(progressive, &ends);
    ASSERT_GE(scans.size(), 4u);
    const Bytes repeated(progressive.begin() + static_cast<ptrdiff_t>(ends[1]),
                         progressive.begin() + static_cast<ptrdiff_t>(ends[2]));
    const auto with_copies = [&](int copies) {
        Bytes file(progressive.begin(), progressive.begin() + static_cast<ptrdiff_t>(ends[2]));
        for (int i = 0; i < copies; ++i) {
            file.insert(file.end(), repeated.begin(), repeated.end());
        }
        file.insert(file.end(), progressive.begin() + static_cast<ptrdiff_t>(ends[2]),
                    progressive.end());
        return file;
    };
    ImageLimits limits;
    limits.max_jpeg_scans = 40;

    EXPECT_FALSE(Decode(with_copies(20), limits).aborted);
    EXPECT_TRUE(Decode(with_copies(60), limits).aborted);
    // The default cap, with scans past it: stopped well before the decoder walks them all.
    const Read r = Decode(with_copies(static_cast<int>(kMaxJpegScans) + 100));
    EXPECT_TRUE(r.aborted);
    EXPECT_LT(r.seconds, 5.0);
}

}  // namespace
}  // namespace vx
