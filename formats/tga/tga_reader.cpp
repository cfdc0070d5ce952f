/*
 * Decodes a Targa image in one forward pass. The extension area near the end of the stream is read
 * first by seeking, the position is put back, and everything else is read in order through a
 * buffered input. TgaReader holds the header, a 256-slot palette with per-slot alpha, and the
 * run-length state. Run calls ReadHeader, reads the image ID, then ReadColorMap and FillParams,
 * and ReadPixels unless only parameters are wanted. ReadPixels pulls each row through NextPixel
 * and Convert, or DecodeBilevelRow for 1-bit data, into a zeroed bitmap and an optional alpha
 * mask. ReadTgaStream wraps the reader, raises the abort flag on failure and drops a mask that
 * holds only zeros.
 */
#include "formats/tga/tga_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "io/checked_size.h"
#include "io/image_format.h"
#include "io/read_status.h"

namespace vx {
namespace {

// Fixed part sizes: the header at the start, the footer at the end of the stream, and the
// extension area the footer points to.
constexpr size_t kHeaderSize = 18;
constexpr size_t kFooterSize = 26;
constexpr size_t kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // 17 characters and the zero byte
// Days from 1899-12-30 to 1970-01-01; adding it turns a DaysFromCivil count into the stored date
// epoch.
constexpr int64_t kDaysFrom1899To1970 = 25569;

// Little-endian reads from a byte pointer; the caller must have 2 or 4 bytes there.
uint16_t U16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
uint32_t U32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// A 5-bit sample scaled to 8 bits and rounded, so that 31 becomes 255.
uint8_t Widen5(unsigned v) { return static_cast<uint8_t>(((v & 31) * 255 + 15) / 31); }

// A 16-bit pixel or map entry: 5 bits each of red, green, blue from the top; bit 15 unused.
Bgr24 From555(uint16_t v) { return Bgr24{Widen5(v), Widen5(v >> 5), Widen5(v >> 10)}; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so a leap day is the last day of its year, and January and
    // February belong to the year before. Worked: 1970-01-01 gives year 1969, era 4, year of era
    // 369, day of year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Rounds the era down for negative years, so years before 0 fall into the right 400-year
    // block.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes kDays with month - 1, so month must be 1 to 12; ReadExtensionArea tests that range
    // before this call, which comes last in its && chain.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Today as days since 1899-12-30, the epoch of stored date values.
double Today() {
    // Only the local calendar date is used, so the result is a whole number of days (midnight).
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(
        DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) + kDaysFrom1899To1970);
}

// A zero-terminated text field of fixed width.
std::string TextField(const uint8_t* bytes, size_t width) {
    // Stops at the first zero byte or after width bytes; a field that fills its width has no
    // terminator and keeps all width bytes.
    const uint8_t* end = std::find(bytes, bytes + width, uint8_t{0});
    return std::string(bytes, end);
}

// Reads from the stream through an 8192-byte buffer.
class BufferedInput {
public:
    // Shares the stream with TgaReader, which may seek on it directly only while nothing is
    // buffered here; once bytes are buffered, the stream's position runs ahead of what Read has
    // handed out.
    explicit BufferedInput(TStream& stream) : stream_(stream) {}

    // False (and nothing consumed past the end) when the stream ends first.
    bool Read(uint8_t* out, size_t count) {
        // Copies from the buffer in chunks and refills when it runs dry; a refill that brings no
        // bytes ends with false, and any part already copied stays in out.
        while (count > 0) {
            if (position_ == length_ && !Refill()) {
                return false;
            }
            const size_t n = std::min(count, length_ - position_);
            std::memcpy(out, buffer_.data() + position_, n);
            position_ += n;
            out += n;
            count -= n;
        }
        return true;
    }
    // Reads into a 64-byte scratch array and drops it, so skipping 100 bytes takes reads of 64 and
    // 36; a failed read fails the skip.
    bool Skip(uint64_t count) {
        uint8_t scratch[64];
        while (count > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch));
            if (!Read(scratch, n)) {
                return false;
            }
            count -= n;
        }
        return true;
    }
    // Bytes still to come: buffered plus what the stream holds.
    int64_t Remaining() { return static_cast<int64_t>(length_ - position_) + stream_.Remaining(); }

private:
    // Asks the stream to fill the whole array; length_ keeps how many bytes came, and 0 means the
    // stream has ended.
    bool Refill() {
        length_ = stream_.Read(buffer_);
        position_ = 0;
        return length_ > 0;
    }

    TStream& stream_;
    std::array<uint8_t, 8192> buffer_{};
    // position_ is the next unread byte and length_ the count of valid bytes; equal values mean
    // the buffer is empty.
    size_t position_ = 0;
    size_t length_ = 0;
};

// The header bytes in file order with the little-endian words decoded; ReadHeader checks only
// image_type and depth and keeps the rest as found.
struct TgaHeader {
    uint8_t id_length = 0;
    uint8_t map_type = 0;
    uint8_t image_type = 0;
    uint16_t map_first = 0;
    uint16_t map_length = 0;
    uint8_t map_entry_bits = 0;
    uint16_t x_origin = 0;
    uint16_t y_origin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 0;
    uint8_t descriptor = 0;

    // Relies on ReadHeader having limited image_type to 1, 2, 3, 9, 10 or 11, so the run-length
    // forms are exactly those of 9 and above.
    bool Compressed() const { return image_type >= 9; }
    bool Grey() const { return image_type == 3 || image_type == 11; }
    // Descriptor bit 5 (0x20) sets rows top to bottom and bit 4 (0x10) pixels right to left;
    // without bit 5 the first stored row is the bottom one.
    bool TopDown() const { return (descriptor & 0x20) != 0; }
    bool RightToLeft() const { return (descriptor & 0x10) != 0; }
    // 16-bit grey pixels are a grey byte and an alpha byte.
    bool GreyAlpha() const { return Grey() && depth == 16; }
};

// Holds references to every caller object, so it lives only for the ReadTgaStream call and is used
// once through Run.
class TgaReader {
public:
    TgaReader(TStream& stream, TVxBitmap& bitmap, TIOParams& params, bool discard_alpha,
              std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress)
        : stream_(stream),
          input_(stream),
          bitmap_(bitmap),
          params_(params),
          discard_alpha_(discard_alpha),
          alpha_mask_(alpha_mask),
          progress_(progress) {}

    // Step order is header, image ID, colour map, record, pixels; each step reads from where the
    // one before it left the input.
    ReadStatus Run(bool params_only);

private:
    void ReadExtensionArea(int64_t start);
    ReadStatus ReadHeader();
    ReadStatus ReadColorMap();
    void FillParams();
    ReadStatus ReadPixels();
    ReadStatus NextPixel(uint8_t* raw);
    ReadStatus DecodeRow(std::vector<Bgr24>& colors, std::vector<uint8_t>& alpha);
    ReadStatus DecodeBilevelRow(uint8_t* row);
    void Convert(const uint8_t* raw, Bgr24& color, uint8_t& alpha) const;

    TStream& stream_;
    BufferedInput input_;
    TVxBitmap& bitmap_;
    TIOParams& params_;
    bool discard_alpha_;
    std::unique_ptr<TVxMask>& alpha_mask_;
    ProgressRec& progress_;

    TgaHeader header_;
    // Looked up with an 8-bit pixel value; ReadColorMap fills all 256 slots before any map entry,
    // so every index has a colour.
    std::array<Bgr24, 256> palette_{};
    // Alpha per slot, 255 unless a 32-bit map entry sets it; palette_has_alpha_ tells Convert
    // whether to use these values.
    std::array<uint8_t, 256> palette_alpha_{};
    bool palette_has_alpha_ = false;
    // Whole bytes per pixel, depth / 8: 0 for depths 1 and 4, which never reach NextPixel, and at
    // most 4, the size of packet_value_.
    size_t bytes_per_pixel_ = 0;

    // Run-length state, carried from row to row.
    int packet_left_ = 0;
    // Whether the current packet repeats packet_value_ or reads each of its pixels from the input.
    bool packet_repeat_ = false;
    // The one stored pixel of a repeat packet; 4 bytes fit the largest depth.
    std::array<uint8_t, 4> packet_value_{};
};

// Sets the defaults first, so a record reused from an earlier read holds no stale author, date or
// ratios when the file has no extension area.
void TgaReader::ReadExtensionArea(int64_t start) {
    params_.TgaAuthor.clear();
    params_.TgaJobName.clear();
    params_.TgaDate = Today();
    params_.TgaKeyColor = Bgr24{0, 0, 0};
    params_.TgaAspectRatio = 1.0;
    params_.TgaGamma = 2.2;
    // Offsets in the footer count from start, where the image begins; fewer than 44 bytes (header
    // plus footer) after start cannot hold a footer.
    const int64_t size = stream_.Size();
    if (size - start < static_cast<int64_t>(kHeaderSize + kFooterSize)) {
        return;
    }
    uint8_t footer[kFooterSize];
    stream_.SetPosition(size - static_cast<int64_t>(kFooterSize));
    // The footer is a 4-byte area offset, 4 bytes not read here, then the signature; memcmp
    // compares all 18 signature bytes including the zero byte.
    if (stream_.Read(footer) != kFooterSize ||
        std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) {
        return;
    }
    const uint32_t offset = U32(footer);
    uint8_t area[kExtensionSize];
    // The whole area must lie inside the stream: with 1000 bytes after start, offset 500 leaves
    // 500 bytes, enough for 495, while offset 510 leaves 490 and is refused.
    if (offset == 0 || offset > size - start ||
        size - start - offset < static_cast<int64_t>(kExtensionSize)) {
        return;
    }
    stream_.SetPosition(start + offset);
    if (stream_.Read(area) != kExtensionSize) {
        return;
    }
    // Author text at byte 2 and job name at byte 379, each up to 41 bytes.
    params_.TgaAuthor = TextField(area + 2, 41);
    params_.TgaJobName = TextField(area + 379, 41);
    // Six little-endian words from byte 367: month, day, year, hour, minute, second.
    const int month = U16(area + 367);
    const int day = U16(area + 369);
    const int year = U16(area + 371);
    const int hour = U16(area + 373);
    const int minute = U16(area + 375);
    const int second = U16(area + 377);
    // Only a real calendar day and time replaces today. Example: 2004-02-29 12:00:00 gives 12477 +
    // 25569 = 38046 days plus 43200 / 86400 = 0.5, so 38046.5.
    if (month >= 1 && month <= 12 && day >= 1 && year >= 1 && year <= 2499 && hour < 24 &&
        minute < 60 && second < 60 && day <= DaysInMonth(year, month)) {
        params_.TgaDate =
            static_cast<double>(DaysFromCivil(year, month, day) + kDaysFrom1899To1970) +
            (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    }
    // Bytes 471, 472 and 473 become red, green and blue; Bgr24 takes blue first.
    params_.TgaKeyColor = Bgr24{area[473], area[472], area[471]};
    const uint16_t aspect_num = U16(area + 474);
    const uint16_t aspect_den = U16(area + 476);
    // A zero numerator or denominator keeps the default, which also keeps the division from
    // dividing by zero.
    if (aspect_num != 0 && aspect_den != 0) {
        params_.TgaAspectRatio = static_cast<double>(aspect_num) / aspect_den;
    }
    const uint16_t gamma_num = U16(area + 478);
    const uint16_t gamma_den = U16(area + 480);
    if (gamma_num != 0 && gamma_den != 0) {
        params_.TgaGamma = static_cast<double>(gamma_num) / gamma_den;
    }
}

ReadStatus TgaReader::ReadHeader() {
    uint8_t h[kHeaderSize];
    // Reads through input_, so the stream must already sit at the image start, where Run put it
    // back.
    if (!input_.Read(h, kHeaderSize)) {
        return ReadStatus::Fail(ReadError::kTruncated, "TGA header");
    }
    header_.id_length = h[0];
    header_.map_type = h[1];
    header_.image_type = h[2];
    header_.map_first = U16(h + 3);
    header_.map_length = U16(h + 5);
    header_.map_entry_bits = h[7];
    header_.x_origin = U16(h + 8);
    header_.y_origin = U16(h + 10);
    header_.width = U16(h + 12);
    header_.height = U16(h + 14);
    header_.depth = h[16];
    header_.descriptor = h[17];
    const uint8_t t = header_.image_type;
    if (t != 1 && t != 2 && t != 3 && t != 9 && t != 10 && t != 11) {
        return ReadStatus::Fail(ReadError::kUnsupported, "TGA image type");
    }
    const uint8_t d = header_.depth;
    if (d != 1 && d != 4 && d != 8 && d != 16 && d != 24 && d != 32) {
        return ReadStatus::Fail(ReadError::kUnsupported, "TGA pixel depth");
    }
    // Depths 1 and 4 give 0 here; ReadPixels handles or refuses them before any per-pixel read.
    bytes_per_pixel_ = d / 8u;
    return ReadStatus::Ok();
}

// Fills all palette slots and, when a map is present, consumes every map byte so that the pixel
// data comes next; it runs after the image ID has been read.
ReadStatus TgaReader::ReadColorMap() {
    // Before any map: a 3-3-2 colour cube.
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
            for (int l = 0; l < 4; ++l) {
                // Index bits are 3 for red (j), 3 for green (k) and 2 for blue (l): slot 0 is blue
                // 60, green 28, red 28, and slot 255 is 252 in each channel.
                palette_[static_cast<size_t>(j * 32 + k * 4 + l)] =
                    Bgr24{static_cast<uint8_t>(l * 64 + 60), static_cast<uint8_t>(k * 32 + 28),
                          static_cast<uint8_t>(j * 32 + 28)};
            }
        }
    }
    palette_alpha_.fill(255);
    if (header_.map_type == 1) {
        const int bits = header_.map_entry_bits;
        // Entries of any size are passed over by their real size, so that the pixel data is read
        // from where it starts; only 15, 16, 24 and 32-bit entries land in the palette.
        const size_t entry_bytes = static_cast<size_t>((bits + 7) / 8);
        const bool known = bits == 15 || bits == 16 || bits == 24 || bits == 32;
        for (int i = 0; i < header_.map_length; ++i) {
            // slot is an int, so map_first + i (at most 65535 + 65534) does not wrap; slots above
            // 255 are read and thrown away.
            const int slot = header_.map_first + i;
            if (!known || slot > 255) {
                if (!input_.Skip(entry_bytes)) {
                    return ReadStatus::Fail(ReadError::kTruncated, "TGA colour map");
                }
                continue;
            }
            uint8_t e[4] = {};
            if (!input_.Read(e, entry_bytes)) {
                return ReadStatus::Fail(ReadError::kTruncated, "TGA colour map");
            }
            Bgr24& c = palette_[static_cast<size_t>(slot)];
            // 15 and 16-bit entries are both read as 5-5-5 words, so bit 15 is ignored.
            if (bits <= 16) {
                c = From555(U16(e));
            } else {
                // 24 and 32-bit entries are stored blue, green, red, then alpha.
                c = Bgr24{e[0], e[1], e[2]};
                if (bits == 32) {
                    palette_alpha_[static_cast<size_t>(slot)] = e[3];
                    palette_has_alpha_ = true;
                }
            }
        }
        // The record takes min(map_length, 256) slots counted from slot 0, whatever map_first is:
        // with map_first 1 and length 2 it gets slot 0 (a cube colour) and slot 1.
        const size_t count = std::min<size_t>(header_.map_length, 256);
        params_.SetColorMap(std::vector<Bgr24>(palette_.begin(), palette_.begin() + count));
        params_.TgaGrayscale = false;
    } else if (header_.depth == 8) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            palette_[static_cast<size_t>(i)] = Bgr24{v, v, v};
        }
        params_.TgaGrayscale = true;
    } else if (header_.depth == 1) {
        // Set for completeness; DecodeBilevelRow copies bits and never looks them up.
        palette_[0] = Bgr24{0, 0, 0};
        palette_[1] = Bgr24{255, 255, 255};
    }
    return ReadStatus::Ok();
}

void TgaReader::FillParams() {
    params_.Width = header_.width;
    params_.Height = header_.height;
    params_.SetDpiX(kDefaultDpiX);
    params_.SetDpiY(kDefaultDpiY);
    switch (header_.depth) {
        case 1:
            params_.BitsPerSample = 1;
            params_.SamplesPerPixel = 1;
            break;
        case 8:
            params_.BitsPerSample = 8;
            params_.SamplesPerPixel = 1;
            break;
        case 16:
            // 16-bit colour is three samples of 5 bits; 16-bit grey with alpha is two samples of
            // 8.
            params_.BitsPerSample = header_.GreyAlpha() ? 8 : 5;
            params_.SamplesPerPixel = header_.GreyAlpha() ? 2 : 3;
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
    params_.TgaXPos = header_.x_origin;
    params_.TgaYPos = header_.y_origin;
    params_.TgaCompressed = header_.Compressed();
}

// Turns one stored pixel of bytes_per_pixel_ bytes into a colour and an alpha; depth 1 never comes
// here, so the default branch is 32-bit.
void TgaReader::Convert(const uint8_t* raw, Bgr24& color, uint8_t& alpha) const {
    switch (header_.depth) {
        case 8:
            color = palette_[raw[0]];
            // For grey files without a map the palette is the grey ramp, so value 200 gives grey
            // 200 in every channel.
            alpha = palette_has_alpha_ ? palette_alpha_[raw[0]] : 255;
            break;
        case 16:
            if (header_.GreyAlpha()) {
                color = Bgr24{raw[0], raw[0], raw[0]};
                alpha = raw[1];
            } else {
                color = From555(U16(raw));
                alpha = 255;
            }
            break;
        case 24:
            color = Bgr24{raw[0], raw[1], raw[2]};
            alpha = 255;
            break;
        default:  // 32
            color = Bgr24{raw[0], raw[1], raw[2]};
            alpha = raw[3];
            break;
    }
}

// Uncompressed data reads one pixel. Otherwise a packet byte starts each run: its low 7 bits plus
// 1 give the count (0x81 is 2, 0x02 is 3) and its top bit selects repeat, whose pixel is stored
// once right after the byte.
ReadStatus TgaReader::NextPixel(uint8_t* raw) {
    if (!header_.Compressed()) {
        return input_.Read(raw, bytes_per_pixel_)
                   ? ReadStatus::Ok()
                   : ReadStatus::Fail(ReadError::kTruncated, "TGA pixel data");
    }
    if (packet_left_ == 0) {
        uint8_t h = 0;
        if (!input_.Read(&h, 1)) {
            return ReadStatus::Fail(ReadError::kTruncated, "TGA run-length packet");
        }
        packet_left_ = (h & 127) + 1;
        packet_repeat_ = (h & 128) != 0;
        if (packet_repeat_ && !input_.Read(packet_value_.data(), bytes_per_pixel_)) {
            return ReadStatus::Fail(ReadError::kTruncated, "TGA run-length packet");
        }
    }
    // A packet may run on past the end of a row into the next one.
    --packet_left_;
    if (packet_repeat_) {
        std::memcpy(raw, packet_value_.data(), bytes_per_pixel_);
        return ReadStatus::Ok();
    }
    return input_.Read(raw, bytes_per_pixel_)
               ? ReadStatus::Ok()
               : ReadStatus::Fail(ReadError::kTruncated, "TGA run-length packet");
}

// Fills colors.size() pixels in stored order, then reverses both arrays for right-to-left rows, so
// index 0 ends up as the leftmost pixel.
ReadStatus TgaReader::DecodeRow(std::vector<Bgr24>& colors, std::vector<uint8_t>& alpha) {
    // Four zeroed bytes; Convert reads only as many as the depth has.
    uint8_t raw[4] = {};
    for (size_t x = 0; x < colors.size(); ++x) {
        if (ReadStatus s = NextPixel(raw); !s) {
            return s;
        }
        Convert(raw, colors[x], alpha[x]);
    }
    if (header_.RightToLeft()) {
        std::reverse(colors.begin(), colors.end());
        std::reverse(alpha.begin(), alpha.end());
    }
    return ReadStatus::Ok();
}

// Reads (width + 7) / 8 bytes per row, most significant bit first: width 10 reads 2 bytes.
ReadStatus TgaReader::DecodeBilevelRow(uint8_t* row) {
    const size_t width = header_.width;
    const size_t row_bytes = (width + 7) / 8;
    std::vector<uint8_t> bits(row_bytes);
    if (!input_.Read(bits.data(), row_bytes)) {
        return ReadStatus::Fail(ReadError::kTruncated, "TGA pixel data");
    }
    // Clears only the bytes the row's bits cover before OR-ing set bits into them.
    std::fill(row, row + row_bytes, uint8_t{0});
    for (size_t x = 0; x < width; ++x) {
        // Mirroring reads target x from source width - 1 - x: with width 10, source bits 0, 1 and
        // 9 land at 0, 8 and 9.
        const size_t from = header_.RightToLeft() ? width - 1 - x : x;
        if ((bits[from / 8] >> (7 - from % 8)) & 1) {
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return ReadStatus::Ok();
}

ReadStatus TgaReader::ReadPixels() {
    const int width = header_.width;
    const int height = header_.height;
    // Refused before any allocation, so these files leave the bitmap empty.
    if (header_.depth == 4) {
        return ReadStatus::Fail(ReadError::kUnsupported, "TGA 4-bit pixels");
    }
    if (header_.depth == 1 && header_.Compressed()) {
        return ReadStatus::Fail(ReadError::kUnsupported, "TGA run-length 1-bit pixels");
    }
    // Both checks run before allocation; the ratio check gets the pixel count together with the
    // bytes still left after the colour map.
    if (ReadStatus s = CheckDimensions(width, height, params_.Limits); !s) {
        return s;
    }
    if (ReadStatus s = CheckCompressionRatio(width, height, input_.Remaining(), params_.Limits);
        !s) {
        return s;
    }
    const TVxPixelFormat format = header_.depth == 1 ? pf1g : pf24RGB;
    bitmap_.Allocate(width, height, format);
    // An allocation that leaves the bitmap empty or in another pixel format is reported as too
    // large.
    if (bitmap_.IsEmpty() || bitmap_.PixelFormat() != format) {
        return ReadStatus::Fail(ReadError::kTooLarge, "TGA image storage");
    }
    // Every row is cleared first so that rows truncated data never reaches stay black.
    for (int y = 0; y < height; ++y) {
        if (uint8_t* row = bitmap_.Scanline(y); row != nullptr) {
            std::memset(row, 0, static_cast<size_t>(bitmap_.RowLen()));
        }
    }
    // Alpha comes only from 32-bit pixels, 16-bit grey with alpha, or 8-bit pixels with 32-bit map
    // entries, and never for 1-bit images.
    const bool with_alpha =
        !discard_alpha_ && header_.depth != 1 &&
        (header_.depth == 32 || header_.GreyAlpha() ||
         (header_.map_type == 1 && header_.map_entry_bits == 32 && header_.depth == 8));
    if (with_alpha) {
        // A mask the caller passed in is reused; one that cannot be allocated is released before
        // failing.
        if (!alpha_mask_) {
            alpha_mask_ = std::make_unique<TVxMask>();
        }
        if (!alpha_mask_->Allocate(width, height, 8)) {
            alpha_mask_.reset();
            return ReadStatus::Fail(ReadError::kTooLarge, "TGA alpha mask storage");
        }
        // Filled with 255 so that rows not reached stay opaque.
        alpha_mask_->Fill(255);
    }
    // One unit per row: height 4 gives 25 percent per row.
    progress_.percent_step = 100.0 / height;
    std::vector<Bgr24> colors(static_cast<size_t>(width));
    std::vector<uint8_t> alpha(static_cast<size_t>(width), 255);
    for (int done = 0; done < height; ++done) {
        // Bottom-up files store the bottom row first: done 0 lands at y = height - 1.
        const int y = header_.TopDown() ? done : height - 1 - done;
        uint8_t* row = bitmap_.Scanline(y);
        if (header_.depth == 1) {
            if (ReadStatus s = DecodeBilevelRow(row); !s) {
                return s;
            }
        } else {
            if (ReadStatus s = DecodeRow(colors, alpha); !s) {
                return s;
            }
            // Bitmap rows hold blue, green, red, three bytes per pixel.
            for (int x = 0; x < width; ++x) {
                const Bgr24& c = colors[static_cast<size_t>(x)];
                row[x * 3] = c.b;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.r;
            }
            if (with_alpha) {
                std::memcpy(alpha_mask_->Row(y), alpha.data(), alpha.size());
            }
        }
        progress_.ReportUnits(done + 1);
        // A cancel stops after the current row and still answers Ok; the rows not reached stay
        // black.
        if (progress_.Aborted()) {
            break;
        }
    }
    return ReadStatus::Ok();
}

ReadStatus TgaReader::Run(bool params_only) {
    // ReadExtensionArea seeks on the raw stream, so it runs before input_ has buffered anything,
    // and the position goes back to start before the header is read through input_.
    const int64_t start = stream_.Position();
    ReadExtensionArea(start);
    stream_.SetPosition(start);
    if (ReadStatus s = ReadHeader(); !s) {
        return s;
    }
    // The ID is id_length bytes (0 to 255), kept as a raw string with any zero bytes in it.
    std::string id(header_.id_length, '\0');
    if (!input_.Read(reinterpret_cast<uint8_t*>(id.data()), id.size())) {
        return ReadStatus::Fail(ReadError::kTruncated, "TGA image ID");
    }
    params_.TgaImageId = id;
    if (ReadStatus s = ReadColorMap(); !s) {
        return s;
    }
    FillParams();
    // A parameter-only read stops here, before the dimension checks and any allocation.
    if (params_only) {
        return ReadStatus::Ok();
    }
    return ReadPixels();
}

}  // namespace

ReadStatus ReadTgaStream(TStream& stream, TVxBitmap& bitmap, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, bool params_only,
                         ProgressRec& progress) {
    if (progress.Aborted()) {
        return ReadStatus::Ok();  // cancelled before it started: nothing was read
    }
    TgaReader reader(stream, bitmap, params, discard_alpha, alpha_mask, progress);
    const ReadStatus status = reader.Run(params_only);
    // Any failure raises the abort flag; the status carries the reason.
    if (!status) {
        progress.SetAborted();
    }
    // Also runs after a failure, so a mask that was partly filled before truncation is checked
    // too.
    if (alpha_mask) {
        // A channel that is 0 everywhere is no transparency but an unused byte.
        bool all_zero = true;
        // The scan stops at the first row that holds a non-zero value.
        for (int y = 0; y < alpha_mask->Height() && all_zero; ++y) {
            const uint8_t* row = alpha_mask->Row(y);
            all_zero =
                std::all_of(row, row + alpha_mask->Width(), [](uint8_t v) { return v == 0; });
        }
        if (all_zero) {
            alpha_mask.reset();
        } else {
            alpha_mask->UpdateBoundingBox();
            alpha_mask->UpdateFull();
        }
    }
    return status;
}

ReadResult LoadTgaStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, const ReadRequest& request) {
    ReadResult result;
    // The same flag is passed as discard_alpha and as params_only; any alpha lands in the result's
    // mask.
    result.status = ReadTgaStream(stream, image, params, request.params_only, result.mask,
                                  request.params_only, progress);
    return result;
}

// The table entry that links fmtTGA to LoadTgaStream.
const ReaderInfo kTgaReader = {
    fmtTGA, &LoadTgaStream, nullptr, true, true, true, true,
};

}  // namespace vx
