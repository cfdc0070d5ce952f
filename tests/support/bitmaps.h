#pragma once

// Test pictures as image containers.

#include <cstring>
#include <memory>

#include "image/vx_bitmap.h"
#include "tests/support/judge.h"

namespace vx::test {

// A pf1g bitmap of a bilevel picture (the container keeps 1 = white).
inline std::unique_ptr<TVxBitmap> BilevelBitmap(const Bilevel& picture) {
    auto bitmap = std::make_unique<TVxBitmap>(picture.width, picture.height, pf1g);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = bitmap->Scanline(y);
        for (size_t i = 0; i < picture.RowBytes(); ++i) {
            row[i] = static_cast<uint8_t>(~picture.Row(y)[i]);
        }
    }
    return bitmap;
}

// A pf24RGB bitmap of an RGB picture (the container keeps blue, green, red).
inline std::unique_ptr<TVxBitmap> RgbBitmap(const Rgb& picture) {
    auto bitmap = std::make_unique<TVxBitmap>(picture.width, picture.height, pf24RGB);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = bitmap->Scanline(y);
        const uint8_t* in = picture.pixels.data() + static_cast<size_t>(y) * picture.width * 3;
        for (int x = 0; x < picture.width; ++x) {
            row[3 * x] = in[3 * x + 2];
            row[3 * x + 1] = in[3 * x + 1];
            row[3 * x + 2] = in[3 * x];
        }
    }
    return bitmap;
}

// 8-bit grey samples of a bilevel picture: 0 black, 255 white.
inline Bytes GreySamples(const Bilevel& picture) {
    Bytes grey(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            grey[static_cast<size_t>(y) * picture.width + x] = picture.Black(x, y) ? 0 : 255;
        }
    }
    return grey;
}

// A photo-like RGB picture that JPEG coding keeps close: gradients in each channel and a few
// darker blocks with sharp edges.
inline Rgb SmoothRgb(int width, int height) {
    Rgb p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = static_cast<uint8_t>(40 + x * 180 / width);
            px[1] = static_cast<uint8_t>(60 + y * 160 / height);
            px[2] = static_cast<uint8_t>(200 - (x + y) * 120 / (width + height));
            if ((x / 32 + y / 32) % 3 == 0 && x % 32 > 8 && y % 32 > 8) {
                px[0] = static_cast<uint8_t>(px[0] / 2);
                px[1] = static_cast<uint8_t>(px[1] / 2);
                px[2] = static_cast<uint8_t>(px[2] / 2);
            }
        }
    }
    return p;
}

}  // namespace vx::test
