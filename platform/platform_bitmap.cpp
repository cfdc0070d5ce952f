/*
 * Keeps a bitmap of 1, 4, 8, 15, 16, 24 or 32 bits per pixel in rows stored bottom-up and padded
 * to four bytes, with a palette for the depths up to 8. SetBitCount replaces the palette and
 * reallocates through SetSize, which keeps the overlapping top-left pixels. Scanline maps a
 * logical row to its stored row, and the pixel accessors build on it, converting to and from
 * ColorEntry. color_version_ rises whenever the palette may have changed. PlatformCanvas holds a
 * pointer to one bitmap and fills or draws into it pixel by pixel, or by whole-row copies when the
 * layouts match.
 */
#include "platform/platform_bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/system.h"

namespace vx::platform {
namespace {

bool Supported(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 ||
           bits == 32;
}

// 15-bit pixels take 16 bits of storage, with the top bit unused.
int StorageBits(int bits) { return bits == 15 ? 16 : bits; }

// Rounds each row up to a multiple of four bytes: width 10 at 4 bits is 40 bits, (40 + 31) / 32 *
// 4 = 8 bytes; width 3 at 24 bits is 72 bits, giving 12.
int64_t RowBytes(int64_t width, int bits) { return (width * StorageBits(bits) + 31) / 32 * 4; }

// Palette depths get a gray ramp from black to white; depths above 8 get no entries.
std::vector<ColorEntry> DefaultColors(int bits) {
    std::vector<ColorEntry> colors;
    if (bits == 1) {
        colors = {{0, 0, 0}, {255, 255, 255}};
    } else if (bits == 4 || bits == 8) {
        const int count = 1 << bits;
        colors.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // For 4 bits this steps by 17, so index 15 maps to 255; for 8 bits each index equals
            // its gray level.
            const auto v = static_cast<uint8_t>(i * 255 / (count - 1));
            colors[static_cast<size_t>(i)] = {v, v, v};
        }
    }
    return colors;
}

// Squared distance, at most 3 * 255 * 255 = 195075, well within int.
int Distance(ColorEntry a, ColorEntry b) {
    const int dr = a.red - b.red;
    const int dg = a.green - b.green;
    const int db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

bool PlatformBitmap::SetBitCount(int bits) {
    if (!Supported(bits)) {
        return false;
    }
    // The old size is kept so it can be reapplied at the new depth.
    const int32_t width = width_;
    const int32_t height = height_;
    bit_count_ = bits;
    colors_ = DefaultColors(bits);
    ++color_version_;
    // With height_ at zero, SetSize copies min(height, 0) = 0 rows.
    width_ = height_ = 0;
    row_len_ = 0;
    bits_.clear();
    // A new depth starts from zero pixels; a size that no longer fits leaves the bitmap empty.
    SetSize(width, height);
    // True even when SetSize failed, since the depth itself was changed.
    return true;
}

bool PlatformBitmap::SetSize(int32_t width, int32_t height) {
    // Zero or negative sizes clamp to zero and hold no bytes; row_len_ still follows the width, so
    // width 5 at 24 bits with height 0 keeps a row length of 16.
    if (width <= 0 || height <= 0) {
        width_ = std::max(width, 0);
        height_ = std::max(height, 0);
        const int64_t row_len = RowBytes(width_, bit_count_);
        row_len_ =
            row_len > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(row_len);
        bits_.clear();
        return true;
    }
    const int64_t row_len = RowBytes(width, bit_count_);
    const int64_t size = row_len * height;
    // A row too long for int32_t or a total above kMaxAddressableBytes empties the bitmap and
    // fails before anything is allocated.
    if (row_len > std::numeric_limits<int32_t>::max() || size > kMaxAddressableBytes) {
        width_ = height_ = row_len_ = 0;
        bits_.clear();
        return false;
    }
    std::vector<uint8_t> bits;
    // A failed allocation also empties the bitmap and reports failure instead of throwing.
    try {
        bits.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        width_ = height_ = row_len_ = 0;
        bits_.clear();
        return false;
    }
    // Keep the overlapping top-left part: logical row y of both, the shorter row length.
    const int32_t rows = std::min(height, height_);
    const int64_t bytes = std::min<int64_t>(row_len, row_len_);
    for (int32_t y = 0; y < rows; ++y) {
        // Rows are stored bottom-up, so logical row y sits at stored row height - 1 - y: growing
        // from 2 to 3 rows copies old stored row 1 to new stored row 2.
        std::memcpy(bits.data() + (height - 1 - y) * row_len,
                    bits_.data() + static_cast<int64_t>(height_ - 1 - y) * row_len_,
                    static_cast<size_t>(bytes));
    }
    bits_ = std::move(bits);
    width_ = width;
    height_ = height;
    row_len_ = static_cast<int32_t>(row_len);
    return true;
}

uint8_t* PlatformBitmap::Scanline(int32_t row) {
    // Null for a row outside the bitmap or when no bytes are held.
    if (row < 0 || row >= height_ || bits_.empty()) {
        return nullptr;
    }
    // Row 0 is the last stored row: with 4 rows it is stored row 3.
    return bits_.data() + static_cast<int64_t>(height_ - 1 - row) * row_len_;
}

const uint8_t* PlatformBitmap::Scanline(int32_t row) const {
    // Shares the bounds checks of the non-const overload and hands the pointer back as const.
    return const_cast<PlatformBitmap*>(this)->Scanline(row);
}

ColorEntry PlatformBitmap::Color(int index) const {
    if (index < 0 || index >= ColorCount()) {
        // An out-of-range index gives a default-constructed ColorEntry instead of reading past the
        // palette.
        return {};
    }
    return colors_[static_cast<size_t>(index)];
}

void PlatformBitmap::SetColor(int index, ColorEntry color) {
    // The version moves only when the entry really changes, so rewriting the same color keeps it.
    if (index >= 0 && index < ColorCount() && !(colors_[static_cast<size_t>(index)] == color)) {
        colors_[static_cast<size_t>(index)] = color;
        ++color_version_;
    }
}

bool PlatformBitmap::Monochrome() const {
    // Only a 1-bit bitmap whose index 0 is exactly black and index 1 exactly white counts; a
    // swapped palette does not.
    return bit_count_ == 1 && colors_[0] == ColorEntry{0, 0, 0} &&
           colors_[1] == ColorEntry{255, 255, 255};
}

ColorEntry PlatformBitmap::PixelColor(int32_t x, int32_t y) const {
    const uint8_t* row = Scanline(y);
    if (row == nullptr || x < 0 || x >= width_) {
        return {};
    }
    switch (bit_count_) {
        case 1:
            // Most significant bit first: x = 10 reads byte 1, bit 7 - 2 = 5.
            return Color((row[x >> 3] >> (7 - (x & 7))) & 1);
        case 4:
            // Even x sits in the high nibble, odd x in the low one.
            return Color((x & 1) == 0 ? row[x >> 1] >> 4 : row[x >> 1] & 15);
        case 8:
            return Color(row[x]);
        case 15: {
            // Little-endian 5-5-5; each field shifts left by 3, so 31 becomes 248.
            const int v = row[2 * x] | (row[2 * x + 1] << 8);
            return {static_cast<uint8_t>(((v >> 10) & 31) << 3),
                    static_cast<uint8_t>(((v >> 5) & 31) << 3),
                    static_cast<uint8_t>((v & 31) << 3)};
        }
        case 16: {
            const int v = row[2 * x] | (row[2 * x + 1] << 8);
            // 5-6-5: green keeps six bits and shifts by 2, so 63 becomes 252.
            return {static_cast<uint8_t>((v >> 11) << 3),
                    static_cast<uint8_t>(((v >> 5) & 63) << 2),
                    static_cast<uint8_t>((v & 31) << 3)};
        }
        case 24:
            // Bytes are in blue, green, red order.
            return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        default:
            // The 32-bit layout: blue, green, red, then a fourth byte that is not read.
            return {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
    }
}

void PlatformBitmap::SetPixelColor(int32_t x, int32_t y, ColorEntry color) {
    uint8_t* row = Scanline(y);
    if (row == nullptr || x < 0 || x >= width_) {
        return;
    }
    int index = 0;
    // Palette depths store the index of the nearest entry by Distance; the strict < keeps the
    // lowest index on ties.
    if (bit_count_ <= 8) {
        int best = std::numeric_limits<int>::max();
        for (int i = 0; i < ColorCount(); ++i) {
            const int d = Distance(colors_[static_cast<size_t>(i)], color);
            if (d < best) {
                best = d;
                index = i;
            }
        }
    }
    switch (bit_count_) {
        case 1: {
            const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
            // Any nonzero index sets the bit, which for a 1-bit palette means index 1.
            row[x >> 3] = static_cast<uint8_t>(index ? row[x >> 3] | mask : row[x >> 3] & ~mask);
            break;
        }
        case 4: {
            uint8_t& b = row[x >> 1];
            b = (x & 1) == 0 ? static_cast<uint8_t>((b & 0x0F) | (index << 4))
                             : static_cast<uint8_t>((b & 0xF0) | index);
            break;
        }
        case 8:
            row[x] = static_cast<uint8_t>(index);
            break;
        case 15:
        case 16: {
            // Direct depths drop the low bits: red 255 becomes 31, and white at 16 bits is 0xFFFF.
            const int v =
                bit_count_ == 15
                    ? ((color.red >> 3) << 10) | ((color.green >> 3) << 5) | (color.blue >> 3)
                    : ((color.red >> 3) << 11) | ((color.green >> 2) << 5) | (color.blue >> 3);
            row[2 * x] = static_cast<uint8_t>(v);
            row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case 24:
            row[3 * x] = color.blue;
            row[3 * x + 1] = color.green;
            row[3 * x + 2] = color.red;
            break;
        default:
            row[4 * x] = color.blue;
            row[4 * x + 1] = color.green;
            row[4 * x + 2] = color.red;
            // The fourth byte is written as zero here.
            row[4 * x + 3] = 0;
            break;
    }
}

void PlatformBitmap::Assign(const PlatformBitmap& source) {
    if (&source == this) {
        return;
    }
    width_ = source.width_;
    height_ = source.height_;
    bit_count_ = source.bit_count_;
    row_len_ = source.row_len_;
    bits_ = source.bits_;
    colors_ = source.colors_;
    // The new version is above both old ones, so it differs from anything recorded for either
    // bitmap.
    color_version_ = std::max(color_version_, source.color_version_) + 1;
}

// The canvas refers to this bitmap through a pointer, so the bitmap must outlive it.
PlatformCanvas PlatformBitmap::Canvas() { return PlatformCanvas(*this); }

void PlatformCanvas::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorEntry color) {
    // Clips to the bitmap; x2 and y2 are exclusive, so (0, 0, 2, 2) fills four pixels.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bitmap_->Width());
    y2 = std::min(y2, bitmap_->Height());
    if (x1 >= x2 || y1 >= y2) {
        return;
    }
    // Draw one row pixel by pixel, then copy its bytes when whole bytes are covered.
    for (int32_t y = y1; y < y2; ++y) {
        for (int32_t x = x1; x < x2; ++x) {
            // Each pixel goes through SetPixelColor, so palette depths search for the nearest
            // entry every time.
            bitmap_->SetPixelColor(x, y, color);
        }
    }
}

void PlatformCanvas::Draw(int32_t x, int32_t y, const PlatformBitmap& source) {
    // Drawing a bitmap onto itself does nothing, so overlapping source and target rows are never
    // copied.
    if (&source == bitmap_) {
        return;
    }
    const int32_t x_begin = std::max(x, 0);
    const int32_t y_begin = std::max(y, 0);
    // The ends are computed in 64 bits so that x plus the source width cannot overflow int32_t.
    const int64_t x_end = std::min<int64_t>(int64_t{x} + source.Width(), bitmap_->Width());
    const int64_t y_end = std::min<int64_t>(int64_t{y} + source.Height(), bitmap_->Height());
    // Rows are copied raw only for equal depths of 8 bits or more, and at 8 bits only when all 256
    // entries match; Color returns a default entry past either palette's end.
    const bool same_layout = source.BitCount() == bitmap_->BitCount() && bitmap_->BitCount() >= 8 &&
                             (bitmap_->BitCount() != 8 || [&] {
                                 for (int i = 0; i < 256; ++i) {
                                     if (!(source.Color(i) == bitmap_->Color(i))) {
                                         return false;
                                     }
                                 }
                                 return true;
                             }());
    for (int64_t ty = y_begin; ty < y_end; ++ty) {
        // Source rows and columns are offsets from the target origin: with x = -3, target column 0
        // reads source column 3.
        const auto sy = static_cast<int32_t>(ty - y);
        if (same_layout && x_end > x_begin) {
            // Bytes per pixel: 1, 2, 2, 3 or 4 for 8, 15, 16, 24 or 32 bits.
            const int bytes = (bitmap_->BitCount() == 15 ? 16 : bitmap_->BitCount()) / 8;
            std::memcpy(bitmap_->Scanline(static_cast<int32_t>(ty)) + x_begin * bytes,
                        source.Scanline(sy) + (x_begin - x) * bytes,
                        static_cast<size_t>((x_end - x_begin) * bytes));
            continue;
        }
        for (int64_t tx = x_begin; tx < x_end; ++tx) {
            // Otherwise each pixel passes through ColorEntry and is matched to the target's
            // palette the way SetPixelColor does.
            bitmap_->SetPixelColor(static_cast<int32_t>(tx), static_cast<int32_t>(ty),
                                   source.PixelColor(static_cast<int32_t>(tx - x), sy));
        }
    }
}

}  // namespace vx::platform
