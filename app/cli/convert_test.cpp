// The command line as scripts use it: exit codes, messages, and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/batch/extracted_pages.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace {

namespace fs = std::filesystem;
using vx::test::Bgra;
using vx::test::MakeBilevelBmp;
using vx::test::MakeBmp;
using vx::test::ReadFile;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

struct Result {
    int status;
    std::string output;  // stdout and stderr
};

Result Cli(const std::string& arguments) {
    Result r;
    // The command runs through the shell, so quoting, `- <` redirections and the appended `2>&1`
    // in the arguments are all read by the shell. Standard error is folded into `output`, which is
    // why tests can search one string for both messages and documents.
    r.status = RunCapture(std::string(VX_CLI_PATH) + " " + arguments + " 2>&1", r.output);
    return r;
}

// Each test gets a fresh TempDir holding three inputs. `dir_` is declared before the path members
// on purpose: their default initializers call `dir_.Path`, and members are built in declaration
// order, so moving `dir_` below them would use it before it exists.
class ConvertCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Every column whose x is a multiple of 3 is set; the page check in the warning test
        // expects exactly those columns at 255.
        WriteFile(page_, MakeBilevelBmp(40, 30, [](int x, int) { return x % 3 == 0; }));
        WriteFile(photo_, MakeBmp(20, 10, [](int x, int y) {
                      // Blue grows with x (0 to 190), green with y (0 to 180) and red is fixed at
                      // 90, so every value fits in a byte. The extracted page is compared with the
                      // channels in RGB order.
                      return Bgra{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 20), 90};
                  }));
        std::vector<uint8_t> cut = MakeBmp(50, 50, [](int, int) { return Bgra{1, 2, 3}; });
        // Half the bytes keeps the whole header, so the size is still known but the pixel data
        // runs out part way.
        cut.resize(cut.size() / 2);  // the reader reports the missing rows
        WriteFile(truncated_, cut);
    }
    // Single quotes make the shell pass each temporary path as one argument, even with spaces in
    // it.
    std::string Q(const std::string& path) const { return "'" + path + "'"; }

    TempDir dir_;
    std::string page_ = dir_.Path("page.bmp");
    std::string photo_ = dir_.Path("photo.bmp");
    std::string truncated_ = dir_.Path("cut.bmp");
};

TEST_F(ConvertCommand, WritesPdfOrPostScriptByExtension) {
    const std::string pdf = dir_.Path("out.pdf");
    // The upper-case `.PS` still selects PostScript, so the extension check ignores case.
    const std::string ps = dir_.Path("out.PS");
    Result r = Cli("convert -q " + Q(page_) + " " + Q(photo_) + " -o " + Q(pdf));
    EXPECT_EQ(r.status, 0) << r.output;
    // With -q a successful run prints nothing at all.
    EXPECT_EQ(r.output, "");
    // G4 compression and a page size are accepted for PostScript, unlike the PDF-only options in
    // UsageErrors.
    r = Cli("convert -q --compression g4 --page-size letter --title 'Scans' " + Q(page_) + " " +
            Q(photo_) + " -o " + Q(ps));
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> pdf_bytes = ReadFile(pdf);
    EXPECT_EQ(std::string(pdf_bytes.begin(), pdf_bytes.begin() + 8), "%PDF-1.4");
    const std::vector<uint8_t> ps_bytes = ReadFile(ps);
    const std::string ps_text(ps_bytes.begin(), ps_bytes.end());
    EXPECT_TRUE(ps_text.starts_with("%!PS-Adobe-3.0\r\n")) << ps_text.substr(0, 40);
    EXPECT_NE(ps_text.find("%%Title: Scans\r\n"), std::string::npos);
    // The count is matched together with its trailing spaces, exactly as written.
    EXPECT_NE(ps_text.find("%%Pages: 2     \r\n"), std::string::npos);
    // Letter is 8.5 by 11 inches at 72 points each, so 612 by 792.
    EXPECT_NE(ps_text.find("%%BoundingBox: 0 0 612 792\r\n"), std::string::npos);
    // No temporary files are left beside the outputs.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Dir())) {
        ++entries;
    }
    // That is the three fixture inputs plus the two outputs.
    EXPECT_EQ(entries, 5);
}

TEST_F(ConvertCommand, FailuresLeaveExistingOutputUntouched) {
    const std::string out = dir_.Path("keep.pdf");
    WriteFile(out, {'o', 'l', 'd'});
    const Result r =
        Cli("convert -q " + Q(page_) + " " + Q(dir_.Path("missing.bmp")) + " -o " + Q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing.bmp"), std::string::npos) << r.output;
    // Exactly one newline: the failure is a single message line and nothing else is printed.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(ReadFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 4);  // the three inputs and the old output, no temporary file
}

// When no input gives a page there is no document: an existing output keeps its bytes, nothing
// goes to standard output, and the run fails with the reasons.
TEST_F(ConvertCommand, NoPagesNoDocument) {
    const std::string out = dir_.Path("keep.pdf");
    WriteFile(out, {'o', 'l', 'd'});
    const std::string odd = dir_.Path("notes.txt");
    WriteFile(odd, {'h', 'i'});
    struct Case {
        std::string inputs;
        std::string reason;
    };
    // Three ways to get no page are each tried against a PDF path, a PostScript path and standard
    // output, so nine runs. In the last case the shell feeds notes.txt to the program as standard
    // input.
    for (const Case& c :
         {Case{Q(odd), "no reader for .txt"}, Case{"--pages 3 " + Q(page_), "has no page 3"},
          Case{"- < " + Q(odd), "(standard input)"}}) {
        for (const std::string& output : {out, dir_.Path("keep.ps"), std::string("-")}) {
            const Result r = Cli("convert -q " + c.inputs + " -o " + Q(output));
            SCOPED_TRACE(c.inputs + " -o " + output);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("no input gave a page; nothing written to"), std::string::npos)
                << r.output;
            // Output is merged with stderr, so this also catches a document written to stdout in
            // the `-o -` case.
            EXPECT_EQ(r.output.find("%PDF"), std::string::npos) << "a document reached stdout";
        }
    }
    EXPECT_EQ(ReadFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The PostScript output is never created, not even empty.
    EXPECT_FALSE(fs::exists(dir_.Path("keep.ps")));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.Dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 5);  // the inputs and the old output, no temporary file
}

TEST_F(ConvertCommand, UsageErrors) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.ps")) + " --compression flate",
         "PDF output only"},
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.ps")) + " --pdfa", "PDF output only"},
        {"convert " + Q(page_) + " -o " + Q(page_), "overwrite"},
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.pdf")) + " --page-size A9", "page size"},
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.pdf")) + " --compression zip", "zip"},
        {"convert " + Q(page_), "output"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.arguments);
        // Usage errors exit with 2, unlike input failures (1) and runs with warnings (3).
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // The page is built again with the same generator, so this compares against its original
    // bytes.
    EXPECT_EQ(ReadFile(page_), MakeBilevelBmp(40, 30, [](int x, int) { return x % 3 == 0; }));
}

// Each page shows its own file: one that yields no picture adds no page, one read in part keeps
// its page; each gets a warning that says what happened, and the count is the pages written.
TEST_F(ConvertCommand, UnreadableImagesGetNoPageAndAWarningEach) {
    // The check needs pdfimages to pull the pictures back out, so the test is skipped where that
    // tool is missing.
    if (!vx::test::HaveTool("pdfimages")) {
        GTEST_SKIP() << "pdfimages is not installed";
    }
    const std::string out = dir_.Path("warn.pdf");
    const std::string odd = dir_.Path("notes.txt");
    const std::string fake = dir_.Path("fake.bmp");
    WriteFile(odd, {'h', 'i'});
    // The name ends in .bmp but the content is not a BMP, so a reader is chosen and then rejects
    // the file.
    WriteFile(fake, {'h', 'e', 'l', 'l', 'o', '\n'});
    const Result r = Cli("convert " + Q(odd) + " " + Q(page_) + " " + Q(fake) + " " +
                         Q(truncated_) + " " + Q(photo_) + " -o " + Q(out));
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("warning: " + odd + ": no reader for .txt; no page for it\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("warning: " + fake + ": not a BMP file; no page for it\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("warning: " + truncated_ +
                            ": truncated or damaged (truncated: pixel data), the page shows the "
                            "part that was read\n"),
              std::string::npos)
        << r.output;
    // Three pages: the page, the truncated file and the photo. The text file and the fake BMP give
    // none.
    EXPECT_NE(r.output.find("wrote 3 pages to"), std::string::npos) << r.output;
    // Pages come back in input order, so index 0 is the bilevel page, 1 the truncated picture and
    // 2 the photo.
    const auto pages = vx::test::ExtractPdfImages(dir_, out);
    ASSERT_EQ(pages.size(), 3u);
    // MeanDifference must be exactly zero, so every pixel must match. Set bits come out white.
    EXPECT_EQ(vx::test::MeanDifference(pages[0].pixels, 40, 30,
                                       [](int x, int) {
                                           const uint8_t v = x % 3 == 0 ? 255 : 0;
                                           return std::array<uint8_t, 3>{v, v, v};
                                       }),
              0.0);
    // The half that was there (the bottom rows, stored first: 24 rows of 152 bytes and 125 bytes
    // of the next, 41 pixels and two bytes of one more) and zero bytes, black, for the rest.
    EXPECT_EQ(vx::test::MeanDifference(pages[1].pixels, 50, 50,
                                       [](int x, int y) {
                                           // Rows 26 to 49 are the 24 complete rows. Row 25 has
                                           // 125 bytes, which is 41 pixels of 3 bytes plus 2 more.
                                           if (y >= 26 || (y == 25 && x < 41)) {
                                               return std::array<uint8_t, 3>{3, 2, 1};
                                           }
                                           // Pixel 41 of row 25 got its blue (1) and green (2)
                                           // bytes but not its red, so its RGB is {0, 2, 1}.
                                           if (y == 25 && x == 41) {
                                               return std::array<uint8_t, 3>{0, 2, 1};
                                           }
                                           return std::array<uint8_t, 3>{0, 0, 0};
                                       }),
              0.0);
    EXPECT_EQ(vx::test::MeanDifference(pages[2].pixels, 20, 10,
                                       [](int x, int y) {
                                           // The photo's Bgra values appear reversed as RGB: red
                                           // 90, green y*20, blue x*10.
                                           return std::array<uint8_t, 3>{
                                               90, static_cast<uint8_t>(y * 20),
                                               static_cast<uint8_t>(x * 10)};
                                       }),
              0.0);
}

TEST_F(ConvertCommand, InformationTextsReachBothFormats) {
    if (!vx::test::HaveTool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo is not installed";
    }
    const std::string pdf = dir_.Path("info.pdf");
    const std::string ps = dir_.Path("info.ps");
    for (const std::string& out : {pdf, ps}) {
        const Result r =
            Cli("convert -q --title '扫描文档' --author 'Ä Author' --subject 'plain' " + Q(page_) +
                " -o " + Q(out));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::string info;
    ASSERT_EQ(RunCapture("pdfinfo -enc UTF-8 " + Q(pdf), info), 0);
    // A leading newline lets the first line match the same `"\n" + key + ":"` search as the
    // others.
    info.insert(0, "\n");
    auto field = [&info](const std::string& key) {
        const size_t at = info.find("\n" + key + ":");
        if (at == std::string::npos) {
            return std::string();
        }
        // The +2 skips the newline and the colon around the key; then any padding spaces are
        // skipped.
        const size_t value = info.find_first_not_of(' ', at + key.size() + 2);
        // If the last line has no newline, find gives npos and substr takes the rest of the text.
        return info.substr(value, info.find('\n', value) - value);
    };
    EXPECT_EQ(field("Title"), "扫描文档") << info;
    EXPECT_EQ(field("Author"), "Ä Author") << info;
    EXPECT_EQ(field("Subject"), "plain") << info;
    const std::vector<uint8_t> bytes = ReadFile(ps);
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("%%EndComments");
    ASSERT_NE(end, std::string::npos);
    // Every byte up to %%EndComments must be below 0x80, even though the title and author are not
    // ASCII.
    for (size_t i = 0; i < end; ++i) {
        ASSERT_LT(bytes[i], 0x80) << "the DSC header is 7-bit clean, byte " << i;
    }
    // In the PostScript header each UTF-8 byte of the title is written as a three-digit octal
    // escape inside a parenthesised string.
    EXPECT_NE(text.find("%%Title: (\\346\\211\\253\\346\\217\\217\\346\\226\\207"
                        "\\346\\241\\243)\r\n"),
              std::string::npos)
        << text.substr(0, end);
    // The author goes to %%For. Its ASCII part stays literal and only the non-ASCII bytes are
    // escaped.
    EXPECT_NE(text.find("%%For: (\\303\\204 Author)\r\n"), std::string::npos)
        << text.substr(0, end);
}

// `info` counts the one picture of a single-image file and names the format of every
// registered format, also when no reader of this build could read the file.
TEST_F(ConvertCommand, InfoNamesTheFormatAndCountsSingleImages) {
    const std::string png = dir_.Path("picture.png");
    // Only the PNG signature and four zero bytes, with no chunk after them: enough to recognise
    // the format, not to decode a picture.
    const std::vector<uint8_t> signature = {0x89, 'P',  'N', 'G', '\r', '\n',
                                            0x1A, '\n', 0,   0,   0,    0};
    WriteFile(png, signature);
    const std::string gif = dir_.Path("anim.gif");
    WriteFile(gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    Result r = Cli("info " + Q(photo_));
    EXPECT_EQ(r.status, 0) << r.output;
    // The info output is matched as text, key by key, so its spacing and key order matter.
    EXPECT_NE(r.output.find("\"format\":5,\"format_name\":\"Windows Bitmap\""), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"image_count\":1,"), std::string::npos) << r.output;
    for (const auto& [file, name] :
         {std::pair{png, "Portable Network Graphics"}, std::pair{gif, "CompuServe Bitmap"}}) {
        // Only the format name is checked here; the exit status and count of these files are left
        // open.
        r = Cli("info " + Q(file));
        EXPECT_NE(r.output.find(std::string("\"format_name\":\"") + name + "\""), std::string::npos)
            << r.output;
    }
}

TEST_F(ConvertCommand, BmpAlphaPrintsTransparentAreasWhite) {
    if (!vx::test::HaveTool("pdfimages")) {
        GTEST_SKIP() << "pdfimages is not installed";
    }
    // Pixel 0 is fully transparent black, pixel 1 opaque red.
    const std::string logo = dir_.Path("logo.bmp");
    WriteFile(logo, MakeBmp(
                        2, 1,
                        [](int x, int) {
                            return x == 0 ? Bgra{0, 0, 0, 0} : Bgra{0, 0, 255, 255};
                        },
                        true));
    struct Case {
        std::string flag;
        uint8_t first_red;
    };
    // With --bmp-alpha the transparent pixel prints white (255). Without it the alpha is ignored
    // and its black colour shows (0).
    for (const Case& c : {Case{"--bmp-alpha", 255}, Case{"", 0}}) {
        // An empty flag gives alpha.pdf, so the two runs write different files and extracted
        // images.
        const std::string out = dir_.Path("alpha" + c.flag + ".pdf");
        // No compression keeps the samples exact, so they can be compared byte for byte.
        const Result r =
            Cli("convert -q --compression none " + c.flag + " " + Q(logo) + " -o " + Q(out));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(vx::test::Run("pdfimages " + Q(out) + " " + Q(dir_.Path("img" + c.flag))), 0);
        const auto image = vx::test::ReadPnm(dir_.Path("img" + c.flag + "-000.ppm"));
        ASSERT_TRUE(image.has_value());
        // Two pixels of three samples each; samples 0 to 2 are pixel 0 and samples 3 to 5 are
        // pixel 1.
        ASSERT_EQ(image->samples.size(), 6u);
        EXPECT_EQ(image->samples[0], c.first_red) << "flag '" << c.flag << "'";
        EXPECT_EQ(image->samples[1], c.first_red);
        EXPECT_EQ(image->samples[3], 255);  // the opaque red pixel stays red
        EXPECT_EQ(image->samples[4], 0);
    }
}

}  // namespace
