#pragma once

#include <cstdint>
#include <vector>

namespace vx {

// The opacity values a reader collects while it decodes an image that carries transparency.
// 8-bit values: 0 transparent .. 255 opaque; 1-bit values: eight per byte, leftmost in the most
// significant bit, a set bit = opaque. Rows are stored bottom-up, each padded to 4 bytes. The
// mask tracks the bounding box of its non-zero values and whether every value is 255.
class TVxMask {
public:
    static constexpr int32_t kEmptyBox = 2147483647;

    // An empty mask: size 0, no data, bounding box empty, Full false.
    TVxMask() = default;

    // Frees any data and allocates width x height values of `bits` (1 or 8; any other value
    // makes every value operation a no-op) zero-filled; the bounding box becomes empty and Full
    // false. Returns false, leaving the mask freed (size 0), when a dimension is not positive or
    // the size cannot be computed or allocated.
    bool Allocate(int32_t width, int32_t height, int32_t bits);
    // Releases the data; size, bits and RowLen become 0.
    void Free();

    // Logical row y (0 = top), RowLen bytes; nullptr outside 0..Height-1.
    uint8_t* Row(int32_t y);
    const uint8_t* Row(int32_t y) const;

    // The value at (x, y): 0 or 1 for 1-bit masks, 0..255 for 8-bit; 0 outside the mask.
    int32_t GetValue(int32_t x, int32_t y) const;
    // Stores a value and grows the bounding box for a non-zero one; outside the mask nothing
    // changes. Full stays true only for v = 255 or a mask that is not 8-bit; it never becomes
    // true here.
    void SetValue(int32_t x, int32_t y, int32_t v);
    // Sets every byte of the data to v and recomputes Full (the bounding box is left alone).
    void Fill(uint8_t v);
    // Fill(0), then empties the bounding box.
    void Clear();
    // True when the bounding box is empty.
    bool IsEmpty() const { return x1_ == kEmptyBox; }
    // Recomputes the bounding box from the data.
    void UpdateBoundingBox();
    // Recomputes Full from the data: every one of the Width values of every row is 255 (8 bits)
    // or set (1 bit).
    void UpdateFull();
    // Changes the size keeping the content anchored at the top-left corner; new values are 0.
    // Returns false, leaving the mask unchanged, when the new size cannot be allocated.
    bool Resize(int32_t width, int32_t height);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerValue() const { return bits_; }
    int32_t RowLen() const { return row_len_; }
    // Bounding box of the non-zero values, inclusive; X1 = Y1 = kEmptyBox and X2 = Y2 = 0 when
    // empty.
    int32_t X1() const { return x1_; }
    int32_t Y1() const { return y1_; }
    int32_t X2() const { return x2_; }
    int32_t Y2() const { return y2_; }
    bool Full() const { return full_; }

private:
    void EmptyBox();
    void Extend(int32_t x, int32_t y);

    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 0;
    int32_t row_len_ = 0;
    std::vector<uint8_t> data_;
    int32_t x1_ = kEmptyBox;
    int32_t y1_ = kEmptyBox;
    int32_t x2_ = 0;
    int32_t y2_ = 0;
    bool full_ = false;
};

}  // namespace vx
