#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_glue.h"

namespace vx {
namespace {

using jpeg::ErrorManager;
using jpeg::Guarded;

// The compression object with its managers; destroyed with everything the library allocated,
// also after an error.
struct Compressor {
    ErrorManager err;
    jpeg::DestinationManager dest;
    jpeg_compress_struct cinfo{};

    Compressor(TStream& stream, bool* abort) : dest(stream, abort) {
        cinfo.err = jpeg::InitErrorManager(err, abort);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

J_COLOR_SPACE ColorSpaceFor(int value) {
    switch (value) {
        case 0:
            return JCS_RGB;
        case 1:
            return JCS_GRAYSCALE;
        case 2:
            return JCS_YCbCr;
        case 3:
            return JCS_CMYK;
        case 4:
            return JCS_YCCK;
        default:
            return JCS_RGB;
    }
}

J_COLOR_SPACE ChosenColorSpace(int value, JpegWriteColor color) {
    const J_COLOR_SPACE from_params = ColorSpaceFor(value);
    switch (color) {
        case JpegWriteColor::kGrey:
            return JCS_GRAYSCALE;
        case JpegWriteColor::kThreeComponents:
            return from_params == JCS_RGB ? JCS_RGB : JCS_YCbCr;
        case JpegWriteColor::kFromParams:
            break;
    }
    return from_params;
}

// Blue, green, red to the four bytes 255 minus the ink of cyan, magenta, yellow and black: the
// brightest component becomes the black byte and the others are scaled up by it.
void BgrToInvertedCmyk(const uint8_t* bgr, uint8_t* cmyk, int32_t width) {
    for (int32_t x = 0; x < width; ++x, bgr += 3, cmyk += 4) {
        const int blue = bgr[0];
        const int green = bgr[1];
        const int red = bgr[2];
        int m = std::max({red, green, blue});
        if (m == 0) {
            m = 1;
        }
        cmyk[0] = static_cast<uint8_t>(red * 255 / m);
        cmyk[1] = static_cast<uint8_t>(green * 255 / m);
        cmyk[2] = static_cast<uint8_t>(blue * 255 / m);
        cmyk[3] = static_cast<uint8_t>(m);
    }
}

// The compression itself. Returns the message code of a library error, if one ended it.
std::optional<int> Compress(TStream& stream, TVxBitmap& image, TIOParams& params,
                            ProgressRec& progress, JpegWriteColor color,
                            std::string& write_failure) {
    Compressor c(stream, progress.aborting);
    // Whatever way this returns, a failed write is handed on.
    struct Keep {
        jpeg::DestinationManager& dest;
        std::string& out;
        ~Keep() { out = dest.write_failure; }
    } keep{c.dest, write_failure};
    jpeg_compress_struct& cinfo = c.cinfo;
    if (!Guarded(c.err, [&] { jpeg_create_compress(&cinfo); })) {
        return c.err.failed_code;
    }
    cinfo.dest = &c.dest.pub;
    if (progress.Aborted()) {
        return std::nullopt;
    }

    const J_COLOR_SPACE jpeg_space = ChosenColorSpace(params.JpegColorSpace, color);
    const bool cmyk_input = jpeg_space == JCS_CMYK || jpeg_space == JCS_YCCK;
    const int32_t width = image.Width();
    const int32_t height = image.Height();
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // The library takes our blue, green, red pixels as they are and orders the components
    // itself when the JPEG colour space is RGB.
    cinfo.input_components = cmyk_input ? 4 : 3;
    cinfo.in_color_space = cmyk_input ? JCS_CMYK : JCS_EXT_BGR;

    const auto density = [](int dpi) {
        return static_cast<UINT16>(std::clamp(dpi == 0 ? kDefaultDpiX : dpi, 1, 65535));
    };
    const bool set_up = Guarded(c.err, [&] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, jpeg_space);
        if (jpeg_space == JCS_CMYK) {
            cinfo.write_JFIF_header = TRUE;  // besides the Adobe marker
        }
        cinfo.density_unit = 1;
        cinfo.X_density = density(params.DpiX());
        cinfo.Y_density = density(params.DpiY());
        jpeg::SetDctMethod(cinfo, params.JpegDctMethod);
        cinfo.optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
        cinfo.smoothing_factor = std::clamp(params.JpegSmooth, 0, 100);
        jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
        if (params.JpegProgressive) {
            jpeg_simple_progression(&cinfo);
        }
        jpeg_start_compress(&cinfo, TRUE);
    });
    if (!set_up) {
        return c.err.failed_code;
    }

    std::vector<const TVxMarkerList::Marker*> markers;
    for (int i = 0; i < params.JpegMarkers.Count(); ++i) {
        if (params.JpegMarkers[i].code != JPEG_APP0 + 14) {
            markers.push_back(&params.JpegMarkers[i]);
        }
    }
    std::stable_sort(markers.begin(), markers.end(),
                     [](const auto* a, const auto* b) { return a->code < b->code; });
    for (const TVxMarkerList::Marker* marker : markers) {
        const bool written = Guarded(c.err, [&] {
            jpeg_write_marker(&cinfo, marker->code, marker->data.data(),
                              static_cast<unsigned int>(marker->data.size()));
        });
        if (!written) {
            return c.err.failed_code;
        }
    }

    std::vector<uint8_t> row_buffer(cmyk_input ? static_cast<size_t>(width) * 4 : 0);
    progress.percent_step = 100.0 / height;
    progress.current = 0;
    for (int32_t y = 0; y < height && !progress.Aborted(); ++y) {
        uint8_t* row = image.Scanline(y);
        if (cmyk_input) {
            BgrToInvertedCmyk(row, row_buffer.data(), width);
            row = row_buffer.data();
        }
        JSAMPROW rows[1] = {row};
        if (!Guarded(c.err, [&] { jpeg_write_scanlines(&cinfo, rows, 1); })) {
            return c.err.failed_code;
        }
        ++progress.current;
        progress.ReportUnits(progress.current);
    }
    if (!progress.Aborted()) {
        if (!Guarded(c.err, [&] { jpeg_finish_compress(&cinfo); })) {
            return c.err.failed_code;
        }
    }
    return std::nullopt;
}

}  // namespace

void WriteJpegStream(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                     JpegWriteColor color) {
    // Rows are handed to the library as 3-byte pixels: any other format goes through a copy.
    std::unique_ptr<TVxBitmap> copy;
    TVxBitmap* image = &bitmap;
    if (bitmap.PixelFormat() != pf24RGB && !bitmap.IsEmpty()) {
        copy = std::make_unique<TVxBitmap>();
        copy->Assign(bitmap);
        copy->ConvertTo(pf24RGB);
        image = copy.get();
    }
    if (image->IsEmpty() || image->PixelFormat() != pf24RGB) {
        progress.SetAborted();
        return;
    }
    std::string write_failure;
    const std::optional<int> failed =
        Compress(stream, *image, params, progress, color, write_failure);
    // The library state is gone by now; only then does the error leave as an exception. A write
    // that failed comes first: it is why anything after it went wrong.
    if (!write_failure.empty()) {
        throw EVxStreamError(write_failure);
    }
    if (failed && *failed != jpeg::kTooFewScanlines) {
        throw EVxJpegException(JpegMessageText(*failed));
    }
}

}  // namespace vx
