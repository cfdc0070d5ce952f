/*
 * Resizes a bitmap to a given size, either by picking the nearest source pixel or by weighting
 * source pixels. The filtered path first converts the image to pf24RGB and then applies per-axis
 * weight tables built by MakeTaps in two passes. The alpha channel, when present, is resized with
 * the same method on its own and copied into the new bitmap's alpha row by row. The image is
 * replaced only when the new bitmap could be allocated.
 */
#include "frontend/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vx {
namespace {

// Nearest-pixel resize of one bitmap into `out` (allocated here in the same format).
void ResizeNearest(TVxBitmap& source, TVxBitmap& out, int32_t width, int32_t height) {
    const TVxPixelFormat format = source.PixelFormat();
    const int32_t sw = source.Width();
    const int32_t sh = source.Height();
    out.Allocate(width, height, format);
    if (out.IsEmpty()) {
        return;
    }
    // The palette is copied so that indexed pixels keep their colours.
    for (int i = 0; i < source.PaletteCount(); ++i) {
        Bgr24 c;
        source.PaletteColor(i, c);
        out.SetPaletteColor(i, c);
    }
    const int bits = source.BitCount();
    const size_t pixel_bytes = static_cast<size_t>(bits / 8);
    std::vector<uint8_t> src_row(static_cast<size_t>(source.RowLen()));
    std::vector<int32_t> map_x(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x) {
        // 64-bit products keep x * sw from overflowing. For example, with sw=10 and width=4, the
        // map is 0, 2, 5, 7.
        map_x[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * sw / width);
    }
    // Starting at -1 forces the first row to be loaded. When enlarging, repeated source rows are
    // then not copied again.
    int32_t loaded = -1;
    for (int32_t y = 0; y < height; ++y) {
        const auto sy = static_cast<int32_t>(static_cast<int64_t>(y) * sh / height);
        if (sy != loaded) {
            // Copy the source row: a file-backed bitmap's row pointer lasts one Scanline call.
            std::memcpy(src_row.data(), source.Scanline(sy), src_row.size());
            loaded = sy;
        }
        uint8_t* dst = out.Scanline(y);
        if (bits == 1) {
            // The row is cleared first because the loop below only sets bits.
            std::memset(dst, 0, static_cast<size_t>(out.RowLen()));
            for (int32_t x = 0; x < width; ++x) {
                const int32_t s = map_x[static_cast<size_t>(x)];
                // Bits are packed with the most significant bit first: pixel s sits at bit 7 - s%8
                // of byte s/8.
                if ((src_row[static_cast<size_t>(s / 8)] >> (7 - s % 8)) & 1) {
                    dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                std::memcpy(dst + static_cast<size_t>(x) * pixel_bytes,
                            src_row.data() +
                                static_cast<size_t>(map_x[static_cast<size_t>(x)]) * pixel_bytes,
                            pixel_bytes);
            }
        }
    }
}

// Weights of the source samples that make up each target sample along one axis.
struct Tap {
    int32_t first = 0;
    std::vector<float> weights;
};

std::vector<Tap> MakeTaps(int32_t source, int32_t target) {
    std::vector<Tap> taps(static_cast<size_t>(target));
    const double scale = static_cast<double>(source) / target;
    for (int32_t i = 0; i < target; ++i) {
        Tap& tap = taps[static_cast<size_t>(i)];
        if (scale <= 1.0) {
            // Enlarging: linear interpolation between the two nearest source centres.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, source - 1.0);
            const auto left = static_cast<int32_t>(centre);
            const double frac = centre - left;
            tap.first = left;
            tap.weights = {static_cast<float>(1.0 - frac)};
            // The last source sample has no right neighbour, so it gets a single weight.
            if (left + 1 < source) {
                tap.weights.push_back(static_cast<float>(frac));
            }
        } else {
            // Reducing: the area each target sample covers, with partial source samples weighted.
            const double begin = i * scale;
            // Clamping to `source` keeps rounding in (i+1)*scale from reaching past the last
            // sample. For example, with source=3 and target=2, the weights are {2/3, 1/3} from
            // sample 0 and {1/3, 2/3} from sample 1, and each set sums to 1.
            const double end = std::min<double>((i + 1) * scale, source);
            tap.first = static_cast<int32_t>(begin);
            for (int32_t s = tap.first; s < end; ++s) {
                const double cover = std::min<double>(s + 1, end) - std::max<double>(s, begin);
                tap.weights.push_back(static_cast<float>(cover / scale));
            }
        }
    }
    return taps;
}

// Smooth resize of a bitmap with `channels` bytes per pixel (pf24RGB or pf8g).
void ResizeFiltered(TVxBitmap& source, TVxBitmap& out, int32_t width, int32_t height) {
    const int32_t sw = source.Width();
    const int32_t sh = source.Height();
    // The alpha channel also comes through here, so both the 3-byte and the 1-byte layout are
    // handled.
    const int channels = source.PixelFormat() == pf24RGB ? 3 : 1;
    out.Allocate(width, height, source.PixelFormat());
    if (out.IsEmpty()) {
        return;
    }
    const std::vector<Tap> taps_x = MakeTaps(sw, width);
    const std::vector<Tap> taps_y = MakeTaps(sh, height);
    // Horizontal pass into a float buffer of sh rows, then the vertical pass row by row.
    std::vector<float> horizontal(static_cast<size_t>(sh) * width * channels);
    for (int32_t y = 0; y < sh; ++y) {
        const uint8_t* row = source.Scanline(y);
        float* dst = &horizontal[static_cast<size_t>(y) * width * channels];
        for (int32_t x = 0; x < width; ++x) {
            const Tap& tap = taps_x[static_cast<size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (size_t k = 0; k < tap.weights.size(); ++k) {
                    sum +=
                        tap.weights[k] * row[(tap.first + static_cast<int32_t>(k)) * channels + c];
                }
                dst[x * channels + c] = sum;
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        const Tap& tap = taps_y[static_cast<size_t>(y)];
        uint8_t* row = out.Scanline(y);
        for (int32_t i = 0; i < width * channels; ++i) {
            float sum = 0;
            for (size_t k = 0; k < tap.weights.size(); ++k) {
                sum += tap.weights[k] *
                       horizontal[static_cast<size_t>(tap.first + static_cast<int32_t>(k)) * width *
                                      channels +
                                  static_cast<size_t>(i)];
            }
            // Rounding and clamping keep float drift from wrapping past 0 or 255.
            row[i] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

}  // namespace

void ResampleBitmap(TVxBitmap& image, int32_t width, int32_t height, bool filtered) {
    // A non-positive size or an empty image leaves the image untouched.
    if (image.IsEmpty() || width <= 0 || height <= 0) {
        return;
    }
    if (filtered) {
        // Conversion comes first so that ResizeFiltered only sees 3-byte pixels.
        image.ConvertTo(pf24RGB);
    }
    TVxBitmap resized;
    if (filtered) {
        ResizeFiltered(image, resized, width, height);
    } else {
        ResizeNearest(image, resized, width, height);
    }
    // If allocation failed, the original image is kept.
    if (resized.IsEmpty()) {
        return;
    }
    if (image.HasAlphaChannel()) {
        TVxBitmap* alpha = image.AlphaChannel();
        TVxBitmap* new_alpha = resized.AlphaChannel();
        TVxBitmap scaled;
        if (filtered) {
            ResizeFiltered(*alpha, scaled, width, height);
        } else {
            ResizeNearest(*alpha, scaled, width, height);
        }
        // The copy uses the shorter row length so that neither alpha buffer is overrun. If the
        // scaled alpha is empty, nothing is copied.
        for (int32_t y = 0; y < height && !scaled.IsEmpty(); ++y) {
            std::memcpy(new_alpha->Scanline(y), scaled.Scanline(y),
                        static_cast<size_t>(std::min(scaled.RowLen(), new_alpha->RowLen())));
        }
    }
    image.Assign(resized);
}

}  // namespace vx
