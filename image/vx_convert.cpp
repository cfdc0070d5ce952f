// Pixel format conversions of TVxBitmap: ConvertTo and ConvertFrom. Every conversion runs row by
// row through one kernel chosen before the loop, so the per-pixel work is a tight loop over a
// span with no dispatch.

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "image/bitmap_internal.h"
#include "image/pixel_rules.h"
#include "image/vx_bitmap.h"

namespace vx {

namespace {

// The ordered-dither matrix, indexed [x mod 8][y mod 8].
constexpr uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

using Palette = std::array<Bgr24, 256>;

// One row of `width` pixels from `s` into `d`; `palette` serves pf8p sources.
using RowKernel = void (*)(const uint8_t* s, uint8_t* d, int32_t width, const Palette& palette);

// pf1g rows are packed most significant bit first: x = 9 reads byte 1, shifted right by 6.
inline int Bit(const uint8_t* s, int32_t x) { return (s[x >> 3] >> (7 - (x & 7))) & 1; }
// 16-bit samples are little-endian. Assembling the bytes keeps this independent of host byte order
// and alignment.
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// memcpy reads a float from any byte address without breaking aliasing rules.
inline float LoadFloat(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
// pfRGB48 stores red, green and blue as three little-endian words, unlike the blue-first 24-bit
// layout.
inline void Store48(uint8_t* p, uint32_t r, uint32_t g, uint32_t b) {
    Store16(p, r);
    Store16(p + 2, g);
    Store16(p + 4, b);
}

// ---- from pf1g ----
void Bits8p(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    // Produces indexes 0 and 1. ConvertFrom gives the target a palette whose entry 1 is white and
    // every other entry black.
    for (int32_t x = 0; x < w; ++x) {
        d[x] = static_cast<uint8_t>(Bit(s, x));
    }
}
void Bits8g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        d[x] = Bit(s, x) ? 255 : 0;
    }
}
void Bits16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store16(d + 2 * x, Bit(s, x) ? 65535 : 0);
    }
}
void Bits24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        std::memset(d + 3 * x, Bit(s, x) ? 255 : 0, 3);
    }
}
void Bits48(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Six bytes of 255 give 65535 in each of the three words.
        std::memset(d + 6 * x, Bit(s, x) ? 255 : 0, 6);
    }
}
void Bits32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        StoreFloat(d + 4 * x, Bit(s, x) ? 1.0f : 0.0f);
    }
}

// ---- from pf8p ----
void Indexed8g(const uint8_t* s, uint8_t* d, int32_t w, const Palette& p) {
    // The grey of each palette entry is computed once per row, and then each pixel is a table
    // lookup.
    std::array<uint8_t, 256> lut;
    for (int i = 0; i < 256; ++i) {
        lut[i] = rules::Grey8(p[i].r, p[i].g, p[i].b);
    }
    for (int32_t x = 0; x < w; ++x) {
        d[x] = lut[s[x]];
    }
}
void Indexed16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette& p) {
    for (int32_t x = 0; x < w; ++x) {
        const Bgr24 c = p[s[x]];
        Store16(d + 2 * x, rules::Grey16(c.r, c.g, c.b));
    }
}
// Indexed24 copies a packed uint32_t and relies on its lowest byte being stored first, which holds
// only on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "table entries are stored as bytes");

void Indexed24(const uint8_t* s, uint8_t* d, int32_t w, const Palette& p) {
    // Whole 4-byte stores from a table: each one spills a byte into the next pixel, which the
    // next store overwrites; the last pixel is stored byte by byte so the row is never overrun.
    std::array<uint32_t, 256> lut;
    for (int i = 0; i < 256; ++i) {
        // Blue goes in the low byte, then green, then red, matching the 24-bit byte order once
        // stored.
        lut[i] = p[i].b | (uint32_t{p[i].g} << 8) | (uint32_t{p[i].r} << 16);
    }
    int32_t x = 0;
    // The loop stops one pixel early. For a 1-pixel row it does not run at all, and only the
    // byte-wise store writes.
    for (; x + 1 < w; ++x) {
        std::memcpy(d + 3 * x, &lut[s[x]], 4);
    }
    if (x < w) {
        const Bgr24 c = p[s[x]];
        d[3 * x] = c.b;
        d[3 * x + 1] = c.g;
        d[3 * x + 2] = c.r;
    }
}
void Indexed32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette& p) {
    for (int32_t x = 0; x < w; ++x) {
        const Bgr24 c = p[s[x]];
        StoreFloat(d + 4 * x, rules::GreyFloat(c.r, c.g, c.b));
    }
}
void Indexed48(const uint8_t* s, uint8_t* d, int32_t w, const Palette& p) {
    for (int32_t x = 0; x < w; ++x) {
        const Bgr24 c = p[s[x]];
        // Multiplying by 257 spreads 0..255 over 0..65535: 255 becomes 65535 and 1 becomes 257.
        Store48(d + 6 * x, c.r * 257u, c.g * 257u, c.b * 257u);
    }
}

// ---- from pf8g ----
void Copy8(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    // pf8g to pf8p keeps the bytes, because ConvertFrom gives the target a grey ramp palette in
    // which index i is grey i.
    std::memcpy(d, s, static_cast<size_t>(w));
}
void Grey16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store16(d + 2 * x, s[x] * 257u);
    }
}
void Grey24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
}
void Grey48(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store48(d + 6 * x, s[x] * 257u, s[x] * 257u, s[x] * 257u);
    }
}
void Grey32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Grey maps onto 0.0..1.0.
        StoreFloat(d + 4 * x, static_cast<float>(s[x] / 255.0));
    }
}

// ---- from pf16g ----
void Word8(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        d[x] = s[2 * x + 1];  // v >> 8
    }
}
void Word24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // The high byte of the word is repeated in all three channels.
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[2 * x + 1];
    }
}
void Word32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        StoreFloat(d + 4 * x, static_cast<float>(Load16(s + 2 * x) / 65535.0));
    }
}
void Word48(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = Load16(s + 2 * x);
        Store48(d + 6 * x, v, v, v);
    }
}

// ---- from pf24RGB ----
void Rgb8g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // 24-bit pixels are stored blue, green, red, so red is the third byte.
        d[x] = rules::Grey8(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    }
}
void Rgb16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store16(d + 2 * x, rules::Grey16(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    }
}
void Rgb32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        StoreFloat(d + 4 * x, rules::GreyFloat(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    }
}
void RgbCmyk(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const rules::Cmyk c = rules::RgbToCmyk(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        d[4 * x] = c.c0;
        d[4 * x + 1] = c.c1;
        d[4 * x + 2] = c.c2;
        d[4 * x + 3] = c.c3;
    }
}
void Rgb48(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store48(d + 6 * x, s[3 * x + 2] * 257u, s[3 * x + 1] * 257u, s[3 * x] * 257u);
    }
}
void RgbLab(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const rules::Lab lab = rules::RgbToLab(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
        d[3 * x] = lab.l;
        // a and b are signed. They are stored as their byte patterns and read back through int8_t
        // by Lab24.
        d[3 * x + 1] = static_cast<uint8_t>(lab.a);
        d[3 * x + 2] = static_cast<uint8_t>(lab.b);
    }
}

// ---- from pf32f: the low bits of the truncated product ----
void Float8(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Values outside 0..1 are not clamped: the mask keeps the low byte of the truncated
        // product, so they wrap.
        d[x] = static_cast<uint8_t>(rules::TruncScaled(LoadFloat(s + 4 * x), 255.0) & 0xFF);
    }
}
void Float16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        Store16(d + 2 * x,
                static_cast<uint32_t>(rules::TruncScaled(LoadFloat(s + 4 * x), 65535.0) & 0xFFFF));
    }
}
void Float24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const auto v = static_cast<uint8_t>(rules::TruncScaled(LoadFloat(s + 4 * x), 255.0) & 0xFF);
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
    }
}
void Float48(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const auto v =
            static_cast<uint32_t>(rules::TruncScaled(LoadFloat(s + 4 * x), 65535.0) & 0xFFFF);
        Store48(d + 6 * x, v, v, v);
    }
}

// ---- from pfCMYK, pfRGB48, pfCIELab ----
void Cmyk24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const rules::Rgb c = rules::CmykToRgb(s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]);
        d[3 * x] = c.b;
        d[3 * x + 1] = c.g;
        d[3 * x + 2] = c.r;
    }
}
void Deep8g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Bytes 1, 3 and 5 are the high bytes of red, green and blue, so this is the 8-bit grey of
        // their top halves.
        d[x] = rules::Grey8(s[6 * x + 1], s[6 * x + 3], s[6 * x + 5]);
    }
}
void Deep16g(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Grey16From48 takes the full 16-bit components rather than only their high bytes.
        Store16(d + 2 * x, rules::Grey16From48(Load16(s + 6 * x), Load16(s + 6 * x + 2),
                                               Load16(s + 6 * x + 4)));
    }
}
void Deep24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // The high bytes of the three words are written in blue, green, red order.
        d[3 * x] = s[6 * x + 5];
        d[3 * x + 1] = s[6 * x + 3];
        d[3 * x + 2] = s[6 * x + 1];
    }
}
void Deep32f(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        // Dividing by 256 brings each 16-bit word into the 0..255 range that the other GreyFloat
        // callers pass.
        StoreFloat(d + 4 * x,
                   rules::GreyFloat(Load16(s + 6 * x) / 256.0, Load16(s + 6 * x + 2) / 256.0,
                                    Load16(s + 6 * x + 4) / 256.0));
    }
}
void Lab24(const uint8_t* s, uint8_t* d, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        const rules::Rgb c = rules::LabToRgb(s[3 * x], static_cast<int8_t>(s[3 * x + 1]),
                                             static_cast<int8_t>(s[3 * x + 2]));
        d[3 * x] = c.b;
        d[3 * x + 1] = c.g;
        d[3 * x + 2] = c.r;
    }
}

// The direct kernel for a pair, or nullptr when the pair goes via pf24RGB (or is pf1g/pf8p from
// pf24RGB, which have their own passes).
RowKernel KernelFor(TVxPixelFormat from, TVxPixelFormat to) {
    // pf16g and pf32f serve pf8p with the same kernels as pf8g, so their indexes equal grey values
    // under the ramp palette that ConvertFrom installs. For example, pfCMYK to pf8g finds nothing
    // here, so ConvertFrom first turns the source into pf24RGB and then uses Rgb8g.
    switch (from) {
        case pf1g:
            return to == pf8p      ? Bits8p
                   : to == pf8g    ? Bits8g
                   : to == pf16g   ? Bits16g
                   : to == pf24RGB ? Bits24
                   : to == pfRGB48 ? Bits48
                   : to == pf32f   ? Bits32f
                                   : nullptr;
        case pf8p:
            return to == pf8g      ? Indexed8g
                   : to == pf16g   ? Indexed16g
                   : to == pf24RGB ? Indexed24
                   : to == pf32f   ? Indexed32f
                   : to == pfRGB48 ? Indexed48
                                   : nullptr;
        case pf8g:
            return to == pf8p      ? Copy8
                   : to == pf16g   ? Grey16g
                   : to == pf24RGB ? Grey24
                   : to == pfRGB48 ? Grey48
                   : to == pf32f   ? Grey32f
                                   : nullptr;
        case pf16g:
            return to == pf8p || to == pf8g ? Word8
                   : to == pf24RGB          ? Word24
                   : to == pf32f            ? Word32f
                   : to == pfRGB48          ? Word48
                                            : nullptr;
        case pf24RGB:
            return to == pf8g       ? Rgb8g
                   : to == pf16g    ? Rgb16g
                   : to == pf32f    ? Rgb32f
                   : to == pfCMYK   ? RgbCmyk
                   : to == pfRGB48  ? Rgb48
                   : to == pfCIELab ? RgbLab
                                    : nullptr;
        case pf32f:
            return to == pf8p || to == pf8g ? Float8
                   : to == pf16g            ? Float16g
                   : to == pf24RGB          ? Float24
                   : to == pfRGB48          ? Float48
                                            : nullptr;
        case pfCMYK:
            return to == pf24RGB ? Cmyk24 : nullptr;
        case pfRGB48:
            return to == pf8g      ? Deep8g
                   : to == pf16g   ? Deep16g
                   : to == pf24RGB ? Deep24
                   : to == pf32f   ? Deep32f
                                   : nullptr;
        case pfCIELab:
            return to == pf24RGB ? Lab24 : nullptr;
        default:
            return nullptr;
    }
}

// ---- the 8-bit grey and the component sums of a row, for the bilevel rule ----

struct Sums {
    // 64-bit totals hold a full row of 2^31 pixels at 255 each, and also the sum of row means over
    // every row.
    uint64_t r = 0, g = 0, b = 0;
};

using GreyKernel = Sums (*)(const uint8_t* s, uint8_t* grey, int32_t width, const Palette& p);

Sums GreyOf8p(const uint8_t* s, uint8_t* grey, int32_t w, const Palette& p) {
    Sums sums;
    for (int32_t x = 0; x < w; ++x) {
        const Bgr24 c = p[s[x]];
        grey[x] = rules::Grey8(c.r, c.g, c.b);
        sums.r += c.r;
        sums.g += c.g;
        sums.b += c.b;
    }
    return sums;
}
Sums GreyOf8g(const uint8_t* s, uint8_t* grey, int32_t w, const Palette&) {
    uint64_t sum = 0;
    for (int32_t x = 0; x < w; ++x) {
        grey[x] = s[x];
        sum += s[x];
    }
    return {sum, sum, sum};
}
Sums GreyOf16g(const uint8_t* s, uint8_t* grey, int32_t w, const Palette&) {
    uint64_t sum = 0;
    for (int32_t x = 0; x < w; ++x) {
        grey[x] = s[2 * x + 1];
        sum += s[2 * x + 1];
    }
    return {sum, sum, sum};
}
// Returns no sums. SumRow handles pf24RGB itself, and the packing pass ignores the sums.
Sums GreyOf24(const uint8_t* s, uint8_t* grey, int32_t w, const Palette&) {
    for (int32_t x = 0; x < w; ++x) {
        grey[x] = rules::Grey8(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    }
    return {};
}
// Floats are scaled to 0..255 and clamped, so the dither compares like every other format.
Sums GreyOf32f(const uint8_t* s, uint8_t* grey, int32_t w, const Palette&) {
    uint64_t sum = 0;
    for (int32_t x = 0; x < w; ++x) {
        // The clamp pins negative values at 0 and values above one at 255, unlike Float8, which
        // wraps.
        grey[x] = static_cast<uint8_t>(
            std::clamp<int64_t>(rules::TruncScaled(LoadFloat(s + 4 * x), 255.0), 0, 255));
        sum += grey[x];
    }
    return {sum, sum, sum};
}
Sums GreyOf48(const uint8_t* s, uint8_t* grey, int32_t w, const Palette&) {
    Sums sums;
    for (int32_t x = 0; x < w; ++x) {
        // Only the high bytes are used, so the sums share the 0..255 scale of the 8-bit formats.
        const uint32_t r = s[6 * x + 1], g = s[6 * x + 3], b = s[6 * x + 5];
        grey[x] = rules::Grey8(r, g, b);
        sums.r += r;
        sums.g += g;
        sums.b += b;
    }
    return sums;
}

// The component sums of a row (red, green, blue); grey formats give the grey three times.
Sums SumRow(TVxPixelFormat from, const uint8_t* s, uint8_t* scratch, int32_t w, const Palette& p) {
    // pf24RGB sums its channels directly and skips the grey scratch, which the threshold pass does
    // not need.
    if (from == pf24RGB) {
        // Chunks of 2^16 pixels keep 32-bit sums exact and the loop vectorisable.
        Sums sums;
        for (int32_t start = 0; start < w; start += 65536) {
            // 65536 pixels at 255 sum to 16,711,680, well below 2^32.
            const int32_t end = std::min(w, start + 65536);
            uint32_t r = 0, g = 0, b = 0;
            for (int32_t x = start; x < end; ++x) {
                b += s[3 * x];
                g += s[3 * x + 1];
                r += s[3 * x + 2];
            }
            sums.r += r;
            sums.g += g;
            sums.b += b;
        }
        return sums;
    }
    // Every other format reuses its grey kernel, which also fills the scratch row; pf1g, pfCMYK
    // and pfCIELab give zero sums.
    switch (from) {
        case pf8p:
            return GreyOf8p(s, scratch, w, p);
        case pf8g:
            return GreyOf8g(s, scratch, w, p);
        case pf16g:
            return GreyOf16g(s, scratch, w, p);
        case pf32f:
            return GreyOf32f(s, scratch, w, p);
        case pfRGB48:
            return GreyOf48(s, scratch, w, p);
        default:
            return {};
    }
}

GreyKernel GreyKernelFor(TVxPixelFormat from) {
    switch (from) {
        case pf8p:
            return GreyOf8p;
        case pf8g:
            return GreyOf8g;
        case pf16g:
            return GreyOf16g;
        case pf24RGB:
            return GreyOf24;
        case pf32f:
            return GreyOf32f;
        case pfRGB48:
            return GreyOf48;
        default:
            return nullptr;
    }
}

// A bit is set where grey reaches the threshold, most significant bit first. With w = 10, one full
// byte is packed, then a byte holding pixels 8 and 9 in its top two bits, with the other six bits
// zero.
void PackThreshold(const uint8_t* grey, uint8_t* d, int32_t w, uint8_t threshold) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            byte = static_cast<uint8_t>((byte << 1) | (grey[x + i] >= threshold));
        }
        d[x >> 3] = byte;
    }
    if (x < w) {
        uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            byte = static_cast<uint8_t>((byte << 1) | (x + i < w && grey[x + i] >= threshold));
        }
        d[x >> 3] = byte;
    }
}

void PackDither(const uint8_t* grey, uint8_t* d, int32_t w, int32_t y) {
    int32_t x = 0;
    uint8_t byte = 0;
    for (; x < w; ++x) {
        // grey / 4 lies in 0..63, the matrix range. A pixel is set when its matrix cell is below
        // that value, so grey 0 is never set and brighter greys set more cells of each 8 × 8
        // block.
        byte = static_cast<uint8_t>((byte << 1) | (kDither[x & 7][y & 7] < grey[x] / 4));
        if ((x & 7) == 7) {
            d[x >> 3] = byte;
            byte = 0;
        }
    }
    // The partial last byte is shifted so that its first pixel sits in the top bit: with w = 10,
    // the two remaining bits move up by 6.
    if ((w & 7) != 0) {
        d[w >> 3] = static_cast<uint8_t>(byte << (8 - (w & 7)));
    }
}

// Entries beyond PaletteCount stay zero, so a non-indexed source yields an all-black table, which
// its kernels do not read.
Palette PaletteOf(const TVxBitmap& bitmap) {
    Palette palette{};
    for (int32_t i = 0; i < std::min<int32_t>(bitmap.PaletteCount(), 256); ++i) {
        bitmap.PaletteColor(i, palette[static_cast<size_t>(i)]);
    }
    return palette;
}

// Owners of the quantiser's objects.
struct LiqAttrFree {
    // Each deleter hands the quantiser's object to its matching destroy call when the owning
    // unique_ptr goes away, including on early failure.
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
};
struct LiqImageFree {
    void operator()(liq_image* p) const { liq_image_destroy(p); }
};
struct LiqResultFree {
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

// The quantiser may ask for rows from several threads; a file-backed source hands out one row
// at a time, so the rows are fetched under a lock.
struct RowSource {
    TVxBitmap* bitmap;
    std::mutex lock;
};

// Converts one 24-bit row to the quantiser's opaque RGBA layout; a row that cannot be fetched is
// handed over as black.
void FetchRgba(liq_color row_out[], int row, int width, void* user_info) {
    auto* source = static_cast<RowSource*>(user_info);
    // The lock covers the whole use of the row pointer, because the next Scanline call on a
    // file-backed image may hand out a different row.
    std::lock_guard<std::mutex> guard(source->lock);
    const uint8_t* s = source->bitmap->Scanline(row);
    for (int x = 0; x < width; ++x) {
        row_out[x] = s != nullptr ? liq_color{s[3 * x + 2], s[3 * x + 1], s[3 * x], 255}
                                  : liq_color{0, 0, 0, 255};
    }
}

// The nearest palette entry of a colour, remembered in a small direct-mapped cache.
class NearestColor {
public:
    explicit NearestColor(const Palette& palette, int count) : palette_(palette), count_(count) {
        // 0xFFFFFFFF has a non-zero top byte, which no 24-bit key has, so an empty slot never
        // matches.
        keys_.fill(0xFFFFFFFF);
    }
    uint8_t Find(uint8_t r, uint8_t g, uint8_t b) {
        const uint32_t key = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
        // A multiplicative hash: the top 12 bits of the 32-bit product pick one of 4096 slots, and
        // a colliding colour simply replaces the one stored there.
        const uint32_t slot = (key * 2654435761u) >> 20;
        if (keys_[slot] == key) {
            return values_[slot];
        }
        int best = 0;
        int best_distance = 1 << 30;
        // A full scan by squared distance. The strict comparison keeps the lowest index on ties,
        // and with count_ of 0 the answer is 0.
        for (int i = 0; i < count_; ++i) {
            const Bgr24 c = palette_[static_cast<size_t>(i)];
            const int dr = c.r - r, dg = c.g - g, db = c.b - b;
            const int distance = dr * dr + dg * dg + db * db;
            if (distance < best_distance) {
                best_distance = distance;
                best = i;
            }
        }
        keys_[slot] = key;
        values_[slot] = static_cast<uint8_t>(best);
        return static_cast<uint8_t>(best);
    }

private:
    // The palette is held by reference, so it must outlive this object.
    const Palette& palette_;
    int count_;
    std::array<uint32_t, 4096> keys_;
    std::array<uint8_t, 4096> values_{};
};

}  // namespace

// Converts in place: the pixels move into a temporary, this image is reallocated at the same size
// in the new format, and the pixels are converted back. A platform bitmap takes its own path.
void TVxBitmap::ConvertTo(TVxPixelFormat format) {
    if (format == PixelFormat()) {
        return;
    }
    if (location_ == locTBitmap) {
        ConvertInPlatform(format);
        return;
    }
    TVxBitmap source;
    source.memory_limit_ = memory_limit_;  // a conversion on the way obeys the same limit
    // After MoveTo this image is empty, so its size is read back from source.
    MoveTo(source);
    width_ = source.width_;
    height_ = source.height_;
    pixel_format_ = format;
    CreateStorage();
    // If the source had no format, or storage for the new format could not be made, nothing is
    // converted and only the alpha companion is kept.
    if (source.pixel_format_ != pfNoFormat && !IsEmpty()) {
        ConvertFrom(source);
    } else {
        alpha_ = std::move(source.alpha_);
    }
}

void TVxBitmap::ConvertInPlatform(TVxPixelFormat format) {
    // A platform bitmap holds 1, 8 or 24 bits: convert by the memory rules and store the result
    // at the depth of its format, so that rows always match the format.
    if (!internal::PlatformAllows(format)) {
        internal::RaiseNotAllowed(format);
    }
    // A platform bitmap has no 16-bit grey, so pf16g is stored as pf8g; if that is already the
    // format, nothing changes.
    const TVxPixelFormat target = format == pf16g ? pf8g : format;
    if (target == PixelFormat()) {
        return;
    }
    if (target == pfNoFormat) {
        // As in memory: no format, no pixels.
        FreeImage(false);
        pixel_format_ = pfNoFormat;
        return;
    }
    // Picks up any change made directly to the platform bitmap before its size and depth are used.
    SyncWithPlatform();
    platform::PlatformBitmap* bitmap = Platform();
    if (bitmap == nullptr || bitmap->IsEmpty()) {
        // Nothing to convert: the empty platform bitmap only takes the depth of the format.
        if (bitmap != nullptr) {
            // 1-bit formats get depth 1, 8-bit formats get 8, and every other format gets 24.
            bitmap->SetBitCount(FormatBitCount(target) == 1   ? 1
                                : FormatBitCount(target) == 8 ? 8
                                                              : 24);
        }
        pixel_format_ = target;
        SyncWithPlatform();
        return;
    }
    // The conversion runs in a separate image that carries the same limit, bilevel method and
    // colour count. This image is then reallocated at the target format, and the rows and palette
    // are copied back.
    TVxBitmap converted;
    converted.SetMemoryLimit(memory_limit_);
    converted.SetBilevelMethod(bilevel_method_);
    converted.SetQuantizeColors(quantize_colors_);
    converted.CopyFrom(*this);
    converted.ConvertTo(target);
    // The alpha companion is held aside across the reallocation and put back afterwards.
    auto alpha = std::move(alpha_);
    needs_allocation_ = true;
    Allocate(converted.Width(), converted.Height(), target);
    if (!IsEmpty()) {
        CopyRows(converted);
    }
    CopyPalette(converted);
    alpha_ = std::move(alpha);
}

// Fills this image from another image of the same size. Nothing happens when source is this image,
// when this image is a platform bitmap, or when the sizes differ.
void TVxBitmap::ConvertFrom(TVxBitmap& source) {
    if (&source == this || location_ == locTBitmap || source.Width() != Width() ||
        source.Height() != Height()) {
        return;
    }
    const TVxPixelFormat to = PixelFormat();
    TVxPixelFormat from = source.PixelFormat();
    if (IsEmpty() || source.IsEmpty() || from == pfNoFormat || to == pfNoFormat) {
        return;
    }
    if (from == to) {
        CopyRows(source);
        CopyPalette(source);
    } else {
        // To pf1g the conversion is direct from every format except pfCMYK, pfCIELab and, under
        // the threshold method, pfRGB48. To pf8p it is direct only from pf1g, pf8g, pf16g, pf32f
        // and pf24RGB, and any other pair is direct when a kernel exists.
        const bool direct = to == pf1g ? from != pfCMYK && from != pfCIELab &&
                                             !(from == pfRGB48 && bilevel_method_ == 1)
                            : to == pf8p ? from == pf1g || from == pf8g || from == pf16g ||
                                               from == pf32f || from == pf24RGB
                                         : KernelFor(from, to) != nullptr;
        if (!direct) {
            // This changes the caller's source image itself, not a copy.
            source.ConvertTo(pf24RGB);
            from = pf24RGB;
        }
        if (to == pf1g) {
            Bilevel(source);
        } else if (to == pf8p && from == pf24RGB) {
            // 24-bit colour into indexed needs a real palette, which Quantize builds.
            Quantize(source);
        } else {
            // Other sources get a fixed palette. From pf1g, entry 1 is white and the rest black;
            // otherwise entry i is the grey (i, i, i), so the values the kernels write are indexes
            // into it.
            if (to == pf8p) {
                EnsurePalette();
                palette_count_ = 256;
                for (int i = 0; i < 256; ++i) {
                    const auto v = static_cast<uint8_t>(from == pf1g ? (i == 1 ? 255 : 0) : i);
                    std::memset(palette_->data() + i * 3, v, 3);
                }
            }
            const RowKernel kernel = KernelFor(from, to);
            const Palette palette = PaletteOf(source);
            internal::CopyModes modes(source, *this);
            const int32_t width = Width();
            for (int32_t y = 0; y < Height(); ++y) {
                const uint8_t* s = source.Scanline(y);
                uint8_t* d = Scanline(y);
                // Rows that cannot be fetched are skipped and keep whatever the storage held.
                if (s != nullptr && d != nullptr) {
                    kernel(s, d, width, palette);
                }
            }
            // Hands back the last fetched row once the loop is done.
            ReleaseFetchedRow();
        }
    }
    // The alpha companion moves over from the source.
    alpha_ = std::move(source.alpha_);
    PaletteToPlatform();
}

// Produces 1-bit pixels either by ordered dither (method 0) or by one threshold for the whole
// image (any other method).
void TVxBitmap::Bilevel(TVxBitmap& source) {
    const int32_t width = Width();
    const int32_t height = Height();
    if (source.PixelFormat() == pf1g) {
        CopyRows(source);
        return;
    }
    const GreyKernel grey_of = GreyKernelFor(source.PixelFormat());
    // Only formats with a grey kernel are handled; ConvertFrom routes pfCMYK and pfCIELab through
    // pf24RGB first.
    if (grey_of == nullptr) {
        return;
    }
    const Palette palette = PaletteOf(source);
    std::vector<uint8_t> grey(static_cast<size_t>(width));
    internal::CopyModes modes(source, *this);
    uint8_t threshold = 0;
    // The threshold method reads every source row once before the packing pass reads them again.
    if (bilevel_method_ != 0) {
        // Mean of each component: the integer mean of every row, then of the row means.
        Sums means;
        for (int32_t y = 0; y < height; ++y) {
            if (const uint8_t* s = source.Scanline(y); s != nullptr) {
                const Sums row = SumRow(source.PixelFormat(), s, grey.data(), width, palette);
                // Row means are integers: a row of 4 pixels whose reds sum to 1001 contributes
                // 250.
                means.r += row.r / static_cast<uint64_t>(width);
                means.g += row.g / static_cast<uint64_t>(width);
                means.b += row.b / static_cast<uint64_t>(width);
            }
        }
        const auto rows = static_cast<uint64_t>(height);
        threshold = rules::Grey8(static_cast<uint32_t>(means.r / rows),
                                 static_cast<uint32_t>(means.g / rows),
                                 static_cast<uint32_t>(means.b / rows));
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = source.Scanline(y);
        uint8_t* d = Scanline(y);
        if (s == nullptr || d == nullptr) {
            continue;
        }
        // The kernel's sums are discarded here; only the grey row is used.
        grey_of(s, grey.data(), width, palette);
        if (bilevel_method_ == 0) {
            PackDither(grey.data(), d, width, y);
        } else {
            PackThreshold(grey.data(), d, width, threshold);
        }
    }
    ReleaseFetchedRow();
}

// Builds a palette of at most quantize_colors_ entries for a 24-bit source with libimagequant and
// maps every pixel to it. When the quantiser fails, it falls back to a 256-step grey ramp.
void TVxBitmap::Quantize(TVxBitmap& source) {
    const int32_t width = Width();
    const int32_t height = Height();
    EnsurePalette();
    palette_count_ = 256;
    // All 256 entries start at zero, so entries beyond the colours found stay black.
    palette_->fill(0);
    Palette palette{};
    int colors = 0;

    std::unique_ptr<liq_attr, LiqAttrFree> attr(liq_attr_create());
    RowSource rows{&source, {}};
    std::unique_ptr<liq_image, LiqImageFree> image;
    std::unique_ptr<liq_result, LiqResultFree> result;
    if (attr) {
        // The requested count is clamped to 2..256 before the quantiser sees it.
        liq_set_max_colors(attr.get(), std::clamp(quantize_colors_, 2, 256));
        // A custom image pulls rows on demand through FetchRgba instead of needing a full RGBA
        // copy of the source.
        image.reset(liq_image_create_custom(attr.get(), FetchRgba, &rows, width, height, 0));
    }
    liq_result* raw = nullptr;
    const uint8_t source_mode = source.AccessMode();
    // The source's access mode is set to 1 for the whole quantise-and-remap sequence and restored
    // afterwards.
    source.SetAccessMode(1);
    if (image && liq_image_quantize(image.get(), attr.get(), &raw) == LIQ_OK) {
        result.reset(raw);
        // Remapping runs without dithering.
        liq_set_dithering_level(result.get(), 0);
    }
    if (result && location_ == locInMemory) {
        // Rows of an in-memory image stay put, so the quantiser writes the indexes in place.
        std::vector<unsigned char*> row_pointers(static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
            row_pointers[static_cast<size_t>(y)] = Scanline(y);
        }
        if (liq_write_remapped_image_rows(result.get(), image.get(), row_pointers.data()) !=
            LIQ_OK) {
            // A failed remap is treated like a failed quantisation: the grey ramp and
            // nearest-colour mapping follow.
            result.reset();
        }
    }
    if (result) {
        const liq_palette* found = liq_get_palette(result.get());
        colors = static_cast<int>(std::min<unsigned>(found->count, 256));
        for (int i = 0; i < colors; ++i) {
            // The quantiser's entries are red, green, blue; they are stored blue first.
            palette[static_cast<size_t>(i)] = {found->entries[i].b, found->entries[i].g,
                                               found->entries[i].r};
        }
    } else {
        // The quantiser failed: a grey ramp still gives every pixel a fitting index.
        colors = 256;
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            palette[static_cast<size_t>(i)] = {v, v, v};
        }
    }
    // This pass runs when the quantiser gave no result or the target is not in memory.
    if (!result || location_ != locInMemory) {
        // File-backed rows come one at a time: map each pixel to its nearest entry ourselves.
        NearestColor nearest(palette, colors);
        internal::CopyModes modes(source, *this);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = source.Scanline(y);
            uint8_t* d = Scanline(y);
            if (s == nullptr || d == nullptr) {
                continue;
            }
            for (int32_t x = 0; x < width; ++x) {
                d[x] = nearest.Find(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
            }
        }
        ReleaseFetchedRow();
    }
    source.SetAccessMode(source_mode);
    // Copies the entries into the byte palette in blue, green, red order.
    for (int i = 0; i < colors; ++i) {
        (*palette_)[static_cast<size_t>(i) * 3] = palette[static_cast<size_t>(i)].b;
        (*palette_)[static_cast<size_t>(i) * 3 + 1] = palette[static_cast<size_t>(i)].g;
        (*palette_)[static_cast<size_t>(i) * 3 + 2] = palette[static_cast<size_t>(i)].r;
    }
}

}  // namespace vx
