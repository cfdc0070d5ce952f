#pragma once

#include <cstdint>

#include "image/vx_bitmap.h"

namespace vx {

// Resizes the image (and its alpha channel) to width x height. Unfiltered: nearest pixel in the
// image's own pixel format. Filtered: the image becomes pf24RGB and every target pixel is the
// area-weighted mean of the source pixels it covers (linear interpolation when enlarging).
// Nothing happens for an empty image or a size that is not positive.
void ResampleBitmap(TVxBitmap& image, int32_t width, int32_t height, bool filtered);

}  // namespace vx
