/*
 * Tests AppendImagePage and PlaceOnPage by finishing each document into a memory stream and
 * cutting objects out of the PDF text by number. ObjectText extracts an object's body and
 * StreamData the bytes between its stream keywords, so tests can compare dictionaries byte for
 * byte and check stream data against independently coded bytes. As the tests expect, objects 3, 4
 * and 5 are the first page's image, content stream and page dictionary, object 2 is the shared
 * resources and the page tree follows the pages. The judged tests write the file to a temporary
 * folder and check it with qpdf, pdfimages and the installed renderers.
 */
#include "pdf/page_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/encoders/encoders.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// A fixed clock for FinishPdfDocument, so any time the finished file records is the same on every
// run.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 1;
    t.tm_mday = 29;
    return t;
}

// Called once per document, after all of its pages are added.
std::string Finish(std::unique_ptr<PdfDocument>& doc) {
    TMemoryStream out;
    FinishPdfDocument(doc, out, PdfInfo{}, FixedTime);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

// The text of object `n` from "n 0 obj\n" to "endobj" (empty when absent).
std::string ObjectText(const std::string& file, int n) {
    // The leading newline stops object 3 from matching inside "13 0 obj", and the trailing one
    // stops it matching "3 0 obj" followed by more digits.
    const std::string head = "\n" + std::to_string(n) + " 0 obj\n";
    const size_t at = file.find(head);
    if (at == std::string::npos) {
        return "";
    }
    // With no endobj after the header, end is npos and substr takes the rest of the file, since
    // substr clamps an overlong count.
    const size_t end = file.find("endobj\n", at);
    return file.substr(at + head.size(), end - at - head.size());
}

// The data of a stream object's text.
Bytes StreamData(const std::string& object) {
    // Data starts 8 characters after the match, past "\nstream\n". rfind takes the last endstream
    // so that data containing that word cannot cut it short.
    const size_t at = object.find("\nstream\n");
    const size_t end = object.rfind("\nendstream");
    // A missing keyword, or an end before the data start, gives empty data instead of a reversed
    // range; end equal to at + 8 is a genuinely empty stream.
    if (at == std::string::npos || end == std::string::npos || end < at + 8) {
        return {};
    }
    return Bytes(object.begin() + static_cast<ptrdiff_t>(at + 8),
                 object.begin() + static_cast<ptrdiff_t>(end));
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Expected sizes multiply each side by the smaller of the page/picture ratios and truncate rather
// than round, with a floor of 1: for 300 x 100 on 595 x 842 the width ratio 1.983 limits, giving
// 595 by 198.33, stored as 198.
TEST(PlaceOnPage, TruncatesTheExtendedProducts) {
    const struct {
        int32_t w, h, pw, ph, want_w, want_h;
    } cases[] = {
        {1000, 1000, 595, 842, 594, 594},  // 0.595 as a double lies just below 0.595
        {595, 842, 595, 842, 595, 842},    // exact fit
        {10, 20, 595, 842, 421, 842},      // enlarged; the height limits
        {300, 100, 595, 842, 595, 198},    // 100 x 595/300 = 198.33
        {100000, 1, 595, 842, 595, 1},     // 0.00595 truncates to 0, shown as 1
    };
    for (const auto& c : cases) {
        // The -7 sentinels show whether a refused call leaves its outputs untouched, which the
        // checks after the loop rely on.
        int32_t sw = -7;
        int32_t sh = -7;
        EXPECT_TRUE(PlaceOnPage(c.w, c.h, c.pw, c.ph, sw, sh));
        EXPECT_EQ(sw, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(sh, c.want_h) << c.w << "x" << c.h;
    }
    int32_t sw = -7;
    int32_t sh = -7;
    // A zero width or height is refused with false.
    EXPECT_FALSE(PlaceOnPage(0, 10, 595, 842, sw, sh));
    EXPECT_FALSE(PlaceOnPage(10, 0, 595, 842, sw, sh));
    EXPECT_EQ(sw, -7);
    EXPECT_EQ(sh, -7);
}

// At the default 595 x 842 page, a 1000 x 1000 picture becomes 594 x 594 (see the first
// PlaceOnPage case). PDF's origin is bottom-left, so drawing from the top-left corner puts the
// image at y = 842 - 594 = 248.
TEST(AppendImagePage, A4PageLayout) {
    test::Bilevel picture(1000, 1000);
    picture.SetBlack(0, 0);
    auto bitmap = test::BilevelBitmap(picture);
    TIOParams params;
    params.PdfCompression = pdfFaxG4;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = NewPdfDocument();
    AppendImagePage(*doc, *bitmap, params, progress);
    EXPECT_EQ(params.BitsPerSample, 1);
    EXPECT_EQ(params.SamplesPerPixel, 1);
    // The page's data sits in the spool, not in memory.
    EXPECT_EQ(dynamic_cast<const PdfMemoryData*>(doc->Images.at(0)->Data()), nullptr);
    const std::string file = Finish(doc);

    const std::string image = ObjectText(file, 3);
    const Bytes data = StreamData(image);
    // /K -1 marks G4. BlackIs1 false matches the bitmap's rows, where a set bit is white.
    EXPECT_EQ(image.substr(0, image.find("\nstream\n")),
              "<< /Type /XObject\n/Subtype /Image\n/Length " + std::to_string(data.size()) +
                  "\n/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 false\n/Columns "
                  "1000\n/Rows 1000\n/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign "
                  "false\n/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n"
                  "/Width 1000\n/Height 1000\n>>");
    const std::string content = ObjectText(file, 4);
    // The content stream is exactly 32 bytes: 2 for "q\n", 21 for the cm line, 8 for "/lm1 Do\n"
    // and 1 for "Q". Length must count exactly these.
    EXPECT_EQ(Text(StreamData(content)), "q\n594 0 0 594 0 248 cm\n/lm1 Do\nQ");
    EXPECT_NE(content.find("/Length 32\n"), std::string::npos) << content;
    EXPECT_EQ(ObjectText(file, 5),
              "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
              "/Parent 6 0 R\n>>\n");
    // The first page's image is named lm1 in the shared XObject resources.
    EXPECT_NE(file.find("/XObject << /lm1 3 0 R\n>>"), std::string::npos);
    EXPECT_FALSE(aborted);
}

// The image dictionary entries after Length and the data, for every compression of both kinds.
TEST(AppendImagePage, EncodingsByKindAndCompression) {
    // 10 pixels wide: the 6 low bits of each row's second byte belong to no pixel.
    test::Bilevel picture(10, 3);
    picture.SetBlack(0, 0);
    picture.SetBlack(9, 1);
    auto bilevel = test::BilevelBitmap(picture);
    bilevel->Scanline(2)[1] = 0xC5;  // pixels 8, 9 white; padding bits 000101
    // packed holds the 2 bytes of each row without the scanline's word padding, the padding bits
    // set in row 2 included. The uncompressed and run-length cases expect exactly these bytes as
    // data.
    Bytes packed;
    for (int y = 0; y < 3; ++y) {
        packed.insert(packed.end(), bilevel->Scanline(y), bilevel->Scanline(y) + 2);
    }
    test::Rgb rgb{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    auto colour = test::RgbBitmap(rgb);

    const std::string gray = "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n";
    const std::string rgb8 = "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n";
    const std::string fax =
        "\n/BlackIs1 false\n/Columns 10\n/Rows 3\n/EndOfLine false\n"
        "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n";
    // The run-length reference is coded from the same packed rows by the same encoder, so this
    // case checks framing and the Filter entry rather than the coder itself.
    Bytes run_length(RunLengthEncodeBound(packed.size()));
    run_length.resize(RunLengthEncode(packed, run_length));
    // From the table: bilevel pdfJpeg is written as G3 2D (/K 1) and the record reports
    // pdfFaxG3_2D. Colour with run-length or either fax kind is written uncompressed, and the
    // record keeps the value it was given.
    const struct {
        bool bilevel;
        uint8_t compression;
        std::string entries;  // from Filter to BitsPerComponent
        Bytes data;           // empty: not checked here (the judges decode it)
        uint8_t compression_after;
    } cases[] = {
        {true, pdfUncompressed, gray, packed, pdfUncompressed},
        {true, pdfRunLength, "/Filter [/RunLengthDecode ]\n" + gray, run_length, pdfRunLength},
        {true,
         pdfFaxG4,
         "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1" + fax + gray,
         {},
         pdfFaxG4},
        {true,
         pdfFaxG3_2D,
         "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1" + fax + gray,
         {},
         pdfFaxG3_2D},
        {true,
         pdfJpeg,
         "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1" + fax + gray,
         {},
         pdfFaxG3_2D},
        {true, pdfLzw, "/Filter /LZWDecode\n" + gray, {}, pdfLzw},
        {false, pdfUncompressed, rgb8, rgb.pixels, pdfUncompressed},
        {false, pdfRunLength, rgb8, rgb.pixels, pdfRunLength},
        {false, pdfFaxG4, rgb8, rgb.pixels, pdfFaxG4},
        {false, pdfFaxG3_2D, rgb8, rgb.pixels, pdfFaxG3_2D},
        {false, pdfLzw, "/Filter /LZWDecode\n" + rgb8, {}, pdfLzw},
    };
    for (const auto& c : cases) {
        TIOParams params;
        params.PdfCompression = c.compression;
        bool aborted = false;
        ProgressRec progress(aborted);
        auto doc = NewPdfDocument();
        AppendImagePage(*doc, c.bilevel ? *bilevel : *colour, params, progress);
        // Of all the cases, only bilevel pdfJpeg changes the record's compression.
        EXPECT_EQ(params.PdfCompression, c.compression_after);
        EXPECT_EQ(params.BitsPerSample, c.bilevel ? 1 : 8);
        EXPECT_EQ(params.SamplesPerPixel, c.bilevel ? 1 : 3);
        // Page data goes to the spool: an open document does not keep pages in memory.
        EXPECT_EQ(dynamic_cast<const PdfMemoryData*>(doc->Images.at(0)->Data()), nullptr);
        EXPECT_EQ(dynamic_cast<const PdfMemoryData*>(doc->Contents.at(0)->Data()), nullptr);
        const std::string image = ObjectText(Finish(doc), 3);
        const Bytes data = StreamData(image);
        const std::string size = c.bilevel ? "/Width 10\n/Height 3\n" : "/Width 2\n/Height 2\n";
        // The dictionary is compared up to the newline before "stream", so a missing, extra or
        // reordered entry anywhere fails the case.
        EXPECT_EQ(image.substr(0, image.find("\nstream\n") + 1),
                  "<< /Type /XObject\n/Subtype /Image\n/Length " + std::to_string(data.size()) +
                      "\n" + c.entries + size + ">>\n")
            << (c.bilevel ? "bilevel " : "colour ") << int{c.compression};
        if (!c.data.empty()) {
            EXPECT_EQ(data, c.data) << (c.bilevel ? "bilevel " : "colour ") << int{c.compression};
        }
        EXPECT_FALSE(aborted);
    }
}

// A 1 x 1 bilevel row packs to one byte and is coded as a literal run: length byte 0 (one byte
// follows), the byte itself with its 7 padding bits as stored, then 128, RunLengthDecode's
// end-of-data marker.
TEST(AppendImagePage, OnePixelRunLength) {
    // 0x80 sets only the pixel bit, while 0xFF also sets every padding bit; both must pass through
    // unmasked.
    for (const uint8_t row : {0x00, 0x80, 0xFF}) {
        TVxBitmap bitmap(1, 1, pf1g);
        bitmap.Scanline(0)[0] = row;
        TIOParams params;
        params.PdfCompression = pdfRunLength;
        bool aborted = false;
        ProgressRec progress(aborted);
        auto doc = NewPdfDocument();
        AppendImagePage(*doc, bitmap, params, progress);
        EXPECT_EQ(StreamData(ObjectText(Finish(doc), 3)), Bytes({0, row, 128}));
    }
}

TEST(AppendImagePage, LaterPagesNumberTheirImages) {
    TVxBitmap bitmap(8, 4, pf1g);
    bitmap.Fill(1u);
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = NewPdfDocument();
    AppendImagePage(*doc, bitmap, params, progress);
    params.PdfPageWidth = 100;  // each page keeps the size set when it was added
    params.PdfPageHeight = 50;
    AppendImagePage(*doc, bitmap, params, progress);
    const std::string file = Finish(doc);
    // Image, content and page objects per page: 3, 4, 5 then 6, 7, 8.
    EXPECT_EQ(Text(StreamData(ObjectText(file, 7))), "q\n100 0 0 50 0 0 cm\n/lm2 Do\nQ");
    EXPECT_NE(ObjectText(file, 8).find("/MediaBox [0 0 100 50 ]\n/Contents 7 0 R\n"),
              std::string::npos);
    // Both images share one XObject dictionary in the resources, and the page tree lists pages 5
    // and 8 in the order they were added.
    EXPECT_NE(file.find("/XObject << /lm1 3 0 R\n/lm2 6 0 R\n>>"), std::string::npos);
    EXPECT_NE(file.find("/Kids [5 0 R 8 0 R ]\n/Count 2"), std::string::npos);
}

TEST(AppendImagePage, RefusesWhatItCannotWrite) {
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = NewPdfDocument();
    TVxBitmap grey(4, 4, pf8g);
    // 8-bit grey is neither of the two accepted formats.
    EXPECT_THROW(AppendImagePage(*doc, grey, params, progress), EVxPageImageError);
    // A default-constructed bitmap is empty and is refused in the same way.
    TVxBitmap empty;
    EXPECT_THROW(AppendImagePage(*doc, empty, params, progress), EVxPageImageError);
    TVxBitmap bilevel(4, 4, pf1g);
    // pdfJbig2 + 1 is the first value past the accepted range, and it is refused for both pixel
    // formats.
    params.PdfCompression = pdfJbig2 + 1;
    EXPECT_THROW(AppendImagePage(*doc, bilevel, params, progress), std::invalid_argument);
    TVxBitmap colour(4, 4, pf24RGB);
    EXPECT_THROW(AppendImagePage(*doc, colour, params, progress), std::invalid_argument);
    // Nothing was added: the document still completes with no pages.
    EXPECT_TRUE(doc->Pages.empty());
    EXPECT_NE(Finish(doc).find("/Count 0"), std::string::npos);
}

// PDF/A has no LZW: what would be LZW-coded is Flate-coded, bilevel or colour, asked for or the
// fallback of a colour page too wide for JPEG (which the record then reports as the lossless
// kind); other kinds are untouched.
TEST(AppendImagePage, PdfANeverCodesLzw) {
    const struct {
        TVxPixelFormat format;
        int32_t width;
        uint8_t compression;
        const char* filter;
        uint8_t record_after;
    } cases[] = {
        {pf1g, 16, pdfLzw, "/Filter /FlateDecode", pdfLzw},
        {pf24RGB, 16, pdfLzw, "/Filter /FlateDecode", pdfLzw},
        {pf24RGB, kJpegMaxDimension + 1, pdfJpeg, "/Filter /FlateDecode", pdfLzw},
        {pf24RGB, 16, pdfJpeg, "/Filter /DCTDecode", pdfJpeg},
        {pf1g, 16, pdfFaxG4, "/Filter /CCITTFaxDecode", pdfFaxG4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + " kind " +
                     std::to_string(c.compression));
        TIOParams params;
        params.PdfA = true;
        params.PdfCompression = c.compression;
        bool aborted = false;
        ProgressRec progress(aborted);
        auto doc = NewPdfDocument();
        // Only the filter chosen matters here, so two rows keep each page small.
        TVxBitmap bitmap(c.width, 2, c.format);
        AppendImagePage(*doc, bitmap, params, progress);
        EXPECT_EQ(params.PdfCompression, c.record_after);
        const std::string image = ObjectText(Finish(doc), 3);
        EXPECT_NE(image.find(c.filter), std::string::npos) << image.substr(0, 200);
        // No LZWDecode may appear anywhere in the image object, not even inside a filter array.
        EXPECT_EQ(image.find("LZWDecode"), std::string::npos);
    }
}

// Every lossless page kind in one document, judged by independent programs: qpdf accepts the
// file, pdfimages extracts each image exactly, and poppler, MuPDF and Ghostscript draw each page
// (the page is the image's size in points, drawn at 72 dpi) exactly as the input picture.
TEST(AppendImagePage, LosslessPagesJudged) {
    // The test skips only when all three kinds of checker are absent; each section below runs for
    // whichever of them is installed.
    if (!test::AnyPdfRenderer() && !test::HaveTool("qpdf") && !test::HaveTool("pdfimages")) {
        GTEST_SKIP() << "no PDF checker or renderer installed";
    }
    const test::Bilevel picture = test::SyntheticPicture(301, 203);
    const test::Rgb rgb = test::SyntheticRgb(157, 113);
    auto bilevel = test::BilevelBitmap(picture);
    auto colour = test::RgbBitmap(rgb);
    // The bilevel picture as one 8-bit sample per pixel: the reference every bilevel extraction
    // and rendering is compared against.
    const Bytes grey = test::GreySamples(picture);
    struct Kind {
        bool bilevel;
        uint8_t compression;
    };
    // Bilevel pdfJpeg belongs in the lossless list because it is coded as G3 2D. Colour JPEG is
    // lossy and is judged separately, in JpegPagesJudged.
    const Kind kinds[] = {{true, pdfUncompressed}, {true, pdfRunLength},     {true, pdfFaxG4},
                          {true, pdfFaxG3_2D},     {true, pdfJpeg},          {true, pdfLzw},
                          {true, pdfJbig2},        {false, pdfUncompressed}, {false, pdfRunLength},
                          {false, pdfLzw},         {false, pdfJbig2}};
    auto doc = NewPdfDocument();
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    for (const Kind& k : kinds) {
        params.PdfCompression = k.compression;
        // Each page is sized to its picture in points, so a 72 dpi render maps one pixel to one
        // device pixel.
        params.PdfPageWidth = k.bilevel ? picture.width : rgb.width;
        params.PdfPageHeight = k.bilevel ? picture.height : rgb.height;
        AppendImagePage(*doc, k.bilevel ? *bilevel : *colour, params, progress);
    }
    EXPECT_FALSE(aborted);
    test::TempDir dir;
    const std::string file = dir.Path("pages.pdf");
    TMemoryStream out;
    FinishPdfDocument(doc, out, PdfInfo{}, FixedTime);
    test::WriteFile(file, out.Bytes());
    if (test::HaveTool("qpdf")) {
        EXPECT_EQ(test::Run("qpdf --check " + file), 0);
    }
    const bool extract = test::HaveTool("pdfimages");
    if (extract) {
        ASSERT_EQ(test::Run("pdfimages " + file + " " + dir.Path("img")), 0);
    }
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const Kind& k = kinds[i];
        const std::string what = std::string(k.bilevel ? "bilevel " : "colour ") +
                                 std::to_string(k.compression) + " page " + std::to_string(i + 1);
        const Bytes& want = k.bilevel ? grey : rgb.pixels;
        if (extract) {
            char name[32];
            // pdfimages numbers its outputs from 000 in the order it finds images, one per page
            // here, and writes 1-bit images as PBM and others as PPM.
            std::snprintf(name, sizeof name, "img-%03zu.%s", i, k.bilevel ? "pbm" : "ppm");
            const auto pnm = test::ReadPnm(dir.Path(name));
            ASSERT_TRUE(pnm.has_value()) << what << ": pdfimages wrote no " << name;
            EXPECT_EQ(test::DifferingSamples(*pnm, want), 0u) << what << ": pdfimages";
        }
        // The last argument asks for a colour render only for colour pages.
        for (const auto& r : test::RenderPdfPage(dir, file, static_cast<int>(i + 1), !k.bilevel)) {
            ASSERT_TRUE(r.image.has_value()) << what << ": " << r.tool << " drew nothing";
            EXPECT_EQ(test::DifferingSamples(*r.image, want), 0u) << what << ": " << r.tool;
        }
    }
}

// Components of a JPEG file by its first frame header; 0 when there is none.
int JpegComponents(const Bytes& jpeg) {
    // Scans past SOI for the first SOF0, SOF1 or SOF2 marker. The component count lies 9 bytes
    // after the 0xFF (marker 1, length 2, precision 1, height 2, width 2), hence the i + 9 < size
    // bound.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF &&
            (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            return jpeg[i + 9];
        }
    }
    return 0;
}

// Whatever colour space the last JPEG read left in the record, the JPEG of a page has the
// components its declared colour space says: grey only for a grey JPEG, never four.
TEST(AppendImagePage, JpegAgreesWithTheDeclaredColourSpace) {
    // From the cases: only JpegColorSpace 1 yields a grey JPEG with one component. Every other
    // value, 4 included, gives three-component RGB.
    const test::Rgb rgb = test::SyntheticRgb(40, 24);
    auto colour = test::RgbBitmap(rgb);
    const struct {
        uint8_t jpeg_color_space;
        const char* colour_space;
        int components;
    } cases[] = {
        {0, "/DeviceRGB", 3}, {1, "/DeviceGray", 1}, {2, "/DeviceRGB", 3},
        {3, "/DeviceRGB", 3}, {4, "/DeviceRGB", 3},  {9, "/DeviceRGB", 3},
    };
    for (const auto& c : cases) {
        TIOParams params;
        params.PdfCompression = pdfJpeg;
        params.JpegColorSpace = c.jpeg_color_space;
        bool aborted = false;
        ProgressRec progress(aborted);
        auto doc = NewPdfDocument();
        AppendImagePage(*doc, *colour, params, progress);
        // The record's JpegColorSpace is read but left as it was.
        EXPECT_EQ(params.JpegColorSpace, c.jpeg_color_space);
        EXPECT_EQ(params.PdfCompression, pdfJpeg);
        const std::string image = ObjectText(Finish(doc), 3);
        const Bytes data = StreamData(image);
        EXPECT_NE(image.find("/Filter /DCTDecode\n/ColorSpace " + std::string(c.colour_space) +
                             "\n/BitsPerComponent 8\n"),
                  std::string::npos)
            << int{c.jpeg_color_space} << ": " << image.substr(0, 200);
        // Checks that the JPEG data itself agrees with the ColorSpace the dictionary declares, not
        // just the dictionary entry.
        EXPECT_EQ(JpegComponents(data), c.components) << int{c.jpeg_color_space};
        EXPECT_FALSE(aborted);
    }
}

// JPEG pages at quality 80 stay close to the input with pdfimages and every renderer, and the
// renderers agree with each other: their JPEG decoders differ only in IDCT and chroma upsampling
// rounding, which keeps them far closer to each other (PSNR >= 40 dB) than to the input.
TEST(AppendImagePage, JpegPagesJudged) {
    if (!test::AnyPdfRenderer() && !test::HaveTool("qpdf") && !test::HaveTool("pdfimages")) {
        GTEST_SKIP() << "no PDF checker or renderer installed";
    }
    const test::Rgb rgb = test::SmoothRgb(157, 113);
    auto colour = test::RgbBitmap(rgb);
    TIOParams params;
    params.PdfCompression = pdfJpeg;
    params.JpegQuality = 80;
    // A value that could otherwise lead to a four-component JPEG, which this page must not
    // produce.
    params.JpegColorSpace = 4;  // left by a YCbCrK file
    params.PdfPageWidth = rgb.width;
    params.PdfPageHeight = rgb.height;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = NewPdfDocument();
    AppendImagePage(*doc, *colour, params, progress);
    EXPECT_FALSE(aborted);
    test::TempDir dir;
    const std::string file = dir.Path("jpeg.pdf");
    TMemoryStream out;
    FinishPdfDocument(doc, out, PdfInfo{}, FixedTime);
    test::WriteFile(file, out.Bytes());
    if (test::HaveTool("qpdf")) {
        EXPECT_EQ(test::Run("qpdf --check " + file), 0);
    }
    if (test::HaveTool("pdfimages")) {
        ASSERT_EQ(test::Run("pdfimages " + file + " " + dir.Path("img")), 0);
        const auto pnm = test::ReadPnm(dir.Path("img-000.ppm"));
        ASSERT_TRUE(pnm.has_value());
        EXPECT_GE(test::Psnr(pnm->samples, rgb.pixels), 35.0) << "pdfimages";
    }
    // The first renderer's output is the reference for agreement between renderers; it trivially
    // matches itself.
    std::vector<test::RenderedPage> pages = test::RenderPdfPage(dir, file, 1, true);
    for (const auto& r : pages) {
        ASSERT_TRUE(r.image.has_value()) << r.tool << " drew nothing";
        // Sizes must match before PSNR compares the sample vectors position by position.
        ASSERT_EQ(r.image->samples.size(), rgb.pixels.size()) << r.tool;
        EXPECT_GE(test::Psnr(r.image->samples, rgb.pixels), 35.0) << r.tool;
        EXPECT_GE(test::Psnr(r.image->samples, pages.front().image->samples), 40.0)
            << r.tool << " against " << pages.front().tool;
    }
}

}  // namespace
}  // namespace vx
