// The conversion's own options, judged by independent programs: qpdf for structure, pdfimages
// for what each page holds, the PDF renderers and Ghostscript for what a reader sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bmp_writer.h"
#include "tests/support/judge.h"

namespace {

using vx::test::Bgra;
using vx::test::Bytes;
using vx::test::HaveTool;
using vx::test::MakeBilevelBmp;
using vx::test::MakeBmp;
using vx::test::ReadFile;
using vx::test::ReadPnm;
using vx::test::RunCapture;
using vx::test::TempDir;
using vx::test::WriteFile;

// `output` holds standard output and standard error together.
struct Result {
    int status;
    std::string output;
};

int Sh(const std::string& command) { return vx::test::Run(command); }

// Single quotes keep spaces and line ends in file names intact for the shell.
std::string Q(const std::string& path) { return "'" + path + "'"; }

// Runs the built program with standard error sent to standard output, so messages can be searched
// in `output`.
Result Cli(const std::string& arguments) {
    Result r;
    r.status = RunCapture(std::string(VX_CLI_PATH) + " " + arguments + " 2>&1", r.output);
    return r;
}

std::string Text(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// One row of `pdfimages -list`.
struct ListedImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string colour;
    std::string encoding;
    double x_ppi = 0;
    double y_ppi = 0;
};

// Header and rule lines have no "image" in the third column, so they are skipped, and so are rows
// of other types. The fields read are page, width, height, colour, encoding and the two
// resolutions.
std::vector<ListedImage> ListImages(const std::string& pdf) {
    std::string text;
    EXPECT_EQ(RunCapture("pdfimages -list " + Q(pdf), text), 0);
    std::vector<ListedImage> images;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // page num type width height color comp bpc enc interp object generation x-ppi y-ppi ...
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; fields >> field;) {
            f.push_back(field);
        }
        if (f.size() >= 14 && f[2] == "image") {
            images.push_back({std::stoi(f[0]), std::stoi(f[3]), std::stoi(f[4]), f[5], f[8],
                              std::stod(f[12]), std::stod(f[13])});
        }
    }
    return images;
}

// Any non-zero exit from `qpdf --check` fails this.
bool QpdfClean(const std::string& pdf) { return Sh("qpdf --check " + Q(pdf)) == 0; }

// Renders page 1 with pdftoppm at `dpi` as RGB.
std::optional<vx::test::Pnm> Render(const TempDir& dir, const std::string& pdf, int dpi,
                                    const std::string& tag) {
    // With -singlefile, pdftoppm writes BASE.ppm without a page-number suffix.
    const std::string base = dir.Path("render-" + tag);
    if (Sh("pdftoppm -r " + std::to_string(dpi) + " -singlefile " + Q(pdf) + " " + Q(base)) != 0) {
        return std::nullopt;
    }
    return ReadPnm(base + ".ppm");
}

std::optional<vx::test::Pnm> RenderPs(const TempDir& dir, const std::string& ps,
                                      const std::string& tag) {
    // Ghostscript renders every page at 40 dpi under -dSAFER; the file read back is the PPM
    // written to `out`.
    const std::string out = dir.Path("gs-" + tag + ".ppm");
    if (Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r40 -sOutputFile=" + Q(out) + " " +
           Q(ps)) != 0) {
        return std::nullopt;
    }
    return ReadPnm(out);
}

bool HavePdfTools() { return HaveTool("pdfimages") && HaveTool("qpdf") && HaveTool("pdftoppm"); }

class ConvertOptions : public ::testing::Test {
protected:
    // The colour picture stores blue x*2, green y*3 and red (x*y) & 0xFF. At 120 x 80, each
    // channel stays within a byte (at most 238 and 237), so the Flate check can compare exact
    // values.
    void SetUp() override {
        if (!HavePdfTools()) {
            GTEST_SKIP() << "pdfimages, qpdf or pdftoppm missing";
        }
        WriteFile(bilevel_, MakeBilevelBmp(200, 100, [](int x, int y) {
                      return (x < 60 && y < 30) || (x + y) % 17 == 0;
                  }));
        WriteFile(colour_, MakeBmp(120, 80, [](int x, int y) {
                      return Bgra{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3),
                                  static_cast<uint8_t>((x * y) & 0xFF)};
                  }));
    }
    // Writes a JPEG with Pillow; false when Pillow is missing.
    bool Pillow(const std::string& script) {
        // The script is written to a file and run with python3. A failed import gives a non-zero
        // exit, which callers turn into a skip.
        const std::string file = dir_.Path("make.py");
        const std::string text = "from PIL import Image\n" + script + "\n";
        WriteFile(file, Bytes(text.begin(), text.end()));
        return Sh("/usr/bin/python3 " + Q(file)) == 0;
    }
    TempDir dir_;
    std::string bilevel_ = dir_.Path("bilevel.bmp");
    std::string colour_ = dir_.Path("colour.bmp");
};

// JPEG files go in unchanged, and readers show them as our own decoding does.
TEST_F(ConvertOptions, JpegPassthroughKeepsTheBytesAndTheLook) {
    const std::string rgb = dir_.Path("rgb.jpg");
    const std::string grey = dir_.Path("grey.jpg");
    const std::string progressive = dir_.Path("progressive.jpg");
    if (!Pillow("im = Image.linear_gradient('L').resize((160, 120))\n"
                "Image.merge('RGB', (im, im.transpose(Image.FLIP_LEFT_RIGHT), "
                "im.rotate(90))).save('" +
                rgb + "', quality=90)\nim.save('" + grey + "', quality=90)\nImage.open('" + rgb +
                "').save('" + progressive + "', progressive=True, quality=85)")) {
        GTEST_SKIP() << "Pillow missing";
    }
    // The same output names are reused for each source, so every pass overwrites the previous
    // files.
    for (const std::string& source : {rgb, grey, progressive}) {
        SCOPED_TRACE(source);
        const std::string pdf = dir_.Path("pass.pdf");
        const std::string decoded = dir_.Path("decoded.pdf");
        // The default compression passes the JPEG through; the Flate run decodes it and serves as
        // the reference picture.
        ASSERT_EQ(Cli("convert -q " + Q(source) + " -o " + Q(pdf)).status, 0);
        ASSERT_EQ(Cli("convert -q --compression flate " + Q(source) + " -o " + Q(decoded)).status,
                  0);
        EXPECT_TRUE(QpdfClean(pdf));
        const std::vector<ListedImage> images = ListImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, "jpeg");
        EXPECT_EQ(images[0].colour, source == grey ? "gray" : "rgb");
        ASSERT_EQ(Sh("pdfimages -all " + Q(pdf) + " " + Q(dir_.Path("x"))), 0);
        // pdfimages -all writes the stored stream with its own extension, so matching bytes show
        // the JPEG went in unchanged.
        EXPECT_EQ(ReadFile(dir_.Path("x-000.jpg")), ReadFile(source));

        const auto have = Render(dir_, pdf, 36, "pass");
        const auto want = Render(dir_, decoded, 36, "decoded");
        ASSERT_TRUE(have && want);
        // Both documents are rendered at 36 dpi, and more than 40 dB PSNR counts as the same look.
        EXPECT_GT(vx::test::Psnr(have->samples, want->samples), 40.0);
    }
    // PostScript: DCTDecode over ASCII85, drawn as the decoded run-length page is.
    const std::string ps = dir_.Path("pass.ps");
    const std::string ps_decoded = dir_.Path("decoded.ps");
    ASSERT_EQ(Cli("convert -q " + Q(rgb) + " -o " + Q(ps)).status, 0);
    ASSERT_EQ(Cli("convert -q --compression rle " + Q(rgb) + " -o " + Q(ps_decoded)).status, 0);
    EXPECT_NE(Text(ps).find("/DCTDecode filter"), std::string::npos);
    // Level 2 reads baseline JPEG only: a progressive one goes in rewritten as baseline from
    // its coefficients, and draws as its decoded page does.
    const std::string ps_progressive = dir_.Path("progressive.ps");
    const std::string ps_progressive_decoded = dir_.Path("progressive-decoded.ps");
    ASSERT_EQ(Cli("convert -q " + Q(progressive) + " -o " + Q(ps_progressive)).status, 0);
    ASSERT_EQ(
        Cli("convert -q --compression rle " + Q(progressive) + " -o " + Q(ps_progressive_decoded))
            .status,
        0);
    // The progressive source must also end up as a DCT stream, which shows it was rewritten and
    // not decoded.
    EXPECT_NE(Text(ps_progressive).find("/DCTDecode filter"), std::string::npos);
    if (HaveTool("gs")) {
        const auto have = RenderPs(dir_, ps, "pass");
        const auto want = RenderPs(dir_, ps_decoded, "decoded");
        ASSERT_TRUE(have && want);
        EXPECT_GT(vx::test::Psnr(have->samples, want->samples), 40.0);
        const auto rewritten = RenderPs(dir_, ps_progressive, "rewritten");
        const auto progressive_decoded = RenderPs(dir_, ps_progressive_decoded, "pdecoded");
        ASSERT_TRUE(rewritten && progressive_decoded);
        EXPECT_GT(vx::test::Psnr(rewritten->samples, progressive_decoded->samples), 40.0);
    }
}

// An Adobe CMYK JPEG stores its samples inverted: white must stay white, black black.
TEST_F(ConvertOptions, InvertedCmykJpegKeepsItsColours) {
    const std::string cmyk = dir_.Path("cmyk.jpg");
    if (!Pillow("im = Image.new('CMYK', (64, 32), (0, 0, 0, 0))\n"
                "im.paste((0, 0, 0, 255), (0, 0, 32, 32))\nim.save('" +
                cmyk + "', quality=95)")) {
        GTEST_SKIP() << "Pillow missing";
    }
    // A 64x32pt page rendered at 72 dpi gives 64 x 32 pixels, one per image pixel. Points (10, 16)
    // and (50, 16) fall in the black and white halves, and their first byte is red.
    const std::string pdf = dir_.Path("cmyk.pdf");
    ASSERT_EQ(Cli("convert -q --page-size 64x32pt " + Q(cmyk) + " -o " + Q(pdf)).status, 0);
    const std::vector<ListedImage> images = ListImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_EQ(images[0].colour, "cmyk");
    const auto page = Render(dir_, pdf, 72, "cmyk");
    ASSERT_TRUE(page);
    const auto sample = [&](int x, int y) {
        return page->samples[(static_cast<size_t>(y) * page->width + x) * 3];
    };
    EXPECT_LT(sample(10, 16), 60);   // the black half
    EXPECT_GT(sample(50, 16), 200);  // the white half
}

// Single-strip G3/G4 TIFF pages go in as CCITTFax with the file's own parameters and show the
// same pixels as decoding and re-coding them.
TEST_F(ConvertOptions, FaxTiffPassthroughMatchesTheDecodedPage) {
    if (!HaveTool("tiffcp") || !HaveTool("tiffset")) {
        GTEST_SKIP() << "libtiff tools missing";
    }
    vx::test::Bilevel picture = vx::test::SyntheticPicture(300, 120);
    const std::string plain = dir_.Path("plain.tif");
    WriteFile(plain, vx::test::UncompressedBilevelTiff(picture));
    struct Case {
        const char* name;
        const char* tiffcp;
        bool black_is_zero;
    };
    // The cases cover byte order, one- and two-dimensional G3 with fill bits, and, for
    // `black_is_zero`, a tag rewritten by tiffset on a G4 file.
    const Case cases[] = {
        {"g4", "-c g4", false},
        {"g4-lsb", "-c g4 -f lsb2msb", false},
        {"g3-1d", "-c g3:1d", false},
        {"g3-2d-fill", "-c g3:2d:fill", false},
        {"g4-min-is-black", "-c g4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tif = dir_.Path(std::string(c.name) + ".tif");
        ASSERT_EQ(Sh(std::string("tiffcp ") + c.tiffcp + " " + Q(plain) + " " + Q(tif)), 0);
        if (c.black_is_zero) {
            ASSERT_EQ(Sh("tiffset -s 262 1 " + Q(tif)), 0);
        }
        const std::string pass = dir_.Path("pass.pdf");
        const std::string recoded = dir_.Path("recoded.pdf");
        ASSERT_EQ(Cli("convert -q " + Q(tif) + " -o " + Q(pass)).status, 0);
        ASSERT_EQ(Cli("convert -q --compression g4 " + Q(tif) + " -o " + Q(recoded)).status, 0);
        EXPECT_TRUE(QpdfClean(pass));
        const std::vector<ListedImage> images = ListImages(pass);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].encoding, "ccitt");
        const auto have = Render(dir_, pass, 72, "pass");
        const auto want = Render(dir_, recoded, 72, "recoded");
        ASSERT_TRUE(have && want);
        // Exact equality: not one rendered sample may differ from the re-coded page.
        EXPECT_EQ(vx::test::DifferingSamples(*have, want->samples), 0u);
        // Only the plain G4 case is compared byte for byte. pdfimages -ccitt writes fax-000.ccitt,
        // which must equal the file's single strip.
        if (std::string(c.name) == "g4") {
            // The strip itself, byte for byte.
            ASSERT_EQ(Sh("pdfimages -ccitt " + Q(pass) + " " + Q(dir_.Path("fax"))), 0);
            const auto info = vx::test::ParseTiff(ReadFile(tif));
            ASSERT_TRUE(info && info->strips.size() == 1);
            EXPECT_EQ(ReadFile(dir_.Path("fax-000.ccitt")), info->strips[0]);
        }
    }
}

// Every page of a multi-page file by default; --pages picks and orders them; `info` counts.
TEST_F(ConvertOptions, PagesOfMultiPageFiles) {
    if (!HaveTool("tiffcp")) {
        GTEST_SKIP() << "tiffcp missing";
    }
    // Three single-page TIFFs of widths 30, 40 and 50 are merged by tiffcp into one three-page
    // file, so the listed widths tell which pages went in and in what order.
    std::string list;
    for (const int width : {30, 40, 50}) {
        const std::string one = dir_.Path("p" + std::to_string(width) + ".tif");
        WriteFile(one, vx::test::UncompressedBilevelTiff(vx::test::SyntheticPicture(width, 20)));
        list += " " + Q(one);
    }
    for (const char* compression : {"none", "g4"}) {
        SCOPED_TRACE(compression);
        const std::string tif = dir_.Path(std::string("three-") + compression + ".tif");
        ASSERT_EQ(Sh(std::string("tiffcp -c ") + compression + list + " " + Q(tif)), 0);
        struct Case {
            const char* option;
            std::vector<int> widths;
            int status;
        };
        // "2-" runs to the last page. "1,5" gives page 1 and status 3, because page 5 does not
        // exist.
        const Case cases[] = {
            {"", {30, 40, 50}, 0},       {"--pages all", {30, 40, 50}, 0},
            {"--pages first", {30}, 0},  {"--pages 3,1", {50, 30}, 0},
            {"--pages 2-", {40, 50}, 0}, {"--pages 1,5", {30}, 3},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.option);
            const std::string pdf = dir_.Path("pages.pdf");
            const Result r =
                Cli("convert -q " + std::string(c.option) + " " + Q(tif) + " -o " + Q(pdf));
            EXPECT_EQ(r.status, c.status) << r.output;
            if (c.status == 3) {
                EXPECT_NE(r.output.find("has no page 5"), std::string::npos) << r.output;
            }
            std::vector<int> widths;
            for (const ListedImage& image : ListImages(pdf)) {
                widths.push_back(image.width);
            }
            EXPECT_EQ(widths, c.widths);
        }
    }
    // Icons and GIF frames count their pages too.
    const std::string im = "/usr/bin/convert-im6.q16";
    if (HaveTool(im)) {
        for (const char* name : {"three.ico", "three.gif", "three.dcx"}) {
            SCOPED_TRACE(name);
            const std::string file = dir_.Path(name);
            ASSERT_EQ(
                Sh(im + " -size 30x20 xc:red -size 40x20 xc:green -size 50x20 xc:blue " + Q(file)),
                0);
            const std::string pdf = dir_.Path("frames.pdf");
            const Result r = Cli("convert -q --pages 3,2 " + Q(file) + " -o " + Q(pdf));
            EXPECT_EQ(r.status, 0) << r.output;
            std::vector<int> widths;
            for (const ListedImage& image : ListImages(pdf)) {
                widths.push_back(image.width);
            }
            // GIF frames are laid on the 30 x 20 logical screen and cut off at its edges.
            const std::vector<int> want = std::string(name).ends_with(".gif")
                                              ? std::vector<int>{30, 30}
                                              : std::vector<int>{50, 40};
            EXPECT_EQ(widths, want);
            std::string info;
            RunCapture(std::string(VX_CLI_PATH) + " info " + Q(file), info);
            EXPECT_NE(info.find("\"image_count\":3"), std::string::npos) << info;
        }
    }
    // A reversed range is a usage error (status 2) before any input is opened, and x.tif does not
    // even exist.
    EXPECT_EQ(Cli("convert -q --pages 2-1 x.tif -o " + Q(dir_.Path("bad.pdf"))).status, 2);
    std::string info;
    RunCapture(std::string(VX_CLI_PATH) + " info " + Q(dir_.Path("three-none.tif")), info);
    EXPECT_NE(info.find("\"image_count\":3"), std::string::npos) << info;
}

// `-` reads standard input and writes standard output; --from-file reads lists of names.
TEST_F(ConvertOptions, PipesAndNameLists) {
    const std::string out = dir_.Path("piped.pdf");
    const std::string err = dir_.Path("stderr.txt");
    // Standard input and a named file go in, and the document comes out on standard output.
    // Messages go to their own file, so the PDF stays clean.
    ASSERT_EQ(Sh("cat " + Q(colour_) + " | " + VX_CLI_PATH + " convert - " + Q(bilevel_) +
                 " -o - > " + Q(out) + " 2> " + Q(err)),
              0);
    EXPECT_TRUE(Text(out).starts_with("%PDF-1.4\n"));
    EXPECT_TRUE(QpdfClean(out));
    EXPECT_EQ(ListImages(out).size(), 2u);
    EXPECT_NE(Text(err).find("wrote 2 pages to standard output"), std::string::npos);
    // Output "-" must not create a file called "-".
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("-")));
    // Standard input is taken up to --max-input (a size with a suffix); more is refused (the
    // last run).
    for (const auto& [cap, status] : {std::pair{"64M", 0}, std::pair{"1k", 1}}) {
        SCOPED_TRACE(cap);
        ASSERT_EQ(Sh("cat " + Q(colour_) + " | " + VX_CLI_PATH + " convert -q --max-input " + cap +
                     " - -o " + Q(out) + " 2> " + Q(err)),
                  status);
    }
    EXPECT_NE(Text(err).find("standard input is larger than 1024 bytes"), std::string::npos)
        << Text(err);

    // A name with a space, CR LF line ends; then NUL-separated with a name holding a line end.
    const std::string odd = dir_.Path("odd\nname.bmp");
    std::filesystem::copy_file(bilevel_, odd);
    WriteFile(dir_.Path("list.txt"), [&] {
        // CR LF line ends and an empty line: the CRs are stripped and the empty line skipped,
        // leaving two names.
        const std::string text = colour_ + "\r\n\r\n" + bilevel_ + "\r\n";
        return Bytes(text.begin(), text.end());
    }());
    const std::string listed = dir_.Path("listed.pdf");
    Result r = Cli("convert -q --from-file " + Q(dir_.Path("list.txt")) + " -o " + Q(listed));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ListImages(listed).size(), 2u);
    // Two names from the NUL list plus one on the command line give three images.
    std::string nul = colour_;
    nul += '\0';
    nul += odd;
    nul += '\0';
    WriteFile(dir_.Path("list.nul"), Bytes(nul.begin(), nul.end()));
    r = Cli("convert -q --null --from-file " + Q(dir_.Path("list.nul")) + " " + Q(bilevel_) +
            " -o " + Q(listed));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ListImages(listed).size(), 3u);
    EXPECT_EQ(Cli("convert -q -o " + Q(listed)).status, 2);  // nothing to convert
}

// SOURCE_DATE_EPOCH and --creation-date fix the date, in UTC whatever the local zone: runs give
// the same bytes.
TEST_F(ConvertOptions, FixedDatesGiveIdenticalDocuments) {
    for (const char* extension : {"pdf", "ps"}) {
        SCOPED_TRACE(extension);
        const std::string a = dir_.Path(std::string("a.") + extension);
        const std::string b = dir_.Path(std::string("b.") + extension);
        const std::string inputs = Q(colour_) + " " + Q(bilevel_);
        // The time zone is set only for the first run, and the second runs at least a second
        // later. Equal bytes show that neither the zone nor the clock reaches the document.
        ASSERT_EQ(Sh("TZ=Asia/Kolkata SOURCE_DATE_EPOCH=1000000000 " + std::string(VX_CLI_PATH) +
                     " convert -q " + inputs + " -o " + Q(a)),
                  0);
        ASSERT_EQ(Sh("sleep 1; SOURCE_DATE_EPOCH=1000000000 " + std::string(VX_CLI_PATH) +
                     " convert -q " + inputs + " -o " + Q(b)),
                  0);
        EXPECT_EQ(ReadFile(a), ReadFile(b));
        EXPECT_NE(Text(a).find(extension == std::string("pdf") ? "(D:20010909014640Z)"
                                                               : "Sun Sep 09 01:46:40 2001"),
                  std::string::npos);
        // The option wins over the variable.
        ASSERT_EQ(Sh("SOURCE_DATE_EPOCH=1000000000 " + std::string(VX_CLI_PATH) +
                     " convert -q --creation-date 2020-02-29T12:34:56 " + inputs + " -o " + Q(b)),
                  0);
        EXPECT_NE(Text(b).find(extension == std::string("pdf") ? "(D:20200229123456Z)"
                                                               : "Sat Feb 29 12:34:56 2020"),
                  std::string::npos);
    }
    // An unreadable --creation-date and an unreadable SOURCE_DATE_EPOCH are both usage errors
    // (status 2).
    EXPECT_EQ(
        Cli("convert -q --creation-date yesterday " + Q(colour_) + " -o " + Q(dir_.Path("c.pdf")))
            .status,
        2);
    EXPECT_EQ(Sh("SOURCE_DATE_EPOCH=soon " + std::string(VX_CLI_PATH) + " convert -q " +
                 Q(colour_) + " -o " + Q(dir_.Path("c.pdf"))),
              2);
}

// Each compression choice codes the pages as it says; enumerated values ignore case.
TEST_F(ConvertOptions, CompressionChoices) {
    const std::string grey = dir_.Path("grey.bmp");
    // v = x*4 + y goes past a byte at the far corner: 63*4 + 47 = 299, stored as 43. The check
    // below uses the same cast.
    WriteFile(grey, MakeBmp(64, 48, [](int x, int y) {
                  const auto v = static_cast<uint8_t>(x * 4 + y);
                  return Bgra{v, v, v};
              }));
    struct Case {
        const char* option;
        std::vector<std::string> encodings;  // colour, grey, bilevel
    };
    // pdfimages lists Flate, LZW and uncompressed data as "image". G4 and JPEG recode only the
    // pages they suit, so the others keep the default coding.
    const Case cases[] = {
        {"", {"image", "image", "ccitt"}},
        {"--compression AUTO", {"image", "image", "ccitt"}},
        {"--compression Flate", {"image", "image", "image"}},
        {"--compression JPEG", {"jpeg", "jpeg", "ccitt"}},
        {"--compression g4", {"image", "image", "ccitt"}},
        {"--compression lzw", {"image", "image", "image"}},
        {"--compression JBIG2", {"image", "image", "jbig2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string pdf = dir_.Path("c.pdf");
        const Result r = Cli("convert -q " + std::string(c.option) + " " + Q(colour_) + " " +
                             Q(grey) + " " + Q(bilevel_) + " -o " + Q(pdf));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(QpdfClean(pdf));
        const std::vector<ListedImage> images = ListImages(pdf);
        ASSERT_EQ(images.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(images[i].encoding, c.encodings[i]) << i;
        }
        // Flate pages hold exactly the source pixels (poppler undoes the predictors).
        if (std::string(c.option).empty()) {
            EXPECT_EQ(images[1].colour, "gray");  // a grey picture is stored as grey
            ASSERT_EQ(Sh("pdfimages -f 1 -l 2 " + Q(pdf) + " " + Q(dir_.Path("f"))), 0);
            const auto colour = ReadPnm(dir_.Path("f-000.ppm"));
            // pdfimages writes 8-bit grey as a PGM in a .ppm file.
            const auto grey_page = ReadPnm(dir_.Path("f-001.ppm"));
            ASSERT_TRUE(colour && grey_page);
            // Every 7th row and 5th column of the colour page, with channels in RGB order.
            for (int y = 0; y < 80; y += 7) {
                for (int x = 0; x < 120; x += 5) {
                    const size_t at = (static_cast<size_t>(y) * 120 + x) * 3;
                    ASSERT_EQ(colour->samples[at], (x * y) & 0xFF) << x << "," << y;
                    ASSERT_EQ(colour->samples[at + 1], y * 3);
                    ASSERT_EQ(colour->samples[at + 2], x * 2);
                }
            }
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    ASSERT_EQ(grey_page->samples[(static_cast<size_t>(y) * 64 + x) *
                                                 static_cast<size_t>(grey_page->channels)],
                              static_cast<uint8_t>(x * 4 + y));
                }
            }
        }
    }
    // G4 asked for colour pages: said once per run, not once per page.
    const Result r = Cli("convert -q --compression g4 " + Q(colour_) + " " + Q(grey) + " -o " +
                         Q(dir_.Path("g4.pdf")));
    EXPECT_EQ(r.status, 0);
    const size_t first = r.output.find("codes bilevel pages only");
    EXPECT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("codes bilevel pages only", first + 1), std::string::npos);
    // PostScript has no JBIG2: bilevel pages are coded G4, and the run says so once.
    const std::string ps = dir_.Path("j.ps");
    // Two bilevel pages and a colour page, so a note given per page would appear twice.
    const Result jbig2_ps = Cli("convert -q --compression jbig2 " + Q(bilevel_) + " " +
                                Q(bilevel_) + " " + Q(colour_) + " -o " + Q(ps));
    EXPECT_EQ(jbig2_ps.status, 0) << jbig2_ps.output;
    const size_t note = jbig2_ps.output.find("no JBIG2");
    EXPECT_NE(note, std::string::npos) << jbig2_ps.output;
    EXPECT_EQ(jbig2_ps.output.find("no JBIG2", note + 1), std::string::npos) << jbig2_ps.output;
    const Bytes program = ReadFile(ps);
    const std::string text(program.begin(), program.end());
    EXPECT_NE(text.find("/CCITTFaxDecode"), std::string::npos);
    // Flate is PDF-only, so PostScript output with it is a usage error (status 2).
    EXPECT_EQ(
        Cli("convert -q --compression flate " + Q(colour_) + " -o " + Q(dir_.Path("f.ps"))).status,
        2);
}

// EXIF orientation turns the page (a JPEG still passes through, turned by the page's matrix);
// --rotate turns clockwise.
TEST_F(ConvertOptions, OrientationAndRotation) {
    const std::string turned = dir_.Path("turned.jpg");
    if (!Pillow("im = Image.new('RGB', (80, 40), (255, 255, 255))\n"
                "im.paste((0, 0, 0), (0, 0, 20, 20))\n"
                "exif = Image.Exif()\nexif[0x0112] = 6\nim.save('" +
                turned + "', exif=exif, quality=95)")) {
        GTEST_SKIP() << "Pillow missing";
    }
    const std::string pdf = dir_.Path("o.pdf");
    // Stored 80 x 40 with the black square top-left; shown a quarter turn clockwise, 40 x 80 with
    // the square top-right. Decoded or passed through, the page looks the same.
    for (const std::string& compression : {std::string("auto"), std::string("flate")}) {
        SCOPED_TRACE(compression);
        ASSERT_EQ(Cli("convert -q --page-size image --compression " + compression + " " +
                      Q(turned) + " -o " + Q(pdf))
                      .status,
                  0);
        const std::vector<ListedImage> images = ListImages(pdf);
        ASSERT_EQ(images.size(), 1u);
        // "auto" keeps the JPEG stream; "flate" decodes it. Both must look the same once turned.
        EXPECT_EQ(images[0].encoding == "jpeg", compression == "auto");
        const auto page = Render(dir_, pdf, 72, "exif");
        ASSERT_TRUE(page);
        EXPECT_LT(page->width, page->height);
        const auto grey = [&](double fx, double fy) {
            const int x = static_cast<int>(fx * page->width);
            const int y = static_cast<int>(fy * page->height);
            return page->samples[(static_cast<size_t>(y) * page->width + x) * page->channels];
        };
        // The black square must be dark near the top-right, with the top-left and bottom-right
        // light.
        EXPECT_LT(grey(0.85, 0.1), 64);
        EXPECT_GT(grey(0.15, 0.1), 192);
        EXPECT_GT(grey(0.85, 0.9), 192);
    }
    // Without auto-orientation, the image keeps its stored width of 80 and still passes through as
    // JPEG.
    ASSERT_EQ(Cli("convert -q --no-auto-orient " + Q(turned) + " -o " + Q(pdf)).status, 0);
    std::vector<ListedImage> images = ListImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 80);
    EXPECT_EQ(images[0].encoding, "jpeg");

    // The black corner (top-left) goes top-right after a clockwise quarter turn.
    const std::string corner = dir_.Path("corner.bmp");
    WriteFile(corner, MakeBilevelBmp(200, 100, [](int x, int y) { return x >= 60 || y >= 30; }));
    for (const int degrees : {90, 180, 270}) {
        SCOPED_TRACE(degrees);
        ASSERT_EQ(Cli("convert -q --page-size image --rotate " + std::to_string(degrees) + " " +
                      Q(corner) + " -o " + Q(pdf))
                      .status,
                  0);
        const auto page = Render(dir_, pdf, 72, "rot");
        ASSERT_TRUE(page);
        const bool quarter = degrees != 180;
        // The page is the image at 72 dpi (a BMP without resolution reads as 72 dpi or the
        // reader's default; compare proportions).
        EXPECT_EQ(page->width > page->height, !quarter);
        const auto dark = [&](double fx, double fy) {
            const int x = static_cast<int>(fx * page->width);
            const int y = static_cast<int>(fy * page->height);
            return page->samples[(static_cast<size_t>(y) * page->width + x) * page->channels] < 128;
        };
        const bool top_right = dark(0.9, 0.1);
        const bool bottom_right = dark(0.9, 0.9);
        const bool bottom_left = dark(0.1, 0.9);
        // Each corner is dark only for its own angle, so exactly one of the three is true per run.
        EXPECT_EQ(top_right, degrees == 90);
        EXPECT_EQ(bottom_right, degrees == 180);
        EXPECT_EQ(bottom_left, degrees == 270);
    }
    // Only quarter turns are accepted; 45 gives status 2.
    EXPECT_EQ(Cli("convert -q --rotate 45 " + Q(bilevel_) + " -o " + Q(pdf)).status, 2);
}

// Paper sizes, fit and centring, and non-square pixels, read from the page's box and the matrix
// that draws the image.
TEST_F(ConvertOptions, PlacementOnThePage) {
    // A fax page at 204 x 98 dpi: 408 x 98 pixels are 2 x 1 inches.
    const std::string fax = dir_.Path("fax.tif");
    // tiffset stores the resolutions, so 408 x 98 pixels at 204 x 98 dpi are 2 x 1 inches, or 144
    // x 72 points.
    vx::test::Bilevel picture = vx::test::SyntheticPicture(408, 98);
    Bytes tiff = vx::test::UncompressedBilevelTiff(picture);
    WriteFile(fax, tiff);
    if (!HaveTool("tiffset") || Sh("tiffset -s 282 204 " + Q(fax)) != 0 ||
        Sh("tiffset -s 283 98 " + Q(fax)) != 0 || Sh("tiffset -s 296 2 " + Q(fax)) != 0) {
        GTEST_SKIP() << "tiffset missing";
    }
    struct Case {
        std::string arguments;
        std::string media_box;
        std::string matrix;
    };
    // With the fax on A4, the image fills the 595-point width at 595 x 297.5 and sits at the top,
    // at y = 842 - 297.5 = 544.5. Fill on 612 x 792 covers the height, 1584 x 792, centred at (612
    // - 1584) / 2 = -486. Shrink keeps 144 x 72, centred at 225.5, 385.
    const Case cases[] = {
        {"--page-size a4-landscape " + Q(bilevel_), "[0 0 842 595 ]", "841 0 0 420 0 175 cm"},
        {"--page-size A5 " + Q(bilevel_), "[0 0 421 595 ]", "420 0 0 210 0 385 cm"},
        {"--page-size 100x50mm " + Q(bilevel_), "[0 0 283.4646 141.7323 ]",
         "283.4646 0 0 141.7323 0 0 cm"},
        {"--page-size 8.5x11in --fit fill --center " + Q(bilevel_), "[0 0 612 792 ]",
         "1584 0 0 792 -486 0 cm"},
        {"--fit shrink --center " + Q(fax), "[0 0 595 842 ]", "144 0 0 72 225.5 385 cm"},
        {Q(fax), "[0 0 595 842 ]", "595 0 0 297.5 0 544.5 cm"},
        {"--page-size image " + Q(fax), "[0 0 144 72 ]", "144 0 0 72 0 0 cm"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A JPEG passed through whose JFIF density says 1 dpi: not a resolution anyone means, so the
    // default 300 dpi, as for decoded pages.
    const std::string one_dpi = dir_.Path("one-dpi.jpg");
    // 300 x 150 pixels at the fallback 300 dpi are 1 x 0.5 inches, or 72 x 36 points.
    if (Pillow("Image.new('RGB', (300, 150), (9, 9, 9)).save('" + one_dpi + "', dpi=(1, 1))")) {
        all.push_back({"--page-size image " + Q(one_dpi), "[0 0 72 36 ]", "72 0 0 36 0 0 cm"});
    }
    for (const Case& c : all) {
        SCOPED_TRACE(c.arguments);
        const std::string pdf = dir_.Path("place.pdf");
        const Result r = Cli("convert -q " + c.arguments + " -o " + Q(pdf));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string text = Text(pdf);
        // The matrix is the image's width, two zeros, its height, then its x and y offsets on the
        // page.
        EXPECT_NE(text.find("/MediaBox " + c.media_box), std::string::npos);
        EXPECT_NE(text.find(c.matrix), std::string::npos) << text.substr(text.find("q\n"), 60);
        EXPECT_TRUE(QpdfClean(pdf));
    }
    // An unknown unit makes the page size unusable, giving status 2.
    EXPECT_EQ(
        Cli("convert -q --page-size 10x10furlong " + Q(bilevel_) + " -o " + Q(dir_.Path("x.pdf")))
            .status,
        2);
    // PostScript takes the same placement, with a page size of its own when it differs.
    const std::string ps = dir_.Path("place.ps");
    ASSERT_EQ(Cli("convert -q --page-size image " + Q(fax) + " -o " + Q(ps)).status, 0);
    const std::string text = Text(ps);
    // A page of its own size is set with setpagedevice because, in image mode, the header keeps
    // the 595 x 842 fallback. The negative y scale draws the rows from the top down.
    EXPECT_NE(text.find("0 72 translate\r\n144 -72 scale\r\n"), std::string::npos);
    EXPECT_NE(text.find("<< /PageSize [144 72] >> setpagedevice"), std::string::npos);
}

}  // namespace
