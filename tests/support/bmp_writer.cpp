/*
 * Builds BMP files in memory for tests. MakeBmp and MakeBilevelBmp first lay out padded, bottom-up
 * pixel rows. They then ask Headers for headers sized to that data and append the palette and rows
 * after them. PutU16 and PutU32 append the low byte first, giving the little-endian order that
 * every header field uses.
 */
#include "tests/support/bmp_writer.h"

namespace vx::test {
namespace {

void PutU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// File header, then an info header of `header_size` bytes (40 or 108).
std::vector<uint8_t> Headers(int width, int height, int bits, uint32_t header_size,
                             uint32_t palette_bytes, uint32_t data_bytes, uint32_t compression) {
    std::vector<uint8_t> b = {'B', 'M'};
    // Pixels start after the 14-byte file header, the info header and the palette: 14 + 40 + 8 =
    // 62 for the bilevel case.
    const uint32_t offset = 14 + header_size + palette_bytes;
    PutU32(b, offset + data_bytes);
    PutU32(b, 0);
    PutU32(b, offset);
    PutU32(b, header_size);
    PutU32(b, static_cast<uint32_t>(width));
    PutU32(b, static_cast<uint32_t>(height));
    PutU16(b, 1);
    PutU16(b, static_cast<uint32_t>(bits));
    PutU32(b, compression);
    PutU32(b, data_bytes);
    PutU32(b, 11811);  // 300 dpi in pixels per metre
    PutU32(b, 11811);
    // Each palette entry takes four bytes, so 8 palette bytes give a colour count of 2.
    PutU32(b, palette_bytes / 4);
    PutU32(b, 0);
    if (header_size == 108) {
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) {
            PutU32(b, mask);
        }
        PutU32(b, 0x73524742);  // 'sRGB'
        // The 48 zero bytes bring the header to its size: 40 + 16 (masks) + 4 + 48 = 108.
        b.resize(b.size() + 36 + 12);
    }
    return b;
}

}  // namespace

std::vector<uint8_t> MakeBmp(int width, int height, const PixelAt& pixel, bool with_alpha) {
    const int bytes_per_pixel = with_alpha ? 4 : 3;
    // Rows are padded to a multiple of four bytes: width 5 at 3 bytes per pixel gives 15, rounded
    // up to 16.
    const size_t row_len = (static_cast<size_t>(width) * bytes_per_pixel + 3) / 4 * 4;
    std::vector<uint8_t> data(row_len * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // The header's positive height marks the file as bottom-up, so picture row y goes to
        // stored row height-1-y.
        uint8_t* row = data.data() + row_len * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const Bgra p = pixel(x, y);
            uint8_t* out = row + x * bytes_per_pixel;
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
            if (with_alpha) {
                out[3] = p.a;
            }
        }
    }
    std::vector<uint8_t> file = Headers(width, height, bytes_per_pixel * 8, with_alpha ? 108 : 40,
                                        0, static_cast<uint32_t>(data.size()), with_alpha ? 3 : 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<uint8_t> MakeBilevelBmp(int width, int height,
                                    const std::function<bool(int x, int y)>& white) {
    // Rows hold one bit per pixel, padded to 32 bits: width 33 needs 8 bytes.
    const size_t row_len = (static_cast<size_t>(width) + 31) / 32 * 4;
    std::vector<uint8_t> data(row_len * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = data.data() + row_len * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            if (white(x, y)) {
                // The leftmost pixel goes in the top bit. A set bit selects palette entry 1
                // (white), and cleared bits stay entry 0 (black).
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    std::vector<uint8_t> file =
        Headers(width, height, 1, 40, 8, static_cast<uint32_t>(data.size()), 0);
    const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    file.insert(file.end(), palette, palette + 8);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

}  // namespace vx::test
