/*
 * Tests the batch conversion end to end. Small BMP, JPEG and hand-built TIFF inputs are written
 * into a temporary folder and run through OpenOutputDocument, RunPages and CloseOutputDocument.
 * The resulting PDF or PostScript is checked by text search and, where they are installed, by qpdf
 * and pdfimages; tests that need a missing tool skip themselves. The Reports listener collects
 * each FileProblem as "index page/no page: text", so a whole run can be compared against an exact
 * message list. PendingOutput is checked in both its named and unnamed modes for replacement, file
 * modes and links. Other tests check the component's writers and page-image conversions directly.
 */
#include "app/batch/batch_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/batch/extracted_pages.h"
#include "app/batch/page_loop.h"
#include "app/batch/pending_output.h"
#include "frontend/reader_table.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace vx::batch {
namespace {

using vx::test::Bgra;
using vx::test::HaveTool;
using vx::test::MakeBilevelBmp;
using vx::test::MakeBmp;
using vx::test::ReadFile;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

// What the inputs show, as red, green, blue.
std::array<uint8_t, 3> BilevelAt(int x, int y) {
    // A checkerboard of 8-pixel squares that matches the bilevel input's pixel function, with bit
    // 1 expected as white.
    const uint8_t v = (x / 8 + y / 8) % 2 ? 255 : 0;
    return {v, v, v};
}
// Red is fixed at 200, green is y * 12 and blue is x * 8. This matches the colour input's Bgra{x *
// 8, y * 12, 200}, and at most x = 29 gives 232 and y = 19 gives 228, both within a byte.
std::array<uint8_t, 3> ColourAt(int x, int y) {
    return {200, static_cast<uint8_t>(y * 12), static_cast<uint8_t>(x * 8)};
}

// Three small inputs: a bilevel page, a colour picture, and a name no reader is registered for.
struct Inputs {
    // The directory is declared first, so it is built before the path members that are initialised
    // from it.
    TempDir dir;
    std::string bilevel = dir.Path("page.bmp");
    std::string colour = dir.Path("photo.bmp");
    // No reader is registered for .mpg, and the three bytes below are expected to give "no reader
    // for .mpg".
    std::string unknown = dir.Path("clip.mpg");
    Inputs() {
        WriteFile(bilevel,
                  MakeBilevelBmp(64, 40, [](int x, int y) { return (x / 8 + y / 8) % 2; }));
        WriteFile(colour, MakeBmp(30, 20, [](int x, int y) {
                      return Bgra{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 12), 200};
                  }));
        WriteFile(unknown, {1, 2, 3});
    }
};

std::string Text(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// Returns -1 when qpdf fails and otherwise the number it prints; stoi throws if that output is not
// a number.
int PdfPageCount(const std::string& path) {
    std::string out;
    if (RunCapture("qpdf --show-npages '" + path + "' 2>/dev/null", out) != 0) {
        return -1;
    }
    return std::stoi(out);
}

// A run as the wizard makes it, with one of the design's compression list entries (0 "RLE" to
// 3 "Jpeg") on the page size of `page_size_index`.
int RunNamed(TImageIO& io, int format, int page_size_index, int compression,
             const std::vector<std::string>& files, BatchProgress* progress) {
    // WizardPageOptions counts from an automatic entry at 0, so design entry 0 ("RLE") is passed
    // as 1.
    return RunPages(io, WizardPageOptions(format, page_size_index, compression + 1), files,
                    progress);
}

TEST(BatchTables, CompressionListAndPageSizes) {
    struct Case {
        int index;
        uint8_t pdf;
        uint8_t ps;
    };
    // Index 4 shows the PostScript column falling back to G4, because that format has no JBIG2.
    for (const Case& c :
         {Case{0, pdfRunLength, psRunLength}, Case{1, pdfFaxG3_2D, psFaxG3_2D},
          Case{2, pdfFaxG4, psFaxG4}, Case{3, pdfJpeg, psJpeg}, Case{4, pdfJbig2, psFaxG4}}) {
        const PageCompression got = CompressionForIndex(c.index);
        EXPECT_EQ(got.pdf, c.pdf) << "index " << c.index;
        EXPECT_EQ(got.ps, c.ps) << "index " << c.index;
    }
    EXPECT_EQ(kPageSizes[kPageSizeA4].width_pt, 595);
    EXPECT_EQ(kPageSizes[kPageSizeA4].height_pt, 842);
    // Ledger and 11x17 hold the same two numbers in swapped order, so a swapped table entry would
    // fail here.
    EXPECT_EQ(kPageSizes[10].width_pt, 1224);  // ledger is landscape
    EXPECT_EQ(kPageSizes[10].height_pt, 792);
    EXPECT_EQ(kPageSizes[11].width_pt, 792);  // 11 by 17 is portrait
    EXPECT_EQ(kPageSizes[11].height_pt, 1224);
}

// The name appears inside the brackets exactly as passed, spaces included. The default count of 0
// selects the success text.
TEST(BatchRun, FinishMessageQuotesTheNameAsTyped) {
    EXPECT_EQ(FinishMessage("/home/u/My Scans.pdf"),
              "所选图像文件已经成功合成到文件: [/home/u/My Scans.pdf]中.点击[再来一个]按钮制作其它"
              "文档. ");
}

// Records what the run reported for each file.
struct Reports final : BatchProgress {
    void Start(int) override {}
    void Step() override {}
    void FileProblem(int index, const std::string&, const std::string& problem,
                     bool page_added) override {
        // Each problem is recorded with its index and page outcome, so one vector comparison
        // checks order, outcome and wording together.
        problems.push_back(std::to_string(index) + (page_added ? " page: " : " no page: ") +
                           problem);
    }
    std::vector<std::string> problems;
};

TEST(BatchRun, EveryReadableFileGetsItsOwnPageInBothFormats) {
    if (!HaveTool("qpdf") || !HaveTool("pdfimages")) {
        GTEST_SKIP() << "qpdf or pdfimages is not installed";
    }
    Inputs in;
    // The unreadable file comes first: no page may show a blank or another file's picture.
    const std::vector<std::string> files = {in.unknown, in.bilevel, in.colour};
    // Every format and design entry 0 to 3 gets a fresh component and document, so nothing carries
    // over between combinations.
    for (int format : {kFormatPdf, kFormatPostScript}) {
        for (int compression = 0; compression < 4; ++compression) {
            TVxBitmap image;
            TImageIO io(&image);
            io.DocumentClock = vx::test::FixedLocalTime;
            const std::string out =
                in.dir.Path("out" + std::to_string(compression) + (format ? ".ps" : ".pdf"));
            // Page size index 10 is ledger, 1224 x 792 points, which the MediaBox and BoundingBox
            // checks below look for.
            OpenOutputDocument(io, format, 10, out);
            // The blank pixel is set as a wizard run would set it. Since LoadListedFile empties
            // the image, the unreadable first file still gives no page, and the count stays 2.
            BlankImage(image, Bgr24{255, 255, 255});
            Reports reports;
            EXPECT_EQ(RunNamed(io, format, 10, compression, files, &reports), 2);
            CloseOutputDocument(io, format);
            SCOPED_TRACE(out);
            EXPECT_EQ(reports.problems, std::vector<std::string>{"0 no page: no reader for .mpg"});
            if (format == kFormatPostScript) {
                const std::string ps = Text(out);
                // The page count in the PostScript comment is padded with spaces before CR LF, and
                // the search matches that exact layout.
                EXPECT_NE(ps.find("%%Pages: 2     \r\n"), std::string::npos);
                EXPECT_NE(ps.find("%%BoundingBox: 0 0 1224 792\r\n"), std::string::npos);
                EXPECT_TRUE(ps.ends_with("%%Trailer\r\nend\r\n%%EOF\r\n"));
                continue;
            }
            EXPECT_EQ(vx::test::Run("qpdf --check '" + out + "' >/dev/null 2>&1"), 0);
            EXPECT_EQ(PdfPageCount(out), 2);
            EXPECT_NE(Text(out).find("/MediaBox [0 0 1224 792 ]"), std::string::npos);
            const auto pages = vx::test::ExtractPdfImages(in.dir, out);
            ASSERT_EQ(pages.size(), 2u);
            // JPEG pages are close, every other coding exact.
            const double allowed = compression == 3 ? 6.0 : 0.0;
            // Page order follows the list without the skipped file: page 0 is the bilevel input
            // and page 1 the colour one.
            EXPECT_LE(vx::test::MeanDifference(pages[0].pixels, 64, 40, BilevelAt), allowed);
            EXPECT_LE(vx::test::MeanDifference(pages[1].pixels, 30, 20, ColourAt), allowed);
            // The colour page must keep three components, not be reduced to grey.
            EXPECT_EQ(pages[1].components, 3);
        }
    }
}

// The compression is set before every file: a bilevel page turns a JPEG choice into G3 for
// itself only, and a colour page after a grey JPEG is still written in colour.
TEST(BatchRun, JpegPagesFollowEachPageImage) {
    if (!HaveTool("pdfimages")) {
        GTEST_SKIP() << "pdfimages is not installed";
    }
    Inputs in;
    // A grey JPEG, written by the component's save by extension.
    const std::string grey_jpeg = in.dir.Path("grey.jpg");
    {
        TVxBitmap grey(30, 20, pf24RGB);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 30; ++x) {
                const auto v = static_cast<uint8_t>(x * 8);
                grey.SetPixelRGB(x, y, Bgr24{v, v, v});
            }
        }
        TImageIO saver(&grey);
        // The saver is given JpegColorSpace 1 for the grey JPEG this test needs.
        saver.Params().JpegColorSpace = 1;
        saver.SaveImageFile(grey_jpeg);
        ASSERT_FALSE(saver.Aborted);
    }
    TVxBitmap image;
    TImageIO io(&image);
    const std::string out = in.dir.Path("jpeg.pdf");
    OpenOutputDocument(io, kFormatPdf, kPageSizeA4, out);
    // Design entry 3 is JPEG. The order bilevel, colour, grey, colour lets the last page show that
    // settings from the grey page do not stick.
    RunNamed(io, kFormatPdf, kPageSizeA4, 3, {in.bilevel, in.colour, grey_jpeg, in.colour},
             nullptr);
    CloseOutputDocument(io, kFormatPdf);
    const auto pages = vx::test::ExtractPdfImages(in.dir, out);
    ASSERT_EQ(pages.size(), 4u);
    // Only the bilevel page turns from JPEG into CCITT fax; the colour page after it is JPEG
    // again.
    EXPECT_EQ(pages[0].encoding, "ccitt");
    for (size_t page : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(pages[page].encoding, "jpeg");
        EXPECT_EQ(pages[page].color, "rgb");
        EXPECT_EQ(pages[page].components, 3);
        EXPECT_LE(vx::test::MeanDifference(pages[page].pixels, 30, 20, ColourAt), 6.0);
    }
    EXPECT_EQ(pages[2].encoding, "jpeg");
    EXPECT_LE(vx::test::MeanDifference(pages[2].pixels, 30, 20,
                                       [](int x, int) {
                                           const auto v = static_cast<uint8_t>(x * 8);
                                           return std::array<uint8_t, 3>{v, v, v};
                                       }),
              6.0);
}

// What each kind of unreadable file gives: no page and a message that says what happened, or
// a page with what was read. Content detection reads a picture whose name says another format.
TEST(BatchRun, FilesAreReadByContentWhenTheNameMisleads) {
    if (!HaveTool("pdfimages")) {
        GTEST_SKIP() << "pdfimages is not installed";
    }
    Inputs in;
    // Saving as .jpg and then renaming puts JPEG bytes under a .bmp name, so the BMP reader fails
    // and content detection has to take over.
    const std::string jpeg_as_bmp = in.dir.Path("photo-really-jpeg.bmp");
    {
        TVxBitmap picture;
        TImageIO reader(&picture);
        reader.LoadImageFile(in.colour);
        reader.SaveImageFile(in.dir.Path("tmp.jpg"));
        std::filesystem::rename(in.dir.Path("tmp.jpg"), jpeg_as_bmp);
    }
    const std::string jpeg_no_extension = in.dir.Path("scan");
    // A copy with no extension has no registered reader and is read by its content alone.
    std::filesystem::copy_file(jpeg_as_bmp, jpeg_no_extension);
    const std::string text_as_bmp = in.dir.Path("notes.bmp");
    // Plain text under .bmp detects as no format and is expected to give "not a BMP file".
    WriteFile(text_as_bmp, {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
    const std::string zero_width = in.dir.Path("empty.bmp");
    // A zero width makes the BMP reader report bad data, and the file gives no page.
    WriteFile(zero_width, MakeBmp(0, 5, [](int, int) { return Bgra{}; }));
    std::vector<uint8_t> cut = MakeBmp(30, 20, [](int x, int y) {
        return Bgra{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 12), 200};
    });
    // Each 30-pixel row takes 92 bytes (90 padded to a multiple of 4). Rows are stored bottom-up,
    // so cutting 5 x 92 bytes from the end loses the top five rows.
    cut.resize(cut.size() - 5 * 92);  // the top five rows are missing
    const std::string truncated = in.dir.Path("cut.bmp");
    WriteFile(truncated, cut);

    TVxBitmap image;
    TImageIO io(&image);
    const std::string out = in.dir.Path("detect.pdf");
    OpenOutputDocument(io, kFormatPdf, kPageSizeA4, out);
    Reports reports;
    const int pages =
        RunNamed(io, kFormatPdf, kPageSizeA4, 0,
                 {jpeg_as_bmp, text_as_bmp, jpeg_no_extension, zero_width, truncated}, &reports);
    CloseOutputDocument(io, kFormatPdf);
    // Three pages come from the two JPEGs and the truncated BMP. Problems are reported by list
    // index, and file 0 reads cleanly by content.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(reports.problems,
              (std::vector<std::string>{
                  "1 no page: not a BMP file",
                  "3 no page: a damaged or unsupported BMP file (bad data: image width or height "
                  "is 0)",
                  "4 page: truncated or damaged (truncated: pixel data), the page shows the part "
                  "that was read"}));
    const auto images = vx::test::ExtractPdfImages(in.dir, out);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_LE(vx::test::MeanDifference(images[0].pixels, 30, 20, ColourAt), 6.0);
    EXPECT_LE(vx::test::MeanDifference(images[1].pixels, 30, 20, ColourAt), 6.0);
    // The rows that were there, and a defined fill (black) for the missing top rows.
    EXPECT_EQ(vx::test::MeanDifference(
                  images[2].pixels, 30, 20,
                  [](int x, int y) {
                      return y < 5 ? std::array<uint8_t, 3>{0, 0, 0} : ColourAt(x, y);
                  }),
              0.0);
}

// Two 8 x 8 grey pages in one TIFF, a flat grey and a ramp; the first says it is `first_width`
// pixels wide.
std::vector<uint8_t> TwoPageGreyTiff(uint16_t first_width) {
    // A little-endian TIFF header whose first directory starts at offset 8.
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](uint32_t v) {
        file.push_back(static_cast<uint8_t>(v));
        file.push_back(static_cast<uint8_t>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // Each directory is a 2-byte count, nine 12-byte entries and a 4-byte link: 2 + 108 + 4 = 114
    // bytes. Both directories end at 8 + 228 = 236, where the strips begin.
    constexpr uint32_t kIfdSize = 2 + 9 * 12 + 4;
    constexpr uint32_t kStrips = 8 + 2 * kIfdSize;
    for (uint32_t page = 0; page < 2; ++page) {
        put16(9);
        // Every entry has a count of 1, and its value is written in the 4-byte value field, low
        // bytes first.
        const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            put32(value);
        };
        entry(256, 3, page == 0 ? first_width : 8);  // ImageWidth
        entry(257, 3, 8);                            // ImageLength
        entry(258, 3, 8);                            // BitsPerSample
        entry(259, 3, 1);                            // no compression
        entry(262, 3, 1);                            // BlackIsZero
        // Page 0's strip is at 236 and page 1's at 300, each 64 bytes, which is 8 x 8 one-byte
        // samples.
        entry(273, 4, kStrips + page * 64);          // StripOffsets
        entry(277, 3, 1);                            // SamplesPerPixel
        entry(278, 3, 8);                            // RowsPerStrip
        entry(279, 4, 64);                           // StripByteCounts
        // The first directory links to the second at 8 + 114 = 122, and the second ends the chain
        // with 0.
        put32(page == 0 ? 8 + kIfdSize : 0);         // the next IFD
    }
    // Page 0 is a flat 0x40. Page 1 rises from 0x80 to 0xBF, matching the expected 0x80 + y * 8 +
    // x.
    file.insert(file.end(), 64, 0x40);
    for (int i = 0; i < 64; ++i) {
        file.push_back(static_cast<uint8_t>(0x80 + i));  // a ramp: grey, not a handful of colours
    }
    return file;
}

// One wizard run of `file` into the PDF `out` with compression entry `compression`: the pages
// written, and the problems told to `reports`.
int WizardRun(const std::string& file, const std::string& out, int compression, Reports& reports) {
    TVxBitmap image;
    TImageIO io(&image);
    OpenOutputDocument(io, kFormatPdf, kPageSizeA4, out);
    // Here the entry goes to WizardPageOptions unshifted, so 0 is automatic coding and 4 is design
    // entry 3 (JPEG).
    const int pages =
        RunPages(io, WizardPageOptions(kFormatPdf, kPageSizeA4, compression), {file}, &reports);
    CloseOutputDocument(io, kFormatPdf);
    return pages;
}

// A multi-page file whose first page cannot be read keeps its other pages, whatever the coding.
TEST(BatchRun, AnUnreadableFirstPageKeepsTheLaterPages) {
    TempDir dir;
    const std::string tiff = dir.Path("pages.tif");
    // A first width of 0 makes page 0 unreadable while page 1 stays valid.
    WriteFile(tiff, TwoPageGreyTiff(0));
    for (int compression : {0, 1, 2, 3, 4}) {
        const std::string out = dir.Path("out" + std::to_string(compression) + ".pdf");
        Reports reports;
        EXPECT_EQ(WizardRun(tiff, out, compression, reports), 1)
            << "compression entry " << compression;
        ASSERT_EQ(reports.problems.size(), 1u);
        EXPECT_TRUE(reports.problems[0].starts_with("0 no page: ")) << reports.problems[0];
        if (HaveTool("pdfimages")) {
            const auto pages = vx::test::ExtractPdfImages(dir, out);
            ASSERT_EQ(pages.size(), 1u);
            // Entry 4 is JPEG, so its page may differ by a mean of 2; every other entry must be
            // exact.
            EXPECT_LE(vx::test::MeanDifference(pages[0].pixels, 8, 8,
                                               [](int x, int y) {
                                                   const auto v =
                                                       static_cast<uint8_t>(0x80 + y * 8 + x);
                                                   return std::array<uint8_t, 3>{v, v, v};
                                               }),
                      compression == 4 ? 2.0 : 0.0);
        }
    }
}

// A camera raw file is a TIFF structure whose first directory is the camera's preview: it gives
// that one page, with a warning that the raw data is not decoded, never a page per directory.
TEST(BatchRun, ACameraRawFileGivesItsPreviewAndSaysSo) {
    TempDir dir;
    const std::string raw = dir.Path("camera.nef");
    // The same two-page TIFF under a .nef name is expected to give exactly one page, the first
    // directory.
    WriteFile(raw, TwoPageGreyTiff(8));
    for (int compression : {0, 1, 4}) {
        const std::string out = dir.Path("raw" + std::to_string(compression) + ".pdf");
        Reports reports;
        EXPECT_EQ(WizardRun(raw, out, compression, reports), 1)
            << "compression entry " << compression;
        ASSERT_EQ(reports.problems.size(), 1u);
        // The preview-only message replaces the usual damage wording, and the file still counts as
        // a page added.
        EXPECT_EQ(reports.problems[0],
                  "0 page: its camera raw data is not decoded; the page shows the 8 x 8 preview "
                  "the file holds");
        // Automatic coding writes the flat picture as a one-colour palette, which pdfimages
        // extracts as white: only the pages of the named codings are compared.
        if (HaveTool("pdfimages") && compression != 0) {
            const auto pages = vx::test::ExtractPdfImages(dir, out);
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_LE(vx::test::MeanDifference(pages[0].pixels, 8, 8,
                                               [](int, int) {
                                                   return std::array<uint8_t, 3>{0x40, 0x40, 0x40};
                                               }),
                      compression == 4 ? 2.0 : 0.0)
                << "compression entry " << compression;
        }
    }
}

TEST(BatchRun, NoReaderMessagesNameTheExtension) {
    TempDir dir;
    const std::string clip = dir.Path("clip.xyz");
    const std::string bare = dir.Path("README");
    WriteFile(clip, {1, 2, 3});
    WriteFile(bare, {'h', 'i'});
    // The image starts at 2 x 2, so finding it empty afterwards proves LoadListedFile cleared it.
    TVxBitmap image(2, 2, pf24RGB);
    TImageIO io(&image);
    for (const auto& [file, want] : {std::pair{clip, "no reader for .xyz"},
                                     std::pair{bare, "no reader for a name without extension"}}) {
        const FileLoad load = LoadListedFile(io, file);
        EXPECT_FALSE(load.picture);
        EXPECT_TRUE(image.IsEmpty()) << "the previous picture must not stay";
        EXPECT_EQ(load.problem, want);
    }
}

// Both ways of holding the document: an unnamed file linked into place, and a named hidden file.
class PendingOutputTest : public ::testing::TestWithParam<bool> {
protected:
    // Counts the folder's entries, so a temporary file left behind shows up as an extra one.
    size_t Count() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.Dir()),
                                                 std::filesystem::directory_iterator()));
    }
    static mode_t Mode(const std::string& name) {
        struct stat info {};
        EXPECT_EQ(lstat(name.c_str(), &info), 0) << name;
        return info.st_mode;
    }
    TempDir dir_;
};

TEST_P(PendingOutputTest, TheOldFileStaysUntilCommitAndNothingIsLeftBehind) {
    const std::string out = dir_.Path("out.pdf");
    WriteFile(out, {'o', 'l', 'd'});
    {
        // Leaving this scope without Commit must keep the old content and remove the temporary,
        // leaving one entry.
        PendingOutput pending(out, GetParam());
        WriteFile(pending.TemporaryName(), {'n', 'e', 'w'});
        EXPECT_EQ(ReadFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
        // The unnamed file has no name in the folder while it is written.
        EXPECT_EQ(Count(), GetParam() && pending.Unnamed() ? 1u : 2u);
    }
    EXPECT_EQ(ReadFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Count(), 1u);
    // Commit is checked both when a file is replaced and when a new name is created.
    for (const std::string& name : {out, dir_.Path("new.pdf")}) {
        PendingOutput pending(name, GetParam());
        WriteFile(pending.TemporaryName(), {'n', 'e', 'w'});
        pending.Commit();
        EXPECT_EQ(ReadFile(name), (std::vector<uint8_t>{'n', 'e', 'w'}));
    }
    EXPECT_EQ(Count(), 2u);
    // A link named "loop" points to itself and cannot be resolved. Like the empty name, the folder
    // itself and a missing subfolder, it must throw at construction.
    std::filesystem::create_symlink("loop", dir_.Path("loop"));
    for (const std::string& bad :
         {std::string(), dir_.Dir(), dir_.Path("none/out.pdf"), dir_.Path("loop")}) {
        EXPECT_THROW(PendingOutput(bad, GetParam()), EVxFileCreateError) << bad;
    }
}

TEST_P(PendingOutputTest, TheReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    const std::string kept = dir_.Path("private.pdf");
    WriteFile(kept, {'o', 'l', 'd'});
    chmod(kept.c_str(), 0640);
    // A umask of 027 removes group write and all other bits from 0666, giving 0640 for the new
    // file. The kept file is also 0640, so the second pass at 0600 shows its mode is copied rather
    // than taken from the umask.
    const mode_t old_mask = umask(027);
    for (const std::string& name : {kept, dir_.Path("fresh.pdf")}) {
        PendingOutput pending(name, GetParam());
        WriteFile(pending.TemporaryName(), {'n', 'e', 'w'});
        pending.Commit();
    }
    umask(old_mask);
    EXPECT_EQ(Mode(kept) & 07777, 0640u);
    EXPECT_EQ(Mode(dir_.Path("fresh.pdf")) & 07777, 0640u);  // 0666 less 027
    chmod(kept.c_str(), 0600);
    {
        PendingOutput pending(kept, GetParam());
        WriteFile(pending.TemporaryName(), {'n', 'e', 'w'});
        pending.Commit();
    }
    EXPECT_EQ(Mode(kept) & 07777, 0600u);
}

// Writing through a link replaces the file it names, in that file's folder; the link stays.
TEST_P(PendingOutputTest, AnOutputThatIsALinkReplacesWhatItNames) {
    std::filesystem::create_directory(dir_.Path("real"));
    const std::string real = dir_.Path("real/doc.pdf");
    WriteFile(real, {'o', 'l', 'd'});
    chmod(real.c_str(), 0600);
    // A relative link to a relative link.
    std::filesystem::create_symlink("real/doc.pdf", dir_.Path("first"));
    // A relative link to a relative link: resolving it must yield the real file's path, and only
    // that file is replaced.
    std::filesystem::create_symlink("first", dir_.Path("second"));
    {
        PendingOutput pending(dir_.Path("second"), GetParam());
        EXPECT_EQ(pending.Target(), dir_.Path("real/doc.pdf"));
        WriteFile(pending.TemporaryName(), {'n', 'e', 'w'});
        pending.Commit();
    }
    EXPECT_TRUE(S_ISLNK(Mode(dir_.Path("second"))));
    EXPECT_TRUE(S_ISLNK(Mode(dir_.Path("first"))));
    EXPECT_EQ(ReadFile(real), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(Mode(real) & 07777, 0600u);
    // Three entries prove no temporary was left beside the links, and the real folder holds only
    // doc.pdf.
    EXPECT_EQ(Count(), 3u);  // real/, first, second: nothing hidden beside the links
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path("real")),
                            std::filesystem::directory_iterator()),
              1);
}

// Each test above runs once with the unnamed mode asked for and once with named files.
INSTANTIATE_TEST_SUITE_P(Unnamed, PendingOutputTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(Named, PendingOutputTest, ::testing::Values(false));

TEST(SaveByExtension, EachExtensionGoesToItsWriter) {
    TempDir dir;
    TVxBitmap image(16, 8, pf24RGB);
    image.Fill(Bgr24{10, 200, 30});
    TImageIO io(&image);
    io.DocumentClock = vx::test::FixedLocalTime;
    struct Case {
        std::string name;
        std::string starts;
    };
    // The upper-case .PDF must also pick the PDF writer, and each output must begin with its
    // format's signature.
    for (const Case& c : {Case{"a.PDF", "%PDF-1.4"}, Case{"a.ps", "%!PS-Adobe-3.0"},
                          Case{"a.eps", "%!PS-Adobe-3.0"}, Case{"a.jpg", "\xFF\xD8\xFF"}}) {
        io.SaveImageFile(dir.Path(c.name));
        EXPECT_FALSE(io.Aborted) << c.name;
        const std::vector<uint8_t> bytes = ReadFile(dir.Path(c.name));
        // The prefix is cut to the file's length, so a short file is compared without reading past
        // its end.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                 bytes.size(), c.starts.size()))),
                  c.starts)
            << c.name;
    }
    TVxBitmap back;
    TImageIO reader(&back);
    reader.LoadImageFile(dir.Path("a.jpg"));
    EXPECT_EQ(back.Width(), 16);
    // These names make the save abort, and no file may be created for them.
    for (const std::string name : {"a.xyz", "a.gif", "noext"}) {
        io.SaveImageFile(dir.Path(name));
        EXPECT_TRUE(io.Aborted) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.Path(name))) << name;
    }
}

TEST(BatchRun, AFileThatCannotBeOpenedEndsTheRunAndKeepsTheDocumentOpen) {
    if (!HaveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    Inputs in;
    TVxBitmap image;
    TImageIO io(&image);
    const std::string out = in.dir.Path("partial.pdf");
    OpenOutputDocument(io, kFormatPdf, kPageSizeA4, out);
    const std::vector<std::string> files = {in.bilevel, in.dir.Path("missing.bmp"), in.colour};
    // The missing second file throws EVxFileOpenError out of the run. The first page is already
    // written, and the document stays open for the caller.
    EXPECT_THROW(RunNamed(io, kFormatPdf, kPageSizeA4, 2, files, nullptr), EVxFileOpenError);
    EXPECT_TRUE(io.PdfDocumentOpen());
    CloseOutputDocument(io, kFormatPdf);
    EXPECT_FALSE(io.PdfDocumentOpen());
    // Closing after the throw still gives a PDF that holds only the first page.
    EXPECT_EQ(PdfPageCount(out), 1);
}

TEST(BatchRun, EmptyListsAndUnclosedDocumentsStillGiveCompleteFiles) {
    if (!HaveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    TempDir dir;
    const std::string pdf = dir.Path("empty.pdf");
    const std::string ps = dir.Path("open.ps");
    {
        TVxBitmap image;
        TImageIO io(&image);
        OpenOutputDocument(io, kFormatPdf, kPageSizeA4, pdf);
        // One component holds a PDF and a PostScript document at once, and only the PDF is closed
        // explicitly.
        OpenOutputDocument(io, kFormatPostScript, kPageSizeA4, ps);
        RunNamed(io, kFormatPdf, kPageSizeA4, 0, {}, nullptr);
        CloseOutputDocument(io, kFormatPdf);
        // The PostScript document is completed when the component goes away.
    }
    EXPECT_EQ(vx::test::Run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(PdfPageCount(pdf), 0);
    const std::string text = Text(ps);
    // An empty PostScript document still carries its page count of 0 and a complete trailer.
    EXPECT_NE(text.find("%%Pages: 0     \r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("%%Trailer\r\nend\r\n%%EOF\r\n"));
}

TEST(BatchRun, OpeningASecondDocumentCompletesTheFirst) {
    TempDir dir;
    Inputs in;
    TVxBitmap image;
    TImageIO io(&image);
    OpenOutputDocument(io, kFormatPostScript, kPageSizeA4, dir.Path("first.ps"));
    RunNamed(io, kFormatPostScript, kPageSizeA4, 0, {in.colour}, nullptr);
    // Opening a second document of the same kind finishes the first one, with its single page and
    // the final EOF line.
    OpenOutputDocument(io, kFormatPostScript, kPageSizeA4, dir.Path("second.ps"));
    const std::string first = Text(dir.Path("first.ps"));
    EXPECT_NE(first.find("%%Pages: 1     \r\n"), std::string::npos);
    EXPECT_TRUE(first.ends_with("%%EOF\r\n"));
    CloseOutputDocument(io, kFormatPostScript);
}

TEST(BatchRun, PageCallsWithoutADocumentWriteNothingAndKeepTheImage) {
    TVxBitmap image(3, 3, pf8g);
    image.Fill(uint32_t{7});
    TImageIO io(&image);
    // With no document open, these calls do nothing, and the pf8g image is not converted for a
    // page.
    io.AddPdfPage();
    io.AddPsPage();
    io.ClosePdfDocument();
    io.ClosePsDocument();
    EXPECT_EQ(image.PixelFormat(), pf8g);
}

TEST(PageImage, PaletteAndGreyImagesBecomeColourAndTransparencyBecomesWhite) {
    TempDir dir;
    // The component starts without an image, and SetImage attaches each one before its page is
    // added.
    TImageIO io(nullptr);
    // Alpha 0 over black must come out white; alpha 128 over black half grey; opaque unchanged.
    TVxBitmap image(3, 1, pf24RGB);
    image.Fill(Bgr24{0, 0, 0});
    image.SetAlpha(0, 0, 0);
    image.SetAlpha(1, 0, 128);
    io.SetImage(&image);
    io.CreatePdfDocument(dir.Path("alpha.pdf"));
    io.AddPdfPage();
    EXPECT_FALSE(image.HasAlphaChannel());
    EXPECT_EQ(image.GetPixelRGB(0, 0), (Bgr24{255, 255, 255}));
    // Alpha 128 over black comes out as 127 grey.
    EXPECT_EQ(image.GetPixelRGB(1, 0), (Bgr24{127, 127, 127}));
    EXPECT_EQ(image.GetPixelRGB(2, 0), (Bgr24{0, 0, 0}));

    TVxBitmap palette(2, 1, pf8p);
    palette.SetPaletteColor(1, Bgr24{10, 20, 30});
    palette.SetPixel8(0, 0, 1);
    palette.SetPixel8(1, 0, 1);
    io.SetImage(&palette);
    io.AddPdfPage();
    // Adding a page converts the palette image in place to 24-bit, keeping its colour.
    EXPECT_EQ(palette.PixelFormat(), pf24RGB);
    EXPECT_EQ(palette.GetPixelRGB(1, 0), (Bgr24{10, 20, 30}));

    TVxBitmap bilevel(9, 2, pf1g);
    bilevel.Fill(uint32_t{0});
    io.SetImage(&bilevel);
    io.AddPdfPage();
    // A bilevel image is left as pf1g rather than turned into colour.
    EXPECT_EQ(bilevel.PixelFormat(), pf1g);
    io.ClosePdfDocument();
}

}  // namespace
}  // namespace vx::batch
