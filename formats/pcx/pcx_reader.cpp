/*
 * Decodes a PC Paintbrush image, or one page of a DCX container, into a TVxBitmap and fills the
 * caller's TIOParams. ReadPcx parses and checks the 128-byte header and reads the optional
 * 256-colour palette from the last 768 bytes of the image's byte span. It then fills the record,
 * pulls plane lines row by row from one PlaneLines reader, and turns each row into pf1g or pf24RGB
 * through ConvertRow. ReadPcxStream turns allocation and bitmap exceptions into statuses and
 * raises the abort flag on any failure. ReadDcxStream finds the chosen page's offset and length in
 * the DCX table and hands that span to ReadPcxStream.
 */
#include "formats/pcx/pcx_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "formats/pcx/pcx_detect.h"
#include "io/byte_order.h"
#include "io/checked_size.h"
#include "io/image_format.h"

namespace vx {
namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kTrailerPaletteSize = 768;
constexpr uint8_t kManufacturer = 10;
// Same magic and page limit as IsDcxStream, which ReadDcxStream consults before ReadDcxTable reads
// the table again.
constexpr uint32_t kDcxMagic = 987654321;
constexpr size_t kMaxDcxPages = 1024;

// What the 128-byte header says.
struct PcxHeader {
    uint8_t version = 0;
    uint8_t encoding = 0;
    int bits = 0;
    int planes = 0;
    // Window size, edge minus start plus 1, so at least 1 once ParseHeader succeeds.
    int64_t width = 0;
    int64_t height = 0;
    int64_t line_bytes = 0;  // bytes of one plane line
    int dpi_x = 0;
    int dpi_y = 0;
    // The 16 header colours from bytes 16 to 63, stored red-green-blue in the file and turned into
    // Bgr24 order when parsed.
    std::array<Bgr24, 16> palette{};
};

// How the plane lines of a row become pixels.
enum class Layout {
    kUnsupported,
    kBilevel,    // 1 bit, 1 plane: the line is the pf1g row
    kPacked,     // 2 or 4 bits, 1 plane: packed indexes into the header palette
    kIndexed,    // 8 bits, 1 plane: bytes index the trailer palette
    kBitPlanes,  // 1 bit, 2 to 4 planes: bit i of the index comes from plane line i
    kRgb,        // 8 bits, 3 planes: red, green and blue lines
};

// Only the five combinations named in Layout decode. For example, 8 bits in 2 planes or 4 bits in
// 4 planes give kUnsupported, which ReadPcx rejects only after the record is filled.
Layout LayoutOf(const PcxHeader& h) {
    if (h.planes == 1) {
        switch (h.bits) {
            case 1:
                return Layout::kBilevel;
            case 2:
            case 4:
                return Layout::kPacked;
            case 8:
                return Layout::kIndexed;
            default:
                return Layout::kUnsupported;
        }
    }
    if (h.bits == 1 && h.planes >= 2 && h.planes <= 4) {
        return Layout::kBitPlanes;
    }
    if (h.bits == 8 && h.planes == 3) {
        return Layout::kRgb;
    }
    return Layout::kUnsupported;
}

// Checks run in field order and stop at the first failure, so a header with several faults reports
// the earliest one. On failure `h` is only partly filled and must not be used.
ReadStatus ParseHeader(std::span<const uint8_t> bytes, const ImageLimits& limits, PcxHeader& h) {
    if (bytes.size() < static_cast<size_t>(kHeaderSize)) {
        return ReadStatus::Fail(ReadError::kTruncated, "PCX header");
    }
    if (bytes[0] != kManufacturer) {
        return ReadStatus::Fail(ReadError::kBadData, "PCX manufacturer byte is not 10");
    }
    h.version = bytes[1];
    h.encoding = bytes[2];
    if (h.encoding > 1) {
        return ReadStatus::Fail(ReadError::kBadData, "PCX encoding is neither 0 nor 1");
    }
    h.bits = bytes[3];
    if (h.bits > 8) {
        return ReadStatus::Fail(ReadError::kBadData, "PCX bits per pixel above 8");
    }
    // The edges are unsigned 16-bit values widened to 64 bits, so the subtractions below cannot
    // wrap; xmin 5 and xmax 6 give a width of 2.
    const int64_t x_min = GetU16LE(bytes, 4);
    const int64_t y_min = GetU16LE(bytes, 6);
    const int64_t x_max = GetU16LE(bytes, 8);
    const int64_t y_max = GetU16LE(bytes, 10);
    // An edge below its start would give a size of 0 or less.
    if (x_max < x_min || y_max < y_min) {
        return ReadStatus::Fail(ReadError::kBadData, "PCX window ends before it starts");
    }
    h.width = x_max - x_min + 1;
    h.height = y_max - y_min + 1;
    // The caller's limits are applied here, before any allocation is sized from the window; a
    // 65536 x 65536 window is expected to fail as too large.
    if (ReadStatus s = CheckDimensions(h.width, h.height, limits); !s) {
        return s;
    }
    h.dpi_x = GetU16LE(bytes, 12);
    h.dpi_y = GetU16LE(bytes, 14);
    // Entry i sits at 16 + 3i as red, green, blue; the braces fill Bgr24 blue first.
    for (size_t i = 0; i < h.palette.size(); ++i) {
        h.palette[i] = {bytes[18 + 3 * i], bytes[17 + 3 * i], bytes[16 + 3 * i]};
    }
    h.planes = bytes[65];
    h.line_bytes = GetU16LE(bytes, 66);
    // Each plane line must hold the pixels of the width, or the decoder would read past it.
    const std::optional<int64_t> needed = RowBytes(h.width, h.bits);
    // For example, 8 bits at width 10 need 10 bytes, so a line_bytes of 9 is refused; 1 bit at
    // width 17 needs 3 bytes, so 2 is refused. An empty RowBytes result or a zero line length
    // fails too.
    if (!needed || h.line_bytes < *needed || h.line_bytes == 0) {
        return ReadStatus::Fail(ReadError::kBadData,
                                "PCX bytes per plane line fewer than the width needs");
    }
    return ReadStatus::Ok();
}

// Hands out the plane lines of the image data one after the other. A run may end beyond the
// line it started in: the rest carries into the next line, as encoders that run across lines
// and rows expect.
class PlaneLines {
public:
    // `data` is a span and owns nothing, so the buffer must outlive the reader, as ReadPcx's local
    // vector does.
    PlaneLines(std::span<const uint8_t> data, bool run_length)
        : data_(data), run_length_(run_length) {}

    // Fills `line`; false when the data ends first (the rest of the line is then 0).
    bool Next(std::span<uint8_t> line) {
        // Bytes of `line` filled so far; everything from i on is zeroed before returning.
        size_t i = 0;
        if (!run_length_) {
            // Uncompressed data is copied as is; near the end only what is left is copied.
            const size_t n = std::min(line.size(), data_.size() - position_);
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), n, line.begin());
            position_ += n;
            i = n;
        }
        while (run_length_ && i < line.size()) {
            // A run left over from the previous line or row is spent first. A run of 3 with 2
            // bytes left in the line fills those 2 and keeps 1 for the next call.
            if (run_count_ > 0) {
                const size_t n = std::min(run_count_, line.size() - i);
                std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(i), n, run_value_);
                i += n;
                run_count_ -= n;
                continue;
            }
            if (position_ >= data_.size()) {
                break;
            }
            const uint8_t code = data_[position_++];
            // Codes below 192, whose top two bits are not both set, are literal bytes.
            if (code < 192) {
                line[i++] = code;
                continue;
            }
            // A run code as the last data byte has no value byte, so the line ends short.
            if (position_ >= data_.size()) {
                break;
            }
            // The low six bits give a count from 0 to 63; a count of 0 writes nothing and the loop
            // reads the next code.
            run_count_ = code & 0x3F;
            run_value_ = data_[position_++];
        }
        std::fill(line.begin() + static_cast<std::ptrdiff_t>(i), line.end(), 0);
        // True only when every byte of the line came from the data.
        return i == line.size();
    }

private:
    std::span<const uint8_t> data_;
    bool run_length_;
    size_t position_ = 0;
    // Bytes of the current run not yet written; this is what carries a run from one call to the
    // next.
    size_t run_count_ = 0;
    uint8_t run_value_ = 0;
};

// One pf24RGB pixel is three bytes in blue, green, red order.
void PutColor(uint8_t* row, size_t x, Bgr24 c) {
    row[3 * x] = c.b;
    row[3 * x + 1] = c.g;
    row[3 * x + 2] = c.r;
}

// Converts the plane lines of one row (planes x line_bytes bytes) into a container row.
void ConvertRow(Layout layout, const PcxHeader& h, const std::array<Bgr24, 256>& trailer,
                std::span<const uint8_t> lines, uint8_t* row) {
    const auto width = static_cast<size_t>(h.width);
    // `lines` holds plane p's line at offset p * stride.
    const auto stride = static_cast<size_t>(h.line_bytes);
    switch (layout) {
        case Layout::kBilevel:
            // pf1g uses the PCX bit order as is, so only the bytes covering the width are copied
            // and the pad bytes of the line are dropped.
            std::memcpy(row, lines.data(), (width + 7) / 8);
            break;
        case Layout::kPacked: {
            // Pixels fill each byte from the high bits down. With 2 bits, per_byte is 4 and pixel
            // x sits at shift 6 - 2 * (x % 4), so 0x1B gives indexes 0, 1, 2, 3.
            const int per_byte = 8 / h.bits;
            const unsigned mask = (1u << h.bits) - 1;
            for (size_t x = 0; x < width; ++x) {
                const int shift = 8 - h.bits * (1 + static_cast<int>(x % per_byte));
                const unsigned index = (lines[x / per_byte] >> shift) & mask;
                PutColor(row, x, h.palette[index]);
            }
            break;
        }
        case Layout::kIndexed:
            for (size_t x = 0; x < width; ++x) {
                // Every byte value is an index below 256, so the 256-entry trailer needs no range
                // check.
                PutColor(row, x, trailer[lines[x]]);
            }
            break;
        case Layout::kBitPlanes:
            for (size_t x = 0; x < width; ++x) {
                unsigned index = 0;
                for (size_t p = 0; p < static_cast<size_t>(h.planes); ++p) {
                    // Plane p supplies bit p of the index: pixel 0 set in planes 0 and 2 gives
                    // index 5. With at most 4 planes the index stays below 16.
                    const unsigned bit = (lines[p * stride + x / 8] >> (7 - x % 8)) & 1;
                    index |= bit << p;
                }
                PutColor(row, x, h.palette[index]);
            }
            break;
        case Layout::kRgb:
            for (size_t x = 0; x < width; ++x) {
                // Plane 0 is red, 1 is green and 2 is blue; the braces are in Bgr24's blue-first
                // order.
                PutColor(row, x, {lines[2 * stride + x], lines[stride + x], lines[x]});
            }
            break;
        case Layout::kUnsupported:
            break;
    }
}

// Rows from `first` down get the defined fill after a failure or a stop.
void FillRows(TVxBitmap& image, int64_t first) {
    // Zeroing these rows means a reused bitmap's old pixels never show below the last decoded row.
    for (int64_t y = first; y < image.Height(); ++y) {
        // Rows the bitmap cannot address are skipped.
        if (uint8_t* row = image.Scanline(static_cast<int32_t>(y))) {
            std::memset(row, 0, static_cast<size_t>(image.RowLen()));
        }
    }
}

// Many painting programs stored the size of the display mode they ran in where the header
// holds the resolution. Read as dots per inch, such a pair stretches the picture (320 x 200 makes
// it 1.6 times too tall), so a pair that is a PC display mode is no resolution.
bool IsScreenSize(int x, int y) {
    // Only exact pairs match, so 200 x 320 (320 x 200 swapped) or 204 x 196 is kept as a
    // resolution.
    static constexpr std::pair<int, int> kModes[] = {
        {320, 200}, {320, 240}, {640, 200}, {640, 350},  {640, 400},  {640, 480},   {720, 348},
        {720, 350}, {720, 400}, {800, 600}, {1024, 768}, {1152, 864}, {1280, 1024},
    };
    return std::find(std::begin(kModes), std::end(kModes), std::pair<int, int>{x, y}) !=
           std::end(kModes);
}

// The header and the record, palette included, come first; the layout is checked and pixels are
// read only after params_only returns. A probe therefore reports even combinations the decoder
// refuses.
ReadStatus ReadPcx(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                   bool params_only, int64_t byte_count) {
    const int64_t start = stream.Position();
    const int64_t remaining = stream.Remaining();
    // -1 means up to the end, and a larger count is cut to what remains: 2000 with 900 left
    // becomes 900.
    byte_count = byte_count < 0 ? remaining : std::min(byte_count, remaining);

    // Reading no more than byte_count lets a short span fail as a truncated header instead of
    // borrowing bytes of whatever follows.
    const std::vector<uint8_t> header_bytes =
        ReadUpTo(stream, static_cast<size_t>(std::min(byte_count, kHeaderSize)));
    PcxHeader h;
    if (ReadStatus s = ParseHeader(header_bytes, params.Limits, h); !s) {
        return s;
    }
    // A zero field or a display-mode pair falls back to the default resolution.
    if (h.dpi_x == 0 || h.dpi_y == 0 || IsScreenSize(h.dpi_x, h.dpi_y)) {
        h.dpi_x = kDefaultDpiX;
        h.dpi_y = kDefaultDpiY;
    }
    params.SetDpiX(h.dpi_x);
    params.SetDpiY(h.dpi_y);

    // The 256-colour palette fills the last 768 bytes; it may not overlap the header.
    std::array<Bgr24, 256> trailer{};
    // Any single-plane depth above 4 bits reads the trailer, including depths that LayoutOf later
    // refuses.
    const bool has_trailer = h.planes == 1 && h.bits > 4;
    if (has_trailer) {
        // A count of 828 puts the palette at byte 60, inside the header, so it fails. The marker
        // byte 12 that files place before the palette is never checked.
        if (byte_count - kTrailerPaletteSize < kHeaderSize) {
            return ReadStatus::Fail(ReadError::kBadData,
                                    "PCX 256-colour palette would lie before the header");
        }
        stream.SetPosition(start + byte_count - kTrailerPaletteSize);
        const std::vector<uint8_t> raw = ReadUpTo(stream, kTrailerPaletteSize);
        if (raw.size() < static_cast<size_t>(kTrailerPaletteSize)) {
            return ReadStatus::Fail(ReadError::kTruncated, "PCX 256-colour palette");
        }
        for (size_t i = 0; i < trailer.size(); ++i) {
            trailer[i] = {raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
        }
        // Back to the first data byte, since reading the palette moved the stream.
        stream.SetPosition(start + kHeaderSize);
    }

    params.Width = static_cast<int>(h.width);
    params.Height = static_cast<int>(h.height);
    params.BitsPerSample = h.bits;
    params.SamplesPerPixel = h.planes;
    params.PcxVersion = h.version;
    // Any colour map from an earlier read is dropped first, so 8-bit RGB ends with none.
    params.FreeColorMap();
    if (h.bits == 8 && h.planes == 1) {
        params.SetColorMap({trailer.begin(), trailer.end()});
    } else if (h.bits == 1 && h.planes >= 2 && h.planes <= 4) {
        // Bit planes make one index of `planes` bits.
        params.BitsPerSample = h.planes;
        params.SamplesPerPixel = 1;
        params.SetColorMap({h.palette.begin(), h.palette.begin() + (1 << h.planes)});
    } else if (h.bits < 8) {
        // 1 bit gives 2 entries and 4 bits 16; the min keeps the count within the 16 header
        // colours.
        const size_t entries = std::min<size_t>(size_t{1} << h.bits, h.palette.size());
        params.SetColorMap({h.palette.begin(), h.palette.begin() + entries});
    }
    if (params_only) {
        return ReadStatus::Ok();
    }

    const Layout layout = LayoutOf(h);
    if (layout == Layout::kUnsupported) {
        return ReadStatus::Fail(ReadError::kUnsupported, "PCX planes and bits combination");
    }
    // Everything after the header, including the trailer palette of 256-colour images. The ratio
    // check runs before the buffer is allocated from this size.
    const int64_t data_size = byte_count - kHeaderSize;
    if (ReadStatus s = CheckCompressionRatio(h.width, h.height, data_size, params.Limits); !s) {
        return s;
    }
    std::vector<uint8_t> data(static_cast<size_t>(data_size));
    // The vector shrinks to the bytes actually read, so a stream that ends early shows up as
    // truncated data rather than as zeros.
    data.resize(stream.Read(data));

    const TVxPixelFormat format = layout == Layout::kBilevel ? pf1g : pf24RGB;
    image.Allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), format);
    // Allocation can fail without throwing, leaving an empty bitmap or another format; both are
    // answered as too large.
    if (image.IsEmpty() || image.PixelFormat() != format) {
        return ReadStatus::Fail(ReadError::kTooLarge, "PCX image storage");
    }
    std::vector<uint8_t> lines(static_cast<size_t>(h.planes * h.line_bytes));
    const auto stride = static_cast<size_t>(h.line_bytes);
    // One reader serves the whole image, so runs carry across plane lines and rows.
    PlaneLines source(data, h.encoding == 1);
    // With height 4 each row is 25 percent, and row y is reported before it is decoded.
    progress.percent_step = 100.0 / static_cast<double>(h.height);
    for (int64_t y = 0; y < h.height; ++y) {
        progress.ReportUnits(y);
        // A stop requested through the progress flag fills the remaining rows and still answers
        // Ok.
        if (progress.Aborted()) {
            FillRows(image, y);
            return ReadStatus::Ok();
        }
        bool complete = true;
        for (size_t p = 0; p < static_cast<size_t>(h.planes); ++p) {
            // Next is called before the &&, so every plane line of the row is read or zeroed even
            // after an earlier plane ran short.
            complete = source.Next(std::span(lines).subspan(p * stride, stride)) && complete;
        }
        uint8_t* row = image.Scanline(static_cast<int32_t>(y));
        if (row == nullptr) {
            return ReadStatus::Fail(ReadError::kInternal, "PCX row outside the image");
        }
        // A short row is still converted, showing what was decoded and zeros for the rest, before
        // the rows below are filled.
        ConvertRow(layout, h, trailer, lines, row);
        if (!complete) {
            FillRows(image, y + 1);
            return ReadStatus::Fail(ReadError::kTruncated, "PCX image data");
        }
    }
    return ReadStatus::Ok();
}

// Reads from the current position and does not restore it. It stops at the first 0, at 1024
// entries or at the end of what was read, and returns nothing when the magic is missing.
std::vector<uint32_t> ReadDcxTable(TStream& stream) {
    std::vector<uint32_t> offsets;
    const std::vector<uint8_t> head = ReadUpTo(stream, 4 + 4 * kMaxDcxPages);
    if (head.size() < 4 || GetU32LE(head, 0) != kDcxMagic) {
        return offsets;
    }
    for (size_t at = 4; at + 4 <= head.size() && offsets.size() < kMaxDcxPages; at += 4) {
        const uint32_t offset = GetU32LE(head, at);
        if (offset == 0) {
            break;
        }
        offsets.push_back(offset);
    }
    return offsets;
}

// Adapter for the reader table; request.available bounds the image's bytes.
ReadResult ReadPcxProc(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                       const ReadRequest& request) {
    ReadResult result;
    result.status =
        ReadPcxStream(stream, image, params, progress, request.params_only, request.available);
    return result;
}

// Same adapter for DCX; the page count is reported through result.count.
ReadResult ReadDcxProc(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                       const ReadRequest& request) {
    ReadResult result;
    result.status =
        ReadDcxStream(stream, image, params, progress, request.params_only, result.count);
    return result;
}

}  // namespace

// Only these two exception types become statuses; others, stream errors among them, reach the
// caller. Any failed status raises the abort flag for the front end.
ReadStatus ReadPcxStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only, int64_t byte_count) {
    ReadStatus status;
    try {
        status = ReadPcx(stream, image, params, progress, params_only, byte_count);
    } catch (const std::bad_alloc&) {
        status = ReadStatus::Fail(ReadError::kTooLarge, "PCX buffers");
    } catch (const EVxBitmapError&) {
        status = ReadStatus::Fail(ReadError::kUnsupported, "PCX image storage");
    }
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

ReadStatus ReadDcxStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only, int& page_count) {
    // Set to 0 first so every early return reports no pages.
    page_count = 0;
    ReadStatus status = ReadStatus::Ok();
    if (!IsDcxStream(stream)) {
        status = ReadStatus::Fail(ReadError::kBadData, "DCX magic or page table");
    }
    std::vector<uint32_t> offsets;
    if (status) {
        // IsDcxStream restored the position, so the table is read again from the container's
        // start. The probe accepts a table whose first entry is 0, which the empty check here
        // refuses.
        offsets = ReadDcxTable(stream);
        if (offsets.empty()) {
            status = ReadStatus::Fail(ReadError::kBadData, "DCX page table is empty");
        }
    }
    if (!status) {
        progress.SetAborted();
        return status;
    }
    page_count = static_cast<int>(offsets.size());
    // `offsets` is not empty here, so the upper bound is at least 0. Index 5 with 3 pages gives 2,
    // -3 gives 0, and the clamped value is written back.
    const int index = std::clamp(params.DcxImageIndex, 0, page_count - 1);
    params.SetImageIndex(index);
    const int64_t offset = offsets[static_cast<size_t>(index)];
    // The page runs to the next page that starts after it, wherever that sits in the table.
    int64_t end = stream.Size();
    // With pages stored in the order 2, 0, 1, page 2 ends where page 0 starts, and the page stored
    // last runs to the end of the stream.
    for (const uint32_t other : offsets) {
        if (other > offset && other < end) {
            end = other;
        }
    }
    // Table entries are absolute stream positions.
    stream.SetPosition(offset);
    // The span length is what places this page's trailer palette, as the last 768 bytes before
    // `end`.
    return ReadPcxStream(stream, image, params, progress, params_only, end - offset);
}

int DcxPageCount(TStream& stream) {
    // The position is restored, so a caller can count pages and then read one.
    const ScopedStreamPosition keep(stream);
    return static_cast<int>(ReadDcxTable(stream).size());
}

const ReaderInfo kPcxReader{
    .format = fmtPCX, .read = ReadPcxProc, .header_tag = "PCX2", .alpha_mask = false};

const ReaderInfo kDcxReader{.format = fmtDCX, .read = ReadDcxProc, .alpha_mask = false};

}  // namespace vx
