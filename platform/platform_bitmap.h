#pragma once

#include <cstdint>
#include <vector>

namespace vx::platform {

// One colour-table entry of a platform bitmap.
struct ColorEntry {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const ColorEntry&) const = default;
};

class PlatformCanvas;

// A device-independent bitmap: the pixel store behind the platform-bitmap location of the image
// container and behind the render target of metafiles and video frames.
//
// Rows are stored bottom-up, each padded to a multiple of 4 bytes; Scanline addresses them
// top-down (row 0 is the top row and lies last in storage). Supported depths: 1, 4 and 8 bits
// (indexed through a colour table of 2, 16 or 256 entries), 15 (5-5-5) and 16 (5-6-5) bits in
// one little-endian 16-bit word, 24 bits (blue, green, red) and 32 bits (blue, green, red, unused).
// Every operation checks its arguments; a size that cannot be stored leaves the bitmap empty.
class PlatformBitmap {
public:
    // An empty bitmap (0 x 0) of 24 bits per pixel.
    PlatformBitmap() = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // 1, 4, 8, 15, 16, 24 or 32.
    int BitCount() const { return bit_count_; }
    // Bytes per stored row: ((width x bits + 31) div 32) x 4, with 15 bits stored as 16.
    int32_t RowLen() const { return row_len_; }
    bool IsEmpty() const { return width_ == 0 || height_ == 0; }

    // Changes the depth. Pixels become 0 (the bitmap keeps its size); the colour table gets its
    // default for the depth: black and white for 1 bit, a grey ramp for 4 and 8 bits. Returns
    // false (and changes nothing) for a depth not listed above.
    bool SetBitCount(int bits);
    // Changes the size, keeping the pixels of the overlapping top-left part; new pixels are 0.
    // A zero or negative dimension makes the bitmap empty. Returns false and leaves the bitmap
    // empty (0 x 0) when the size cannot be addressed or allocated.
    bool SetSize(int32_t width, int32_t height);

    // Row `row` (0 = top) or nullptr when the row is outside the bitmap.
    uint8_t* Scanline(int32_t row);
    const uint8_t* Scanline(int32_t row) const;

    // Entries in the colour table: 2, 16 or 256 for indexed depths, 0 otherwise.
    int ColorCount() const { return static_cast<int>(colors_.size()); }
    // Entry `index`, or black when the index is outside the table.
    ColorEntry Color(int index) const;
    // Stores entry `index`; ignored outside the table.
    void SetColor(int index, ColorEntry color);
    // A 1-bit bitmap whose entries are black (0) and white (1).
    bool Monochrome() const;
    // Changes whenever the colour table may have changed (SetColor, SetBitCount, Assign), so
    // users can tell a table they have already looked at without comparing every entry.
    uint64_t ColorVersion() const { return color_version_; }

    // The colour of pixel (x, y), black outside the bitmap.
    ColorEntry PixelColor(int32_t x, int32_t y) const;
    // Stores a colour at (x, y); indexed depths take the nearest table entry. Ignored outside.
    void SetPixelColor(int32_t x, int32_t y, ColorEntry color);

    // A copy of another bitmap: size, depth, colour table and pixels.
    void Assign(const PlatformBitmap& source);

    // The drawing surface of this bitmap; valid while the bitmap lives.
    PlatformCanvas Canvas();

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int bit_count_ = 24;
    int32_t row_len_ = 0;
    std::vector<uint8_t> bits_;
    std::vector<ColorEntry> colors_;
    uint64_t color_version_ = 0;
};

// Drawing on a platform bitmap. Rectangles are clipped to the bitmap.
class PlatformCanvas {
public:
    explicit PlatformCanvas(PlatformBitmap& bitmap) : bitmap_(&bitmap) {}

    // Fills the pixels x1 <= x < x2, y1 <= y < y2 with a colour (the nearest table entry for
    // indexed depths).
    void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorEntry color);
    // Draws `source` with its top-left corner at (x, y), converting colours to this depth.
    void Draw(int32_t x, int32_t y, const PlatformBitmap& source);

private:
    PlatformBitmap* bitmap_;
};

}  // namespace vx::platform
