#pragma once

// Per-pixel colour rules shared by the conversions and Fill. Internal to image/.

#include <cmath>
#include <cstdint>

namespace vx::rules {

// 8-bit grey from byte components: weights 21, 71, 8 percent.
// x div 100 as a multiply and shift, exact for every x up to 25,500 (checked below); it keeps
// the row loops vectorisable.
constexpr uint32_t Div100(uint32_t x) { return (x * 5243u) >> 19; }

constexpr bool Div100IsExact() {
    for (uint32_t x = 0; x <= 25500; ++x) {
        if (Div100(x) != x / 100) {
            return false;
        }
    }
    return true;
}
static_assert(Div100IsExact());

inline uint8_t Grey8(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>(Div100(21 * r + 71 * g + 8 * b));
}

// 16-bit grey from byte components.
inline uint16_t Grey16(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((212 * 257 * r + 713 * 257 * g + 75 * 257 * b) / 1000);
}

// 16-bit grey from 16-bit components.
inline uint16_t Grey16From48(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((212 * r + 713 * g + 75 * b) / 1000);
}

// Float grey (0..1) from byte-scaled components (16-bit components arrive divided by 256.0).
inline float GreyFloat(double r, double g, double b) {
    return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// trunc(v x scale) keeping its low bits, as an integer; values that no integer can hold
// (NaN, infinities, beyond 2^62) give 0 instead of undefined behaviour.
inline int64_t TruncScaled(float v, double scale) {
    const double product = static_cast<double>(v) * scale;
    if (!(std::fabs(product) < 4.6e18)) {
        return 0;
    }
    return static_cast<int64_t>(product);
}

struct Cmyk {
    uint8_t c0, c1, c2, c3;
};

inline Cmyk RgbToCmyk(uint32_t r, uint32_t g, uint32_t b) {
    uint32_t m = r > g ? r : g;
    m = m > b ? m : b;
    if (m == 0) {
        m = 1;
    }
    return {static_cast<uint8_t>(r * 255 / m), static_cast<uint8_t>(g * 255 / m),
            static_cast<uint8_t>(b * 255 / m), static_cast<uint8_t>(m)};
}

struct Rgb {
    uint8_t r, g, b;
};

inline Rgb CmykToRgb(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
    return {static_cast<uint8_t>(c0 * c3 / 255), static_cast<uint8_t>(c1 * c3 / 255),
            static_cast<uint8_t>(c2 * c3 / 255)};
}

struct Lab {
    uint8_t l;
    int8_t a;
    int8_t b;
};

inline double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

inline double SrgbToLinear(uint32_t c) {
    const double v = c / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A truncated double stored as a signed byte: the low 8 bits of the integer.
inline int8_t LowByte(double v) {
    return static_cast<int8_t>(static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF));
}

inline Lab RgbToLab(uint32_t red, uint32_t green, uint32_t blue) {
    const double r = SrgbToLinear(red);
    const double g = SrgbToLinear(green);
    const double b = SrgbToLinear(blue);
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
    const double fx = LabF(x);
    const double fy = LabF(y);
    const double fz = LabF(z);
    const double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
    return {static_cast<uint8_t>(static_cast<int32_t>(l * 2.5) & 0xFF), LowByte(500.0 * (fx - fy)),
            LowByte(200.0 * (fy - fz))};
}

inline uint8_t LinearToByte(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    const double scaled = std::nearbyint(v * 255.0);  // halves to even in the default mode
    return static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}

inline Rgb LabToRgb(uint8_t l, int8_t a, int8_t b) {
    const double fy = (l * 0.39215686275 + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    auto inverse = [](double t) {
        const double t3 = t * t * t;
        return t3 > 0.008856 ? t3 : (t - 0.13793103448) / 7.787;
    };
    const double x = inverse(fx) * 0.95047;
    const double y = inverse(fy);
    const double z = inverse(fz) * 1.08883;
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double bl = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    return {LinearToByte(r), LinearToByte(g), LinearToByte(bl)};
}

}  // namespace vx::rules
