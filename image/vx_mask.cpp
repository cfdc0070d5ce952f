/*
 * Owns a bit-packed or byte-per-value opacity mask stored bottom-up in one zero-filled vector,
 * with rows padded to 4 bytes. Allocate and Resize size the block through MaskRowLen and
 * ZeroedBlock. Every value access goes through Row, which turns a top-down y into the stored
 * offset. SetValue, UpdateBoundingBox and Resize keep the inclusive bounding box in x1_..y2_,
 * while Fill, UpdateFull and SetValue keep full_. Raw writes through Row change neither, so
 * callers run UpdateBoundingBox or UpdateFull afterwards.
 */
#include "image/vx_mask.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/system.h"

namespace vx {

namespace {

// Bytes per stored row, or -1 when the size cannot be addressed.
int64_t MaskRowLen(int32_t width, int32_t bits) {
    // Rounds the bit count up to whole 32-bit words. Width 5 at 8 bits gives (40 + 31) / 32 * 4 =
    // 8, and width 33 at 1 bit gives (33 + 31) / 32 * 4 = 8. Width 2147483647 at 8 bits gives
    // 2147483648, which exceeds int32 and becomes -1.
    const int64_t row_len = (int64_t{width} * std::max(bits, 0) + 31) / 32 * 4;
    return row_len > std::numeric_limits<int32_t>::max() ? -1 : row_len;
}

// A zero-filled block of row_len x height bytes; false when it cannot be addressed or allocated.
bool ZeroedBlock(int64_t row_len, int32_t height, std::vector<uint8_t>& block) {
    // row_len is at most INT32_MAX here and height is an int32, so the product fits in int64
    // before it is compared against the platform cap.
    if (row_len < 0 || row_len * height > platform::kMaxAddressableBytes) {
        return false;
    }
    try {
        // assign both resizes and zeroes, so a reused vector never keeps old values.
        block.assign(static_cast<size_t>(row_len * height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

bool TVxMask::Allocate(int32_t width, int32_t height, int32_t bits) {
    // The mask is reset before validation, so every failed call leaves it freed with size 0.
    Free();
    EmptyBox();
    full_ = false;
    if (width <= 0 || height <= 0 || bits <= 0) {
        return false;
    }
    const int64_t row_len = MaskRowLen(width, bits);
    if (!ZeroedBlock(row_len, height, data_)) {
        return false;
    }
    width_ = width;
    height_ = height;
    bits_ = bits;
    // The narrowing is exact because MaskRowLen already refused values above INT32_MAX.
    row_len_ = static_cast<int32_t>(row_len);
    return true;
}

void TVxMask::Free() {
    data_.clear();
    data_.shrink_to_fit();
    width_ = height_ = bits_ = row_len_ = 0;
}

uint8_t* TVxMask::Row(int32_t y) {
    if (y < 0 || y >= height_ || data_.empty()) {
        return nullptr;
    }
    // Row 0 is the last stored row. With height 3 and row_len 8, Row(0) is data + 16 and Row(1) is
    // data + 8.
    return data_.data() + static_cast<int64_t>(height_ - 1 - y) * row_len_;
}

const uint8_t* TVxMask::Row(int32_t y) const { return const_cast<TVxMask*>(this)->Row(y); }

int32_t TVxMask::GetValue(int32_t x, int32_t y) const {
    if (x < 0 || x >= width_) {
        return 0;
    }
    const uint8_t* row = Row(y);
    if (row == nullptr) {
        return 0;
    }
    if (bits_ == 1) {
        // The leftmost value sits in the high bit. x = 9 reads byte 1 shifted right by 6, which is
        // mask 0x40.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return bits_ == 8 ? row[x] : 0;
}

void TVxMask::Extend(int32_t x, int32_t y) {
    // On an empty box, min against kEmptyBox takes the new coordinate. The results are also
    // clamped into 0..width-1 and 0..height-1.
    x1_ = std::max(std::min(x1_, x), 0);
    y1_ = std::max(std::min(y1_, y), 0);
    x2_ = std::min(std::max(x2_, x), width_ - 1);
    y2_ = std::min(std::max(y2_, y), height_ - 1);
}

void TVxMask::EmptyBox() {
    x1_ = y1_ = kEmptyBox;
    x2_ = y2_ = 0;
}

void TVxMask::SetValue(int32_t x, int32_t y, int32_t v) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || (bits_ != 1 && bits_ != 8)) {
        return;
    }
    if (v != 0) {
        Extend(x, y);
    }
    // Only an 8-bit store below 255 can clear Full. A 1-bit store of 0 leaves it as it is.
    if (full_ && bits_ == 8 && v != 255) {
        full_ = false;
    }
    uint8_t* row = Row(y);
    if (bits_ == 1) {
        const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(v != 0 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
    } else {
        row[x] = static_cast<uint8_t>(v);
    }
}

void TVxMask::Fill(uint8_t v) {
    // This also writes the row padding bytes, which UpdateFull never reads.
    std::fill(data_.begin(), data_.end(), v);
    UpdateFull();
}

void TVxMask::Clear() {
    // Fill does not touch the box, so it has to be emptied here after the zero fill.
    Fill(0);
    EmptyBox();
}

void TVxMask::UpdateBoundingBox() {
    EmptyBox();
    if (bits_ != 1 && bits_ != 8) {
        return;
    }
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* row = Row(y);
        for (int32_t x = 0; x < width_; ++x) {
            // Every value is visited, so the cost is width times height.
            const bool set = bits_ == 8 ? row[x] != 0 : ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
            if (set) {
                Extend(x, y);
            }
        }
    }
}

void TVxMask::UpdateFull() {
    if (bits_ != 1 && bits_ != 8) {
        full_ = true;
        return;
    }
    // Empty data is never full. The loop stops at the first row that fails.
    full_ = !data_.empty();
    for (int32_t y = 0; y < height_ && full_; ++y) {
        const uint8_t* row = Row(y);
        if (bits_ == 8) {
            full_ = std::all_of(row, row + width_, [](uint8_t v) { return v == 255; });
            continue;
        }
        const int32_t whole = width_ / 8;
        // Whole bytes must be 0xFF. For width 10, byte 0 is checked whole and then x = 8 and 9 are
        // checked bit by bit in byte 1, so padding bits are ignored.
        full_ = std::all_of(row, row + whole, [](uint8_t v) { return v == 255; });
        for (int32_t x = whole * 8; x < width_ && full_; ++x) {
            full_ = ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
        }
    }
}

bool TVxMask::Resize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        Free();
        EmptyBox();
        return true;
    }
    const int64_t row_len = MaskRowLen(width, bits_);
    std::vector<uint8_t> data;
    // The new block is built before any member changes, so a failed allocation leaves the old mask
    // intact.
    if (!ZeroedBlock(row_len, height, data)) {
        return false;
    }
    const int32_t rows = std::min(height, height_);
    const int64_t bytes = std::min<int64_t>(row_len, row_len_);
    for (int32_t y = 0; y < rows; ++y) {
        // Copying by logical y keeps the top rows. Shrinking a 6x5 8-bit mask to 4x3 copies rows
        // 0..2, 4 bytes each, and row 1 lands at offset (3 - 1 - 1) * 4 = 4.
        std::memcpy(data.data() + (height - 1 - y) * row_len, Row(y), static_cast<size_t>(bytes));
    }
    data_ = std::move(data);
    width_ = width;
    height_ = height;
    row_len_ = static_cast<int32_t>(row_len);
    // Any non-empty box is clamped (a one-value box too), so it never points outside the mask.
    if (!IsEmpty()) {
        x1_ = std::min(x1_, width - 1);
        x2_ = std::min(x2_, width - 1);
        y1_ = std::min(y1_, height - 1);
        y2_ = std::min(y2_, height - 1);
    }
    return true;
}

}  // namespace vx
