// The command line as scripts use it: exit codes, messages, and what is left on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace {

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
    r.status = RunCapture(std::string(VX_CLI_PATH) + " " + arguments + " 2>&1", r.output);
    return r;
}

class ConvertCommand : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(page_, MakeBilevelBmp(40, 30, [](int x, int) { return x % 3 == 0; }));
        WriteFile(photo_, MakeBmp(20, 10, [](int x, int y) {
                      return Bgra{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 20), 90};
                  }));
        std::vector<uint8_t> cut = MakeBmp(50, 50, [](int, int) { return Bgra{1, 2, 3}; });
        cut.resize(cut.size() / 2);  // the reader reports the missing rows
        WriteFile(truncated_, cut);
    }
    std::string Q(const std::string& path) const { return "'" + path + "'"; }

    TempDir dir_;
    std::string page_ = dir_.Path("page.bmp");
    std::string photo_ = dir_.Path("photo.bmp");
    std::string truncated_ = dir_.Path("cut.bmp");
};

TEST_F(ConvertCommand, WritesPdfOrPostScriptByExtension) {
    const std::string pdf = dir_.Path("out.pdf");
    const std::string ps = dir_.Path("out.PS");
    Result r = Cli("convert -q " + Q(page_) + " " + Q(photo_) + " -o " + Q(pdf));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    r = Cli("convert -q --compression g4 --page-size letter --title 'Scans' " + Q(page_) + " " +
            Q(photo_) + " -o " + Q(ps));
    EXPECT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> pdf_bytes = ReadFile(pdf);
    EXPECT_EQ(std::string(pdf_bytes.begin(), pdf_bytes.begin() + 8), "%PDF-1.4");
    const std::vector<uint8_t> ps_bytes = ReadFile(ps);
    const std::string ps_text(ps_bytes.begin(), ps_bytes.end());
    EXPECT_TRUE(ps_text.starts_with("%!PS-Adobe-3.0\r\n")) << ps_text.substr(0, 40);
    EXPECT_NE(ps_text.find("%%Title: Scans\r\n"), std::string::npos);
    EXPECT_NE(ps_text.find("%%Pages: 2     \r\n"), std::string::npos);
    EXPECT_NE(ps_text.find("%%BoundingBox: 0 0 611 791\r\n"), std::string::npos);
    // No temporary files are left beside the outputs.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 5);
}

TEST_F(ConvertCommand, FailuresLeaveExistingOutputUntouched) {
    const std::string out = dir_.Path("keep.pdf");
    WriteFile(out, {'o', 'l', 'd'});
    const Result r =
        Cli("convert -q " + Q(page_) + " " + Q(dir_.Path("missing.bmp")) + " -o " + Q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing.bmp"), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(ReadFile(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 4);  // the three inputs and the old output, no temporary file
}

TEST_F(ConvertCommand, UsageErrors) {
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.ps")) + " --compression lzw",
         "PDF output only"},
        {"convert " + Q(page_) + " -o " + Q(page_), "overwrite"},
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.pdf")) + " --page-size A9", "page size"},
        {"convert " + Q(page_) + " -o " + Q(dir_.Path("a.pdf")) + " --compression zip", "zip"},
        {"convert " + Q(page_), "output"},
    };
    for (const Case& c : cases) {
        const Result r = Cli(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    EXPECT_EQ(ReadFile(page_), MakeBilevelBmp(40, 30, [](int x, int) { return x % 3 == 0; }));
}

TEST_F(ConvertCommand, UnreadableImagesStillGetPagesButExitWithWarnings) {
    const std::string out = dir_.Path("warn.pdf");
    const std::string odd = dir_.Path("notes.txt");
    WriteFile(odd, {'h', 'i'});
    const Result r =
        Cli("convert -q " + Q(page_) + " " + Q(truncated_) + " " + Q(odd) + " -o " + Q(out));
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("cut.bmp"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("notes.txt"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(out));
    if (vx::test::HaveTool("qpdf")) {
        std::string pages;
        RunCapture("qpdf --show-npages " + Q(out), pages);
        EXPECT_EQ(std::stoi(pages), 3);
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
    for (const Case& c : {Case{"--bmp-alpha", 255}, Case{"", 0}}) {
        const std::string out = dir_.Path("alpha" + c.flag + ".pdf");
        const Result r =
            Cli("convert -q --compression none " + c.flag + " " + Q(logo) + " -o " + Q(out));
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_EQ(vx::test::Run("pdfimages " + Q(out) + " " + Q(dir_.Path("img" + c.flag))), 0);
        const auto image = vx::test::ReadPnm(dir_.Path("img" + c.flag + "-000.ppm"));
        ASSERT_TRUE(image.has_value());
        ASSERT_EQ(image->samples.size(), 6u);
        EXPECT_EQ(image->samples[0], c.first_red) << "flag '" << c.flag << "'";
        EXPECT_EQ(image->samples[1], c.first_red);
        EXPECT_EQ(image->samples[3], 255);  // the opaque red pixel stays red
        EXPECT_EQ(image->samples[4], 0);
    }
}

}  // namespace
