#include "formats/png/png_reader.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

// What the libpng callbacks share with the reader. It lives in the reader's frame, above every
// error jump.
struct PngSource {
    TStream* stream = nullptr;
    bool ended_early = false;
    bool over_cap = false;
    bool chunk_too_long = false;
    // Where the callback is in the PNG data, and where the next chunk header starts: libpng reads
    // the data in order and each chunk header in one piece.
    int64_t delivered = 0;
    int64_t next_header = 8;
    int64_t available = 0;
    std::exception_ptr stream_error;
};

void ReadFromStream(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    size_t got = 0;
    try {
        got = source->stream->Read({data, length});
    } catch (...) {
        // A stream error may not unwind through libpng; it is raised again once libpng's state
        // is released.
        source->stream_error = std::current_exception();
    }
    if (source->stream_error) {
        png_error(png, "stream error");
    }
    if (got < length) {
        source->ended_early = true;
        png_error(png, "the stream ends before the PNG data does");
    }
    // libpng allocates (and clears) what the header of an ancillary or palette chunk claims
    // before reading the chunk, so a length the stream cannot hold is refused here, while the
    // header passes by. Image data is inflated as it arrives: a short IDAT still yields the rows
    // it reaches.
    const int64_t at = source->delivered;
    source->delivered += static_cast<int64_t>(length);
    if (at == source->next_header && length >= 8) {
        const int64_t chunk_length = (int64_t{data[0]} << 24) | (int64_t{data[1]} << 16) |
                                     (int64_t{data[2]} << 8) | int64_t{data[3]};
        const bool image_data = std::memcmp(data + 4, "IDAT", 4) == 0;
        source->next_header = at + 12 + chunk_length;
        if (!image_data && source->next_header > source->available) {
            source->chunk_too_long = true;
            png_error(png, "a chunk is longer than the stream");
        }
    }
}

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings (bad ancillary chunks, palette indexes past the table) do not stop the read. A header
// over png_set_user_limits is refused with the warning "Image width exceeds user limit ..."
// followed by an error; the warning tells the two kinds of refusal apart.
void OnWarning(png_structp png, png_const_charp message) {
    if (message != nullptr && std::strstr(message, "exceeds user limit") != nullptr) {
        static_cast<PngSource*>(png_get_error_ptr(png))->over_cap = true;
    }
}

constexpr size_t kDataReadSize = 4096;

enum class Step : uint8_t { kReadInfo, kUpdateInfo, kReadRow, kReadEnd };

// The one landing place of libpng's error jump. It holds nothing with a destructor, so the jump
// skips no cleanup; the caller releases libpng's state afterwards.
bool RunStep(png_structp png, png_infop info, Step step, png_bytep row) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    switch (step) {
        case Step::kReadInfo:
            png_read_info(png, info);
            break;
        case Step::kUpdateInfo:
            png_read_update_info(png, info);
            break;
        case Step::kReadRow:
            png_read_row(png, row, nullptr);
            break;
        case Step::kReadEnd:
            png_read_end(png, nullptr);
            break;
    }
    return true;
}

// libpng's read and info structures, released on every way out.
class PngHandle {
public:
    explicit PngHandle(PngSource& source) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
        if (png_ != nullptr) {
            info_ = png_create_info_struct(png_);
            png_set_read_fn(png_, &source, ReadFromStream);
            // Image data is inflated in pieces of this size, so that a file cut short still
            // yields the rows its data reaches.
            png_set_compression_buffer_size(png_, kDataReadSize);
        }
    }
    ~PngHandle() { Release(); }
    PngHandle(const PngHandle&) = delete;
    PngHandle& operator=(const PngHandle&) = delete;

    void Release() {
        if (png_ != nullptr) {
            png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        }
        png_ = nullptr;
        info_ = nullptr;
    }
    bool Valid() const { return png_ != nullptr && info_ != nullptr; }
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// How decoded rows reach the image.
enum class Placement : uint8_t {
    kStraight,     // libpng writes the image row itself
    kAlpha,        // BGRA rows: colour to the image, the fourth byte to its alpha channel
    kPaletteBits,  // 1-bit palette rows: each bit picks palette entry 0 or 1
};

class PngReader {
public:
    PngReader(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress)
        : stream_(stream), image_(image), params_(params), progress_(progress) {
        source_.stream = &stream;
    }

    ReadStatus Run(bool params_only) {
        const int64_t available = stream_.Remaining();
        PngHandle handle(source_);
        const ReadStatus status = Decode(handle, params_only, available);
        handle.Release();
        if (source_.stream_error) {
            std::rethrow_exception(source_.stream_error);
        }
        return status;
    }

private:
    ReadStatus Failed() const {
        if (source_.ended_early || source_.chunk_too_long) {
            return ReadStatus::Fail(ReadError::kTruncated, "PNG data");
        }
        if (source_.over_cap) {
            return ReadStatus::Fail(ReadError::kTooLarge, "image width or height over the cap");
        }
        return ReadStatus::Fail(ReadError::kBadData, "PNG data rejected by libpng");
    }

    ReadStatus Decode(PngHandle& handle, bool params_only, int64_t available) {
        if (!handle.Valid()) {
            return ReadStatus::Fail(ReadError::kInternal, "libpng read structures");
        }
        png_structp png = handle.png();
        png_infop info = handle.info();
        const ImageLimits& limits = params_.Limits;
        const int64_t dimension_cap = std::min<int64_t>(limits.max_dimension, PNG_UINT_31_MAX);
        png_set_user_limits(png, static_cast<png_uint_32>(dimension_cap),
                            static_cast<png_uint_32>(dimension_cap));
        source_.available = available;

        if (!RunStep(png, info, Step::kReadInfo, nullptr)) {
            return Failed();
        }
        png_uint_32 width = 0;
        png_uint_32 height = 0;
        int depth = 0;
        int color_type = 0;
        int interlace = 0;
        png_get_IHDR(png, info, &width, &height, &depth, &color_type, &interlace, nullptr, nullptr);
        ReadText(png, info);

        const bool palette = color_type == PNG_COLOR_TYPE_PALETTE;
        const bool grey = color_type == PNG_COLOR_TYPE_GRAY;
        const bool native = params_.NativePixelFormat && depth == 8 && (grey || palette);
        if (!native && depth > 1) {
            if (palette) {
                png_set_expand(png);
            }
            if (grey && depth < 8) {
                // To 8 bits only: tRNS of grey files is not applied, whatever their depth.
                png_set_expand_gray_1_2_4_to_8(png);
            }
            if (depth == 16) {
                png_set_strip_16(png);
            }
            if (depth < 8) {
                png_set_packing(png);
            }
            if (grey || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
                png_set_gray_to_rgb(png);
            }
            png_set_bgr(png);
        }
        const int passes = png_set_interlace_handling(png);
        if (!RunStep(png, info, Step::kUpdateInfo, nullptr)) {
            return Failed();
        }
        FillParams(png, info, width, height, depth, color_type, interlace);
        if (params_only) {
            return ReadStatus::Ok();
        }

        if (ReadStatus status = CheckDimensions(width, height, limits); !status) {
            return status;
        }
        if (ReadStatus status = CheckCompressionRatio(width, height, available, limits); !status) {
            return status;
        }

        TVxPixelFormat format = pf24RGB;
        Placement placement = Placement::kStraight;
        const int channels = png_get_channels(png, info);
        if (depth == 1 && !palette) {
            format = pf1g;
        } else if (depth == 1) {
            placement = Placement::kPaletteBits;
        } else if (native) {
            format = palette ? pf8p : pf8g;
        } else if (channels == 4) {
            placement = Placement::kAlpha;
        }
        const std::optional<int64_t> expected_row =
            placement == Placement::kAlpha         ? RowBytes(width, 32)
            : placement == Placement::kPaletteBits ? RowBytes(width, 1)
                                                   : RowBytes(width, FormatBitCount(format));
        if (!expected_row || png_get_rowbytes(png, info) != static_cast<size_t>(*expected_row)) {
            return ReadStatus::Fail(ReadError::kInternal, "PNG row size after transformations");
        }

        // A fresh allocation reads as 0, so rows the data never reaches stay black.
        image_.FreeImage(true);
        image_.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), format);
        if (image_.IsEmpty() || image_.Width() != static_cast<int32_t>(width) ||
            image_.Height() != static_cast<int32_t>(height)) {
            return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
        }
        if (format == pf8p) {
            for (int32_t i = 0; i < 256; ++i) {
                image_.SetPaletteColor(i,
                                       i < params_.ColorMapCount ? params_.ColorMap[i] : Bgr24{});
            }
        }
        TVxBitmap* alpha = nullptr;
        if (placement == Placement::kAlpha) {
            alpha = image_.AlphaChannel();
            if (alpha == nullptr || alpha->IsEmpty()) {
                return ReadStatus::Fail(ReadError::kTooLarge, "alpha channel storage");
            }
            alpha->SetAlphaFull(false);
        }

        // Interlaced files fill a row over several passes, so a work row must keep what the
        // earlier passes put there: one per image row.
        std::vector<uint8_t> work;
        const bool interlaced = passes > 1;
        if (placement != Placement::kStraight) {
            const std::optional<int64_t> size =
                interlaced ? ImageBytes(*expected_row, height) : expected_row;
            if (!size) {
                return ReadStatus::Fail(ReadError::kTooLarge, "PNG work buffer");
            }
            work.assign(static_cast<size_t>(*size), 0);
        }
        const Bgr24 black{};
        const Bgr24 colour0 = params_.ColorMapCount > 0 ? params_.ColorMap[0] : black;
        const Bgr24 colour1 = params_.ColorMapCount > 1 ? params_.ColorMap[1] : black;

        progress_.current = 0;
        progress_.percent_step = 100.0 / (static_cast<double>(height) * passes);
        for (int pass = 0; pass < passes; ++pass) {
            for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
                uint8_t* out = image_.Scanline(y);
                if (out == nullptr) {
                    return ReadStatus::Fail(ReadError::kInternal, "image row");
                }
                uint8_t* row = out;
                if (placement != Placement::kStraight) {
                    row = work.data() +
                          (interlaced ? static_cast<size_t>(y) * static_cast<size_t>(*expected_row)
                                      : 0);
                }
                if (!RunStep(png, info, Step::kReadRow, row)) {
                    return Failed();
                }
                if (placement == Placement::kAlpha) {
                    uint8_t* alpha_row = alpha->Scanline(y);
                    for (png_uint_32 x = 0; x < width; ++x) {
                        std::memcpy(out + 3 * x, row + 4 * x, 3);
                        if (alpha_row != nullptr) {
                            alpha_row[x] = row[4 * x + 3];
                        }
                    }
                } else if (placement == Placement::kPaletteBits) {
                    for (png_uint_32 x = 0; x < width; ++x) {
                        const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
                        const Bgr24& c = set ? colour1 : colour0;
                        out[3 * x] = c.b;
                        out[3 * x + 1] = c.g;
                        out[3 * x + 2] = c.r;
                    }
                }
                ++progress_.current;
                progress_.ReportUnits(progress_.current);
                if (progress_.Aborted()) {
                    return ReadStatus::Ok();
                }
            }
        }
        if (!RunStep(png, info, Step::kReadEnd, nullptr)) {
            return Failed();
        }
        return ReadStatus::Ok();
    }

    void ReadText(png_structp png, png_infop info) {
        params_.PngTextKeys.clear();
        params_.PngTextValues.clear();
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        for (int i = 0; i < count; ++i) {
            params_.PngTextKeys.emplace_back(text[i].key != nullptr ? text[i].key : "");
            params_.PngTextValues.emplace_back(text[i].text != nullptr ? text[i].text : "");
        }
    }

    void FillParams(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                    int depth, int color_type, int interlace) {
        params_.Width = static_cast<int>(width);
        params_.Height = static_cast<int>(height);
        params_.BitsPerSample = depth;
        switch (color_type) {
            case PNG_COLOR_TYPE_RGB:
                params_.SamplesPerPixel = 3;
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                params_.SamplesPerPixel = 2;
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                params_.SamplesPerPixel = 4;
                break;
            default:
                params_.SamplesPerPixel = 1;
                break;
        }
        png_uint_32 x_ppm = 0;
        png_uint_32 y_ppm = 0;
        int unit = PNG_RESOLUTION_UNKNOWN;
        int dpi_x = 0;
        int dpi_y = 0;
        if (png_get_pHYs(png, info, &x_ppm, &y_ppm, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
            // Round to nearest, halves to even (the default rounding mode).
            dpi_x = static_cast<int>(std::nearbyint(x_ppm / 100.0 * 2.54));
            dpi_y = static_cast<int>(std::nearbyint(y_ppm / 100.0 * 2.54));
        }
        params_.SetDpiX(dpi_x > 0 ? dpi_x : kDefaultDpiX);
        params_.SetDpiY(dpi_y > 0 ? dpi_y : kDefaultDpiY);

        std::vector<Bgr24> map;
        png_colorp plte = nullptr;
        int entries = 0;
        if (color_type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &entries) != 0) {
            for (int i = 0; i < entries; ++i) {
                map.push_back(Bgr24{plte[i].blue, plte[i].green, plte[i].red});
            }
        }
        params_.SetColorMap(std::move(map));
        params_.PngInterlaced = interlace != PNG_INTERLACE_NONE;
    }

    TStream& stream_;
    TVxBitmap& image_;
    TIOParams& params_;
    ProgressRec& progress_;
    PngSource source_;
};

ReadResult ReadPngEntry(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    result.status = ReadPngStream(stream, image, params, request.params_only, progress);
    return result;
}

}  // namespace

ReadStatus ReadPngStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool params_only,
                         ProgressRec& progress) {
    PngReader reader(stream, image, params, progress);
    const ReadStatus status = reader.Run(params_only);
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

const ReaderInfo kPngReader{
    .format = fmtPNG,
    .read = ReadPngEntry,
    .header_tag = nullptr,
    .alpha_mask = false,
    .view_dpi = true,
    .adjust_dpi = true,
    .dpi_defaults = true,
};

}  // namespace vx
