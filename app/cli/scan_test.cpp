// The command line's scanner entries against SANE's test backend, judged by scanimage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/batch/extracted_pages.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace {

using vx::test::Bgra;
using vx::test::MakeBmp;
using vx::test::ReadPnm;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

class ScanOption : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_.Path("dll.conf"), {'t', 'e', 's', 't', '\n'});
        const std::string conf =
            "number_of_devices 2\nresolution 30.0\nmode Color\ntest-picture \"Color pattern\"\n"
            "br_x 50.0\nbr_y 40.0\n";
        WriteFile(dir_.Path("test.conf"), std::vector<uint8_t>(conf.begin(), conf.end()));
        setenv("SANE_CONFIG_DIR", dir_.Dir().c_str(), 1);
        std::string list;
        if (RunCapture("scanimage -L 2>/dev/null", list) != 0 ||
            list.find("test:1") == std::string::npos || !vx::test::HaveTool("pdfimages") ||
            !vx::test::HaveTool("qpdf")) {
            GTEST_SKIP() << "SANE test backend, scanimage, pdfimages or qpdf missing";
        }
        WriteFile(photo_, MakeBmp(20, 10, [](int x, int y) {
                      return Bgra{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 20), 90};
                  }));
    }
    void TearDown() override { unsetenv("SANE_CONFIG_DIR"); }

    // SANE's test backend now and then leaves a buffer of its reader thread behind in the
    // program, inside a library unloaded by then; the leak checker is off for these runs (the
    // program's own leaks are checked by the other command-line tests).
    int Cli(const std::string& arguments, std::string& output) {
        return RunCapture("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " +
                              std::string(VX_CLI_PATH) + " " + arguments + " 2>&1",
                          output);
    }

    TempDir dir_;
    std::string photo_ = dir_.Path("photo.bmp");
};

// Each --scan adds the scanner's page at its place in the list, equal to scanimage's picture.
TEST_F(ScanOption, ScannedPagesTakeTheirPlaceInTheDocument) {
    const std::string pdf = dir_.Path("out.pdf");
    std::string output;
    ASSERT_EQ(
        Cli("convert -q '" + photo_ + "' --scan test:1 '" + photo_ + "' --scan -o '" + pdf + "'",
            output),
        0)
        << output;
    ASSERT_EQ(vx::test::Run("qpdf --check '" + pdf + "'"), 0);
    std::string ignored;
    ASSERT_EQ(
        RunCapture("scanimage -d test:1 --format=pnm > '" + dir_.Path("ref.pnm") + "'", ignored),
        0);
    const auto ref = ReadPnm(dir_.Path("ref.pnm"));
    ASSERT_TRUE(ref);

    const std::vector<vx::test::ExtractedImage> images = vx::test::ExtractPdfImages(dir_, pdf);
    ASSERT_EQ(images.size(), 4u);
    const int widths[] = {20, ref->width, 20, ref->width};
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].page, static_cast<int>(i) + 1);
        EXPECT_EQ(images[i].pixels.width, widths[i]) << i;
    }
    for (size_t i : {1u, 3u}) {
        EXPECT_EQ(vx::test::DifferingSamples(images[i].pixels, ref->samples), 0u) << i;
    }
}

TEST_F(ScanOption, ListsScannersAndReportsAnUnknownOne) {
    std::string output;
    ASSERT_EQ(Cli("--list-scanners", output), 0) << output;
    EXPECT_NE(output.find("test:0\t"), std::string::npos) << output;
    EXPECT_NE(output.find("test:1\t"), std::string::npos) << output;

    // An unknown device adds no page and is named in a warning (exit status 3).
    const std::string pdf = dir_.Path("out.pdf");
    EXPECT_EQ(Cli("convert -q --scan=nosuch:0 '" + photo_ + "' -o '" + pdf + "'", output), 3)
        << output;
    EXPECT_NE(output.find("scanner nosuch:0: no such scanner; no page for it"), std::string::npos)
        << output;
    EXPECT_EQ(vx::test::ExtractPdfImages(dir_, pdf).size(), 1u);
}

}  // namespace
