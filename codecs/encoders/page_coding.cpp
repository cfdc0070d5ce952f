#include "codecs/encoders/page_coding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <string>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jpeg/jpeg_codec.h"

namespace vx {
namespace {

// A truncated product as int32; values beyond the range (possible only with nonsensical page
// sizes) are clamped rather than left to an undefined conversion.
int32_t TruncToInt32(long double value) {
    const long double t = std::trunc(value);
    if (!(t >= static_cast<long double>(std::numeric_limits<int32_t>::min()))) {
        return std::numeric_limits<int32_t>::min();
    }
    if (t > static_cast<long double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(t);
}

// Optimised Huffman tables take a first pass over the whole page's DCT coefficients, which the
// JPEG library keeps in memory (2 bytes a sample; chroma subsampled 2 x 2). Pages whose
// coefficients would need more than kOptimiseLimit bytes keep the standard tables instead, so that
// a huge page does not double the memory it needs.
constexpr int64_t kOptimiseLimit = int64_t{64} << 20;

bool OptimiseTables(const TVxBitmap& bitmap, bool grey) {
    const int64_t pixels = static_cast<int64_t>(bitmap.Width()) * bitmap.Height();
    const int64_t samples = grey ? pixels : pixels + pixels / 2;
    return samples * 2 <= kOptimiseLimit;
}

}  // namespace

uint8_t* PageRow(TVxBitmap& bitmap, int32_t y) {
    uint8_t* row = bitmap.Scanline(y);
    if (row == nullptr) {
        throw EVxPageImageError("Page image: row " + std::to_string(y) +
                                " of the bitmap is missing");
    }
    // A file-backed image whose rows could not all be stored no longer holds the picture.
    if (bitmap.Location() == locTempFile && bitmap.FileBuffer().WriteError() != 0) {
        throw EVxStreamError(StreamWriteErrorText(bitmap.FileBuffer().WriteError()));
    }
    return row;
}

bool PlaceOnPage(int32_t w, int32_t h, int32_t page_width, int32_t page_height,
                 int32_t& fitted_width, int32_t& fitted_height) {
    if (w == 0 || h == 0) {
        return false;
    }
    const double scale_x = static_cast<double>(page_width) / w;
    const double scale_y = static_cast<double>(page_height) / h;
    const double scale = scale_x < scale_y ? scale_x : scale_y;
    // The products keep the extended precision of the scale as a double: a 1000-pixel side on a
    // 595-point page gives 594, not 595.
    const int32_t sw = TruncToInt32(static_cast<long double>(w) * scale);
    const int32_t sh = TruncToInt32(static_cast<long double>(h) * scale);
    fitted_width = sw == 0 ? 1 : sw;
    fitted_height = sh == 0 ? 1 : sh;
    return true;
}

PagePlacement TopLeftFit(int32_t w, int32_t h, int32_t page_width, int32_t page_height) {
    int32_t sw = 0;
    int32_t sh = 0;
    PlaceOnPage(w, h, page_width, page_height, sw, sh);
    return {static_cast<double>(page_width),
            static_cast<double>(page_height),
            0.0,
            static_cast<double>(static_cast<int64_t>(page_height) - sh),
            static_cast<double>(sw),
            static_cast<double>(sh)};
}

std::string PageNumberText(double value) {
    const double rounded = std::round(value * 10000.0) / 10000.0;
    if (rounded == std::trunc(rounded) && std::fabs(rounded) < 1e15) {
        return std::to_string(static_cast<int64_t>(rounded));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", rounded);
    std::string out = text;
    while (out.back() == '0') {
        out.pop_back();
    }
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

std::string PsPageSizeLines(const PagePlacement& placement, double page_width, double page_height) {
    const std::string w = PageNumberText(placement.page_width);
    const std::string h = PageNumberText(placement.page_height);
    std::string lines;
    if (placement.page_width != page_width || placement.page_height != page_height) {
        lines = "%%PageBoundingBox: 0 0 " +
                std::to_string(static_cast<int64_t>(std::ceil(placement.page_width))) + " " +
                std::to_string(static_cast<int64_t>(std::ceil(placement.page_height))) + "\r\n";
    }
    // Each page asks for its own paper: a printer or viewer whose default differs would
    // otherwise cut the page, and the size may change from page to page.
    return lines + "%%BeginPageSetup\r\n<< /PageSize [" + w + " " + h +
           "] >> setpagedevice\r\n%%EndPageSetup\r\n";
}

void EncodeFaxRows(TVxBitmap& bitmap, bool g4, TStream& stream, ProgressRec& /*progress*/) {
    const int32_t w = bitmap.Width();
    const size_t b = static_cast<size_t>((static_cast<int64_t>(w) + 7) / 8);
    CcittEncoderState state;
    state.WhiteBit = 1;  // pf1g rows hold white as 1: coded with the usual fax polarity
    // The coder's flag reports short writes only: a page whose data did not all reach the stream
    // ends the document with the stream error, never a page cut short.
    uint8_t write_failed = 0;
    const auto code = [&](std::span<const uint8_t> row, int32_t columns) {
        errno = 0;
        if (g4) {
            EncodeG4Row(row, columns, stream, 1, write_failed, state);
        } else {
            EncodeG3Row2D(row, columns, stream, 1, write_failed, state);
        }
        if (write_failed != 0) {
            throw EVxStreamError(StreamWriteErrorText(errno != 0 ? errno : EIO));
        }
    };
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        code({PageRow(bitmap, y), b}, w);
    }
    code({}, 0);
}

bool WritePageJpeg(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                   bool three_components) {
    const bool grey = !three_components && params.JpegColorSpace == 1;
    const JpegWriteColor color = grey ? JpegWriteColor::kGrey : JpegWriteColor::kThreeComponents;
    if (!params.JpegLeanPages) {
        WriteJpegStream(stream, bitmap, params, progress, color);
        return grey;
    }
    // Lean pages: the record's reading results are set aside for this write and put back after
    // it, also when it raises.
    struct Restore {
        TIOParams& params;
        bool progressive;
        bool optimal;
        TVxMarkerList markers;
        ~Restore() {
            params.JpegProgressive = progressive;
            params.JpegOptimalHuffman = optimal;
            params.JpegMarkers = std::move(markers);
        }
    } restore{params, params.JpegProgressive, params.JpegOptimalHuffman,
              std::move(params.JpegMarkers)};
    params.JpegMarkers = TVxMarkerList();
    params.JpegProgressive = false;
    params.JpegOptimalHuffman = OptimiseTables(bitmap, grey);
    WriteJpegStream(stream, bitmap, params, progress, color);
    return grey;
}

}  // namespace vx
