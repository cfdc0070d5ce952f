#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/vx_bitmap.h"

namespace vx::test {

// A pixel of a test picture: blue, green, red, alpha.
struct Bgra {
    uint8_t b = 0, g = 0, r = 0, a = 255;
};
using PixelAt = std::function<Bgra(int x, int y)>;

// The bytes of an uncompressed bottom-up BMP: 24 bits, or 32 bits with an alpha mask in a
// 108-byte header when `with_alpha`.
std::vector<uint8_t> MakeBmp(int width, int height, const PixelAt& pixel, bool with_alpha = false);
// A 1-bit BMP (entry 0 black, entry 1 white); `white(x, y)` gives the bit.
std::vector<uint8_t> MakeBilevelBmp(int width, int height,
                                    const std::function<bool(int x, int y)>& white);

}  // namespace vx::test
