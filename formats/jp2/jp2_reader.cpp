/*
 * Decodes JP2 files and bare JPEG 2000 code streams through OpenJPEG into a bitmap. Run calls
 * Decode, which picks the codec by signature and connects the TStream to the library through
 * StreamSource callbacks that address bytes relative to the picture start. It then reads the
 * header to fill TIOParams, and stops there for a parameters-only read. Otherwise it checks the
 * size caps, decodes, and has Place turn the first one or three components into 1-bit or 24-bit
 * rows, mapping each canvas pixel to its subsampled sample. The library objects are scoped inside
 * Run so they are gone before any exception kept by a callback is rethrown.
 */
#include "formats/jp2/jp2_reader.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <vector>

#include "formats/jp2/jp2_detect.h"
#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

// What the OpenJPEG stream callbacks share with the reader.
struct StreamSource {
    TStream* stream = nullptr;
    int64_t start = 0;  // the stream position of the first byte of the picture
    int64_t size = 0;   // bytes from `start` to the end of the stream
    // The exception caught in a callback, the latest one if several. Run rethrows it after the
    // library objects are destroyed.
    std::exception_ptr stream_error;
};

// OpenJPEG is C: nothing may unwind through it, so a stream error is kept and raised again once
// the library's state is released.
OPJ_SIZE_T ReadFromStream(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<StreamSource*>(user);
    try {
        const size_t got = source->stream->Read({static_cast<uint8_t*>(buffer), count});
        // A read of zero bytes is returned as (OPJ_SIZE_T)-1, the value the library takes as end
        // of data, the same as an error.
        return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
    } catch (...) {
        source->stream_error = std::current_exception();
        return static_cast<OPJ_SIZE_T>(-1);
    }
}

OPJ_BOOL SeekInStream(OPJ_OFF_T offset, void* user) {
    auto* source = static_cast<StreamSource*>(user);
    // Offsets are relative to `start`, and anything outside 0..size is refused without moving the
    // stream. With size 1000, offset 1000 (the end) is accepted and 1001 is not.
    if (offset < 0 || offset > source->size) {
        return OPJ_FALSE;
    }
    try {
        source->stream->SetPosition(source->start + offset);
    } catch (...) {
        source->stream_error = std::current_exception();
        return OPJ_FALSE;
    }
    return OPJ_TRUE;
}

OPJ_OFF_T SkipInStream(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<StreamSource*>(user);
    try {
        const int64_t position = source->stream->Position() - source->start;
        // The target saturates at INT64_MAX rather than overflowing, then is held within 0..size,
        // so a backward skip stops at `start`. With size 1000, position 990 and count 50, the
        // target is 1000 and 10 is returned.
        const int64_t target = std::clamp<int64_t>(
            count > INT64_MAX - position ? INT64_MAX : position + count, 0, source->size);
        source->stream->SetPosition(source->start + target);
        // A forward skip that cannot move is reported as end of data, while a zero count still
        // returns 0.
        if (count > 0 && target == position) {
            return -1;  // nothing left to skip
        }
        return target - position;
    } catch (...) {
        source->stream_error = std::current_exception();
        return -1;
    }
}

// Library messages are not shown; a failing call is what counts.
void Quiet(const char*, void*) {}

// Each deleter lets a unique_ptr release its object with the matching OpenJPEG destroy call. In
// Run they are destroyed in reverse order of declaration: picture, then stream, then codec.
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// kNone stands for a colour space this reader does not handle, and FillParams fails on it.
enum class Model : uint8_t { kGrey, kRgb, kYcc, kNone };

// Which components play which role. The colour spaces the library reports as unknown or
// unspecified (every bare code stream, JP2 files with an ICC profile) are told by their
// component count, chroma subsampling meaning YCbCr.
Model ChooseModel(const opj_image_t& image) {
    const uint32_t n = image.numcomps;
    if (n == 0 || image.comps == nullptr) {
        return Model::kNone;
    }
    switch (image.color_space) {
        case OPJ_CLRSPC_GRAY:
            return Model::kGrey;
        case OPJ_CLRSPC_SRGB:
            // Under sRGB or sYCC, fewer than three components fall back to grey, which uses only
            // the first.
            return n >= 3 ? Model::kRgb : Model::kGrey;
        case OPJ_CLRSPC_SYCC:
            return n >= 3 ? Model::kYcc : Model::kGrey;
        case OPJ_CLRSPC_UNKNOWN:
        case OPJ_CLRSPC_UNSPECIFIED: {
            if (n < 3) {
                return Model::kGrey;
            }
            const opj_image_comp_t* c = image.comps;
            // Only the first three components are compared. Steps dx of 1, 2, 2 give kYcc; equal
            // steps give kRgb.
            const bool subsampled = c[1].dx != c[0].dx || c[1].dy != c[0].dy ||
                                    c[2].dx != c[0].dx || c[2].dy != c[0].dy;
            return subsampled ? Model::kYcc : Model::kRgb;
        }
        // Any other reported colour space is refused.
        default:
            return Model::kNone;
    }
}

// Reduces one component's samples to 8 bits: signed samples are offset by 2^(precision-1), then
// the top 8 bits of the precision are kept.
struct Reducer {
    int64_t offset = 0;
    // The largest value the precision holds; the offset sample is clamped to 0..max.
    int64_t max = 0;
    int shift_right = 0;
    int shift_left = 0;

    explicit Reducer(const opj_image_comp_t& c) {
        const int prec = static_cast<int>(c.prec);
        // Place only builds a Reducer for a precision of 1..31, so these shifts stay within int64.
        offset = c.sgnd != 0 ? int64_t{1} << (prec - 1) : 0;
        max = (int64_t{1} << prec) - 1;
        shift_right = prec > 8 ? prec - 8 : 0;
        shift_left = prec < 8 ? 8 - prec : 0;
    }
    // For a 12-bit signed component: offset 2048, max 4095, shift right 4. A sample of -2048 gives
    // 0, and 2047 gives 4095 >> 4 = 255. For a 4-bit unsigned component, the shift is left 4, so
    // 15 gives 240.
    uint8_t operator()(int32_t sample) const {
        const int64_t v = std::clamp<int64_t>(sample + offset, 0, max);
        return static_cast<uint8_t>((v >> shift_right) << shift_left);
    }
};

// The YCbCr tables: nearest integer, halves to even, factors in single precision from the
// weights 0.299, 0.587 and 0.114.
struct YccTables {
    std::array<int, 256> red_from_cr{};
    std::array<int, 256> blue_from_cb{};
    std::array<int, 256> green_from_cr{};
    std::array<int, 256> green_from_cb{};

    YccTables() {
        const float kr = 0.299f;
        const float kg = 0.587f;
        const float kb = 0.114f;
        // The Cr-to-red factor is 2 - 2*0.299 = 1.402, and the Cb-to-blue factor is 2 - 2*0.114 =
        // 1.772.
        const float cr_red = 2.0f - 2.0f * kr;
        const float cb_blue = 2.0f - 2.0f * kb;
        // The green factors are -0.299*1.402/0.587 ≈ -0.714 and -0.114*1.772/0.587 ≈ -0.344.
        const float cr_green = -(kr * cr_red / kg);
        const float cb_green = -(kb * cb_blue / kg);
        for (int v = 0; v < 256; ++v) {
            // Chroma is centred on 128. For v = 255, d = 127, so red_from_cr is 178 (from 178.05)
            // and green_from_cr is -91 (from -90.7).
            const float d = static_cast<float>(v - 128);
            red_from_cr[v] = static_cast<int>(std::nearbyint(cr_red * d));
            blue_from_cb[v] = static_cast<int>(std::nearbyint(cb_blue * d));
            green_from_cr[v] = static_cast<int>(std::nearbyint(cr_green * d));
            green_from_cb[v] = static_cast<int>(std::nearbyint(cb_green * d));
        }
    }
};

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Holds one read: the caller's stream, bitmap, parameter record and progress, plus the callback
// state and the colour model that FillParams chooses for Place.
class Jpeg2000Reader {
public:
    Jpeg2000Reader(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress)
        : stream_(stream), image_(image), params_(params), progress_(progress) {}

    // The block around Decode ends the three library objects' lives before the kept stream
    // exception is checked. A rethrown exception takes precedence over whatever status Decode
    // returned.
    ReadStatus Run(bool params_only) {
        ReadStatus status = ReadStatus::Ok();
        {
            CodecPtr codec;
            OpjStreamPtr opj_stream;
            ImagePtr picture;
            status = Decode(params_only, codec, opj_stream, picture);
        }
        if (source_.stream_error) {
            std::rethrow_exception(source_.stream_error);
        }
        return status;
    }

private:
    ReadStatus Decode(bool params_only, CodecPtr& codec, OpjStreamPtr& opj_stream,
                      ImagePtr& picture) {
        OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
        // JP2 is tested first. Both tests restore the position, so `start` below is where the
        // caller left the stream.
        if (IsJp2Stream(stream_)) {
            format = OPJ_CODEC_JP2;
        } else if (IsJ2kStream(stream_)) {
            format = OPJ_CODEC_J2K;
        } else {
            return ReadStatus::Fail(ReadError::kBadData, "JPEG 2000 signature");
        }
        source_.stream = &stream_;
        source_.start = stream_.Position();
        // A negative remaining count is taken as zero bytes.
        source_.size = std::max<int64_t>(stream_.Remaining(), 0);

        opj_stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        codec.reset(opj_create_decompress(format));
        if (!opj_stream || !codec) {
            return ReadStatus::Fail(ReadError::kInternal, "OpenJPEG decoder");
        }
        // No free function is passed: source_ is a member of the reader and outlives the library
        // stream.
        opj_stream_set_user_data(opj_stream.get(), &source_, nullptr);
        // The library is given the same length that bounds the seek and skip callbacks.
        opj_stream_set_user_data_length(opj_stream.get(), static_cast<OPJ_UINT64>(source_.size));
        opj_stream_set_read_function(opj_stream.get(), ReadFromStream);
        opj_stream_set_skip_function(opj_stream.get(), SkipInStream);
        opj_stream_set_seek_function(opj_stream.get(), SeekInStream);
        // Library messages are silenced.
        opj_set_error_handler(codec.get(), Quiet, nullptr);
        opj_set_warning_handler(codec.get(), Quiet, nullptr);
        opj_set_info_handler(codec.get(), Quiet, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters)) {
            return ReadStatus::Fail(ReadError::kInternal, "OpenJPEG decoder setup");
        }

        opj_image_t* header = nullptr;
        const bool read = opj_read_header(opj_stream.get(), codec.get(), &header) != 0;
        // The header image is owned even when the read reports failure, so a partly built image is
        // still released.
        picture.reset(header);
        if (!read || !picture) {
            return ReadStatus::Fail(ReadError::kBadData, "JPEG 2000 header");
        }
        // FillParams runs before the params_only return, so a parameters-only read still gets the
        // size, depth and channel count.
        if (ReadStatus status = FillParams(*picture); !status) {
            return status;
        }
        if (params_only) {
            return ReadStatus::Ok();
        }
        // The caps are checked from header values, before the library allocates component buffers
        // during decoding.
        if (ReadStatus status = CheckCaps(*picture); !status) {
            return status;
        }
        // Either a decode failure or a failure to finish decompression counts as bad data.
        if (!opj_decode(codec.get(), opj_stream.get(), picture.get()) ||
            !opj_end_decompress(codec.get(), opj_stream.get())) {
            return ReadStatus::Fail(ReadError::kBadData, "JPEG 2000 data");
        }
        // Palette and channel definitions of a JP2 file are applied while decoding, so the
        // record is filled again from what came out.
        if (ReadStatus status = FillParams(*picture); !status) {
            return status;
        }
        return Place(*picture);
    }

    // Computed in int64, so y1 below y0 or x1 below x0 gives a negative extent instead of
    // wrapping.
    int64_t PictureWidth(const opj_image_t& p) const {
        return static_cast<int64_t>(p.x1) - static_cast<int64_t>(p.x0);
    }
    int64_t PictureHeight(const opj_image_t& p) const {
        return static_cast<int64_t>(p.y1) - static_cast<int64_t>(p.y0);
    }

    ReadStatus FillParams(const opj_image_t& picture) {
        model_ = ChooseModel(picture);
        if (model_ == Model::kNone) {
            return ReadStatus::Fail(ReadError::kUnsupported, "JPEG 2000 colour space");
        }
        const opj_image_comp_t& first = picture.comps[0];
        // A precision of 1..31 keeps 1 << prec and the Reducer shifts defined.
        if (first.prec < 1 || first.prec > 31) {
            return ReadStatus::Fail(ReadError::kUnsupported, "JPEG 2000 component precision");
        }
        // Negative extents become 0 and larger ones INT32_MAX here; the caps are enforced in
        // CheckCaps and Place.
        params_.Width = static_cast<int>(std::clamp<int64_t>(PictureWidth(picture), 0, INT32_MAX));
        params_.Height =
            static_cast<int>(std::clamp<int64_t>(PictureHeight(picture), 0, INT32_MAX));
        // This is the first component's precision, even though Place writes 8-bit or 1-bit pixels.
        params_.BitsPerSample = static_cast<int>(first.prec);
        params_.SamplesPerPixel = model_ == Model::kGrey ? 1 : 3;
        params_.SetDpiX(kDefaultDpiX);
        params_.SetDpiY(kDefaultDpiY);
        // The record never carries a colour map for this format.
        params_.FreeColorMap();
        return ReadStatus::Ok();
    }

    // Before decoding: the picture within the caps, and no more component samples than four
    // per pixel of the pixel cap (the library holds every component at full size in 32 bits).
    ReadStatus CheckCaps(const opj_image_t& picture) const {
        const ImageLimits& limits = params_.Limits;
        if (ReadStatus s = CheckDimensions(PictureWidth(picture), PictureHeight(picture), limits);
            !s) {
            return s;
        }
        // Sample counts of c.w*c.h are summed over all components, with every product and sum
        // checked, so overflow is reported as too large.
        int64_t samples = 0;
        for (uint32_t i = 0; i < picture.numcomps; ++i) {
            const opj_image_comp_t& c = picture.comps[i];
            const std::optional<int64_t> area = CheckedMul(c.w, c.h);
            const std::optional<int64_t> total = area ? CheckedAdd(samples, *area) : std::nullopt;
            if (!total) {
                return ReadStatus::Fail(ReadError::kTooLarge, "JPEG 2000 component samples");
            }
            samples = *total;
        }
        // With max_pixels 1,000,000, up to 4,000,000 samples are allowed: three full-size
        // components of a 1000x1000 picture pass, five do not. If the cap itself overflows, the
        // sample test is skipped.
        const std::optional<int64_t> cap = CheckedMul(limits.max_pixels, 4);
        if (cap && samples > *cap) {
            return ReadStatus::Fail(ReadError::kTooLarge, "JPEG 2000 component samples");
        }
        return ReadStatus::Ok();
    }

    ReadStatus Place(const opj_image_t& picture) {
        const int used = model_ == Model::kGrey ? 1 : 3;
        const int64_t width = PictureWidth(picture);
        const int64_t height = PictureHeight(picture);
        // Negative or oversized extents fail here, before any vector or bitmap is sized from them.
        if (ReadStatus s = CheckDimensions(width, height, params_.Limits); !s) {
            return s;
        }
        // Only the first one or three components are drawn; any further ones are ignored.
        if (static_cast<int>(picture.numcomps) < used) {
            return ReadStatus::Fail(ReadError::kBadData, "JPEG 2000 components");
        }
        // Each used component: a sample index per column and per row of the picture.
        std::vector<std::vector<uint32_t>> columns(used);
        std::vector<std::vector<uint32_t>> rows(used);
        std::vector<Reducer> reducers;
        for (int i = 0; i < used; ++i) {
            const opj_image_comp_t& c = picture.comps[i];
            // A zero step would divide by zero in `index`, and null data or an empty component
            // leaves nothing to read.
            if (c.data == nullptr || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 ||
                c.prec > 31) {
                return ReadStatus::Fail(ReadError::kBadData, "JPEG 2000 component");
            }
            reducers.emplace_back(c);
            // Maps a canvas coordinate to a sample index as grid / step minus the component
            // origin; an index out of range falls back to sample 0. With picture.x0 0, dx 2 and
            // c.x0 0, columns 0, 1, 2, 3 map to 0, 0, 1, 1.
            auto index = [](int64_t grid, uint32_t step, uint32_t origin, uint32_t extent) {
                const int64_t at = grid / step - origin;
                return at < 0 || at >= extent ? 0u : static_cast<uint32_t>(at);
            };
            columns[i].resize(static_cast<size_t>(width));
            for (int64_t x = 0; x < width; ++x) {
                columns[i][x] = index(picture.x0 + x, c.dx, c.x0, c.w);
            }
            rows[i].resize(static_cast<size_t>(height));
            for (int64_t y = 0; y < height; ++y) {
                rows[i][y] = index(picture.y0 + y, c.dy, c.y0, c.h);
            }
        }

        // A 1-bit grey picture becomes a packed bilevel bitmap; everything else becomes 24-bit.
        const TVxPixelFormat format =
            model_ == Model::kGrey && picture.comps[0].prec == 1 ? pf1g : pf24RGB;
        image_.FreeImage(true);
        image_.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), format);
        // An allocation that fails or yields a different size is reported as too large.
        if (image_.IsEmpty() || image_.Width() != width || image_.Height() != height) {
            return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
        }
        const YccTables ycc;
        // One 8-bit row per used component, reused for every row; the unused entries stay empty
        // and are never read.
        std::array<std::vector<uint8_t>, 3> reduced;
        // A component whose column map is the identity is read straight from its line, skipping
        // the lookup.
        std::array<bool, 3> full_width{};
        for (int i = 0; i < used; ++i) {
            reduced[i].assign(static_cast<size_t>(width), 0);
            full_width[i] = true;
            for (int64_t x = 0; x < width && full_width[i]; ++x) {
                full_width[i] = columns[i][x] == x;
            }
        }
        // Progress advances 100/height percent per row, and ReportUnits is given the row index.
        progress_.percent_step = 100.0 / static_cast<double>(height);
        for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
            uint8_t* out = image_.Scanline(y);
            if (out == nullptr) {
                return ReadStatus::Fail(ReadError::kInternal, "image row");
            }
            // Each used component's row reduced to 8 bits, then combined by the colour model.
            for (int i = 0; i < used; ++i) {
                // rows[i][y] picks the component line for this canvas row; with dy 2, two canvas
                // rows share one line.
                const OPJ_INT32* line =
                    picture.comps[i].data + static_cast<size_t>(rows[i][y]) * picture.comps[i].w;
                uint8_t* to = reduced[i].data();
                const Reducer& reduce = reducers[i];
                if (full_width[i]) {
                    for (int64_t x = 0; x < width; ++x) {
                        to[x] = reduce(line[x]);
                    }
                } else {
                    const uint32_t* column = columns[i].data();
                    for (int64_t x = 0; x < width; ++x) {
                        to[x] = reduce(line[column[x]]);
                    }
                }
            }
            const uint8_t* c0 = reduced[0].data();
            const uint8_t* c1 = reduced[1].data();
            const uint8_t* c2 = reduced[2].data();
            // Bits are OR-ed in, most significant first, so any nonzero reduced sample sets its
            // bit. For x = 10, 0x20 is set in byte 1.
            if (format == pf1g) {
                for (int64_t x = 0; x < width; ++x) {
                    if (c0[x] != 0) {
                        out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    }
                }
            } else if (model_ == Model::kGrey) {
                for (int64_t x = 0; x < width; ++x) {
                    out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = c0[x];
                }
            } else if (model_ == Model::kRgb) {
                // Bytes go out blue, green, red, so the first component is written last.
                for (int64_t x = 0; x < width; ++x) {
                    out[3 * x] = c2[x];
                    out[3 * x + 1] = c1[x];
                    out[3 * x + 2] = c0[x];
                }
            } else {
                // Luma plus the table offsets, each result clamped to 0..255. With Y 100, Cb 128
                // and Cr 255: blue 100, green 100 - 91 = 9, red 100 + 178 = 278, clamped to 255.
                for (int64_t x = 0; x < width; ++x) {
                    const int luma = c0[x];
                    out[3 * x] = Clamp8(luma + ycc.blue_from_cb[c1[x]]);
                    out[3 * x + 1] =
                        Clamp8(luma + ycc.green_from_cb[c1[x]] + ycc.green_from_cr[c2[x]]);
                    out[3 * x + 2] = Clamp8(luma + ycc.red_from_cr[c2[x]]);
                }
            }
            progress_.ReportUnits(y);
            // An abort stops after the current row and still returns Ok, leaving the rows below
            // unwritten.
            if (progress_.Aborted()) {
                break;
            }
        }
        return ReadStatus::Ok();
    }

    TStream& stream_;
    TVxBitmap& image_;
    TIOParams& params_;
    ProgressRec& progress_;
    // The callbacks reach this through the library stream's user data, so it must not move while
    // that stream exists.
    StreamSource source_;
    // Set by FillParams and read by Place.
    Model model_ = Model::kNone;
};

// Adapts the registry's read signature; only params_only is taken from the request.
ReadResult ReadJpeg2000Entry(TStream& stream, TVxBitmap& image, TIOParams& params,
                             ProgressRec& progress, const ReadRequest& request) {
    ReadResult result;
    result.status = ReadJpeg2000Stream(stream, image, params, request.params_only, progress);
    return result;
}

}  // namespace

// A failed status also marks the progress as aborted, but an exception rethrown by Run passes
// through without doing so.
ReadStatus ReadJpeg2000Stream(TStream& stream, TVxBitmap& image, TIOParams& params,
                              bool params_only, ProgressRec& progress) {
    Jpeg2000Reader reader(stream, image, params, progress);
    const ReadStatus status = reader.Run(params_only);
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

// Both records share one entry point, because Decode tells a JP2 file from a bare code stream
// itself.
const ReaderInfo kJp2Reader{
    .format = fmtJP2,
    .read = ReadJpeg2000Entry,
    .header_tag = nullptr,
    .alpha_mask = true,
    .view_dpi = true,
    .adjust_dpi = true,
    .dpi_defaults = true,
};

const ReaderInfo kJ2kReader{
    .format = fmtJ2K,
    .read = ReadJpeg2000Entry,
    .header_tag = nullptr,
    .alpha_mask = true,
    .view_dpi = true,
    .adjust_dpi = true,
    .dpi_defaults = true,
};

}  // namespace vx
