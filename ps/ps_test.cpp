/*
 * Exercises the PostScript writer two ways: whole documents through BeginPsDocument, AppendPsPage
 * and EndPsDocument, and single pages through WritePsPage. Document tests check the fixed header,
 * the page count rewritten at PageCountPos, the "%%Page:" comments and the trailer. Page tests
 * check the lines around each kind of page data, recount the ASCII85 characters against
 * "%%BeginData:", and check progress reports and refused input. Tests that need Ghostscript render
 * the output and compare it pixel by pixel, and they skip when it is absent. Text and Lines turn a
 * memory stream into its CR LF lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/encoders/encoders.h"
#include "ps/ps_document.h"
#include "ps/ps_page.h"
#include "tests/support/bitmaps.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bytes;

// Takes every byte the stream holds, whatever its current position.
std::string Text(const TMemoryStream& stream) {
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The lines of a CR LF text; a line end other than CR LF makes the test fail.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        // A last line without CR LF is reported and dropped, so a missing final line end cannot go
        // unnoticed.
        if (end == std::string::npos) {
            ADD_FAILURE() << "text does not end with CR LF";
            break;
        }
        const std::string line = text.substr(at, end - at);
        // A lone CR or LF left inside a line means the writer mixed line ends.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line end: " << line;
        lines.push_back(line);
        // Skips the two bytes of CR LF.
        at = end + 2;
    }
    return lines;
}

// The header BeginPsDocument writes with default params and the fixed clock. The count on
// "%%Pages:" is followed by spaces, and the count-in-place tests expect those spaces to take the
// later page total.
const std::vector<std::string> kHeader = {
    "%!PS-Adobe-3.0",
    "%%Creator: Vellumex",
    "%%Title: No Title",
    "%%CreationDate: Sun Jun 12 14:30:05 2005",
    "%%DocumentData: Clean7Bit",
    "%%LanguageLevel: 2",
    "%%Pages: 0     ",
    "%%BoundingBox: 0 0 595 842",
    "%%DocumentMedia: Page 595 842 0 () ()",
    "%%EndComments",
    "%%BeginProlog",
    "10 dict begin",
    "%%EndProlog",
    "%%BeginSetup",
    "<< /PageSize [595 842] >> setpagedevice",
    "%%EndSetup",
};

TEST(PsDocument, EmptyDocument) {
    TMemoryStream out;
    TIOParams params;
    auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
    // The header's first six lines with their CR LF come to 16 + 21 + 19 + 42 + 27 + 20 = 145
    // bytes, so PageCountPos is the first byte of the "%%Pages:" line.
    EXPECT_EQ(doc->PageCountPos, 145);  // after the first six lines
    EndPsDocument(doc, out);
    // EndPsDocument takes the document by reference and leaves it null.
    EXPECT_EQ(doc, nullptr);
    std::vector<std::string> want = kHeader;
    for (const char* line : {"%%Trailer", "end", "%%EOF"}) {
        want.push_back(line);
    }
    EXPECT_EQ(Lines(Text(out)), want);
    // A null document makes EndPsDocument a no-op, so calling it a second time adds no lines.
    EndPsDocument(doc, out);  // no document: nothing written
    EXPECT_EQ(Lines(Text(out)).size(), want.size());
}

TEST(PsDocument, PagesAreCountedInPlace) {
    TMemoryStream out;
    TIOParams params;
    params.PsTitle = "Scans (1)";
    params.PsCompression = psFaxG4;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
    params.PsPageWidth = 100;  // later pages move; the header's box does not
    TVxBitmap bitmap(16, 2, pf1g);
    bitmap.Fill(1u);
    for (int page = 0; page < 3; ++page) {
        AppendPsPage(*doc, out, bitmap, progress, params);
    }
    EndPsDocument(doc, out);
    const std::vector<std::string> lines = Lines(Text(out));
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[2], "%%Title: Scans (1)");
    // Each AppendPsPage updated the padded count in place without moving the lines after it.
    EXPECT_EQ(lines[6], "%%Pages: 3     ");
    EXPECT_EQ(lines[7], "%%BoundingBox: 0 0 595 842");
    std::vector<std::string> page_comments;
    for (const std::string& line : lines) {
        if (line.rfind("%%Page: ", 0) == 0) {
            page_comments.push_back(line);
        }
    }
    EXPECT_EQ(page_comments,
              std::vector<std::string>({"%%Page: 1 1", "%%Page: 2 2", "%%Page: 3 3"}));
    // The last page ends with showpage, and only the trailer and "%%EOF" follow it.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              std::vector<std::string>({"showpage", "%%Trailer", "end", "%%EOF"}));
    EXPECT_FALSE(aborted);
}

TEST(PsDocument, UnreadableCountGivesPageTwo) {
    TMemoryStream out;
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
    // "%%Pages: " is 9 characters, so this overwrites the count digit and its padding with text
    // that is not a number.
    out.SetPosition(doc->PageCountPos + 9);
    out.WriteString("x    ");
    TVxBitmap bitmap(8, 1, pf1g);
    bitmap.Fill(1u);
    AppendPsPage(*doc, out, bitmap, progress, params);
    const std::vector<std::string> lines = Lines(Text(out));
    // After an unreadable count, the test expects the header to read 2 and the appended page to be
    // numbered 2.
    EXPECT_EQ(lines[6], "%%Pages: 2     ");
    EXPECT_EQ(lines[kHeader.size()], "%%Page: 2 2");
}

// A viewer or printer whose default paper is Letter, free to change paper (no fixed media), must
// give every page its own size with nothing cut off: each page holds an image of exactly its
// size in points with a black frame, drawn at 72 dpi, so the frame must come out whole on a
// page of that size. The first page is A4 and the later ones change size page by page.
TEST(PsDocument, PagesAskForTheirPaper) {
    if (!test::HaveTool("gs")) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    // Page sizes in points. Letter and these other sizes must each come out at exactly this many
    // pixels when rendered at 72 dpi.
    const std::vector<std::pair<int, int>> sizes = {
        {595, 842}, {2380, 3368}, {1684, 2380}, {1190, 1684}, {842, 1190}, {421, 595},
        {297, 421}, {501, 709},   {612, 792},   {612, 1008},  {1224, 792}, {792, 1224}};
    TMemoryStream out;
    TIOParams params;
    params.PsCompression = psFaxG4;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
    for (const auto& [w, h] : sizes) {
        params.PsPageWidth = w;
        params.PsPageHeight = h;
        test::Bilevel framed(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A frame two pixels wide on every edge, so any clipping or shift leaves part of
                // it missing.
                if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) {
                    framed.SetBlack(x, y);
                }
            }
        }
        AppendPsPage(*doc, out, *test::BilevelBitmap(framed), progress, params);
    }
    EndPsDocument(doc, out);
    ASSERT_FALSE(aborted);
    test::TempDir dir;
    const std::string file = dir.Path("paper.ps");
    test::WriteFile(file, out.Bytes());
    // Letter as Ghostscript's default paper: each page must ask for its own size through
    // setpagedevice to come out at w x h. The pgmraw device writes one grey file per page, p-1.pgm
    // onward.
    ASSERT_EQ(test::Run("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sPAPERSIZE=letter -sDEVICE=pgmraw "
                        "-o " +
                        dir.Path("p-%d.pgm") + " " + file),
              0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        const auto page = test::ReadPnm(dir.Path("p-" + std::to_string(i + 1) + ".pgm"));
        ASSERT_TRUE(page.has_value()) << "page " << i + 1;
        ASSERT_EQ(page->width, w) << "page " << i + 1;
        ASSERT_EQ(page->height, h) << "page " << i + 1;
        size_t missing = 0;  // frame pixels not drawn black
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool frame = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
                // A frame pixel must render as grey sample 0, which is black.
                if (frame && page->samples[static_cast<size_t>(y) * w + x] != 0) {
                    ++missing;
                }
            }
        }
        EXPECT_EQ(missing, 0u) << "page " << i + 1 << ": " << w << " x " << h;
    }
}

// The page lines around the data, the data sources and the data's shape for each page kind.
TEST(PsPage, PageLayoutByKind) {
    TVxBitmap bilevel(1000, 1000, pf1g);
    bilevel.Fill(1u);
    // A 3 x 2 colour picture, with 18 bytes for 6 pixels of 3 samples each.
    test::Rgb rgb{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
    auto colour = test::RgbBitmap(rgb);
    // With /K -1, CCITTFaxDecode reads Group 4 data.
    const std::string g4 =
        "currentfile /ASCII85Decode filter << /K -1 /BlackIs1 false /Columns 1000 /Rows 1000 "
        "/EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
        "/CCITTFaxDecode filter";
    std::string g3 = g4;
    // With /K 1, CCITTFaxDecode reads mixed one- and two-dimensional Group 3 data, used for
    // psFaxG3_2D and for psJpeg on a bilevel page.
    g3.replace(g3.find("/K -1"), 5, "/K 1");
    // Colour run-length: one 3-byte string per component for a 3-pixel row, one read procedure per
    // component, and "true 3" telling colorimage the data comes from three separate sources.
    const std::vector<std::string> rle_sources = {
        "/rstr 3 string def",
        "/gstr 3 string def",
        "/bstr 3 string def",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
        "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}",
        "true 3"};
    const struct {
        bool bilevel;
        uint8_t compression;
        std::vector<std::string> sources;
        // Number of "~>" ASCII85 ends: one for a single stream, and 6 for colour run-length, which
        // is one block for each of 3 components in each of 2 rows.
        size_t terminators;
    } cases[] = {
        {true, psRunLength, {"currentfile /ASCII85Decode filter /RunLengthDecode filter"}, 1},
        {true, psFaxG4, {g4}, 1},
        {true, psFaxG3_2D, {g3}, 1},
        {true, psJpeg, {g3}, 1},  // no JPEG for bilevel pages: Group 3, as in PDF
        {true, psLzw, {"currentfile /ASCII85Decode filter /LZWDecode filter"}, 1},
        {false, psLzw, {"currentfile /ASCII85Decode filter /LZWDecode filter", "false 3"}, 1},
        {false, psRunLength, rle_sources, 6},
        {false, psFaxG4, rle_sources, 6},
        {false, psFaxG3_2D, rle_sources, 6},
    };
    for (const auto& c : cases) {
        const std::string what =
            (c.bilevel ? "bilevel " : "colour ") + std::to_string(c.compression);
        TMemoryStream out;
        TIOParams params;
        params.PsCompression = c.compression;
        bool aborted = false;
        ProgressRec progress(aborted);
        // Page height 842, width 595, page number 7, so the page comment reads "%%Page: 7 7".
        WritePsPage(out, c.bilevel ? bilevel : *colour, params, 842, 595, 7, progress);
        EXPECT_EQ(params.BitsPerSample, c.bilevel ? 1 : 8) << what;
        EXPECT_EQ(params.SamplesPerPixel, c.bilevel ? 1 : 3) << what;
        EXPECT_EQ(params.PsCompression, c.compression) << what;
        const std::vector<std::string> lines = Lines(Text(out));
        std::vector<std::string> want = {"%%Page: 7 7", "%%BeginPageSetup",
                                         "<< /PageSize [595 842] >> setpagedevice",
                                         "%%EndPageSetup", "0 842 translate"};
        if (c.bilevel) {
            want.insert(want.end(), {"594 -594 scale", "1000 1000 1", "[ 1000 0 0 1000 0 0 ]"});
        } else {
            // The 3 x 2 picture keeps its aspect ratio across the 595-point width: 595 * 2 / 3 =
            // 396.67 gives a height of 396, negated for the top-down flip.
            want.insert(want.end(), {"595 -396 scale", "3 2 8", "[ 3 0 0 2 0 0 ]"});
        }
        want.insert(want.end(), c.sources.begin(), c.sources.end());
        // Beyond the expected lines there must be at least "%%BeginData:", the operator, one data
        // line, "%%EndData" and "showpage".
        ASSERT_GT(lines.size(), want.size() + 4) << what;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want)
            << what;
        // N counts the ASCII85 characters without line ends and "~>" terminators.
        size_t characters = 0;
        size_t terminators = 0;
        // The data lines lie after the "%%BeginData:" line and the operator line and before the
        // last two lines, "%%EndData" and "showpage".
        for (size_t i = want.size() + 2; i + 2 < lines.size(); ++i) {
            characters += lines[i].size();
            if (lines[i].size() >= 2 && lines[i].compare(lines[i].size() - 2, 2, "~>") == 0) {
                characters -= 2;
                ++terminators;
            }
        }
        EXPECT_EQ(lines[want.size()],
                  "%%BeginData:      " + std::to_string(characters) + " ASCII Bytes")
            << what;
        // Bilevel pages use image with a single source. Colour pages use colorimage, whose source
        // and component operands close the expected lines.
        EXPECT_EQ(lines[want.size() + 1], c.bilevel ? "image" : "colorimage") << what;
        EXPECT_EQ(terminators, c.terminators) << what;
        EXPECT_GT(characters, 0u) << what;
        EXPECT_EQ(lines[lines.size() - 2], "%%EndData") << what;
        EXPECT_EQ(lines.back(), "showpage") << what;
    }
}

TEST(PsPage, OnePixelRunLengthBlock) {
    // An all-white byte, a byte with only the first pixel bit set, and an all-ones byte: the whole
    // byte, padding bits included, is expected in the data unchanged.
    for (const uint8_t row : {0x00, 0x80, 0xFF}) {
        TVxBitmap bitmap(1, 1, pf1g);
        bitmap.Scanline(0)[0] = row;
        TMemoryStream out;
        TIOParams params;
        params.PsCompression = psRunLength;
        bool aborted = false;
        ProgressRec progress(aborted);
        WritePsPage(out, bitmap, params, 842, 595, 1, progress);
        // A RunLengthDecode block: length byte 0 copies the one byte after it, and 128 ends the
        // data.
        const uint8_t block[] = {0, row, 128};
        Bytes want(Ascii85EncodeBound(3));
        int32_t count = 0;
        // Three bytes form one partial ASCII85 group of 4 characters. That count of 4 is the one
        // "%%BeginData:" must state.
        want.resize(Ascii85Encode(block, want, count));
        const std::string text = Text(out);
        const std::string data = "%%BeginData:      4 ASCII Bytes\r\nimage\r\n" +
                                 std::string(want.begin(), want.end()) + "%%EndData\r\n";
        EXPECT_NE(text.find(data), std::string::npos) << text;
        EXPECT_EQ(count, 4);
    }
}

TEST(PsPage, ProgressPerRowInRunLengthPaths) {
    // A 2 x 4 colour picture with every sample 9.
    test::Rgb rgb{2, 4, Bytes(24, 9)};
    auto colour = test::RgbBitmap(rgb);
    TVxBitmap bilevel(9, 4, pf1g);
    bilevel.Fill(1u);
    for (TVxBitmap* bitmap : {colour.get(), &bilevel}) {
        TIOParams params;
        params.PsCompression = psRunLength;
        bool aborted = false;
        ProgressRec progress(aborted);
        std::vector<int> seen;
        progress.proc = [&](TImageIO*, int percent) { seen.push_back(percent); };
        TMemoryStream out;
        WritePsPage(out, *bitmap, params, 842, 595, 1, progress);
        // Progress is reported before each row as row * 100 / height: rows 0 to 3 of 4 give 0, 25,
        // 50 and 75, with no report of 100.
        EXPECT_EQ(seen, std::vector<int>({0, 25, 50, 75}));
    }
}

TEST(PsPage, RefusesWhatItCannotWrite) {
    TIOParams params;
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream out;
    TVxBitmap grey(4, 4, pf8g);
    // An 8-bit grey bitmap is neither pf1g nor pf24RGB.
    EXPECT_THROW(WritePsPage(out, grey, params, 842, 595, 1, progress), EVxPageImageError);
    TVxBitmap empty;
    EXPECT_THROW(WritePsPage(out, empty, params, 842, 595, 1, progress), EVxPageImageError);
    TVxBitmap bilevel(4, 4, pf1g);
    // One past the highest compression value.
    params.PsCompression = psLzw + 1;
    EXPECT_THROW(WritePsPage(out, bilevel, params, 842, 595, 1, progress), std::invalid_argument);
    // All three refusals happen before any byte reaches the output.
    EXPECT_EQ(out.Size(), 0);
}

// Every lossless page kind in one document drawn by Ghostscript on a page of the image's size at
// 72 dpi: the page count matches the header and each page is the input picture exactly.
TEST(PsPage, LosslessPagesRenderExactly) {
    if (!test::HaveTool("gs")) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    // Odd sizes, so rows of 301 pixels do not end on a byte boundary in bilevel data.
    const test::Bilevel picture = test::SyntheticPicture(301, 203);
    const test::Rgb rgb = test::SyntheticRgb(301, 203);
    auto bilevel = test::BilevelBitmap(picture);
    auto colour = test::RgbBitmap(rgb);
    const Bytes grey = test::GreySamples(picture);
    // Grey renders of colour pages would hide channel mix-ups: bilevel pages in one document
    // drawn in grey, colour pages in another drawn in RGB.
    for (const bool is_bilevel : {true, false}) {
        TMemoryStream out;
        TIOParams params;
        params.PsPageWidth = picture.width;
        params.PsPageHeight = picture.height;
        bool aborted = false;
        ProgressRec progress(aborted);
        auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
        const std::vector<uint8_t> kinds =
            is_bilevel ? std::vector<uint8_t>{psRunLength, psFaxG4, psFaxG3_2D, psJpeg, psLzw}
                       : std::vector<uint8_t>{psRunLength, psFaxG4, psLzw};
        for (const uint8_t kind : kinds) {
            params.PsCompression = kind;
            AppendPsPage(*doc, out, is_bilevel ? *bilevel : *colour, progress, params);
        }
        EndPsDocument(doc, out);
        EXPECT_FALSE(aborted);
        const std::string text = Text(out);
        EXPECT_NE(text.find("%%Pages: " + std::to_string(kinds.size()) + "     \r\n"),
                  std::string::npos);
        test::TempDir dir;
        const std::string file = dir.Path("pages.ps");
        test::WriteFile(file, out.Bytes());
        // The last argument asks for an RGB render instead of grey.
        const auto pages =
            test::RenderPsPages(dir, file, picture.width, picture.height, !is_bilevel);
        ASSERT_TRUE(pages.has_value()) << "Ghostscript failed";
        ASSERT_EQ(pages->size(), kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            // Lossless pages must match the input sample for sample: the grey picture for bilevel
            // pages, the RGB pixels for colour pages.
            EXPECT_EQ(test::DifferingSamples((*pages)[i], is_bilevel ? grey : rgb.pixels), 0u)
                << (is_bilevel ? "bilevel" : "colour") << " kind " << int{kinds[i]};
        }
    }
}

// colorimage declares three components: whatever JpegColorSpace the last JPEG read left (grey,
// CMYK, YCbCrK included), the page's JPEG must decode to the colour picture. Ghostscript draws
// each page close to the input at quality 80.
TEST(PsPage, JpegPagesAreThreeComponentColour) {
    if (!test::HaveTool("gs")) {
        GTEST_SKIP() << "Ghostscript not installed";
    }
    const test::Rgb rgb = test::SmoothRgb(157, 113);
    auto colour = test::RgbBitmap(rgb);
    TMemoryStream out;
    TIOParams params;
    params.PsCompression = psJpeg;
    // JpegQuality 80 together with the PSNR floor of 35 dB below bounds how far the lossy pages
    // may drift.
    params.JpegQuality = 80;
    params.PsPageWidth = rgb.width;
    params.PsPageHeight = rgb.height;
    bool aborted = false;
    ProgressRec progress(aborted);
    auto doc = BeginPsDocument(out, params, test::FixedLocalTime);
    // The five JpegColorSpace values tried in turn, one page each.
    const std::vector<uint8_t> spaces = {0, 1, 2, 3, 4};
    for (const uint8_t space : spaces) {
        params.JpegColorSpace = space;
        AppendPsPage(*doc, out, *colour, progress, params);
        // Writing the page leaves the caller's JpegColorSpace as it was.
        EXPECT_EQ(params.JpegColorSpace, space);
    }
    EndPsDocument(doc, out);
    EXPECT_FALSE(aborted);
    const std::string text = Text(out);
    // DCTDecode with an empty parameter dictionary and "false 3": one source of interleaved
    // three-component samples.
    EXPECT_NE(text.find("\r\ncurrentfile /ASCII85Decode filter << >> /DCTDecode filter\r\n"
                        "false 3\r\n%%BeginData:      "),
              std::string::npos);
    test::TempDir dir;
    const std::string file = dir.Path("jpeg.ps");
    test::WriteFile(file, out.Bytes());
    const auto pages = test::RenderPsPages(dir, file, rgb.width, rgb.height, true);
    ASSERT_TRUE(pages.has_value()) << "Ghostscript failed";
    ASSERT_EQ(pages->size(), spaces.size());
    for (size_t i = 0; i < spaces.size(); ++i) {
        // PSNR of the rendered page against the input pixels, which must be at least 35 dB at
        // quality 80.
        EXPECT_GE(test::Psnr((*pages)[i].samples, rgb.pixels), 35.0)
            << "JpegColorSpace " << int{spaces[i]};
    }
}

}  // namespace
}  // namespace vx
