#include "app/batch/batch_run.h"

#include <gtest/gtest.h>

#include <string>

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

// Three small inputs: a bilevel page, a colour picture, and a name no reader is registered for.
struct Inputs {
    TempDir dir;
    std::string bilevel = dir.Path("page.bmp");
    std::string colour = dir.Path("photo.bmp");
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

int PdfPageCount(const std::string& path) {
    std::string out;
    if (RunCapture("qpdf --show-npages '" + path + "' 2>/dev/null", out) != 0) {
        return -1;
    }
    return std::stoi(out);
}

TEST(BatchTables, CompressionListAndPageSizes) {
    struct Case {
        int index;
        uint8_t pdf;
        uint8_t ps;
    };
    for (const Case& c : {Case{0, pdfRunLength, psRunLength}, Case{1, pdfFaxG3_2D, psFaxG3_2D},
                          Case{2, pdfFaxG4, psFaxG4}, Case{3, pdfJpeg, psJpeg}}) {
        const PageCompression got = CompressionForIndex(c.index);
        EXPECT_EQ(got.pdf, c.pdf) << "index " << c.index;
        EXPECT_EQ(got.ps, c.ps) << "index " << c.index;
    }
    EXPECT_EQ(kPageSizes[kPageSizeA4].width_pt, 595);
    EXPECT_EQ(kPageSizes[kPageSizeA4].height_pt, 842);
    EXPECT_EQ(kPageSizes[10].width_pt, 1224);  // ledger is landscape
    EXPECT_EQ(kPageSizes[10].height_pt, 792);
    EXPECT_EQ(kPageSizes[11].width_pt, 792);  // 11 by 17 is portrait
    EXPECT_EQ(kPageSizes[11].height_pt, 1224);
}

TEST(BatchRun, FinishMessageQuotesTheNameAsTyped) {
    EXPECT_EQ(FinishMessage("/home/u/My Scans.pdf"),
              "所选图像文件已经成功合成到文件: [/home/u/My Scans.pdf]中.点击[再来一个]按钮制作其它"
              "文档. ");
}

TEST(BatchRun, EveryListedFileGetsAPageInBothFormats) {
    if (!HaveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    Inputs in;
    const std::vector<std::string> files = {in.bilevel, in.colour, in.unknown};
    for (int format : {kFormatPdf, kFormatPostScript}) {
        for (int compression = 0; compression < 4; ++compression) {
            TVxBitmap image;
            TImageIO io(&image);
            io.DocumentClock = vx::test::FixedLocalTime;
            const std::string out =
                in.dir.Path("out" + std::to_string(compression) + (format ? ".ps" : ".pdf"));
            OpenOutputDocument(io, format, 10, out);
            BlankImage(image, Bgr24{255, 255, 255});
            RunBatch(io, format, CompressionForIndex(compression), files, nullptr);
            CloseOutputDocument(io, format);
            SCOPED_TRACE(out);
            if (format == kFormatPdf) {
                EXPECT_EQ(vx::test::Run("qpdf --check '" + out + "' >/dev/null 2>&1"), 0);
                EXPECT_EQ(PdfPageCount(out), 3);
                EXPECT_NE(Text(out).find("/MediaBox [0 0 1224 792 ]"), std::string::npos);
            } else {
                const std::string ps = Text(out);
                EXPECT_NE(ps.find("%%Pages: 3     \r\n"), std::string::npos);
                EXPECT_NE(ps.find("%%BoundingBox: 0 0 1223 791\r\n"), std::string::npos);
                EXPECT_TRUE(ps.ends_with("%%Trailer\r\nend\r\n%%EOF\r\n"));
            }
        }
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
    EXPECT_THROW(RunBatch(io, kFormatPdf, CompressionForIndex(2), files, nullptr),
                 EVxFileOpenError);
    EXPECT_TRUE(io.PdfDocumentOpen());
    CloseOutputDocument(io, kFormatPdf);
    EXPECT_FALSE(io.PdfDocumentOpen());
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
        OpenOutputDocument(io, kFormatPostScript, kPageSizeA4, ps);
        RunBatch(io, kFormatPdf, CompressionForIndex(0), {}, nullptr);
        CloseOutputDocument(io, kFormatPdf);
        // The PostScript document is completed when the component goes away.
    }
    EXPECT_EQ(vx::test::Run("qpdf --check '" + pdf + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(PdfPageCount(pdf), 0);
    const std::string text = Text(ps);
    EXPECT_NE(text.find("%%Pages: 0     \r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("%%Trailer\r\nend\r\n%%EOF\r\n"));
}

TEST(BatchRun, OpeningASecondDocumentCompletesTheFirst) {
    TempDir dir;
    Inputs in;
    TVxBitmap image;
    TImageIO io(&image);
    OpenOutputDocument(io, kFormatPostScript, kPageSizeA4, dir.Path("first.ps"));
    RunBatch(io, kFormatPostScript, CompressionForIndex(0), {in.colour}, nullptr);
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
    io.AddPdfPage();
    io.AddPsPage();
    io.ClosePdfDocument();
    io.ClosePsDocument();
    EXPECT_EQ(image.PixelFormat(), pf8g);
}

TEST(PageImage, PaletteAndGreyImagesBecomeColourAndTransparencyBecomesWhite) {
    TempDir dir;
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
    EXPECT_EQ(image.GetPixelRGB(1, 0), (Bgr24{127, 127, 127}));
    EXPECT_EQ(image.GetPixelRGB(2, 0), (Bgr24{0, 0, 0}));

    TVxBitmap palette(2, 1, pf8p);
    palette.SetPaletteColor(1, Bgr24{10, 20, 30});
    palette.SetPixel8(0, 0, 1);
    palette.SetPixel8(1, 0, 1);
    io.SetImage(&palette);
    io.AddPdfPage();
    EXPECT_EQ(palette.PixelFormat(), pf24RGB);
    EXPECT_EQ(palette.GetPixelRGB(1, 0), (Bgr24{10, 20, 30}));

    TVxBitmap bilevel(9, 2, pf1g);
    bilevel.Fill(uint32_t{0});
    io.SetImage(&bilevel);
    io.AddPdfPage();
    EXPECT_EQ(bilevel.PixelFormat(), pf1g);
    io.ClosePdfDocument();
}

}  // namespace
}  // namespace vx::batch
