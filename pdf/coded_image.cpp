#include "pdf/coded_image.h"

#include <string>
#include <vector>

#include "codecs/encoders/flate.h"
#include "codecs/encoders/page_coding.h"

namespace vx {
namespace {

bool AllGreyRows(TVxBitmap& bitmap) {
    const int32_t w = bitmap.Width();
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = PageRow(bitmap, y);
        for (int32_t x = 0; x < w; ++x) {
            if (row[3 * x] != row[3 * x + 1] || row[3 * x] != row[3 * x + 2]) {
                return false;
            }
        }
    }
    return true;
}

std::unique_ptr<TVxPDFDictionaryObject> PredictorParms(int colors, int bits, int32_t columns) {
    auto parms = std::make_unique<TVxPDFDictionaryObject>();
    parms->Add("Predictor", PdfNumber(15));
    parms->Add("Colors", PdfNumber(colors));
    parms->Add("BitsPerComponent", PdfNumber(bits));
    parms->Add("Columns", PdfNumber(columns));
    return parms;
}

void AddImageHead(TVxPDFStreamObject& image, int32_t w, int32_t h) {
    image.Dictionary.Insert(0, "Type", PdfName("XObject"));
    image.Dictionary.Insert(1, "Subtype", PdfName("Image"));
    image.Dictionary.Add("Width", PdfNumber(w));
    image.Dictionary.Add("Height", PdfNumber(h));
}

}  // namespace

std::unique_ptr<TVxPDFStreamObject> FlatePdfImage(PdfDocument& document, TVxBitmap& bitmap,
                                                  ProgressRec& /*progress*/) {
    const TVxPixelFormat format = bitmap.PixelFormat();
    if ((format != pf1g && format != pf24RGB) || bitmap.IsEmpty()) {
        throw EVxPageImageError("FlatePdfImage: an empty image or pixel format " +
                                std::to_string(format) + " (pf1g or pf24RGB expected)");
    }
    const int32_t w = bitmap.Width();
    const int32_t h = bitmap.Height();
    const bool bilevel = format == pf1g;
    const bool grey = !bilevel && AllGreyRows(bitmap);
    const int colours = bilevel || grey ? 1 : 3;
    TStream& out = document.Spool().BeginData();
    {
        FlateWriter writer(out, bilevel ? 0 : colours);
        if (bilevel) {
            const size_t b = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
            for (int32_t y = 0; y < h; ++y) {
                writer.AddRow({PageRow(bitmap, y), b});
            }
        } else {
            std::vector<uint8_t> samples(static_cast<size_t>(w) * static_cast<size_t>(colours));
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = PageRow(bitmap, y);
                if (grey) {
                    for (int32_t x = 0; x < w; ++x) {
                        samples[static_cast<size_t>(x)] = row[3 * x];
                    }
                } else {
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t i = 3 * static_cast<size_t>(x);
                        samples[i] = row[i + 2];
                        samples[i + 1] = row[i + 1];
                        samples[i + 2] = row[i];
                    }
                }
                writer.AddRow(samples);
            }
        }
        writer.Finish();
    }
    auto image = std::make_unique<TVxPDFStreamObject>(document.Spool().EndData());
    image->Dictionary.Add("Filter", PdfName("FlateDecode"));
    if (!bilevel) {
        image->Dictionary.Add("DecodeParms", PredictorParms(colours, 8, w));
    }
    image->Dictionary.Add("ColorSpace", PdfName(colours == 3 ? "DeviceRGB" : "DeviceGray"));
    image->Dictionary.Add("BitsPerComponent", PdfNumber(bilevel ? 1 : 8));
    AddImageHead(*image, w, h);
    return image;
}

std::unique_ptr<TVxPDFStreamObject> PassthroughPdfImage(PdfDocument& document,
                                                        const PassthroughImage& source) {
    auto image = std::make_unique<TVxPDFStreamObject>(document.Spool().Store(source.data));
    if (source.kind == PassthroughImage::Kind::kJpeg) {
        image->Dictionary.Add("Filter", PdfName("DCTDecode"));
        const char* space = source.components == 1   ? "DeviceGray"
                            : source.components == 3 ? "DeviceRGB"
                                                     : "DeviceCMYK";
        image->Dictionary.Add("ColorSpace", PdfName(space));
        image->Dictionary.Add("BitsPerComponent", PdfNumber(8));
        if (source.inverted_cmyk) {
            auto decode = std::make_unique<TVxPDFArrayObject>();
            for (int i = 0; i < 4; ++i) {
                decode->Add(PdfNumber(1));
                decode->Add(PdfNumber(0));
            }
            image->Dictionary.Add("Decode", std::move(decode));
        }
    } else {
        image->Dictionary.Add("Filter", PdfName("CCITTFaxDecode"));
        auto parms = std::make_unique<TVxPDFDictionaryObject>();
        parms->Add("K", PdfNumber(source.k));
        parms->Add("BlackIs1", PdfBool(source.black_is_1));
        parms->Add("Columns", PdfNumber(source.width));
        parms->Add("Rows", PdfNumber(source.height));
        parms->Add("EncodedByteAlign", PdfBool(source.encoded_byte_align));
        parms->Add("EndOfBlock", PdfBool(false));
        image->Dictionary.Add("DecodeParms", std::move(parms));
        image->Dictionary.Add("ColorSpace", PdfName("DeviceGray"));
        image->Dictionary.Add("BitsPerComponent", PdfNumber(1));
    }
    AddImageHead(*image, source.width, source.height);
    return image;
}

}  // namespace vx
