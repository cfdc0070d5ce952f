/*
 * Turns one pf1g or pf24RGB bitmap into a PDF image XObject and places it on a new page.
 * EncodePdfImage checks the format and sets the record's sample layout. It hands PDF/A pages that
 * would be LZW-coded to FlatePdfImage; otherwise BilevelImage or ColourImage streams every coded
 * row into the document's spool and adds Filter, ColorSpace and BitsPerComponent. EncodePdfImage
 * then puts Type and Subtype first and Width and Height last. AddImagePage registers the image,
 * writes a content stream that draws it under an orientation matrix, names it in the shared
 * XObject resources and adds the page object. The encoders may change params.PdfCompression, so
 * the record shows the coding actually used.
 */
#include "pdf/page_image.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/encoders.h"
#include "codecs/jbig2/jbig2_encoder.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/lzw/lzw.h"
#include "pdf/coded_image.h"

namespace vx {

namespace {

// K is -1 for pure two-dimensional (G4) coding and 1 for mixed G3 2D, as the caller passes.
// BlackIs1 false makes 0 bits black, which matches pf1g rows, where white is 1. The other flags
// declare no end-of-line codes, no byte alignment and no end-of-block marker, and allow
// uncompressed mode.
std::unique_ptr<TVxPDFDictionaryObject> FaxDecodeParms(int k, int32_t w, int32_t h) {
    auto parms = std::make_unique<TVxPDFDictionaryObject>();
    parms->Add("K", PdfNumber(k));
    parms->Add("BlackIs1", PdfBool(false));
    parms->Add("Columns", PdfNumber(w));
    parms->Add("Rows", PdfNumber(h));
    parms->Add("EndOfLine", PdfBool(false));
    parms->Add("Uncompressed", PdfBool(true));
    parms->Add("EncodedByteAlign", PdfBool(false));
    parms->Add("EndOfBlock", PdfBool(false));
    return parms;
}

// The record's LZW encoder, or the program's own when the record has none.
TiffLzwCompressProc LzwEncoder(const TIOParams& params) {
    return params.TiffLzwCompress != nullptr ? params.TiffLzwCompress : TiffLzwEncode;
}

// Copies a pf24RGB row's w pixels into `rgb` as red, green, blue.
void RgbRow(const uint8_t* row, int32_t w, std::vector<uint8_t>& rgb) {
    // pf24RGB rows hold each pixel as blue, green, red, so the bytes are reversed: row bytes
    // 10,20,30 become 30,20,10. The caller sizes `rgb` to at least 3*w bytes.
    uint8_t* out = rgb.data();
    for (int32_t x = 0; x < w; ++x, row += 3, out += 3) {
        out[0] = row[2];
        out[1] = row[1];
        out[2] = row[0];
    }
}

// The image stream of a bilevel page (dictionary without Type, Subtype, Width, Height).
std::unique_ptr<TVxPDFStreamObject> BilevelImage(PdfDocument& document, TVxBitmap& bitmap,
                                                 TIOParams& params, ProgressRec& progress) {
    const int32_t w = bitmap.Width();
    const int32_t h = bitmap.Height();
    // Packed bytes per row, rounded up, so w = 37 gives 5. The 64-bit sum keeps w + 7 from
    // overflowing for very wide pages.
    const size_t b = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
    // Bilevel pages cannot be JPEG-coded, so this switches to G3 2D and records the change in
    // params.
    if (params.PdfCompression == pdfJpeg) {
        params.PdfCompression = pdfFaxG3_2D;
    }
    PdfSpool& spool = document.Spool();
    std::unique_ptr<TVxPDFStreamObject> image;
    switch (params.PdfCompression) {
        case pdfUncompressed: {
            TStream& out = spool.BeginData();
            for (int32_t y = 0; y < h; ++y) {
                // Only b bytes per row are written, so the data holds rows packed back to back,
                // each starting on a byte boundary.
                out.WriteBuffer({PageRow(bitmap, y), b});
            }
            image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
            break;
        }
        case pdfRunLength: {
            // One run-length block over all rows (runs cross row ends), coded as it streams.
            TStream& out = spool.BeginData();
            RunLengthWriter writer(out);
            for (int32_t y = 0; y < h; ++y) {
                writer.Add({PageRow(bitmap, y), b});
            }
            writer.Finish();
            image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
            auto filter = std::make_unique<TVxPDFArrayObject>();
            filter->Add(PdfName("RunLengthDecode"));
            image->Dictionary.Add("Filter", std::move(filter));
            break;
        }
        case pdfFaxG4:
        case pdfFaxG3_2D: {
            const bool g4 = params.PdfCompression == pdfFaxG4;
            // The fax encoder reads the bitmap's rows itself and writes straight into the spool.
            EncodeFaxRows(bitmap, g4, spool.BeginData(), progress);
            image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
            image->Dictionary.Add("Filter", PdfName("CCITTFaxDecode"));
            image->Dictionary.Add("DecodeParms", FaxDecodeParms(g4 ? -1 : 1, w, h));
            break;
        }
        case pdfJbig2: {
            // The embedded form: no file header and no global segments, so no JBIG2Globals.
            Jbig2PageEncoder encoder(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
            std::vector<uint8_t> black(b);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = PageRow(bitmap, y);
                for (size_t i = 0; i < b; ++i) {
                    black[i] = static_cast<uint8_t>(~row[i]);  // pf1g keeps white as 1
                }
                encoder.AddRow(black);
            }
            // Unlike the other cases, the whole JBIG2 coding is built in memory and then copied
            // into the spool.
            const std::vector<uint8_t> coded = encoder.Finish();
            TStream& out = spool.BeginData();
            out.WriteBuffer(coded);
            image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
            image->Dictionary.Add("Filter", PdfName("JBIG2Decode"));
            break;
        }
        case pdfLzw: {
            const TiffLzwCompressProc lzw_encode = LzwEncoder(params);
            TStream& out = spool.BeginData();
            std::unique_ptr<TiffLzwEncoderState> state;
            for (int32_t y = 0; y < h; ++y) {
                // `state` starts empty and is passed to every call, so all rows form one coded
                // stream. The final call with an empty span finishes it.
                lzw_encode({PageRow(bitmap, y), b}, out, state);
            }
            lzw_encode({}, out, state);
            image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
            image->Dictionary.Add("Filter", PdfName("LZWDecode"));
            break;
        }
        default:
            // Unknown compression values throw before any spool data is begun.
            throw std::invalid_argument("AppendImagePage: PdfCompression " +
                                        std::to_string(params.PdfCompression) + " is not a kind");
    }
    // Every bilevel coding declares one grey bit per pixel.
    image->Dictionary.Add("ColorSpace", PdfName("DeviceGray"));
    image->Dictionary.Add("BitsPerComponent", PdfNumber(1));
    return image;
}

// The image stream of a colour page (dictionary without Type, Subtype, Width, Height).
std::unique_ptr<TVxPDFStreamObject> ColourImage(PdfDocument& document, TVxBitmap& bitmap,
                                                TIOParams& params, ProgressRec& progress) {
    const int32_t w = bitmap.Width();
    const int32_t h = bitmap.Height();
    PdfSpool& spool = document.Spool();
    std::unique_ptr<TVxPDFStreamObject> image;
    const char* colour_space = "DeviceRGB";
    // Values above pdfJbig2 are rejected here before any data is begun. Run-length, fax and JBIG2
    // pass this check and are stored plain below.
    if (params.PdfCompression > pdfJbig2) {
        throw std::invalid_argument("AppendImagePage: PdfCompression " +
                                    std::to_string(params.PdfCompression) + " is not a kind");
    }
    if (params.PdfCompression == pdfJpeg && TooLargeForJpeg(w, h)) {
        // The changed value is left in params, so the caller can see that this page became LZW.
        params.PdfCompression = pdfLzw;  // lossless, for this page only
    }
    if (params.PdfCompression == pdfJpeg) {
        TStream& out = spool.BeginData();
        // WritePageJpeg returns true when it wrote greyscale data, and only then is the colour
        // space DeviceGray.
        const bool grey = WritePageJpeg(out, bitmap, params, progress, false);
        image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
        image->Dictionary.Add("Filter", PdfName("DCTDecode"));
        if (grey) {
            colour_space = "DeviceGray";
        }
    } else {
        // One row buffer is reused for every row.
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
        TStream& out = spool.BeginData();
        if (params.PdfCompression == pdfLzw) {
            const TiffLzwCompressProc lzw_encode = LzwEncoder(params);
            std::unique_ptr<TiffLzwEncoderState> state;
            for (int32_t y = 0; y < h; ++y) {
                RgbRow(PageRow(bitmap, y), w, rgb);
                lzw_encode(rgb, out, state);
            }
            lzw_encode({}, out, state);
        } else {
            // Run-length, fax and JBIG2 coding apply to bilevel pages only: colour is stored
            // plain.
            for (int32_t y = 0; y < h; ++y) {
                RgbRow(PageRow(bitmap, y), w, rgb);
                out.WriteBuffer(rgb);
            }
        }
        image = std::make_unique<TVxPDFStreamObject>(spool.EndData());
        // Plain colour data gets no Filter entry.
        if (params.PdfCompression == pdfLzw) {
            image->Dictionary.Add("Filter", PdfName("LZWDecode"));
        }
    }
    image->Dictionary.Add("ColorSpace", PdfName(colour_space));
    image->Dictionary.Add("BitsPerComponent", PdfNumber(8));
    return image;
}

}  // namespace

std::unique_ptr<TVxPDFStreamObject> EncodePdfImage(PdfDocument& document, TVxBitmap& bitmap,
                                                   TIOParams& params, ProgressRec& progress) {
    const TVxPixelFormat format = bitmap.PixelFormat();
    if (format != pf1g && format != pf24RGB) {
        throw EVxPageImageError("AppendImagePage: pixel format " + std::to_string(format) +
                                " cannot be written (pf1g or pf24RGB expected)");
    }
    if (bitmap.IsEmpty()) {
        throw EVxPageImageError("AppendImagePage: the image is empty");
    }
    const bool bilevel = format == pf1g;
    // Records the sample layout in params for the coding step.
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;
    // PDF/A-1 forbids LZW: what would be LZW-coded (asked for, or a colour page too large for
    // JPEG) is Flate-coded, which is lossless too.
    const bool lzw =
        params.PdfCompression == pdfLzw || (!bilevel && params.PdfCompression == pdfJpeg &&
                                            TooLargeForJpeg(bitmap.Width(), bitmap.Height()));
    if (params.PdfA && lzw) {
        if (params.PdfCompression == pdfJpeg) {
            params.PdfCompression = pdfLzw;  // the lossless fallback, as the record tells callers
        }
        // The image is returned as FlatePdfImage built it, skipping the Type, Subtype, Width and
        // Height additions below.
        return FlatePdfImage(document, bitmap, progress);
    }

    std::unique_ptr<TVxPDFStreamObject> image =
        bilevel ? BilevelImage(document, bitmap, params, progress)
                : ColourImage(document, bitmap, params, progress);
    // Inserting at 0 and 1 puts Type and Subtype ahead of the Length entry every stream starts
    // with.
    image->Dictionary.Insert(0, "Type", PdfName("XObject"));
    image->Dictionary.Insert(1, "Subtype", PdfName("Image"));
    image->Dictionary.Add("Width", PdfNumber(bitmap.Width()));
    image->Dictionary.Add("Height", PdfNumber(bitmap.Height()));
    return image;
}

void AddImagePage(PdfDocument& document, std::unique_ptr<TVxPDFStreamObject> image,
                  const PagePlacement& placement, int orientation) {
    // RegisterObject gives the image the next object number. document.Images keeps only a pointer
    // to it, since ownership is with Objects.
    TVxPDFStreamObject& registered = RegisterObject(document.Objects, std::move(image));
    document.Images.push_back(&registered);
    // k is the 1-based image count, so the third image is drawn and named as lm3.
    const std::string k = std::to_string(document.Images.size());

    // The image's unit square has its first row at the top (t = 1); the oriented map takes v
    // down from the first row, so v = 1 - t.
    const std::array<double, 6> m = OrientedUnitSquare(orientation, placement);
    // Substituting v = 1 - t into x = m0*u + m2*v + m4 gives m0*u - m2*t + (m4 + m2), and likewise
    // for y. For example, m = {100,0,0,-50,10,60} gives cm = {100,0,0,50,10,10}. Adding 0.0 turns
    // -0.0 into 0.0, so a zero term is not printed with a minus sign.
    const std::array<double, 6> cm = {m[0],        m[1],        -m[2] + 0.0,
                                      -m[3] + 0.0, m[4] + m[2], m[5] + m[3]};
    std::string content = "q\n";
    for (const double value : cm) {
        content += PageNumberText(value) + " ";
    }
    // q and Q save and restore the graphics state, so the cm transform affects only this Do.
    content += "cm\n/lm" + k + " Do\nQ";
    const std::span<const uint8_t> content_bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                                 content.size());
    TVxPDFStreamObject& contents =
        RegisterObject(document.Objects,
                       std::make_unique<TVxPDFStreamObject>(document.Spool().Store(content_bytes)));
    document.Contents.push_back(&contents);

    // The resource name must equal the one the content stream's Do uses.
    document.XObjects().Add("lm" + k, PdfRef(registered.ObjectNumber));

    auto media_box = std::make_unique<TVxPDFArrayObject>();
    media_box->Add(PdfNumber(0));
    media_box->Add(PdfNumber(0));
    // The MediaBox spans the page size from the placement, with its origin at 0 0.
    media_box->Add(PdfNumber(placement.page_width));
    media_box->Add(PdfNumber(placement.page_height));
    AddPageObject(document, contents.ObjectNumber, std::move(media_box));
}

void AppendImagePage(PdfDocument& document, TVxBitmap& bitmap, TIOParams& params,
                     ProgressRec& progress) {
    std::unique_ptr<TVxPDFStreamObject> image = EncodePdfImage(document, bitmap, params, progress);
    // TopLeftFit works out the placement from the bitmap size and the page size given in params.
    AddImagePage(
        document, std::move(image),
        TopLeftFit(bitmap.Width(), bitmap.Height(), params.PdfPageWidth, params.PdfPageHeight));
}

}  // namespace vx
