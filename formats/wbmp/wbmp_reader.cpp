/*
 * Decodes type 0 wireless bitmaps. ReadWbmpStream wraps ReadWbmp, turns a std::bad_alloc into
 * kTooLarge and sets the abort flag through `progress` on any failed status. ReadWbmp reads four
 * header integers through ReadMultiByte, each charged against one `remaining` byte budget, then
 * checks them and fills `params`. Unless only parameters are wanted, it then allocates a pf1g
 * bitmap and copies the stored rows into it byte for byte. FillRows zeroes the rows that were not
 * reached, and ReadWbmpProc adapts the reader to the kWbmpReader table entry.
 */
#include "formats/wbmp/wbmp_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

// A multi-byte integer: 7 bits a byte, most significant group first, bit 7 set on every byte but
// the last; at most 4 bytes.
ReadStatus ReadMultiByte(TStream& stream, int64_t& remaining, uint32_t& value, const char* what) {
    value = 0;
    // Four groups of 7 bits make at most 28 bits, so `value` cannot overflow; for example 0x82
    // 0x2C gives 2, then (2 << 7) | 0x2C = 300.
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        // `remaining` stops the read at the caller's byte count even when the stream holds more
        // bytes.
        if (remaining <= 0 || stream.Read({&byte, 1}) != 1) {
            return ReadStatus::Fail(ReadError::kTruncated, what);
        }
        --remaining;
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            return ReadStatus::Ok();
        }
    }
    // Reached only when the fourth byte still has bit 7 set.
    return ReadStatus::Fail(ReadError::kBadData, "WBMP header integer longer than 4 bytes");
}

// Zeroes every row from `first` to the bottom, so rows left over from an earlier picture in the
// same bitmap do not show through; rows with no scanline are skipped.
void FillRows(TVxBitmap& image, int64_t first) {
    for (int64_t y = first; y < image.Height(); ++y) {
        if (uint8_t* row = image.Scanline(static_cast<int32_t>(y))) {
            std::memset(row, 0, static_cast<size_t>(image.RowLen()));
        }
    }
}

ReadStatus ReadWbmp(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                    bool params_only, int64_t byte_count) {
    const int64_t stream_left = stream.Remaining();
    // A negative count means the rest of the stream; otherwise the smaller of the two applies, so
    // a count of 7 on a 100-byte stream allows 7 bytes.
    int64_t remaining = byte_count < 0 ? stream_left : std::min(byte_count, stream_left);
    uint32_t type = 0;
    uint32_t fixed_header = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (ReadStatus s = ReadMultiByte(stream, remaining, type, "WBMP type"); !s) {
        return s;
    }
    if (ReadStatus s = ReadMultiByte(stream, remaining, fixed_header, "WBMP fixed header"); !s) {
        return s;
    }
    // This is checked before the width is read, so another type fails as kUnsupported and never as
    // truncated.
    if (type != 0 || fixed_header != 0) {
        return ReadStatus::Fail(ReadError::kUnsupported, "WBMP type or fixed header is not 0");
    }
    if (ReadStatus s = ReadMultiByte(stream, remaining, width, "WBMP width"); !s) {
        return s;
    }
    if (ReadStatus s = ReadMultiByte(stream, remaining, height, "WBMP height"); !s) {
        return s;
    }
    // The tests expect a zero side to come back as kBadData and an oversized area as kTooLarge;
    // the casts to int below rely on this check.
    if (ReadStatus s = CheckDimensions(width, height, params.Limits); !s) {
        return s;
    }
    params.Width = static_cast<int>(width);
    params.Height = static_cast<int>(height);
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.SetDpiX(kDefaultDpiX);
    params.SetDpiY(kDefaultDpiY);
    params.FreeColorMap();
    // This returns before the compression ratio check, so a header with no pixel data at all still
    // passes as a probe.
    if (params_only) {
        return ReadStatus::Ok();
    }
    // Uses the bytes left after the header: a 16384 x 16384 header followed by one byte fails here
    // as kTooLarge.
    if (ReadStatus s = CheckCompressionRatio(width, height, remaining, params.Limits); !s) {
        return s;
    }
    image.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), pf1g);
    // A failed allocation is caught here by an empty bitmap or a different pixel format.
    if (image.IsEmpty() || image.PixelFormat() != pf1g) {
        return ReadStatus::Fail(ReadError::kTooLarge, "WBMP image storage");
    }
    // Rows are stored in whole bytes: width 300 takes 38 bytes, width 16 takes 2.
    const size_t row_bytes = (size_t{width} + 7) / 8;
    std::vector<uint8_t> stored(row_bytes);
    progress.percent_step = 100.0 / static_cast<double>(height);
    for (int64_t y = 0; y < height; ++y) {
        // A user abort zeroes the rows that are left and still answers Ok.
        if (progress.Aborted()) {
            FillRows(image, y);
            return ReadStatus::Ok();
        }
        // The byte budget can cut a row short. For 16 x 4 with a count of 7, the 4 header bytes
        // leave 3: row 0 gets 2 bytes and row 1 gets 1.
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, row_bytes));
        const size_t got = stream.Read(std::span(stored).first(want));
        remaining -= static_cast<int64_t>(got);
        // Zeroes the tail of a short row so bytes from the previous row are not copied again.
        std::fill(stored.begin() + static_cast<std::ptrdiff_t>(got), stored.end(), 0);
        uint8_t* row = image.Scanline(static_cast<int32_t>(y));
        if (row == nullptr) {
            return ReadStatus::Fail(ReadError::kInternal, "WBMP row outside the image");
        }
        // Stored bits are copied unchanged, padding bits of the last byte included.
        std::memcpy(row, stored.data(), row_bytes);
        progress.ReportUnits(y);
        // A short row is kept (with its zeroed tail), every later row is zeroed, and the result is
        // kTruncated.
        if (got < row_bytes) {
            FillRows(image, y + 1);
            return ReadStatus::Fail(ReadError::kTruncated, "WBMP rows");
        }
    }
    return ReadStatus::Ok();
}

ReadResult ReadWbmpProc(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    result.status =
        ReadWbmpStream(stream, image, params, progress, request.params_only, request.available);
    return result;
}

}  // namespace

// Only std::bad_alloc is caught here; other exceptions, stream errors among them, propagate
// without setting the abort flag.
ReadStatus ReadWbmpStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                          ProgressRec& progress, bool params_only, int64_t byte_count) {
    ReadStatus status;
    try {
        status = ReadWbmp(stream, image, params, progress, params_only, byte_count);
    } catch (const std::bad_alloc&) {
        status = ReadStatus::Fail(ReadError::kTooLarge, "WBMP buffers");
    }
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

const ReaderInfo kWbmpReader{.format = fmtWBMP,
                             .read = ReadWbmpProc,
                             .alpha_mask = false,
                             .view_dpi = false,
                             .adjust_dpi = false};

}  // namespace vx
