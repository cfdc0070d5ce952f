/*
 * Checks ReadPnmStream against hand-built PNM byte strings in memory, against an external
 * converter's decode, and against a corpus reference. Decode wraps each buffer in a memory stream,
 * binds the abort flag to a ProgressRec and collects status, bitmap, record and mask in one
 * Decoded value. Decoded::Pixels flattens the bitmap to 0xRRGGBB words so that each case compares
 * one vector. Table tests list a file and its expected pixels or error kind, and each row runs
 * under SCOPED_TRACE so a failure names its case.
 */
#include "formats/pnm/pnm_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/judge.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as raw bytes with no terminator, so Text("") is a zero-length file.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Builds a raw variant: a text header followed by binary samples that Text could not spell, such
// as 0x00 bytes.
Bytes Concat(const std::string& header, const Bytes& samples) {
    Bytes b = Text(header);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

struct Decoded {
    ReadStatus status;
    bool aborted = false;
    // The bitmap starts empty; IsEmpty after an abort or a params_only read proves that no pixels
    // were written.
    std::unique_ptr<TVxBitmap> image = std::make_unique<TVxBitmap>();
    std::unique_ptr<TIOParams> params = std::make_unique<TIOParams>();
    // Stays null unless the reader hands back a mask, which the tests use to check when alpha
    // becomes a mask.
    std::unique_ptr<TVxMask> mask;

    // The pixels as 0xRRGGBB, row by row (pf1g: 0x000000 or 0xFFFFFF).
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> out;
        for (int y = 0; y < image->Height(); ++y) {
            for (int x = 0; x < image->Width(); ++x) {
                if (image->PixelFormat() == pf1g) {
                    // A bilevel bitmap is read through GetPixel8, and any nonzero value counts as
                    // white.
                    out.push_back(image->GetPixel8(x, y) ? 0xFFFFFF : 0);
                } else {
                    const Bgr24 c = image->GetPixelRGB(x, y);
                    // Packs red into bits 16 to 23, so a picture's expected values can be written
                    // as hex colours.
                    out.push_back(uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
                }
            }
        }
        return out;
    }
};

Decoded Decode(const Bytes& file, bool native = false, bool params_only = false) {
    Decoded d;
    // Only with this set may raw samples above 8 bits come back as pfRGB48; the other tests leave
    // it off and expect pf24RGB.
    d.params->NativePixelFormat = native;
    TMemoryStream stream(file);
    // The reader reports an abort through this record, so d.aborted is where the tests look for
    // it.
    ProgressRec progress(d.aborted);
    d.status = ReadPnmStream(stream, *d.image, *d.params, progress, params_only, &d.mask);
    return d;
}

std::string Describe(const ReadStatus& s) {
    return std::string(ReadErrorName(s.kind)) + " (" + s.what + ")";
}

// ---- pictures that decode ----

struct PictureCase {
    const char* name;
    Bytes file;
    std::vector<uint32_t> want;  // 0xRRGGBB per pixel, row by row
    TVxPixelFormat format;
};

// In the P4 case, 0x40 is 010 in its top three bits, so the row is white, black, white; 0xC0 is
// 110, giving black, black, white. For maxval 15, the sample 7 gives 7 × 255 / 15 = 119 = 0x77.
// For maxval 1023, the sample 0x0200 = 512 gives about 127.6, and the test expects 0x7F.
TEST(PnmReader, DecodesEachVariant) {
    constexpr uint32_t W = 0xFFFFFF;
    const std::vector<PictureCase> cases = {
        {"P1: 1 is black, separators optional",
         Text("P1\n3 2\n0 1 0\n110"),
         {W, 0, W, 0, 0, W},
         pf1g},
        {"P4: the same picture, a set bit black",
         Concat("P4\n3 2\n", {0x40, 0xC0}),
         {W, 0, W, 0, 0, W},
         pf1g},
        {"P2 maxval 15: scaled to the full range",
         Text("P2 3 1 15 0 7 15"),
         {0x000000, 0x777777, 0xFFFFFF},
         pf24RGB},
        {"P5 maxval 15: every row scaled",
         Concat("P5 2 2 15\n", {15, 1, 8, 0}),
         {0xFFFFFF, 0x111111, 0x888888, 0x000000},
         pf24RGB},
        {"P3 maxval 15: scaled as well", Text("P3 1 1 15 15 0 5"), {0xFF0055}, pf24RGB},
        {"P6 maxval 15: scaled, not kept as they are",
         Concat("P6 1 1 15\n", {15, 0, 5}),
         {0xFF0055},
         pf24RGB},
        {"P5 maxval 1023: two big-endian bytes a sample",
         Concat("P5 2 1 1023\n", {0x03, 0xFF, 0x02, 0x00}),
         {0xFFFFFF, 0x7F7F7F},
         pf24RGB},
        {"P6 maxval 65535: scaled, not the high byte",
         Concat("P6 1 1 65535\n", {0xFF, 0x00, 0x80, 0x80, 0x00, 0xFF}),
         {0xFE8000},
         pf24RGB},
        {"P2 maxval 1: samples above the maximum count as the maximum",
         Text("P2 2 1 1 0 9"),
         {0x000000, 0xFFFFFF},
         pf24RGB},
        {"P3 maxval 1023 in plain text", Text("P3 1 1 1023 1023 511 0"), {0xFF7F00}, pf24RGB},
        {"a comment among plain samples is skipped, not a sample",
         Text("P2 2 1 255 10 # 99 white\n 20"),
         {0x0A0A0A, 0x141414},
         pf24RGB},
        {"a word among plain samples counts as 0",
         Text("P2 2 1 255 ab 20"),
         {0x000000, 0x141414},
         pf24RGB},
        {"P7 GRAYSCALE",
         Concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 4\nTUPLTYPE GRAYSCALE\nENDHDR\n", {1, 4}),
         {0x3F3F3F, 0xFFFFFF},
         pf24RGB},
        {"P7 BLACKANDWHITE: 1 is white",
         Concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
                {1, 0}),
         {W, 0},
         pf1g},
        {"P7 RGB at 16 bits",
         Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\nENDHDR\n",
                {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80}),
         {0xFF0080},
         pf24RGB},
        {"P7 without a tuple type: depth 3 is RGB",
         Concat("P7\n# made by hand\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", {1, 2, 3}),
         {0x010203},
         pf24RGB},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case decodes with default options, so even 16-bit samples must end up in pf24RGB.
        const Decoded d = Decode(c.file);
        ASSERT_TRUE(d.status.ok()) << "have " << Describe(d.status) << ", want ok";
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.image->PixelFormat(), c.format);
        EXPECT_EQ(d.Pixels(), c.want);
        // None of these files has an alpha tuple type, so none may produce a mask.
        EXPECT_EQ(d.mask, nullptr);
    }
}

// With maxval 1023 and the native format on, 512 scales to 512 × 65535 / 1023 ≈ 32799 and the
// sample 1 to about 64. This checks that samples are rescaled rather than shifted.
TEST(PnmReader, NativeFormatKeepsSixteenBitColour) {
    const Bytes file = Concat("P6 2 1 1023\n", {0x03, 0xFF, 0x00, 0x00, 0x02, 0x00,  //
                                                0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    const Decoded d = Decode(file, true);
    ASSERT_TRUE(d.status.ok()) << Describe(d.status);
    ASSERT_EQ(d.image->PixelFormat(), pfRGB48);
    EXPECT_EQ(d.params->BitsPerSample, 16);
    // Scaled from 0..1023 to 0..65535.
    EXPECT_EQ(d.image->GetPixelRGB48(0, 0), (Rgb48{65535, 0, 32799}));
    EXPECT_EQ(d.image->GetPixelRGB48(1, 0), (Rgb48{64, 0, 0}));
}

// Three alpha cases: 8-bit RGB alpha, where 127 passes through unchanged; 10-bit grey alpha, where
// 1023 becomes 255 and 0 stays 0; and a bilevel pixel whose alpha is at the maximum, which must
// produce no mask.
TEST(PnmReader, ArbitraryMapAlphaBecomesAMask) {
    const Decoded rgba =
        Decode(Concat("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                      {10, 20, 30, 255, 40, 50, 60, 127}));
    ASSERT_TRUE(rgba.status.ok()) << Describe(rgba.status);
    EXPECT_EQ(rgba.Pixels(), (std::vector<uint32_t>{0x0A141E, 0x28323C}));
    ASSERT_NE(rgba.mask, nullptr);
    EXPECT_EQ(rgba.mask->GetValue(0, 0), 255);
    EXPECT_EQ(rgba.mask->GetValue(1, 0), 127);
    // The record reports all four samples, alpha included.
    EXPECT_EQ(rgba.params->SamplesPerPixel, 4);

    const Decoded grey = Decode(
        Concat("P7\nWIDTH 1\nHEIGHT 2\nDEPTH 2\nMAXVAL 1023\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
               {0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0xFF}));
    ASSERT_TRUE(grey.status.ok()) << Describe(grey.status);
    EXPECT_EQ(grey.Pixels(), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
    ASSERT_NE(grey.mask, nullptr);
    EXPECT_EQ(grey.mask->GetValue(0, 0), 0);
    EXPECT_EQ(grey.mask->GetValue(0, 1), 255);

    // Wholly opaque: no mask.
    const Decoded opaque = Decode(
        Concat("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n",
               {1, 1}));
    ASSERT_TRUE(opaque.status.ok()) << Describe(opaque.status);
    EXPECT_EQ(opaque.Pixels(), std::vector<uint32_t>{0xFFFFFF});
    EXPECT_EQ(opaque.mask, nullptr);
}

TEST(PnmReader, FillsTheRecord) {
    const Decoded d =
        Decode(Text("# before\nP2\n# first  \n#second\n2 1\n# third\n300\n1 2"), false, true);
    ASSERT_TRUE(d.status.ok()) << Describe(d.status);
    // With params_only set, the header alone fills the record and the bitmap is never allocated.
    EXPECT_TRUE(d.image->IsEmpty());
    EXPECT_EQ(d.params->PnmComments,
              (std::vector<std::string>{"before", "first", "second", "third"}));
    EXPECT_EQ(d.params->Width, 2);
    EXPECT_EQ(d.params->Height, 1);
    EXPECT_EQ(d.params->BitsPerSample, 16);
    EXPECT_EQ(d.params->SamplesPerPixel, 1);
    EXPECT_EQ(d.params->DpiX(), 300);
    EXPECT_EQ(d.params->DpiY(), 300);
    EXPECT_EQ(d.params->ColorMapCount, 0);
}

// ---- files that must end in the abort flag ----

struct FaultCase {
    const char* name;
    Bytes file;
    ReadError want;
};

// Each file must set the abort flag, answer the listed error kind and leave the bitmap empty. The
// error kinds are not interchangeable: a missing height counts as bad data, but a missing maxval
// counts as truncation.
TEST(PnmReader, RefusesBadHeaders) {
    const std::vector<FaultCase> cases = {
        {"empty file", Text(""), ReadError::kBadData},
        {"magic P8", Text("P8 1 1 255 0"), ReadError::kBadData},
        {"magic of three letters", Text("P66 1 1 255 0"), ReadError::kBadData},
        {"width 0", Text("P5 0 1 255 "), ReadError::kBadData},
        {"width not a number", Text("P5 x 1 255 "), ReadError::kBadData},
        {"height missing", Text("P4 8"), ReadError::kBadData},
        {"maxval missing", Text("P5 1 1"), ReadError::kTruncated},
        {"maxval 0", Text("P5 1 1 0 a"), ReadError::kBadData},
        {"maxval 65536", Text("P6 1 1 65536 abcdef"), ReadError::kBadData},
        {"a huge width", Text("P5 99999999999999999999999 1 255 "), ReadError::kTooLarge},
        {"an area over the cap", Text("P4 65536 65536 "), ReadError::kTooLarge},
        {"a few bytes claiming a vast picture", Text("P4 16384 16384 \xff"), ReadError::kTooLarge},
        {"P7 without ENDHDR", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"),
         ReadError::kTruncated},
        {"P7 depth 5", Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n"),
         ReadError::kBadData},
        {"P7 unknown tuple type",
         Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nA"),
         ReadError::kUnsupported},
        {"P7 depth too small for RGB",
         Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nA"),
         ReadError::kBadData},
        {"P7 without width", Text("P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nA"),
         ReadError::kBadData},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = Decode(c.file);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, c.want)
            << "have " << Describe(d.status) << ", want " << ReadErrorName(c.want);
        EXPECT_TRUE(d.image->IsEmpty());
    }
}

// Each container is filled with 0xAA grey first, so any pixel left over from it would show up in
// the comparison instead of 0.
TEST(PnmReader, TruncatedDataFillsTheRowsNotReached) {
    constexpr uint32_t W = 0xFFFFFF;
    // Each file is a 2 x 3 picture whose data stops inside its second row.
    const std::vector<PictureCase> cases = {
        {"P5",
         Concat("P5 2 3 255\n", {10, 20, 30}),
         {0x0A0A0A, 0x141414, 0x1E1E1E, 0, 0, 0},
         pf24RGB},
        {"P6 at 16 bits", Concat("P6 2 3 65535\n", Bytes(18, 0xFF)), {W, W, W, 0, 0, 0}, pf24RGB},
        {"P2", Text("P2 2 3 255 10 20 30"), {0x0A0A0A, 0x141414, 0x1E1E1E, 0, 0, 0}, pf24RGB},
        {"P1", Text("P1 2 3 0 0 0"), {W, W, W, 0, 0, 0}, pf1g},
        {"P4", Concat("P4 9 3\n", {0x00, 0x00, 0x00}), {}, pf1g},
        {"P7",
         Concat("P7\nWIDTH 2\nHEIGHT 3\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
                {1, 1, 1}),
         {W, W, W, 0, 0, 0},
         pf1g},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        // The container already holds a picture of the same size: none of it may show.
        d.image->Allocate(c.name[1] == '4' ? 9 : 2, 3, c.format);
        d.image->Fill(Bgr24{0xAA, 0xAA, 0xAA});
        TMemoryStream stream(c.file);
        ProgressRec progress(d.aborted);
        // No mask pointer is passed here, so these reads must work with alpha left null.
        d.status = ReadPnmStream(stream, *d.image, *d.params, progress, false);
        EXPECT_TRUE(d.aborted);
        EXPECT_EQ(d.status.kind, ReadError::kTruncated) << "have " << Describe(d.status);
        // The P4 row has an empty expected list and is checked separately below, because its cut
        // falls inside a row rather than at a pixel boundary.
        if (!c.want.empty()) {
            EXPECT_EQ(d.Pixels(), c.want);
        } else {
            // P4: the first row white; the second is cut after its first byte.
            const std::vector<uint32_t> have = d.Pixels();
            // Width 9 takes two bytes per row. The three zero bytes cover row 0 (9 white pixels)
            // and the first 8 pixels of row 1, 17 in all; the remaining 10 pixels must be 0.
            EXPECT_TRUE(
                std::all_of(have.begin(), have.begin() + 17, [](uint32_t p) { return p == W; }));
            EXPECT_TRUE(
                std::all_of(have.begin() + 17, have.end(), [](uint32_t p) { return p == 0; }));
        }
    }
}

// ---- agreement with ImageMagick at every sample size ----

// Decodes `path` with ImageMagick into 8-bit RGB.
bool DecodeWithImageMagick(const std::string& path, Bytes& rgb) {
    std::string out;
    // The path is put in single quotes for the shell. "-depth 8 rgb:-" writes raw 8-bit RGB
    // triples to standard output, and a nonzero exit means no reference.
    if (test::RunCapture("convert-im6.q16 '" + path + "' -depth 8 rgb:-", out) != 0) {
        return false;
    }
    rgb.assign(out.begin(), out.end());
    return true;
}

TEST(PnmReader, MatchesImageMagickAtEveryMaxval) {
    if (!test::HaveTool("convert-im6.q16")) {
        GTEST_SKIP() << "ImageMagick not installed";
    }
    const test::TempDir dir;
    // A 16-bit source with every kind of sample: ramps in each channel and some noise.
    constexpr int kWidth = 61;
    constexpr int kHeight = 17;
    // A raw 16-bit source, so that every reduced depth can be produced from it.
    Bytes source = Text("P6\n61 17\n65535\n");
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // A linear congruential step; seed >> 16 keeps its top 16 bits as a noisy blue sample.
            seed = seed * 1103515245 + 12345;
            // Red ramps from 0 to 65535 across the 61 columns and green across the 17 rows, so
            // every quantisation step is exercised.
            const uint32_t channel[3] = {static_cast<uint32_t>(x * 65535 / (kWidth - 1)),
                                         static_cast<uint32_t>(y * 65535 / (kHeight - 1)),
                                         seed >> 16};
            for (const uint32_t v : channel) {
                source.push_back(static_cast<uint8_t>(v >> 8));
                source.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    test::WriteFile(dir.Path("source.ppm"), source);
    int compared = 0;
    for (const int depth : {1, 4, 8, 10, 16}) {
        for (const char* kind : {"ppm", "pgm", "pbm"}) {
            // Bitmaps exist only at depth 1, so the other depths skip pbm.
            if (std::string(kind) == "pbm" && depth != 1) {
                continue;
            }
            for (const bool plain : {false, true}) {
                const std::string name =
                    "d" + std::to_string(depth) + (plain ? "plain." : ".") + kind;
                SCOPED_TRACE(name);
                const std::string path = dir.Path(name);
                // "-compress none" makes the converter write the plain (text) variant.
                ASSERT_EQ(test::Run("convert-im6.q16 '" + dir.Path("source.ppm") + "' -depth " +
                                    std::to_string(depth) + (plain ? " -compress none " : " ") +
                                    "'" + path + "'"),
                          0);
                Bytes want;
                ASSERT_TRUE(DecodeWithImageMagick(path, want));
                const Decoded d = Decode(test::ReadFile(path));
                ASSERT_TRUE(d.status.ok()) << Describe(d.status);
                ASSERT_EQ(d.image->Width(), kWidth);
                ASSERT_EQ(d.image->Height(), kHeight);
                ASSERT_EQ(want.size(), size_t{3} * kWidth * kHeight);
                const std::vector<uint32_t> have = d.Pixels();
                size_t differing = 0;
                for (size_t i = 0; i < have.size(); ++i) {
                    const uint32_t w = uint32_t{want[3 * i]} << 16 |
                                       uint32_t{want[3 * i + 1]} << 8 | want[3 * i + 2];
                    // Counts exact mismatches; a single off-by-one rounding difference fails the
                    // case.
                    differing += have[i] != w;
                }
                EXPECT_EQ(differing, 0u) << "pixels differing from ImageMagick's decode";
                ++compared;
            }
        }
    }
    // Five depths times ppm and pgm times two encodings gives 20, plus pbm at depth 1 in two
    // encodings, for 22.
    EXPECT_EQ(compared, 22);
}

// ---- a corpus file whose reference is wrong ----

// The conformance run compares the corpus with its references. The reference of this arbitrary
// map was made by a decoder that reads GRAYSCALE_ALPHA opacity upside down (the file's maximum,
// opaque, comes out transparent); its greys are right.
std::filesystem::path CorpusDir() { return std::filesystem::path(VX_CORPUS_DIR); }

TEST(PnmCorpus, GreyAlphaMapKeepsOpacityTheRightWayUp) {
    const std::string file = "pnm/commonsimaging-pbm-2/5x5-grayscale-alpha.pam";
    if (!std::filesystem::exists(CorpusDir() / file)) {
        GTEST_SKIP() << "corpus not present";
    }
    // The mask must exist because the file's tuple type carries alpha and its first row is opaque
    // while other rows are not.
    const Decoded d = Decode(test::ReadFile((CorpusDir() / file).string()));
    ASSERT_TRUE(d.status.ok()) << Describe(d.status);
    ASSERT_NE(d.mask, nullptr);
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const std::string ref = (CorpusDir() / "ref" / file).string() + ".png";
    ASSERT_TRUE(png_image_begin_read_from_file(&png, ref.c_str()));
    png.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format set just above, so the buffer holds four bytes per pixel.
    Bytes rgba(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr));
    ASSERT_EQ(d.image->Width(), static_cast<int>(png.width));
    ASSERT_EQ(d.image->Height(), static_cast<int>(png.height));
    png_image_free(&png);
    const std::vector<uint32_t> have = d.Pixels();
    for (size_t i = 0; i < have.size(); ++i) {
        const int x = static_cast<int>(i % 5);
        const int y = static_cast<int>(i / 5);
        // Grey is compared through the blue byte of the decode and the red byte of the reference,
        // since the two are equal in grey pixels.
        EXPECT_EQ(have[i] & 0xFF, rgba[4 * i]) << x << "," << y;
        // Each reference alpha is inverted before the comparison, so a reference alpha of 0 must
        // match a mask value of 255.
        EXPECT_EQ(d.mask->GetValue(x, y), 255 - rgba[4 * i + 3]) << x << "," << y;
    }
    // The first row of the file is opaque (sample 4 of maximum 4).
    EXPECT_EQ(d.mask->GetValue(0, 0), 255);
}

}  // namespace
}  // namespace vx
