#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_glue.h"
#include "io/byte_order.h"
#include "io/checked_size.h"
#include "io/image_format.h"
#include "io/limits.h"

namespace vx {
namespace {

using jpeg::ErrorManager;
using jpeg::Guarded;

// Stops a progressive file that has more scans than the caps allow: the library calls the
// monitor as it works through the input, and the monitor ends the decompression with an error.
struct ScanMonitor {
    jpeg_progress_mgr pub{};
    int64_t max_scans = kMaxJpegScans;
};

// A message code outside the library's table: the scan cap was reached.
constexpr int kTooManyScans = 1000;

void MonitorScans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor == 0) {
        return;
    }
    const auto* monitor = reinterpret_cast<const ScanMonitor*>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > monitor->max_scans) {
        cinfo->err->msg_code = kTooManyScans;
        cinfo->err->error_exit(cinfo);
    }
}

// The decompression object with its managers; destroyed with everything the library allocated,
// also after an error.
struct Decompressor {
    ErrorManager err;
    jpeg::SourceManager src;
    ScanMonitor monitor;
    jpeg_decompress_struct cinfo{};

    explicit Decompressor(bool* abort) { cinfo.err = jpeg::InitErrorManager(err, abort); }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

int ScaleDenominator(const TIOParams& params, JDIMENSION width, JDIMENSION height) {
    switch (params.JpegScale) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 4;
        case 4:
            return 8;
        case 0:
            if (params.Width > 0 && params.Height > 0) {
                for (int denominator : {8, 4, 2}) {
                    if (width / static_cast<JDIMENSION>(denominator) >=
                            static_cast<JDIMENSION>(params.Width) &&
                        height / static_cast<JDIMENSION>(denominator) >=
                            static_cast<JDIMENSION>(params.Height)) {
                        return denominator;
                    }
                }
            }
            return 1;
        default:
            return 1;
    }
}

void SwapOuterBytes(uint8_t* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x, row += 3) {
        std::swap(row[0], row[2]);
    }
}

// Adobe CMYK (each byte 255 minus the ink) to blue, green, red.
void InvertedCmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t width) {
    for (int32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int k = cmyk[3];
        bgr[0] = static_cast<uint8_t>(cmyk[2] * k / 255);
        bgr[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
        bgr[2] = static_cast<uint8_t>(cmyk[0] * k / 255);
    }
}

void InvertBytes(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
    }
}

// IPTC data sets of a Photoshop APP13 block: "Photoshop 3.0\0", then image resources
// ("8BIM", id, padded Pascal name, size, data padded to even); resource 0x0404 holds the
// IPTC-IIM data sets (0x1C, record, data set, 16-bit size, data).
void ReadIptcFromApp13(const std::vector<uint8_t>& data, TVxIPTCInfoList& iptc) {
    static constexpr char kPhotoshop[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
    if (data.size() < sizeof kPhotoshop ||
        std::memcmp(data.data(), kPhotoshop, sizeof kPhotoshop) != 0) {
        return;
    }
    size_t pos = sizeof kPhotoshop;
    const auto left = [&](size_t at) { return at <= data.size() ? data.size() - at : 0; };
    while (left(pos) >= 12 && std::memcmp(&data[pos], "8BIM", 4) == 0) {
        const int id = data[pos + 4] << 8 | data[pos + 5];
        const size_t name_length = data[pos + 6];
        size_t at = pos + 6 + ((name_length + 2) & ~size_t{1});  // length byte and name, even
        if (left(at) < 4) {
            return;
        }
        const size_t size = size_t{data[at]} << 24 | size_t{data[at + 1]} << 16 |
                            size_t{data[at + 2]} << 8 | data[at + 3];
        at += 4;
        if (size > left(at)) {
            return;
        }
        if (id == 0x0404) {
            size_t p = at;
            const size_t end = at + size;
            while (end - p >= 5 && data[p] == 0x1C) {
                const size_t length = size_t{data[p + 3]} << 8 | data[p + 4];
                if ((length & 0x8000) != 0 || length > end - p - 5) {
                    break;  // extended sizes do not occur in JPEG blocks this small
                }
                iptc.Add(
                    data[p + 1], data[p + 2],
                    std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(p + 5),
                                         data.begin() + static_cast<ptrdiff_t>(p + 5 + length)));
                p += 5 + length;
            }
            return;
        }
        pos = at + size + (size & 1);
    }
}

// The XMP namespace that begins an APP1 block holding an XMP packet, with its zero byte.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";

void ReadMetadataMarkers(TIOParams& params) {
    const TVxMarkerList& markers = params.JpegMarkers;
    for (int i = 0; i < markers.Count(); ++i) {
        if (markers[i].code == JPEG_APP0 + 13) {
            ReadIptcFromApp13(markers[i].data, params.IptcInfo);
            break;
        }
    }
    for (int i = 0; i < markers.Count(); ++i) {
        const auto& data = markers[i].data;
        if (markers[i].code == JPEG_APP0 + 1 && data.size() >= 30 &&
            std::memcmp(data.data(), kXmpSignature, sizeof kXmpSignature) == 0) {
            params.XmpPacket.assign(data.begin() + sizeof kXmpSignature, data.end());
            break;
        }
    }
}

struct ReadOptions {
    int max_rows;
    bool invert_cmyk;
    bool raw_components;
    bool header_only;
    int64_t compressed_bytes;  // from the start of the JPEG to the end of the stream
};

// Steps up to the decoded rows; the library object and its markers stay with `d` for the
// finishing steps. Returns whether the decompression was started.
bool Decode(Decompressor& d, TStream& stream, TStream* tables_stream, TVxBitmap& bitmap,
            const ReadOptions& options, ProgressRec& progress, TIOParams& params) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (!Guarded(d.err, [&] { jpeg_create_decompress(&cinfo); }) || progress.Aborted()) {
        return false;
    }
    // Beyond this the library asks for a backing store it does not have and stops with an error
    // instead of allocating more.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::clamp<int64_t>(params.Limits.max_jpeg_memory, 0, LONG_MAX));
    d.monitor.pub.progress_monitor = MonitorScans;
    d.monitor.max_scans = params.Limits.max_jpeg_scans;
    cinfo.progress = &d.monitor.pub;
    if (tables_stream != nullptr && tables_stream != &stream) {
        d.src.Attach(&cinfo, *tables_stream);
        if (!Guarded(d.err, [&] { jpeg_read_header(&cinfo, FALSE); })) {
            return false;
        }
    }
    d.src.Attach(&cinfo, stream);
    if (progress.Aborted()) {
        return false;
    }
    const bool header_read = Guarded(d.err, [&] {
        jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
        for (int i = 0; i < 16; ++i) {
            jpeg_save_markers(&cinfo, JPEG_APP0 + i, 0xFFFF);
        }
        jpeg_read_header(&cinfo, TRUE);
    });
    if (!header_read || progress.Aborted()) {
        return false;
    }

    params.BitsPerSample = 8;
    const J_COLOR_SPACE file_space = cinfo.jpeg_color_space;
    switch (file_space) {
        case JCS_GRAYSCALE:
            params.JpegColorSpace = 1;
            params.SamplesPerPixel = 1;
            cinfo.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_RGB:
            params.JpegColorSpace = 0;
            params.SamplesPerPixel = 3;
            cinfo.out_color_space = JCS_EXT_BGR;  // the library orders the components for us
            break;
        case JCS_YCbCr:
            params.JpegColorSpace = 2;
            params.SamplesPerPixel = 3;
            cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            params.JpegColorSpace = 3;
            params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        case JCS_YCCK:
            params.JpegColorSpace = 4;
            params.SamplesPerPixel = 4;
            cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            cinfo.out_color_space = file_space;
            break;
    }
    const bool raw = options.raw_components && cinfo.num_components == 3 &&
                     (file_space == JCS_RGB || file_space == JCS_YCbCr);
    if (raw) {
        // Components as stored: declaring the data YCbCr and asking for YCbCr converts nothing.
        cinfo.jpeg_color_space = JCS_YCbCr;
        cinfo.out_color_space = JCS_YCbCr;
    }
    jpeg::SetDctMethod(cinfo, params.JpegDctMethod);

    switch (cinfo.density_unit) {
        case 0:
        case 1:
            params.SetDpiX(static_cast<int>(cinfo.X_density));
            params.SetDpiY(static_cast<int>(cinfo.Y_density));
            break;
        case 2:
            params.SetDpiX(cinfo.X_density * 2.54);
            params.SetDpiY(cinfo.Y_density * 2.54);
            break;
        default:
            break;
    }

    params.FreeColorMap();
    params.JpegProgressive = cinfo.progressive_mode != 0;
    params.JpegOriginalWidth = static_cast<int>(cinfo.image_width);
    params.JpegOriginalHeight = static_cast<int>(cinfo.image_height);
    const int denominator = ScaleDenominator(params, cinfo.image_width, cinfo.image_height);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(denominator);
    params.JpegScaleUsed = denominator;
    if (options.header_only) {
        params.Width = static_cast<int>(cinfo.image_width);
        params.Height = static_cast<int>(cinfo.image_height);
        return false;
    }

    if (!Guarded(d.err, [&] { jpeg_calc_output_dimensions(&cinfo); })) {
        return false;
    }
    // What the file claims must be backed by data (the library decodes every block at any scale,
    // making up what is missing), and what the image would take must be within the caps.
    const int64_t claimed = int64_t{cinfo.image_width} * cinfo.image_height;
    const std::optional<int64_t> backed =
        CheckedMul(options.compressed_bytes, params.Limits.max_jpeg_pixels_per_byte);
    if (!CheckDimensions(cinfo.output_width, cinfo.output_height, params.Limits) ||
        (backed && claimed > *backed)) {
        params.Width = static_cast<int>(cinfo.image_width);
        params.Height = static_cast<int>(cinfo.image_height);
        progress.SetAborted();
        return false;
    }
    if (!Guarded(d.err, [&] { jpeg_start_decompress(&cinfo); }) || progress.Aborted()) {
        return false;
    }
    const auto width = static_cast<int32_t>(cinfo.output_width);
    const auto height = static_cast<int32_t>(cinfo.output_height);
    params.Width = width;
    params.Height = height;
    std::vector<uint8_t> row_buffer(static_cast<size_t>(width) * 4);

    const J_COLOR_SPACE out_space = cinfo.out_color_space;
    const bool grey = out_space == JCS_GRAYSCALE;
    const bool colour = out_space == JCS_EXT_BGR || out_space == JCS_YCbCr;
    const bool cmyk = out_space == JCS_CMYK;
    TVxPixelFormat format = pf24RGB;
    if (params.NativePixelFormat) {
        format = grey ? pf8g : colour ? pf24RGB : cmyk ? pfCMYK : pfNoFormat;
    }
    if (format != pfNoFormat) {
        bitmap.Allocate(width, height, format);
    }
    int max_rows = options.max_rows < 0 ? height : options.max_rows;
    int32_t decoded = 0;
    if (format != pfNoFormat && !bitmap.IsEmpty() && (grey || colour || cmyk)) {
        progress.percent_step = 100.0 / height;
        progress.current = 0;
        while (cinfo.output_scanline < cinfo.output_height && decoded < max_rows) {
            uint8_t* row = bitmap.Scanline(decoded);
            const bool direct = (grey && format == pf8g) || colour || (cmyk && format == pfCMYK);
            JSAMPROW rows[1] = {direct ? row : row_buffer.data()};
            if (!Guarded(d.err, [&] { jpeg_read_scanlines(&cinfo, rows, 1); })) {
                break;
            }
            if (grey && format != pf8g) {
                for (int32_t x = 0; x < width; ++x) {
                    std::memset(row + 3 * static_cast<size_t>(x),
                                row_buffer[static_cast<size_t>(x)], 3);
                }
            } else if (colour && raw && file_space == JCS_RGB) {
                SwapOuterBytes(row, width);
            } else if (cmyk) {
                uint8_t* samples = format == pfCMYK ? row : row_buffer.data();
                if (options.invert_cmyk) {
                    InvertBytes(samples, static_cast<size_t>(width) * 4);
                }
                if (format != pfCMYK) {
                    InvertedCmykToBgr(samples, row, width);
                }
            }
            ++decoded;
            progress.current = decoded;
            progress.ReportUnits(decoded);
            if (progress.Aborted()) {
                break;
            }
        }
    } else {
        max_rows = std::max(max_rows, 1);  // no rows can be decoded: the read failed
    }
    // Rows the library did not deliver are white rather than left undefined.
    for (int32_t y = decoded; format != pfNoFormat && y < bitmap.Height(); ++y) {
        if (uint8_t* row = bitmap.Scanline(y)) {
            std::memset(row, 255, static_cast<size_t>(bitmap.RowLen()));
        }
    }
    if (decoded < max_rows) {
        progress.SetAborted();
    }
    // Scan data that ended before the image did, whatever came after it (the end of the file or
    // a marker, an EOI included): the library made up the rest of it.
    if (d.err.hit_marker) {
        progress.SetAborted();
    }
    return true;
}

// Where the reader starts: the content test's start (FF D8 FF), or else a start-of-image marker
// right at the stream's position followed by stray bytes before the next marker, which the
// library skips with a warning (a file chosen by its name reaches the reader without the test).
int64_t ReadableJpegStart(TStream& stream) {
    if (const int64_t start = FindJpegStart(stream); start >= 0) {
        return start;
    }
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, 2);
    return head.size() == 2 && head[0] == 0xFF && head[1] == 0xD8 ? keep.Start() : -1;
}

}  // namespace

void ReadJpegStream(TStream& stream, TStream* tables_stream, TVxBitmap& bitmap, int max_rows,
                    bool read_icc, bool /*apply_icc*/, bool invert_cmyk, bool read_metadata,
                    bool raw_components, bool header_only, ProgressRec& progress,
                    TIOParams& params) {
    params.JpegWarningCount = 0;
    params.JpegWarningCode = 0;
    const int64_t start = ReadableJpegStart(stream);
    if (start < 0) {
        progress.SetAborted();
        return;
    }
    stream.SetPosition(start);
    if (read_icc) {
        ReadJpegIccProfile(stream, params);
    }
    {
        Decompressor d(progress.aborting);
        const int64_t compressed_bytes = std::max<int64_t>(0, stream.Size() - start);
        const ReadOptions options{max_rows, invert_cmyk, raw_components, header_only,
                                  compressed_bytes};
        const bool started = Decode(d, stream, tables_stream, bitmap, options, progress, params);

        params.JpegMarkers.Clear();
        bool first_app0 = true;
        for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next) {
            if (m->marker == JPEG_APP0 && first_app0) {
                first_app0 = false;
                continue;
            }
            params.JpegMarkers.Add(m->marker,
                                   std::vector<uint8_t>(m->data, m->data + m->data_length));
        }
        if (started && !progress.Aborted()) {
            // Errors past the last row (too few rows asked for, a damaged tail) do not count.
            d.err.abort = nullptr;
            static_cast<void>(Guarded(d.err, [&] { jpeg_finish_decompress(&d.cinfo); }));
        }
        if (d.err.pub.num_warnings > 0) {
            params.JpegWarningCount = static_cast<int>(d.err.pub.num_warnings);
            params.JpegWarningCode = d.err.last_warning;
        }
    }
    if (read_metadata) {
        ReadMetadataMarkers(params);
    }
}

}  // namespace vx

namespace vx {

namespace {

// Creates `d`'s decompression object for a coefficient read of `stream` under the memory and scan
// caps of `limits`. False when the library cannot start.
bool StartCoefficientRead(Decompressor& d, TStream& stream, const ImageLimits& limits) {
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (!Guarded(d.err, [&] { jpeg_create_decompress(&cinfo); })) {
        return false;
    }
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::clamp<int64_t>(limits.max_jpeg_memory, 0, LONG_MAX));
    d.monitor.pub.progress_monitor = MonitorScans;
    d.monitor.max_scans = limits.max_jpeg_scans;
    cinfo.progress = &d.monitor.pub;
    d.src.Attach(&cinfo, stream);
    return true;
}

}  // namespace

bool JpegEntropyDataIntact(std::span<const uint8_t> file, const ImageLimits& limits) {
    bool failed = false;
    Decompressor d(&failed);
    jpeg_decompress_struct& cinfo = d.cinfo;
    TBorrowedStream stream(file);
    if (!StartCoefficientRead(d, stream, limits)) {
        return false;
    }
    // Entropy decoding of every scan into the coefficient arrays, then on to the end of image:
    // no inverse transform, no colour conversion.
    bool finished = false;
    const bool read = Guarded(d.err, [&] {
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            jpeg_read_coefficients(&cinfo);
            finished = jpeg_finish_decompress(&cinfo) == TRUE;
        }
    });
    // The source hands out an end-of-image marker of its own once the data is used up: reaching
    // it means the file ended before its image did.
    return read && finished && !failed && !d.src.ran_dry && d.err.pub.num_warnings == 0;
}

std::vector<uint8_t> JpegAsBaseline(std::span<const uint8_t> file, const ImageLimits& limits) {
    bool failed = false;
    Decompressor d(&failed);
    jpeg_decompress_struct& in = d.cinfo;
    TBorrowedStream source(file);
    if (!StartCoefficientRead(d, source, limits)) {
        return {};
    }

    TMemoryStream target;
    bool write_failed = false;
    ErrorManager write_errors;
    jpeg::DestinationManager destination(target, &write_failed);
    jpeg_compress_struct out{};
    out.err = jpeg::InitErrorManager(write_errors, &write_failed);
    struct Destroy {
        jpeg_compress_struct& out;
        ~Destroy() { jpeg_destroy_compress(&out); }
    } destroy{out};
    if (!Guarded(write_errors, [&] { jpeg_create_compress(&out); })) {
        return {};
    }
    out.dest = &destination.pub;

    // The quantised coefficients of every scan, written again as one sequential scan per
    // component with optimised Huffman tables: the same samples, no second quantisation.
    jvirt_barray_ptr* coefficients = nullptr;
    const bool read = Guarded(d.err, [&] {
        if (jpeg_read_header(&in, TRUE) == JPEG_HEADER_OK) {
            coefficients = jpeg_read_coefficients(&in);
        }
    });
    if (!read || coefficients == nullptr || failed || d.src.ran_dry ||
        d.err.pub.num_warnings != 0) {
        return {};
    }
    // The writer reads the coefficient arrays through the reader's memory manager: an error
    // there lands in the reader's guard, one of the writer's in its own.
    bool written = false;
    const bool arrays_read = Guarded(d.err, [&] {
        written = Guarded(write_errors, [&] {
            jpeg_copy_critical_parameters(&in, &out);
            out.optimize_coding = TRUE;
            jpeg_write_coefficients(&out, coefficients);
            jpeg_finish_compress(&out);
        });
    });
    written = written && arrays_read;
    bool finished = false;
    const bool read_to_end =
        Guarded(d.err, [&] { finished = jpeg_finish_decompress(&in) == TRUE; });
    if (!written || write_failed || !read_to_end || !finished || failed || d.src.ran_dry ||
        d.err.pub.num_warnings != 0) {
        return {};
    }
    return target.Bytes();
}

}  // namespace vx
