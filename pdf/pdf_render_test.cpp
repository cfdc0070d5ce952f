// Our encoders and PDF objects judged by independent readers: a one-page PDF whose image is
// coded by each of our encoders must pass qpdf's check and render, with poppler, MuPDF and
// Ghostscript, to exactly the picture that went in (the page is the image's size in points and
// is rendered at 72 dpi, one image pixel per device pixel).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/encoders.h"
#include "codecs/lzw/lzw.h"
#include "io/stream.h"
#include "pdf/document.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

using test::Bilevel;
using test::Bytes;

// The codings these tests build by hand; kG3 is two-dimensional G3, declared with /K 1.
enum class Coding { kNone, kRunLength, kG4, kG3, kLzw };

// Names used in failure messages.
const char* Name(Coding c) {
    switch (c) {
        case Coding::kNone:
            return "uncompressed";
        case Coding::kRunLength:
            return "run-length";
        case Coding::kG4:
            return "G4";
        case Coding::kG3:
            return "G3 2D";
        case Coding::kLzw:
            return "LZW";
    }
    // Reached only for a value outside the enum.
    return "";
}

// Rows as the image container keeps them: 1 = white, padded to 32-bit words.
Bilevel ContainerRows(const Bilevel& picture) {
    // Flips every stored byte, padding included, to turn the test picture's bits into the
    // container's form.
    Bilevel rows = picture;
    for (auto& b : rows.bits) {
        b = static_cast<uint8_t>(~b);
    }
    return rows;
}

// Codes each row as a separate call on one encoder state, so the LZW table carries across rows as
// in a single strip. Only the first row_bytes of each stride are coded. The final call with an
// empty span ends the data.
Bytes LzwRows(const uint8_t* data, size_t row_bytes, int height, size_t stride) {
    TMemoryStream out;
    std::unique_ptr<TiffLzwEncoderState> state;
    for (int y = 0; y < height; ++y) {
        TiffLzwEncode({data + stride * static_cast<size_t>(y), row_bytes}, out, state);
    }
    TiffLzwEncode({}, out, state);
    return out.Bytes();
}

// The parameters the CCITTFaxDecode filter reads: K -1 means G4 and K 1 means G3 2D. Columns and
// Rows give the picture's size, and the remaining entries describe the strip's framing.
std::unique_ptr<TVxPDFDictionaryObject> FaxParms(int k, int width, int height) {
    auto parms = std::make_unique<TVxPDFDictionaryObject>();
    parms->Add("K", PdfNumber(k));
    parms->Add("BlackIs1", PdfBool(true));
    parms->Add("Columns", PdfNumber(width));
    parms->Add("Rows", PdfNumber(height));
    parms->Add("EndOfLine", PdfBool(false));
    parms->Add("Uncompressed", PdfBool(true));
    parms->Add("EncodedByteAlign", PdfBool(false));
    parms->Add("EndOfBlock", PdfBool(false));
    return parms;
}

// The image stream of a bilevel picture in the given coding, dictionary entries in the page
// writer's order.
std::unique_ptr<TVxPDFStreamObject> BilevelImage(const Bilevel& picture, Coding coding) {
    const Bilevel rows = ContainerRows(picture);
    // packed is the container rows without their word padding, the data for the uncompressed and
    // run-length cases.
    const Bytes packed = rows.Packed();
    std::unique_ptr<TVxPDFStreamObject> image;
    switch (coding) {
        case Coding::kNone:
            image = std::make_unique<TVxPDFStreamObject>(packed);
            break;
        case Coding::kRunLength: {
            Bytes out(RunLengthEncodeBound(packed.size()));
            out.resize(RunLengthEncode(packed, out));
            image = std::make_unique<TVxPDFStreamObject>(out);
            auto filter = std::make_unique<TVxPDFArrayObject>();
            filter->Add(PdfName("RunLengthDecode"));
            image->Dictionary.Add("Filter", std::move(filter));
            break;
        }
        case Coding::kG4:
        case Coding::kG3: {
            TMemoryStream out;
            CcittEncoderState state;
            // Passed to the fax coders as their abort flag; it is not checked afterwards.
            uint8_t abort = 0;
            const bool g4 = coding == Coding::kG4;
            for (int y = 0; y < rows.height; ++y) {
                // Each row is handed over with its full stride; the width argument says how many
                // of its bits are pixels.
                std::span<const uint8_t> row(rows.Row(y), rows.stride);
                g4 ? EncodeG4Row(row, rows.width, out, 1, abort, state)
                   : EncodeG3Row2D(row, rows.width, out, 1, abort, state);
            }
            // A call with an empty row and width 0 follows the last row and ends the strip.
            g4 ? EncodeG4Row({}, 0, out, 1, abort, state)
               : EncodeG3Row2D({}, 0, out, 1, abort, state);
            image = std::make_unique<TVxPDFStreamObject>(out.Bytes());
            image->Dictionary.Add("Filter", PdfName("CCITTFaxDecode"));
            image->Dictionary.Add("DecodeParms", FaxParms(g4 ? -1 : 1, rows.width, rows.height));
            break;
        }
        case Coding::kLzw:
            image = std::make_unique<TVxPDFStreamObject>(
                LzwRows(rows.bits.data(), rows.RowBytes(), rows.height, rows.stride));
            image->Dictionary.Add("Filter", PdfName("LZWDecode"));
            break;
    }
    // Every bilevel image is declared as 1-bit DeviceGray whatever its filter, with these entries
    // after the filter ones to follow the page writer's order.
    image->Dictionary.Add("ColorSpace", PdfName("DeviceGray"));
    image->Dictionary.Add("BitsPerComponent", PdfNumber(1));
    return image;
}

std::unique_ptr<TVxPDFStreamObject> RgbImage(const test::Rgb& picture, Coding coding) {
    std::unique_ptr<TVxPDFStreamObject> image;
    if (coding == Coding::kLzw) {
        // RGB rows here have no padding, so row bytes and stride are both width x 3: for example,
        // 1263 for 421 pixels.
        const size_t row = static_cast<size_t>(picture.width) * 3;
        image = std::make_unique<TVxPDFStreamObject>(
            LzwRows(picture.pixels.data(), row, picture.height, row));
        image->Dictionary.Add("Filter", PdfName("LZWDecode"));
    } else {
        image = std::make_unique<TVxPDFStreamObject>(picture.pixels);
    }
    image->Dictionary.Add("ColorSpace", PdfName("DeviceRGB"));
    image->Dictionary.Add("BitsPerComponent", PdfNumber(8));
    return image;
}

// Adds a page that shows `image` at one point per pixel, as the page writer builds pages
// (image, content, page dictionary); with `spool` the image data moves to the document's spool.
void AddImagePage(PdfDocument& doc, std::unique_ptr<TVxPDFStreamObject> image, int width,
                  int height, bool spool) {
    // Type and Subtype go first and Width and Height last, so the dictionary keeps the page
    // writer's order.
    image->Dictionary.Insert(0, "Type", PdfName("XObject"));
    image->Dictionary.Insert(1, "Subtype", PdfName("Image"));
    image->Dictionary.Add("Width", PdfNumber(width));
    image->Dictionary.Add("Height", PdfNumber(height));
    if (spool) {
        // The cast expects data that was just built in memory, as every image made in this file
        // is. Its bytes are then copied into the spool and the stream refers to them there.
        const auto* memory = static_cast<const PdfMemoryData*>(image->Data());
        image->SetData(doc.Spool().Store(memory->Bytes()));
    }
    auto& img = RegisterObject(doc.Objects, std::move(image));
    doc.Images.push_back(&img);
    // The image's key is its 1-based position in doc.Images (lm1, lm2 and so on), the same name
    // the content stream draws.
    const std::string k = std::to_string(doc.Images.size());
    // Scales the unit image square to width by height points from the bottom-left corner: for 613
    // x 401 it reads "q\n613 0 0 401 0 0 cm\n/lm1 Do\nQ".
    const std::string content = "q\n" + std::to_string(width) + " 0 0 " + std::to_string(height) +
                                " 0 0 cm\n/lm" + k + " Do\nQ";
    auto& cs = RegisterObject(
        doc.Objects, std::make_unique<TVxPDFStreamObject>(Bytes(content.begin(), content.end())));
    doc.Contents.push_back(&cs);
    doc.XObjects().Add("lm" + k, PdfRef(img.ObjectNumber));
    // The MediaBox is [0 0 width height], so the page is exactly the image's size.
    auto box = std::make_unique<TVxPDFArrayObject>();
    for (const int v : {0, 0, width, height}) {
        box->Add(PdfNumber(v));
    }
    AddPageObject(doc, cs.ObjectNumber, std::move(box));
}

Bytes Finish(std::unique_ptr<PdfDocument>& doc) {
    TMemoryStream out;
    // A zeroed std::tm as the clock, so the file's bytes do not depend on when the test runs.
    FinishPdfDocument(doc, out, PdfInfo{}, [] { return std::tm{}; });
    return out.Bytes();
}

// A one-page document whose page is the image at one point per pixel.
Bytes OnePagePdf(std::unique_ptr<TVxPDFStreamObject> image, int width, int height) {
    auto doc = NewPdfDocument();
    AddImagePage(*doc, std::move(image), width, height, false);
    return Finish(doc);
}

struct Renderer {
    const char* tool;
    std::string (*command)(const std::string& pdf, const std::string& out_stem, bool colour);
    const char* extension_grey;
    const char* extension_colour;
};

// Each entry builds one renderer's command line and names the PNM extension its output gets for
// grey and for colour.
const Renderer kRenderers[] = {
    {"pdftoppm",
     [](const std::string& pdf, const std::string& stem, bool colour) {
         // Just under 72 dpi: poppler's rasteriser rounds an image's right and bottom edges up
         // by one device pixel (floor + 1), which at exactly 72 dpi would stretch the image by
         // one pixel; at 71.999 dpi the page is still the image's size and pixels map 1:1.
         return "pdftoppm -r 71.999 -singlefile " + std::string(colour ? "" : "-gray ") + pdf +
                " " + stem;
     },
     ".pgm", ".ppm"},
    {"mutool",
     [](const std::string& pdf, const std::string& stem, bool colour) {
         // mutool takes the output file before the input and writes exactly the name it is given,
         // the stem plus an extension.
         return "mutool draw -q -r 72 -c " + std::string(colour ? "rgb" : "gray") + " -o " + stem +
                (colour ? ".ppm " : ".pgm ") + pdf;
     },
     ".pgm", ".ppm"},
    {"gs",
     [](const std::string& pdf, const std::string& stem, bool colour) {
         // -dSAFER, -dBATCH and -dNOPAUSE run Ghostscript unattended, and -o names the output
         // file.
         return "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=" +
                std::string(colour ? "ppmraw" : "pgmraw") + " -o " + stem +
                (colour ? ".ppm " : ".pgm ") + pdf;
     },
     ".pgm", ".ppm"},
};

// Checks the file with qpdf and compares every renderer's pixels with `want`.
void Judge(const Bytes& pdf, int width, int height, int channels, const Bytes& want,
           const std::string& what) {
    test::TempDir dir;
    const std::string file = dir.Path("page.pdf");
    test::WriteFile(file, pdf);
    if (test::HaveTool("qpdf")) {
        EXPECT_EQ(test::Run("qpdf --check " + file), 0) << what << ": qpdf --check";
    }
    for (const Renderer& r : kRenderers) {
        if (!test::HaveTool(r.tool)) {
            continue;
        }
        const std::string stem = dir.Path(r.tool);
        // A non-zero exit fails this renderer's check before any output is read.
        ASSERT_EQ(test::Run(r.command(file, stem, channels == 3)), 0) << what << ": " << r.tool;
        const auto pnm =
            test::ReadPnm(stem + (channels == 3 ? r.extension_colour : r.extension_grey));
        ASSERT_TRUE(pnm.has_value()) << what << ": " << r.tool << " wrote no PNM";
        // Size and channel checks come first, so the comparison below lines up like samples.
        ASSERT_EQ(pnm->width, width) << what << ": " << r.tool;
        ASSERT_EQ(pnm->height, height) << what << ": " << r.tool;
        ASSERT_EQ(pnm->channels, channels) << what << ": " << r.tool;
        size_t differ = 0;
        size_t first = 0;
        // Counts differing samples and remembers the first. Dividing its index by channels gives
        // the pixel: for example, sample 7 of an RGB image is pixel 2.
        for (size_t i = 0; i < want.size(); ++i) {
            if (pnm->samples[i] != want[i]) {
                first = differ++ == 0 ? i : first;
            }
        }
        EXPECT_EQ(differ, 0u) << what << ": " << r.tool << " differs in " << differ
                              << " samples, first at pixel " << first / channels;
    }
}

// Black becomes 0 and white 255, one byte per pixel, the grey a renderer draws for a 1-bit
// DeviceGray image.
Bytes GreyOf(const Bilevel& p) {
    Bytes grey(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            grey[static_cast<size_t>(y) * p.width + x] = p.Black(x, y) ? 0 : 255;
        }
    }
    return grey;
}

// True when at least one of the three renderers is installed; qpdf alone does not count.
bool AnyRenderer() {
    for (const Renderer& r : kRenderers) {
        if (test::HaveTool(r.tool)) {
            return true;
        }
    }
    return false;
}

TEST(PdfRender, BilevelCodingsRenderExactly) {
    if (!AnyRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    // 613 is 76 x 8 + 5, so each row ends partway through a byte and the padding handling of every
    // coding is exercised.
    const Bilevel picture = test::SyntheticPicture(613, 401);
    const Bytes grey = GreyOf(picture);
    for (const Coding c :
         {Coding::kNone, Coding::kRunLength, Coding::kG4, Coding::kG3, Coding::kLzw}) {
        Judge(OnePagePdf(BilevelImage(picture, c), picture.width, picture.height), picture.width,
              picture.height, 1, grey, Name(c));
    }
}

TEST(PdfRender, RgbCodingsRenderExactly) {
    if (!AnyRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    const test::Rgb picture = test::SyntheticRgb(421, 307);
    // Only the two RGB codings that BilevelImage's counterpart builds are judged: raw and LZW.
    for (const Coding c : {Coding::kNone, Coding::kLzw}) {
        Judge(OnePagePdf(RgbImage(picture, c), picture.width, picture.height), picture.width,
              picture.height, 3, picture.pixels, std::string("RGB ") + Name(c));
    }
}

// Several pages whose image data waits in the spool file: the page tree, the shared resources
// and the cross-reference table must hold together, and every page must render exactly.
TEST(PdfRender, SpooledMultiPageDocument) {
    if (!AnyRenderer()) {
        GTEST_SKIP() << "no PDF renderer installed";
    }
    const Bilevel picture = test::SyntheticPicture(301, 203);
    // The inverse flips every byte, so pages of the same picture alternate between opposite pixels
    // while sharing one size.
    Bilevel inverse = picture;
    for (auto& b : inverse.bits) {
        b = static_cast<uint8_t>(~b);
    }
    // Four pages with four different codings, each with its data in the spool, sharing one
    // resources dictionary.
    const std::vector<std::pair<const Bilevel*, Coding>> pages = {{&picture, Coding::kG4},
                                                                  {&inverse, Coding::kLzw},
                                                                  {&picture, Coding::kRunLength},
                                                                  {&inverse, Coding::kG3}};
    auto doc = NewPdfDocument();
    for (const auto& [p, coding] : pages) {
        AddImagePage(*doc, BilevelImage(*p, coding), p->width, p->height, true);
    }
    test::TempDir dir;
    const std::string file = dir.Path("pages.pdf");
    test::WriteFile(file, Finish(doc));
    if (test::HaveTool("qpdf")) {
        EXPECT_EQ(test::Run("qpdf --check " + file), 0);
    }
    for (const Renderer& r : kRenderers) {
        if (!test::HaveTool(r.tool)) {
            continue;
        }
        const std::string stem = dir.Path(r.tool);
        std::string command;
        // For multi-page output, pdftoppm without -singlefile appends -<page> itself, while mutool
        // and Ghostscript expand %d to the page number.
        if (std::string(r.tool) == "pdftoppm") {
            command = "pdftoppm -r 71.999 -gray " + file + " " + stem;
        } else if (std::string(r.tool) == "mutool") {
            command = "mutool draw -q -r 72 -c gray -o " + stem + "-%d.pgm " + file;
        } else {
            command = "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -o " + stem +
                      "-%d.pgm " + file;
        }
        ASSERT_EQ(test::Run(command), 0) << r.tool;
        for (size_t i = 0; i < pages.size(); ++i) {
            const auto pnm = test::ReadPnm(stem + "-" + std::to_string(i + 1) + ".pgm");
            ASSERT_TRUE(pnm.has_value()) << r.tool << " page " << i + 1;
            // Each page is compared whole against the grey of its own picture.
            EXPECT_EQ(pnm->samples, GreyOf(*pages[i].first)) << r.tool << " page " << i + 1;
        }
    }
}

TEST(PdfRender, RealPageRendersExactly) {
    test::TempDir dir;
    // The skip message shows that an absent page means Ghostscript was not available to make it.
    const auto page = test::RealTextPage(dir);
    if (!page || !AnyRenderer()) {
        GTEST_SKIP() << "Ghostscript or PDF renderers not installed";
    }
    const Bytes grey = GreyOf(*page);
    // All the compressing codings; the uncompressed one is left out here.
    for (const Coding c : {Coding::kRunLength, Coding::kG4, Coding::kG3, Coding::kLzw}) {
        Judge(OnePagePdf(BilevelImage(*page, c), page->width, page->height), page->width,
              page->height, 1, grey, std::string("real page ") + Name(c));
    }
}

}  // namespace
}  // namespace vx
