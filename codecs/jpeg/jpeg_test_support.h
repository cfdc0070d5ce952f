#pragma once

// Test helpers: decode JPEG bytes straight with the JPEG library, independently of our glue.

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>  // after <cstdio>: it uses size_t and FILE
// clang-format on

#include "image/vx_bitmap.h"

namespace vx::test {

struct Decoded {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    int components = 0;
    J_COLOR_SPACE jpeg_color_space = JCS_UNKNOWN;
    bool progressive = false;
    bool saw_jfif = false;
    int density_unit = 0;
    int x_density = 0;
    int y_density = 0;
    std::vector<std::pair<int, std::vector<uint8_t>>> markers;  // code and data, file order
    // Red, green, blue per pixel (grey repeated; CMYK as Adobe files mean it).
    std::vector<uint8_t> rgb;

    const uint8_t* Rgb(int x, int y) const {
        return rgb.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

Decoded DecodeWithLibrary(const std::vector<uint8_t>& bytes);

// A smooth colour picture with some edges: gradients in each channel and a few dark blocks.
void PaintColourPicture(TVxBitmap& image, int width, int height);

// Peak signal-to-noise ratio in dB between two pf24RGB pictures of one size (99 when equal).
double Psnr(TVxBitmap& a, TVxBitmap& b);

}  // namespace vx::test
