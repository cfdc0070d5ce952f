/*
 * Decodes a BMP bitmap from a stream into a TVxBitmap and, when the data carries transparency,
 * into a separate 8-bit alpha mask. ReadBmpStream builds a BmpReader, and its Run reads the file
 * header or finds that the data starts at the information header. Run then reads the information
 * header, the bit-field masks and the colour table, and works out how many bytes of run-length
 * data there can be. ReadPixels checks the depth and compression pair and the size limits,
 * allocates the bitmap and passes control to the uncompressed or the run-length decoder. The
 * header steps fill info_ and lookup_, and the decoders only read them, so the header steps must
 * run first.
 */
#include "formats/bmp/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/byte_cursor.h"
#include "io/byte_order.h"
#include "io/checked_size.h"
#include "io/image_format.h"
#include "io/limits.h"

namespace vx {
namespace {

// The type is read as a little-endian 16-bit value, so 'B' (0x42) is the low byte and 'M' (0x4D)
// is the high byte.
constexpr uint16_t kBmpType = 0x4D42;  // "BM"
// An information header of exactly this size uses the core layout: 16-bit width and height, no
// resolution fields, and 3-byte colour table entries.
constexpr uint32_t kCoreHeaderSize = 12;
// Only this many bytes of a longer information header are parsed and the rest is skipped. A
// shorter header is padded with zeros up to this size.
constexpr size_t kLongHeaderArea = 64;

// Values of the raw compression field that ReadPixels accepts. Any other value fails there as
// unsupported.
enum class Compression : uint32_t {
    kNone = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6
};

constexpr ReadStatus Ok() { return ReadStatus::Ok(); }
constexpr ReadStatus Fail(ReadError kind, const char* what) { return ReadStatus::Fail(kind, what); }

// Information header sizes a file without the 14-byte file header may start with (a clipboard
// bitmap saved as it is).
constexpr bool IsKnownInfoHeaderSize(uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
           size == 124;
}

// Everything the headers say about the bitmap.
struct BmpInfo {
    // Stream position where the bitmap begins. The pixel offset and the byte counts are measured
    // from here.
    int64_t start = 0;
    // Taken from the file header. For data without a file header it is the stream size after
    // start, clamped to 32 bits. Run uses it when the caller gives no byte count.
    uint32_t total_size = 0;
    // Stays 0 for data without a file header. Pixels are then read from wherever the colour table
    // ends.
    uint32_t pixel_offset = 0;
    uint32_t header_size = 0;
    int64_t width = 0;
    // Always non-negative. A negative stored height is made positive here and recorded in
    // top_down.
    int64_t height = 0;
    bool top_down = false;
    uint16_t bit_count = 0;
    uint32_t compression = 0;
    // Used as the run-length byte budget only when no byte count is known.
    uint32_t image_size = 0;
    int32_t x_ppm = 0;
    int32_t y_ppm = 0;
    uint32_t colors_used = 0;
    // True for the 12-byte header, which switches to 3-byte table entries and the default
    // resolution.
    bool core = false;
    // Bit-field masks red, green, blue, alpha; set for compression 3 and 6.
    std::array<uint32_t, 4> masks{};
    // Set for compression 3 and 6 even when every mask is zero.
    bool has_masks = false;
};

// One colour channel of a bit-field pixel: the contiguous run of mask bits from its lowest set
// bit, scaled to 8 bits.
class MaskChannel {
public:
    // Example: mask 0x03E0 gives shift 5, width 5 and max 31. Bits above a gap in the mask are
    // ignored, because only the run from the lowest set bit is counted.
    explicit MaskChannel(uint32_t mask) {
        if (mask != 0) {
            shift_ = std::countr_zero(mask);
            width_ = std::countr_one(mask >> shift_);
            // A width of 32 is handled apart, because shifting 1u by 32 is undefined.
            max_ = width_ >= 32 ? 0xFFFFFFFFu : (1u << width_) - 1;
        }
    }
    bool Present() const { return width_ > 0; }
    uint8_t Get(uint32_t pixel) const {
        if (width_ == 0) {
            return 0;
        }
        const uint64_t v = (pixel >> shift_) & max_;
        // Scales to 0..255 with rounding. With max 31, v = 31 gives (7905 + 15) / 31 = 255 and v =
        // 16 gives 4095 / 31 = 132. The 64-bit product cannot overflow even when max is
        // 0xFFFFFFFF.
        return static_cast<uint8_t>((v * 255 + max_ / 2) / max_);
    }

private:
    int shift_ = 0;
    int width_ = 0;
    uint32_t max_ = 1;
};

int DpiFromPixelsPerMetre(int32_t ppm) {
    // Metres to inches: ppm × 0.0254. For example, 3780 ppm gives 96.012, which rounds to 96. A
    // value that rounds to 0 (0 ppm, or anything below about 20 ppm) gets the default.
    const double dpi = std::nearbyint(static_cast<double>(ppm) / 100.0 * 2.54);
    return dpi == 0.0 ? kDefaultDpiX : static_cast<int>(dpi);
}

// Within 16 of black or of white in every channel: scanners and editors write such pairs for
// what is meant as a black-and-white page.
bool NearBlack(const Bgr24& c) { return c.b <= 16 && c.g <= 16 && c.r <= 16; }
bool NearWhite(const Bgr24& c) { return c.b >= 239 && c.g >= 239 && c.r >= 239; }

// A 1-bit table that means black and white: one entry near black and one near white, in either
// order (inverted: entry 0 is the white one). A file without a table means black and white as
// well; a one-entry table is a palette whose entry 0 is that colour.
bool IsBlackWhiteTable(const std::vector<Bgr24>& table, bool& inverted) {
    // Cleared first, so every return other than a reversed black-and-white pair leaves it false.
    inverted = false;
    if (table.empty()) {
        return true;
    }
    if (table.size() != 2) {
        return false;
    }
    inverted = NearWhite(table[0]) && NearBlack(table[1]);
    return inverted || (NearBlack(table[0]) && NearWhite(table[1]));
}

// Decodes one bitmap and holds references to the caller's stream, bitmap, parameters, progress
// record and alpha-mask pointer. It is meant for a single Run call: the header readers fill info_
// and lookup_, and the decoders then read them.
class BmpReader {
public:
    BmpReader(TStream& stream, TVxBitmap& bitmap, int64_t byte_count, TIOParams& params,
              ProgressRec& progress, std::unique_ptr<TVxMask>& alpha_mask, bool discard_alpha)
        : stream_(stream),
          bitmap_(bitmap),
          byte_count_(byte_count),
          params_(params),
          progress_(progress),
          alpha_mask_(alpha_mask),
          discard_alpha_(discard_alpha) {}

    ReadStatus Run(bool params_only, bool headerless);

private:
    ReadStatus ReadFileHeader(bool headerless);
    ReadStatus ReadInfoHeader();
    ReadStatus ReadColorTable(size_t entries, size_t entry_size);
    ReadStatus ReadPixels();
    ReadStatus ReadUncompressed();
    ReadStatus ReadRunLength();
    void StoreIndexRow(uint8_t* row, const uint8_t* indexes, const uint8_t* written);
    bool BeforeRow(int64_t rows_done);
    // Maps a row in stored order to a bitmap row. Bottom-up data stores the last row first, so
    // with height 10 stored row 0 becomes row 9. Top-down data keeps its order.
    int32_t ContainerRow(int64_t stored_row) const {
        return static_cast<int32_t>(info_.top_down ? stored_row : info_.height - 1 - stored_row);
    }

    TStream& stream_;
    TVxBitmap& bitmap_;
    // Bytes the caller says the bitmap occupies. A value of 0 or less means unknown, and Run
    // replaces it with the file header's total size.
    int64_t byte_count_;
    TIOParams& params_;
    ProgressRec& progress_;
    // The caller's pointer. The uncompressed decoder may create, reuse or reset it, and the
    // run-length decoder may replace it.
    std::unique_ptr<TVxMask>& alpha_mask_;
    bool discard_alpha_;
    BmpInfo info_;
    // The colour table padded to 256 entries with black, so any 8-bit index stays inside it.
    std::array<Bgr24, 256> lookup_{};
    bool native_palette_ = false;  // pf8p output
    // Byte budget for run-length data, set in Run and never more than the stream has left.
    int64_t rle_length_ = 0;
};

// Reads up to `count` bytes from the stream into `buffer`; the cursor over what was read tells
// short data apart from a full header.
ByteCursor ReadInto(TStream& stream, std::vector<uint8_t>& buffer, size_t count) {
    buffer.resize(count);
    // Shrinks to the count actually read, so a short stream leaves a short buffer and the cursor's
    // reads fail where data is missing.
    buffer.resize(stream.Read(buffer));
    return ByteCursor(buffer);
}

// Records the start position and reads 14 bytes. It either parses the file header or decides that
// the data begins at the information header, and in that case it rewinds to the start.
ReadStatus BmpReader::ReadFileHeader(bool headerless) {
    info_.start = stream_.Position();
    std::vector<uint8_t> header;
    ByteCursor cursor = ReadInto(stream_, header, 14);
    uint16_t type = 0;
    if (!headerless) {
        // Fails when fewer than 2 bytes could be read.
        if (ReadStatus s = cursor.U16LE(type, "file header"); !s) {
            return s;
        }
        uint32_t info_size = 0;
        uint16_t planes = 0;
        ByteCursor probe(header);
        // No "BM": a bitmap that begins with its information header (planes is always 1).
        headerless = type != kBmpType && probe.U32LE(info_size, "").ok() &&
                     IsKnownInfoHeaderSize(info_size) &&
                     probe.Seek(info_size == kCoreHeaderSize ? 8 : 12, "").ok() &&
                     probe.U16LE(planes, "").ok() && planes == 1;
        if (type != kBmpType && !headerless) {
            return Fail(ReadError::kBadData, "file type is not BM");
        }
    }
    if (headerless) {
        // Rewinds so that ReadInfoHeader starts at the information header. pixel_offset stays 0.
        stream_.SetPosition(info_.start);
        info_.total_size = static_cast<uint32_t>(
            std::clamp<int64_t>(stream_.Size() - info_.start, 0, int64_t{UINT32_MAX}));
        return Ok();
    }
    uint32_t reserved = 0;
    // The file header is type (2), total size (4), reserved (4) and pixel offset (4): 14 bytes. A
    // short read fails at the first field that is missing.
    if (ReadStatus s = cursor.U32LE(info_.total_size, "file header");
        !s || !(s = cursor.U32LE(reserved, "file header")) ||
        !(s = cursor.U32LE(info_.pixel_offset, "file header"))) {
        return s;
    }
    return Ok();
}

// Callers never pass more than 256 entries, so lookup_ stays in range. Entries the file does not
// supply stay black in lookup_.
ReadStatus BmpReader::ReadColorTable(size_t entries, size_t entry_size) {
    // A table that would run into the pixel data is cut at the pixel offset.
    if (info_.pixel_offset != 0) {
        // Example: start 0, position 54 after a 40-byte header, and pixel offset 118 give room 64,
        // so 4-byte entries are cut to 16 and an 8-bit image keeps only 16 colours.
        const int64_t room = info_.start + info_.pixel_offset - stream_.Position();
        entries =
            std::min<size_t>(entries, static_cast<size_t>(std::max<int64_t>(room, 0)) / entry_size);
    }
    std::vector<uint8_t> raw;
    ByteCursor cursor = ReadInto(stream_, raw, entries * entry_size);
    std::vector<Bgr24> table(entries);
    for (size_t i = 0; i < entries; ++i) {
        std::span<const uint8_t> entry;
        // Fails when the stream ended before the table did.
        if (ReadStatus s = cursor.Take(entry_size, entry, "colour table"); !s) {
            return s;
        }
        // Entries are stored blue, green, red. The fourth byte of a 4-byte entry is not used.
        table[i] = {entry[0], entry[1], entry[2]};
        lookup_[i] = table[i];
    }
    // The stored table is what IsBlackWhiteTable later examines. lookup_ keeps its own copy for
    // decoding.
    params_.SetColorMap(std::move(table));
    return Ok();
}

ReadStatus BmpReader::ReadInfoHeader() {
    std::vector<uint8_t> size_bytes;
    // Peeks at the size field and then steps back 4 bytes, so both layouts below read their header
    // from its first byte.
    ByteCursor size_cursor = ReadInto(stream_, size_bytes, 4);
    if (ReadStatus s = size_cursor.U32LE(info_.header_size, "information header size"); !s) {
        return s;
    }
    stream_.Seek(-4, SeekOrigin::kCurrent);
    // Cleared first, so an image that reads no table, such as a 24-bit file with colours used 0,
    // is not left with an earlier map.
    params_.FreeColorMap();

    if (info_.header_size == kCoreHeaderSize) {
        std::vector<uint8_t> core;
        ByteCursor cursor = ReadInto(stream_, core, kCoreHeaderSize);
        uint16_t width = 0;
        uint16_t height = 0;
        // Core layout: size (4), width (2), height (2), planes (2), bit count (2).
        if (ReadStatus s = cursor.Skip(4, "core header");
            !s || !(s = cursor.U16LE(width, "core header")) ||
            !(s = cursor.U16LE(height, "core header")) || !(s = cursor.Skip(2, "core header")) ||
            !(s = cursor.U16LE(info_.bit_count, "core header"))) {
            return s;
        }
        info_.core = true;
        params_.BmpHeaderKind = 2;
        info_.width = width;
        info_.height = height;
        params_.SetDpiX(kDefaultDpiX);
        params_.SetDpiY(kDefaultDpiY);
    } else {
        // 16 bytes is size (4) + width (4) + height (4) + planes (2) + bit count (2).
        if (info_.header_size < 16) {
            // Too short to hold the size and depth fields.
            return Fail(ReadError::kBadData, "information header shorter than 16 bytes");
        }
        std::vector<uint8_t> area;
        const size_t take = std::min<size_t>(info_.header_size, kLongHeaderArea);
        ByteCursor cursor = ReadInto(stream_, area, take);
        // Even the short prefix must be present in full, otherwise the header counts as truncated.
        if (area.size() < take) {
            return Fail(ReadError::kTruncated, "information header");
        }
        if (info_.header_size > kLongHeaderArea) {
            // For example, a 124-byte header leaves 60 bytes to skip. The check below stops the
            // skip from running past the end of the stream.
            const int64_t rest = int64_t{info_.header_size} - int64_t{kLongHeaderArea};
            if (rest > stream_.Remaining()) {
                return Fail(ReadError::kTruncated, "information header");
            }
            stream_.Seek(rest, SeekOrigin::kCurrent);
        }
        // Fields the header is too short to hold read as 0.
        area.resize(kLongHeaderArea, 0);
        cursor = ByteCursor(area);
        params_.BmpHeaderKind = info_.header_size == 40 ? 1 : info_.header_size == 64 ? 3 : 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t x_ppm = 0;
        uint32_t y_ppm = 0;
        // The area holds 64 bytes, so these reads cannot fail.
        (void)cursor.Skip(4, "information header");
        (void)cursor.U32LE(width, "width");
        (void)cursor.U32LE(height, "height");
        (void)cursor.Skip(2, "planes");
        (void)cursor.U16LE(info_.bit_count, "bit count");
        (void)cursor.U32LE(info_.compression, "compression");
        (void)cursor.U32LE(info_.image_size, "image size");
        (void)cursor.U32LE(x_ppm, "resolution");
        (void)cursor.U32LE(y_ppm, "resolution");
        (void)cursor.U32LE(info_.colors_used, "colours used");
        const auto signed_width = static_cast<int32_t>(width);
        const auto signed_height = static_cast<int32_t>(height);
        // Width is rejected when negative. Height may be negative, which means top-down storage,
        // except for INT32_MIN.
        if (signed_width < 0 || signed_height == INT32_MIN) {
            return Fail(ReadError::kBadData, "negative width");
        }
        info_.width = signed_width;
        info_.top_down = signed_height < 0;
        // Example: a stored height of -100 gives top_down true and height 100.
        info_.height = signed_height < 0 ? -int64_t{signed_height} : int64_t{signed_height};
        info_.x_ppm = static_cast<int32_t>(x_ppm);
        info_.y_ppm = static_cast<int32_t>(y_ppm);
        params_.SetDpiX(DpiFromPixelsPerMetre(info_.x_ppm));
        params_.SetDpiY(DpiFromPixelsPerMetre(info_.y_ppm));
        // Bit-field masks live inside headers of 52 bytes and more; after a 40-byte header they
        // follow it directly, before the colour table.
        const auto compression = static_cast<Compression>(info_.compression);
        if (compression == Compression::kBitFields || compression == Compression::kAlphaBitFields) {
            info_.has_masks = true;
            // Inside the header the masks sit at offset 40 in the order red, green, blue, alpha. A
            // 52-byte header holds only the first three, so alpha is cleared.
            if (info_.header_size >= 52) {
                (void)cursor.Seek(40, "bit-field masks");
                for (size_t i = 0; i < 4; ++i) {
                    (void)cursor.U32LE(info_.masks[i], "bit-field masks");
                }
                if (info_.header_size < 56) {
                    info_.masks[3] = 0;
                }
            } else {
                // After a shorter header the masks are read straight from the stream: three of
                // them, or four for compression 6. The colour table read below then starts after
                // them.
                const size_t count = compression == Compression::kAlphaBitFields ? 4 : 3;
                std::vector<uint8_t> raw;
                ByteCursor masks = ReadInto(stream_, raw, 4 * count);
                for (size_t i = 0; i < count; ++i) {
                    if (ReadStatus s = masks.U32LE(info_.masks[i], "bit-field masks"); !s) {
                        return s;
                    }
                }
            }
        }
    }
    // Set before any pixel checks, so a parameters-only read still reports the size.
    params_.Width = static_cast<int>(info_.width);
    params_.Height = static_cast<int>(info_.height);

    // The stored depth is described in samples. 16-bit data is always reported as 3 samples of 5
    // bits, whatever its masks say. Other depths leave the earlier values in place.
    switch (info_.bit_count) {
        case 1:
        case 4:
        case 8:
            params_.BitsPerSample = info_.bit_count;
            params_.SamplesPerPixel = 1;
            break;
        case 16:
            params_.BitsPerSample = 5;
            params_.SamplesPerPixel = 3;
            break;
        case 24:
            params_.BitsPerSample = 8;
            params_.SamplesPerPixel = 3;
            break;
        case 32:
            params_.BitsPerSample = 8;
            params_.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    // No compression and bit fields both map to 0, and the two run-length kinds to 1. Compression
    // 6 and unknown values leave the field as it was.
    switch (info_.compression) {
        case 0:
        case 3:
            params_.BmpCompression = 0;
            break;
        case 1:
        case 2:
            params_.BmpCompression = 1;
            break;
        default:
            break;
    }

    if (info_.core) {
        // A core table always has 2^bit_count entries of 3 bytes, for example 16 entries for 4
        // bits. Core images deeper than 8 bits have no table.
        if (info_.bit_count <= 8) {
            return ReadColorTable(size_t{1} << info_.bit_count, 3);
        }
        return Ok();
    }
    // The colours-used field: above 256 counts as 0; 0 with a palette depth means all.
    uint32_t colors = info_.colors_used > 256 ? 0 : info_.colors_used;
    if (colors == 0 && info_.bit_count <= 8) {
        colors = 1u << info_.bit_count;
    }
    return colors != 0 ? ReadColorTable(colors, 4) : Ok();
}

// Reports the rows done so far. Returns false once the user has aborted.
bool BmpReader::BeforeRow(int64_t rows_done) {
    progress_.ReportUnits(rows_done);
    return !progress_.Aborted();
}

ReadStatus BmpReader::Run(bool params_only, bool headerless) {
    if (ReadStatus s = ReadFileHeader(headerless); !s) {
        return s;
    }
    // The caller's byte count takes precedence. The header's total size is used only when the
    // caller gave none.
    if (byte_count_ <= 0 && info_.total_size != 0) {
        byte_count_ = info_.total_size;
    }
    if (ReadStatus s = ReadInfoHeader(); !s) {
        return s;
    }
    if (info_.pixel_offset != 0) {
        // Data without a file header has no offset, so pixels are read from right after the colour
        // table.
        stream_.SetPosition(info_.start + info_.pixel_offset);
    }
    // The run-length data: what the byte count leaves after the headers, never more than the
    // stream holds.
    const int64_t consumed = stream_.Position() - info_.start;
    // Example: byte count 10000, start 0 and 1078 bytes of headers and table give 8922. With no
    // byte count at all, the header's image size is used instead.
    rle_length_ = byte_count_ > 0 ? byte_count_ - consumed : int64_t{info_.image_size};
    rle_length_ = std::clamp<int64_t>(rle_length_, 0, stream_.Remaining());
    if (params_only) {
        // A parameters-only read stops here and leaves the bitmap untouched.
        return Ok();
    }
    return ReadPixels();
}

ReadStatus BmpReader::ReadPixels() {
    const auto compression = static_cast<Compression>(info_.compression);
    const bool rle = compression == Compression::kRle8 || compression == Compression::kRle4;
    bool accepted = false;
    // Accepted pairs: 1 and 24 bits only uncompressed, 4 bits uncompressed or 4-bit run-length, 8
    // bits uncompressed or 8-bit run-length, and 16 and 32 bits uncompressed or with bit fields.
    // Every other depth fails.
    switch (info_.bit_count) {
        case 1:
        case 24:
            accepted = compression == Compression::kNone;
            break;
        case 4:
            accepted = compression == Compression::kNone || compression == Compression::kRle4;
            break;
        case 8:
            accepted = compression == Compression::kNone || compression == Compression::kRle8;
            break;
        case 16:
        case 32:
            accepted = compression == Compression::kNone ||
                       compression == Compression::kBitFields ||
                       compression == Compression::kAlphaBitFields;
            break;
        default:
            break;
    }
    if (!accepted) {
        return Fail(ReadError::kUnsupported, "bit count and compression");
    }
    // A picture of width or height 0 has nothing to show.
    if (ReadStatus s = CheckDimensions(info_.width, info_.height, params_.Limits); !s) {
        return s;
    }
    // Allocate only what the remaining bytes can describe.
    const std::optional<int64_t> row_len = RowBytes(info_.width, info_.bit_count, 4);
    // A row length that RowBytes cannot give is reported as too large.
    if (!row_len) {
        return Fail(ReadError::kTooLarge, "row size");
    }
    if (rle) {
        ImageLimits limits = params_.Limits;
        // The pixels-per-byte ceiling is lowered to the tighter run-length-specific limit.
        limits.max_pixels_per_compressed_byte = std::min(limits.max_pixels_per_compressed_byte,
                                                         limits.max_bmp_run_length_pixels_per_byte);
        // The whole file counts: an honest blank page may end its codes right after the table.
        if (ReadStatus s = CheckCompressionRatio(info_.width, info_.height,
                                                 std::max(rle_length_, stream_.Size()), limits);
            !s) {
            return s;
        }
    } else {
        // At least one whole row must be there; rows past the end of a short file get a fill.
        const std::optional<int64_t> first_row = RowBytes(info_.width, info_.bit_count);
        if (!first_row || *first_row > stream_.Remaining()) {
            return Fail(ReadError::kTruncated, "pixel data");
        }
    }

    bool inverted = false;
    // A 1-bit image becomes packed pf1g only when it has no table or a black-and-white table.
    // Other palette images become pf8p when the caller asks for native formats. Everything else,
    // including 1-bit images with other colours, is expanded to 24-bit.
    const bool bilevel = info_.bit_count == 1 && IsBlackWhiteTable(params_.ColorMap, inverted);
    TVxPixelFormat format = pf24RGB;
    if (bilevel) {
        format = pf1g;
    } else if (info_.bit_count <= 8 && params_.NativePixelFormat) {
        format = pf8p;
        native_palette_ = true;
    }
    bitmap_.Allocate(static_cast<int32_t>(info_.width), static_cast<int32_t>(info_.height), format);
    // A platform-held image may report pf8g for an 8-bit palette: compare depths only.
    if (bitmap_.IsEmpty() || bitmap_.BitCount() != FormatBitCount(format)) {
        return Fail(ReadError::kTooLarge, "the container could not hold the image");
    }
    if (native_palette_) {
        // All 256 entries are set. Indexes past the file's table get the black padding from
        // lookup_.
        for (int i = 0; i < 256; ++i) {
            bitmap_.SetPaletteColor(i, lookup_[static_cast<size_t>(i)]);
        }
    }
    // One progress unit per row, for example 1.0 percent each for a 100-row image.
    progress_.percent_step = 100.0 / static_cast<double>(info_.height);
    return rle ? ReadRunLength() : ReadUncompressed();
}

// For pf8p output the indexes are copied as they are. Otherwise each index is expanded through
// lookup_ to blue, green, red bytes. A null written array means every pixel was written. A zero
// entry in it gives black.
void BmpReader::StoreIndexRow(uint8_t* row, const uint8_t* indexes, const uint8_t* written) {
    const auto width = static_cast<size_t>(info_.width);
    if (native_palette_) {
        std::memcpy(row, indexes, width);
        return;
    }
    for (size_t x = 0; x < width; ++x) {
        const Bgr24 c = written == nullptr || written[x] ? lookup_[indexes[x]] : Bgr24{0, 0, 0};
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
    }
}

ReadStatus BmpReader::ReadUncompressed() {
    const auto width = static_cast<size_t>(info_.width);
    // Stored rows are padded to 4 bytes. Example: width 10 gives 4 bytes at 1 bit and 32 bytes at
    // 24 bits (30 used, 2 padding).
    const size_t row_len = ((width * info_.bit_count + 31) / 32) * 4;
    std::vector<uint8_t> stored(row_len);
    std::vector<uint8_t> indexes(width);
    bool inverted = false;
    // Only the order flag is needed here. Whether the output is pf1g was decided at allocation and
    // is read back from the bitmap.
    IsBlackWhiteTable(params_.ColorMap, inverted);

    // Bit-field decoding for 16 and 32 bits; 16-bit data without masks is 5-5-5 and 32-bit data
    // without masks is blue, green, red and a fourth byte.
    const bool bit_fields = info_.has_masks && (info_.bit_count == 16 || info_.bit_count == 32);
    std::array<uint32_t, 4> masks = info_.masks;
    if (info_.bit_count == 16 && !bit_fields) {
        // Red in bits 10–14, green in bits 5–9, blue in bits 0–4. Each 5-bit value is scaled by
        // MaskChannel, so 31 becomes 255.
        masks = {0x7C00, 0x03E0, 0x001F, 0};
    }
    const MaskChannel red(masks[0]), green(masks[1]), blue(masks[2]), alpha_channel(masks[3]);
    // Only 32-bit data yields alpha. With bit fields it also needs a nonzero alpha mask, so
    // compression 3 with a 52-byte header gives no alpha.
    const bool wants_alpha =
        !discard_alpha_ && info_.bit_count == 32 && (!bit_fields || alpha_channel.Present());
    if (wants_alpha) {
        if (!alpha_mask_) {
            alpha_mask_ = std::make_unique<TVxMask>();
        }
        if (!alpha_mask_->Allocate(static_cast<int32_t>(info_.width),
                                   static_cast<int32_t>(info_.height), 8)) {
            alpha_mask_.reset();
            return Fail(ReadError::kTooLarge, "alpha mask");
        }
        // Filled opaque first, so rows left unread after an abort stay opaque.
        alpha_mask_->Fill(255);
    }
    bool all_opaque = true;
    bool all_clear = true;
    // A short file: the rows that are there are kept, the rest read as zero bytes.
    bool truncated = false;

    for (int64_t k = 0; k < info_.height; ++k) {
        if (!BeforeRow(k)) {
            // An abort leaves the remaining rows as allocated and still goes through the alpha
            // clean-up below.
            break;
        }
        const int32_t y = ContainerRow(k);
        const size_t got = stream_.Read(stored);
        if (got < stored.size()) {
            std::fill(stored.begin() + static_cast<std::ptrdiff_t>(got), stored.end(), 0);
        }
        // Reading continues after a short read. Every later row is zero-filled, and the failure is
        // reported only after all rows are stored.
        truncated = truncated || got < stored.size();
        uint8_t* row = bitmap_.Scanline(y);
        if (row == nullptr) {
            return Fail(ReadError::kInternal, "image row");
        }
        switch (info_.bit_count) {
            case 1:
                if (bitmap_.PixelFormat() == pf1g) {
                    std::memcpy(row, stored.data(), row_len);
                    // When white is entry 0, every bit is flipped, so both table orders give the
                    // same pf1g image.
                    if (inverted) {
                        for (size_t i = 0; i < row_len; ++i) {
                            row[i] = static_cast<uint8_t>(~row[i]);
                        }
                    }
                } else {
                    for (size_t x = 0; x < width; ++x) {
                        // The most significant bit is the leftmost pixel. Example: x = 9 is bit 6
                        // of byte 1.
                        indexes[x] = (stored[x / 8] >> (7 - x % 8)) & 1;
                    }
                    StoreIndexRow(row, indexes.data(), nullptr);
                }
                break;
            case 4:
                for (size_t x = 0; x < width; ++x) {
                    // The high nibble holds the even pixel and the low nibble the odd one.
                    indexes[x] = x % 2 == 0 ? stored[x / 2] >> 4 : stored[x / 2] & 0x0F;
                }
                StoreIndexRow(row, indexes.data(), nullptr);
                break;
            case 8:
                StoreIndexRow(row, stored.data(), nullptr);
                break;
            case 16:
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t p = GetU16LE(stored, 2 * x);
                    row[3 * x] = blue.Get(p);
                    row[3 * x + 1] = green.Get(p);
                    row[3 * x + 2] = red.Get(p);
                }
                break;
            case 24:
                // Stored bytes are already blue, green, red, so the row is copied without the
                // padding.
                std::memcpy(row, stored.data(), 3 * width);
                break;
            case 32: {
                uint8_t* alpha_row = wants_alpha ? alpha_mask_->Row(y) : nullptr;
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t p = GetU32LE(stored, 4 * x);
                    uint8_t a = 255;
                    if (bit_fields) {
                        row[3 * x] = blue.Get(p);
                        row[3 * x + 1] = green.Get(p);
                        row[3 * x + 2] = red.Get(p);
                        a = alpha_channel.Get(p);
                    } else {
                        row[3 * x] = stored[4 * x];
                        row[3 * x + 1] = stored[4 * x + 1];
                        row[3 * x + 2] = stored[4 * x + 2];
                        a = stored[4 * x + 3];
                    }
                    if (alpha_row != nullptr) {
                        alpha_row[x] = a;
                        all_opaque = all_opaque && a == 255;
                        all_clear = all_clear && a == 0;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    if (wants_alpha) {
        if (all_opaque || all_clear) {
            // An alpha channel that is uniformly 255 or uniformly 0 is dropped, so a file whose
            // fourth byte is zero everywhere shows as opaque rather than invisible.
            alpha_mask_.reset();
        } else {
            alpha_mask_->UpdateBoundingBox();
            alpha_mask_->UpdateFull();
        }
    }
    // Even on this failure the bitmap holds every row, with zeros where data was missing.
    return truncated ? Fail(ReadError::kTruncated, "pixel data") : Ok();
}

// Deltas can jump over rows, so the whole image is first decoded into an index buffer in stored
// order and only then written to the bitmap.
ReadStatus BmpReader::ReadRunLength() {
    const bool rle4 = static_cast<Compression>(info_.compression) == Compression::kRle4;
    std::vector<uint8_t> data(static_cast<size_t>(rle_length_));
    // A short stream leaves fewer bytes, and decoding stops where they end.
    data.resize(stream_.Read(data));
    const auto width = static_cast<size_t>(info_.width);
    const auto height = static_cast<size_t>(info_.height);
    // Decoded indexes in stored row order, and which pixels the data wrote.
    std::vector<uint8_t> indexes(width * height, 0);
    std::vector<uint8_t> written(width * height, 0);

    size_t pos = 0;
    size_t row = 0;
    size_t col = 0;
    // Pixels past the right edge are dropped: encoders write rows padded to a multiple of 4
    // pixels, and the padding must not land on the last column.
    auto put = [&](uint8_t value) {
        if (col < width) {
            indexes[row * width + col] = value;
            written[row * width + col] = 1;
        }
        ++col;
    };
    bool stopped = false;
    // The data reached its end of bitmap, or the last row was finished.
    bool complete = false;
    // Codes come in byte pairs. A lone trailing byte is ignored.
    while (!stopped && pos + 1 < data.size()) {
        const uint8_t count = data[pos];
        const uint8_t value = data[pos + 1];
        pos += 2;
        // Encoded run: count pixels of one value. In 4-bit data the two nibbles alternate, so
        // count 5 with value 0x12 gives 1, 2, 1, 2, 1.
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                put(rle4 ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
            }
            continue;
        }
        switch (value) {
            case 0:  // end of line
                ++row;
                col = 0;
                // Moving past the last row completes the image. Otherwise row stays below height,
                // which keeps every put inside the buffers.
                if (row >= height) {
                    stopped = complete = true;
                    break;
                }
                progress_.ReportUnits(static_cast<int64_t>(row));
                stopped = progress_.Aborted();
                break;
            case 1:  // end of bitmap
                stopped = complete = true;
                break;
            case 2:  // delta
                // A delta without its two offset bytes ends decoding as incomplete.
                if (pos + 1 >= data.size()) {
                    stopped = true;
                    break;
                }
                // Column and row offsets are added. A column past the width only makes later
                // pixels drop. A row past the end completes the image.
                col += data[pos];
                row += data[pos + 1];
                pos += 2;
                stopped = complete = row >= height;
                break;
            default: {  // absolute run
                const size_t n = value;
                // Absolute run: n literal pixels, with the byte count padded to even. Examples:
                // 8-bit n = 3 takes 3 bytes + 1 pad, 4-bit n = 5 takes 3 bytes + 1 pad, and 4-bit
                // n = 3 takes 2 bytes.
                const size_t bytes = rle4 ? (n + 1) / 2 : n;
                // Clipped to the bytes that remain. pos may then pass the end, and that stops the
                // loop.
                const size_t available = std::min(bytes, data.size() - pos);
                for (size_t i = 0; i < n; ++i) {
                    const size_t at = rle4 ? i / 2 : i;
                    if (at >= available) {
                        break;
                    }
                    const uint8_t b = data[pos + at];
                    put(rle4 ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
                }
                pos += bytes + (bytes % 2);
                break;
            }
        }
    }
    for (size_t k = 0; k < height; ++k) {
        uint8_t* out = bitmap_.Scanline(ContainerRow(static_cast<int64_t>(k)));
        if (out == nullptr) {
            return Fail(ReadError::kInternal, "image row");
        }
        StoreIndexRow(out, &indexes[k * width], &written[k * width]);
    }
    // Pixels the codes skip (deltas, early line ends) are transparent, so the page shows its
    // background there.
    if (std::find(written.begin(), written.end(), 0) != written.end()) {
        auto mask = std::make_unique<TVxMask>();
        if (!mask->Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), 8)) {
            return Fail(ReadError::kTooLarge, "alpha mask");
        }
        for (size_t k = 0; k < height; ++k) {
            uint8_t* alpha = mask->Row(ContainerRow(static_cast<int64_t>(k)));
            if (alpha == nullptr) {
                return Fail(ReadError::kInternal, "alpha mask row");
            }
            const uint8_t* reached = &written[k * width];
            for (size_t x = 0; x < width; ++x) {
                alpha[x] = reached[x] != 0 ? 255 : 0;
            }
        }
        mask->UpdateBoundingBox();
        mask->UpdateFull();
        alpha_mask_ = std::move(mask);
    }
    // A user abort is not reported as truncation. In both cases the decoded rows stay in the
    // bitmap.
    if (!complete && !progress_.Aborted()) {
        return Fail(ReadError::kTruncated, "run-length data ends before its end-of-bitmap code");
    }
    return Ok();
}

}  // namespace

// Entry point that does all the work. On any failure it also marks the progress record aborted, so
// code that only checks progress sees the failure too.
ReadStatus ReadBmpStream(TStream& stream, TVxBitmap& bitmap, int64_t byte_count, TIOParams& params,
                         ProgressRec& progress, bool params_only, bool headerless,
                         std::unique_ptr<TVxMask>& alpha_mask, bool discard_alpha) {
    BmpReader reader(stream, bitmap, byte_count, params, progress, alpha_mask, discard_alpha);
    const ReadStatus status = reader.Run(params_only, headerless);
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

namespace {

ReadResult ReadBmpImage(TStream& stream, TVxBitmap& image, TIOParams& params, ProgressRec& progress,
                        const ReadRequest& request) {
    ReadResult result;
    // A parameters-only read counts the whole stream. Otherwise the caller's available count is
    // used, and 0 lets Run fall back to the header's total size. Passing false for headerless
    // still allows ReadFileHeader to detect data without a file header on its own.
    const int64_t byte_count = request.params_only     ? stream.Size()
                               : request.available > 0 ? request.available
                                                       : 0;
    result.status = ReadBmpStream(stream, image, byte_count, params, progress, request.params_only,
                                  false, result.mask, !params.BmpReadAlpha);
    return result;
}

}  // namespace

// Table entry that links the BMP format to ReadBmpImage.
const ReaderInfo kBmpReader{.format = fmtBMP, .read = ReadBmpImage};

}  // namespace vx
