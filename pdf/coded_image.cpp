#include "pdf/coded_image.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "codecs/encoders/flate.h"
#include "codecs/encoders/page_coding.h"
#include "io/stream.h"

namespace vx {
namespace {

// What one pass over a pf24RGB picture found: whether every pixel is grey, and its distinct
// colours when there are at most 256 of them.
struct PictureColours {
    bool grey = true;
    bool few = false;               // at most 256 distinct colours; `palette` holds them
    std::vector<uint32_t> palette;  // 0xRRGGBB, ascending
};

// Colour to palette index for at most 256 colours: open addressing in a table of 512 slots,
// so it never holds more than half full.
class ColourTable {
public:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    ColourTable() { keys_.fill(kEmpty); }

    // The slot of `colour`: where it is stored, or the empty slot it would go to.
    size_t Slot(uint32_t colour) const {
        size_t at = (colour * 0x9E3779B1u) >> 23;
        while (keys_[at] != kEmpty && keys_[at] != colour) {
            at = (at + 1) & (kSlots - 1);
        }
        return at;
    }
    bool Holds(size_t slot) const { return keys_[slot] != kEmpty; }
    void Put(size_t slot, uint32_t colour, uint8_t index) {
        keys_[slot] = colour;
        indices_[slot] = index;
    }
    uint8_t Index(size_t slot) const { return indices_[slot]; }

private:
    static constexpr size_t kSlots = 512;
    std::array<uint32_t, kSlots> keys_{};
    std::array<uint8_t, kSlots> indices_{};
};

uint32_t PixelColour(const uint8_t* bgr) {
    return static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

// One pass over the rows; colours are counted only until the 257th turns up.
PictureColours ScanColours(TVxBitmap& bitmap) {
    PictureColours found;
    found.few = true;
    ColourTable table;
    const int32_t w = bitmap.Width();
    uint32_t last = ColourTable::kEmpty;
    for (int32_t y = 0; y < bitmap.Height() && (found.grey || found.few); ++y) {
        const uint8_t* row = PageRow(bitmap, y);
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = row + 3 * static_cast<size_t>(x);
            if (px[0] != px[1] || px[0] != px[2]) {
                found.grey = false;
            }
            if (!found.few) {
                continue;
            }
            const uint32_t colour = PixelColour(px);
            if (colour == last) {
                continue;
            }
            last = colour;
            const size_t slot = table.Slot(colour);
            if (!table.Holds(slot)) {
                if (found.palette.size() == 256) {
                    found.few = false;
                    found.palette.clear();
                    continue;
                }
                table.Put(slot, colour, 0);
                found.palette.push_back(colour);
            }
        }
        if (!found.few && !found.grey) {
            break;
        }
    }
    std::sort(found.palette.begin(), found.palette.end());
    return found;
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

// How a picture's samples go into the stream.
enum class SampleForm { kBilevel, kGrey, kRgb, kIndexed };

// zlib levels, chosen by measurement: palette indices (no predictor) compress as small at level 3
// as at 6 and much faster; predicted 8-bit grey and RGB rows lose 2-7 % at the cheaper levels.
constexpr int kIndexedLevel = 3;
constexpr int kSampleLevel = 6;

// Pictures up to this many pixels are coded both as palette indices and as predicted 8-bit
// samples, and the smaller is kept: on small pictures the palette can outweigh the pixels, and
// smooth ramps of colours predict better than their indices. Larger palette pictures are always
// coded as indices (smaller and several times faster on the pictures measured).
constexpr int64_t kCompareBothPixels = 256 * 256;

// The smallest of 1, 2, 4 or 8 bits that numbers `count` colours.
int IndexBits(size_t count) { return count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8; }

// The picture as palette indices packed from the most significant bit, each row padded to a
// whole byte, without a predictor.
void WriteIndexRows(TVxBitmap& bitmap, const std::vector<uint32_t>& palette, TStream& out) {
    ColourTable table;
    for (size_t i = 0; i < palette.size(); ++i) {
        table.Put(table.Slot(palette[i]), palette[i], static_cast<uint8_t>(i));
    }
    const int bits = IndexBits(palette.size());
    const int32_t w = bitmap.Width();
    std::vector<uint8_t> packed((static_cast<size_t>(w) * static_cast<size_t>(bits) + 7) / 8);
    FlateWriter writer(out, 0, kIndexedLevel);
    uint32_t last = ColourTable::kEmpty;
    uint8_t index = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = PageRow(bitmap, y);
        std::fill(packed.begin(), packed.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t colour = PixelColour(row + 3 * static_cast<size_t>(x));
            if (colour != last) {
                last = colour;
                index = table.Index(table.Slot(colour));
            }
            if (bits == 8) {
                packed[static_cast<size_t>(x)] = index;
            } else {
                const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bits);
                packed[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
            }
        }
        writer.AddRow(packed);
    }
    writer.Finish();
}

// Bilevel rows as stored; grey or RGB rows as 8-bit samples with PNG predictors.
void WriteSampleRows(TVxBitmap& bitmap, SampleForm form, TStream& out) {
    const int32_t w = bitmap.Width();
    const int32_t h = bitmap.Height();
    if (form == SampleForm::kBilevel) {
        FlateWriter writer(out, 0, kSampleLevel);
        const size_t b = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
        for (int32_t y = 0; y < h; ++y) {
            writer.AddRow({PageRow(bitmap, y), b});
        }
        writer.Finish();
        return;
    }
    const bool grey = form == SampleForm::kGrey;
    const int colours = grey ? 1 : 3;
    FlateWriter writer(out, colours, kSampleLevel);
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
    writer.Finish();
}

void DescribeSamples(TVxPDFStreamObject& image, SampleForm form,
                     const std::vector<uint32_t>& palette, int32_t w) {
    image.Dictionary.Add("Filter", PdfName("FlateDecode"));
    switch (form) {
        case SampleForm::kBilevel:
            image.Dictionary.Add("ColorSpace", PdfName("DeviceGray"));
            image.Dictionary.Add("BitsPerComponent", PdfNumber(1));
            return;
        case SampleForm::kGrey:
        case SampleForm::kRgb: {
            const bool grey = form == SampleForm::kGrey;
            image.Dictionary.Add("DecodeParms", PredictorParms(grey ? 1 : 3, 8, w));
            image.Dictionary.Add("ColorSpace", PdfName(grey ? "DeviceGray" : "DeviceRGB"));
            image.Dictionary.Add("BitsPerComponent", PdfNumber(8));
            return;
        }
        case SampleForm::kIndexed: {
            std::string lookup;
            lookup.reserve(3 * palette.size());
            for (const uint32_t colour : palette) {
                lookup += static_cast<char>(colour >> 16);
                lookup += static_cast<char>(colour >> 8 & 0xFF);
                lookup += static_cast<char>(colour & 0xFF);
            }
            auto space = std::make_unique<TVxPDFArrayObject>();
            space->Add(PdfName("Indexed"));
            space->Add(PdfName("DeviceRGB"));
            space->Add(PdfNumber(static_cast<double>(palette.size() - 1)));
            space->Add(PdfString(lookup));
            image.Dictionary.Add("ColorSpace", std::move(space));
            image.Dictionary.Add("BitsPerComponent", PdfNumber(IndexBits(palette.size())));
            return;
        }
    }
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
    SampleForm form = SampleForm::kBilevel;
    PictureColours found;
    if (format == pf24RGB) {
        found = ScanColours(bitmap);
        form = found.grey ? SampleForm::kGrey : SampleForm::kRgb;
    }
    // Grey pictures with more than 16 levels stay 8-bit grey: with predictors they measured
    // smaller than their indices; with at most 16 levels the packed indices are smaller and faster.
    const bool indexed = found.few && (!found.grey || found.palette.size() <= 16);
    std::unique_ptr<TVxPDFStreamObject> image;
    if (indexed && static_cast<int64_t>(w) * h <= kCompareBothPixels) {
        TMemoryStream indices;
        TMemoryStream samples;
        WriteIndexRows(bitmap, found.palette, indices);
        WriteSampleRows(bitmap, form, samples);
        const size_t palette_bytes = 3 * found.palette.size();
        const bool keep_indices = indices.Bytes().size() + palette_bytes < samples.Bytes().size();
        if (keep_indices) {
            form = SampleForm::kIndexed;
        }
        image = std::make_unique<TVxPDFStreamObject>(
            document.Spool().Store(keep_indices ? indices.Bytes() : samples.Bytes()));
    } else {
        TStream& out = document.Spool().BeginData();
        if (indexed) {
            form = SampleForm::kIndexed;
            WriteIndexRows(bitmap, found.palette, out);
        } else {
            WriteSampleRows(bitmap, form, out);
        }
        image = std::make_unique<TVxPDFStreamObject>(document.Spool().EndData());
    }
    DescribeSamples(*image, form, found.palette, w);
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
    } else if (source.kind == PassthroughImage::Kind::kFlate) {
        image->Dictionary.Add("Filter", PdfName("FlateDecode"));
        image->Dictionary.Add("DecodeParms",
                              PredictorParms(source.components, source.bits, source.width));
        if (source.palette.empty()) {
            image->Dictionary.Add("ColorSpace",
                                  PdfName(source.components == 3 ? "DeviceRGB" : "DeviceGray"));
        } else {
            auto indexed = std::make_unique<TVxPDFArrayObject>();
            indexed->Add(PdfName("Indexed"));
            indexed->Add(PdfName("DeviceRGB"));
            indexed->Add(PdfNumber(static_cast<double>(source.palette.size() / 3 - 1)));
            indexed->Add(PdfString(std::string(source.palette.begin(), source.palette.end())));
            image->Dictionary.Add("ColorSpace", std::move(indexed));
        }
        image->Dictionary.Add("BitsPerComponent", PdfNumber(source.bits));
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
