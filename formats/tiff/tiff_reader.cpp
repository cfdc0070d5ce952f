/*
 * Reads a classic or BigTIFF stream into a bitmap, a mask and a metadata record. Run checks the
 * header, then either walks the directory chain to the asked page or takes a chain cached by an
 * earlier read. ReadPage loads the EXIF and GPS directories, fills TiffVars and the record, then
 * calls Decode. Decode takes one of two routes: old-style JPEG (one whole stream, strips patched
 * with a shared header, or a stream rebuilt from table tags), or ChoosePixelFormat and
 * DecodeChunks, whose DecodeUnits decompresses each strip or tile for PlaceChunk/ConvertRow or
 * PlaceYCbCrChunk to write. Damage in one strip is kept in damage_ while the rest decodes, and the
 * orientation is applied last.
 */
#include "formats/tiff/tiff_reader.h"

#include <lzma.h>
#include <webp/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/lzw/lzw.h"
#include "formats/tiff/tiff_ifd.h"
#include "formats/tiff/tiff_metadata.h"
#include "io/checked_size.h"
#include "io/image_format.h"
#include "io/read_status.h"

namespace vx {
namespace {

using tiff::Ifd;
using tiff::TiffSource;

// Tags of the image directory the pixel decoder uses.
enum Tag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kDocumentName = 269,
    kImageDescription = 270,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfig = 284,
    kPageName = 285,
    kXPosition = 286,
    kYPosition = 287,
    kT4Options = 292,
    kT6Options = 293,
    kResolutionUnit = 296,
    kPageNumber = 297,
    kSoftware = 305,
    kPredictor = 317,
    kColorMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kExtraSamples = 338,
    kSampleFormat = 339,
    kSMinSampleValue = 340,
    kSMaxSampleValue = 341,
    kJpegTables = 347,
    kJpegProc = 512,
    kJpegInterchangeFormat = 513,
    kJpegInterchangeFormatLength = 514,
    kJpegRestartInterval = 515,
    kJpegQTables = 519,
    kJpegDcTables = 520,
    kJpegAcTables = 521,
    kYCbCrSubSampling = 530,
    kReferenceBlackWhite = 532,
    // Offsets of the EXIF and GPS sub-directories; ReadPage reads each one only when its offset is
    // above 0.
    kExifIfd = 34665,
    kGpsIfd = 34853,
};

// Values of the Compression tag. DecodeUnits dispatches on them, and FillRecord maps them onto the
// record's own smaller numbering.
enum Compression : uint32_t {
    kNone = 1,
    kCcittHuffman = 2,
    kCcittG3 = 3,
    kCcittG4 = 4,
    kLzw = 5,
    kOldJpeg = 6,
    kJpeg = 7,
    // Both Deflate codes go through the same Inflate call and count as predicted for the predictor
    // step.
    kAdobeDeflate = 8,
    kPackBits = 32773,
    kSgiLog = 34676,
    kSgiLog24 = 34677,
    kDeflate = 32946,
    kLzma = 34925,
    kZstd = 50000,
    kWebp = 50001,
};

// In thumbnail mode, a directory larger than this on either side is refused before decoding. A
// whole old-style JPEG stream is checked after decoding, once its real size is known.
constexpr int kThumbnailMaxSide = 400;

// The tag values of the directory being read.
struct TiffVars {
    int64_t width = 0;
    int64_t height = 0;
    // Defaults below are what a directory without the tag gets. ReadVars overwrites each field
    // from the tag when it is present.
    int spp = 1;
    int bps = 1;
    int64_t rows_per_strip = 0;
    // -1 means no tile tag. Decode treats the page as tiled when either tile size is above 0, and
    // DecodeChunks then needs both.
    int64_t tile_width = -1;
    int64_t tile_length = -1;
    // The default of 2 is RGB. ReadVars turns it into 0 for a single 1-bit sample.
    int photometric = 2;
    int planar = 1;
    int orientation = 1;
    uint32_t compression = kNone;
    int predictor = 1;
    int sample_format = 1;    // 1 unsigned, 2 signed, 3 floating point (4, undefined, as 1)
    double sample_min = 0.0;  // the range floating-point samples are drawn over
    double sample_max = 1.0;
    int resolution_unit = 2;
    double x_resolution = 0.0;
    double y_resolution = 0.0;
    uint32_t t4_options = 0;
    uint32_t t6_options = 0;
    int fill_order = 1;
    double x_position = 0.0;
    double y_position = 0.0;
    int extra_samples = 0;
    int64_t jpeg_proc = 0;
    // Offset of the JPEGInterchangeFormat stream; 0 means absent. A non-zero value alone sends the
    // page down an old-style JPEG route, whatever the Compression tag says.
    uint64_t jpeg_if = 0;
    uint64_t jpeg_if_length = 0;
    std::vector<uint8_t> jpeg_tables;
    std::vector<uint64_t> strip_offsets, strip_counts, tile_offsets, tile_counts;
    // Tells an absent StripByteCounts tag from an empty list. Decode uses it to choose between
    // whole-stream and per-strip old-style JPEG.
    bool has_strip_counts = false;
    // Filled only when ColorMap is present and bps is 1..16. It holds at most 2^bps entries, fewer
    // when the tag is short.
    std::vector<Bgr24> color_map;
    // Default 2 by 2. ReadVars also turns a stored 0 into 2, so both are at least 1 when they are
    // used as divisors.
    int ycbcr_h = 2;
    int ycbcr_v = 2;
    std::string software;
};

// How decoded samples become pixels.
enum class Convert {
    // Left when no combination matches. Decode then fails, unless the compression is JPEG, whose
    // decoder picks its own pixel layout.
    kUnsupported,
    kBilevel,
    kRgb8,
    kRgb16,
    kRgb555,
    kPalette,
    kPaletteAlpha,
    kGrey,
    kGreyAlpha,
    kGrey16,
    kCmyk8,
    kCmyk16,
    kLab,
    kYCbCr,
    kScaled,  // grey or RGB samples of any other size or format, through 16-bit intensities
    kLogLuv,  // 32-bit LogLuv pixels (SGILOG), held as four bytes, most significant first
    kLogL,    // 16-bit LogL luminance (SGILOG), held as two bytes, most significant first
};

enum Photometric : int {
    kLogL = 32844,
    kLogLuv = 32845,
};

// Colour samples stored multiplied by their alpha (associated alpha) back to plain colour, the
// form the image's alpha channel goes with.
void Unpremultiply(uint8_t* colour, int count, uint8_t alpha) {
    // Alpha 0 leaves the colour as stored, since there is nothing to divide by, and 255 means it
    // is already plain. Example: colour 64 with alpha 128 gives 64*255/128 = 127. min keeps a
    // colour above its alpha at 255.
    if (alpha == 0 || alpha == 255) {
        return;
    }
    for (int c = 0; c < count; ++c) {
        colour[c] = static_cast<uint8_t>(std::min(255, colour[c] * 255 / alpha));
    }
}

// IEEE half precision.
double HalfToDouble(uint32_t h) {
    // exponent 0 gives the subnormal mantissa*2^-24; otherwise (mantissa+1024)*2^(exponent-25).
    // Example: 0x3C00 has exponent 15 and mantissa 0, giving 1024*2^-10 = 1.0. Exponent 31 gives
    // infinity or NaN.
    const int exponent = static_cast<int>((h >> 10) & 31);
    const double mantissa = h & 1023;
    double value = exponent == 0    ? std::ldexp(mantissa, -24)
                   : exponent == 31 ? (mantissa == 0 ? HUGE_VAL : NAN)
                                    : std::ldexp(mantissa + 1024, exponent - 25);
    return (h & 0x8000) != 0 ? -value : value;
}

// The 24-bit floating point of image editors: sign, 7 exponent bits (bias 63), 16 mantissa bits.
double Float24ToDouble(uint32_t f) {
    // Same layout as half precision, widened: 0x3F0000 has exponent 63 and mantissa 0, giving
    // 65536*2^(63-79) = 1.0. Exponent 127 gives infinity or NaN.
    const int exponent = static_cast<int>((f >> 16) & 127);
    const double mantissa = f & 0xFFFF;
    double value = exponent == 0     ? std::ldexp(mantissa, -78)
                   : exponent == 127 ? (mantissa == 0 ? HUGE_VAL : NAN)
                                     : std::ldexp(mantissa + 65536, exponent - 79);
    return (f & 0x800000) != 0 ? -value : value;
}

// Stored samples of any size from 2 to 32 bits (integer) or 16, 24, 32 and 64 bits (floating
// point) as 16-bit intensities. Integers are spread over 0..65535 (rounded up to 16 bits,
// truncated above); signed ones are offset by half their range first; floating-point values
// are drawn from [low, high].
struct SampleScale {
    // Set by ChooseScaled: format is the SampleFormat value (2 signed, 3 floating point), little
    // the file's byte order, and low/high the SMin/SMax range or 0..1.
    int bps = 8;
    int format = 1;
    bool little = true;
    double low = 0.0;
    double high = 1.0;

    // Sample `index` of a row: whole-byte sizes in the file's byte order, others packed most
    // significant bit first.
    uint64_t Raw(const uint8_t* row, size_t index) const {
        uint64_t value = 0;
        if (bps % 8 == 0) {
            const size_t bytes = static_cast<size_t>(bps / 8);
            // Whole-byte samples: a 16-bit little-endian sample at index 2 is bytes 4 and 5,
            // assembled as p[1]<<8 | p[0].
            const uint8_t* p = row + index * bytes;
            for (size_t b = 0; b < bytes; ++b) {
                value = (value << 8) | p[little ? bytes - 1 - b : b];
            }
            return value;
        }
        // Packed samples: with bps 12, index 1 covers bits 12..23, the low half of byte 1 and all
        // of byte 2, read most significant bit first.
        const size_t first = index * static_cast<size_t>(bps);
        for (size_t bit = first; bit < first + static_cast<size_t>(bps); ++bit) {
            value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return value;
    }

    // Returns 0..65535 for any sample that Raw produced with the same bps.
    uint16_t To16(uint64_t raw) const {
        if (format == 3) {
            double value = 0.0;
            // 64-bit samples fall to the else branch and are taken bit for bit as a double.
            if (bps == 16) {
                value = HalfToDouble(static_cast<uint32_t>(raw));
            } else if (bps == 24) {
                value = Float24ToDouble(static_cast<uint32_t>(raw));
            } else if (bps == 32) {
                float f = 0.0f;
                const auto bits = static_cast<uint32_t>(raw);
                std::memcpy(&f, &bits, 4);
                value = f;
            } else {
                std::memcpy(&value, &raw, 8);
            }
            // Position within [low, high]. Example: with 0..1, a value of 0.5 gives floor(32767.5
            // + 0.5) = 32768. Values at or above high give 65535.
            const double t = (value - low) / (high - low);
            if (!(t > 0.0)) {
                return 0;  // also NaN
            }
            return static_cast<uint16_t>(t >= 1.0 ? 65535.0 : std::floor(t * 65535.0 + 0.5));
        }
        // bps is at most 32 here (ChooseScaled allows 2..32 for integers), so the shift and
        // raw*65535 fit in 64 bits.
        const uint64_t max = (uint64_t{1} << bps) - 1;
        if (format == 2) {
            // Flipping the top bit moves signed values to unsigned order: for 8 bits, -128 (0x80)
            // becomes 0, 0 becomes 128 and 127 becomes 255.
            raw ^= uint64_t{1} << (bps - 1);
        }
        raw &= max;
        // Up to 16 bits the value is rounded: with bps 4, raw 1 gives (65535+7)/15 = 4369 and raw
        // 15 gives 65535. Wider samples are truncated.
        return static_cast<uint16_t>(bps <= 16 ? (raw * 65535 + max / 2) / max : raw * 65535 / max);
    }
};

// Luminance of a 15-bit log-encoded value (the sign bit dropped): 2^((Le + 0.5) / 256 - 64).
double LogLuminance(uint32_t le) {
    // A stored 0 is black. Example: le 16384 gives 2^((16384.5/256) - 64), about 1.0, full scale
    // for LinearToByte.
    return le == 0 ? 0.0 : std::exp2((static_cast<double>(le) + 0.5) / 256.0 - 64.0);
}

// A linear intensity for the page: gamma 2 (256 x the square root), clipped to 0..255.
uint8_t LinearToByte(double v) {
    if (!(v > 0.0)) {
        return 0;
    }
    // Example: 0.25 gives 256*0.5 = 128. The 1.0 branch keeps 256*sqrt(1) = 256 from wrapping to
    // 0.
    return v >= 1.0 ? 255 : static_cast<uint8_t>(256.0 * std::sqrt(v));
}

// One 32-bit LogLuv pixel (sign and 15-bit log luminance, 8-bit u' and v' indexes) to blue,
// green, red through CIE XYZ and the CCIR 709 primaries.
void LogLuvToBgr(uint32_t pixel, uint8_t* out) {
    const double y = LogLuminance((pixel >> 16) & 0x7FFF);
    // The 8-bit u' and v' indexes are centred in their bins and divided by 410 to get chromaticity
    // coordinates.
    const double u = (((pixel >> 8) & 0xFF) + 0.5) / 410.0;
    const double v = ((pixel & 0xFF) + 0.5) / 410.0;
    // u'v' to xy chromaticity: x = 9u'/s and y = 4v'/s with s = 6u' - 16v' + 12.
    const double s = 6.0 * u - 16.0 * v + 12.0;
    const double cx = 9.0 * u / s;
    const double cy = 4.0 * v / s;
    double x = 0.0;
    double z = 0.0;
    // Y is scaled by x/y and (1-x-y)/y to get X and Z. Zero luminance or a chromaticity y of 0
    // leaves X and Z at 0, which avoids a division by zero.
    if (y > 0.0 && cy > 0.0) {
        x = cx / cy * y;
        z = (1.0 - cx - cy) / cy * y;
    }
    // XYZ to linear red, green and blue, each passed through LinearToByte and written blue first.
    out[2] = LinearToByte(2.690 * x - 1.276 * y - 0.414 * z);
    out[1] = LinearToByte(-1.022 * x + 1.978 * y + 0.044 * z);
    out[0] = LinearToByte(0.061 * x - 0.224 * y + 1.163 * z);
}

// SGILOG run-length data of one row: each byte of the pixels' `bytes` (most significant first)
// in its own plane; a control byte of 128 or more repeats the next byte (control - 126) times,
// a smaller one is followed by that many literal bytes. Pixel i's bytes go to out[i * bytes ...].
// Data ending early leaves the rest as it was.
void UnpackSgiLogRow(std::span<const uint8_t> data, size_t& pos, size_t pixels, size_t bytes,
                     uint8_t* out) {
    // The outer loop is the byte plane, so the data holds every pixel's first byte of the row,
    // then every second byte. pos is shared with the caller so the next row continues where this
    // one stopped.
    for (size_t plane = 0; plane < bytes; ++plane) {
        size_t i = 0;
        while (i < pixels && pos < data.size()) {
            const uint8_t control = data[pos++];
            if (control >= 128) {
                if (pos >= data.size()) {
                    return;
                }
                const uint8_t value = data[pos++];
                // Example: control 130 writes the following byte 4 times; a run is cut at the
                // row's end.
                for (size_t n = control - size_t{126}; n > 0 && i < pixels; --n, ++i) {
                    out[i * bytes + plane] = value;
                }
            } else {
                // A literal count reaching past the row still consumes its bytes, so pos stays on
                // the next control byte.
                for (size_t n = control; n > 0 && pos < data.size(); --n, ++pos) {
                    if (i < pixels) {
                        out[i * bytes + plane] = data[pos];
                        ++i;
                    }
                }
            }
        }
    }
}

// Clamps to 0..255 and truncates; callers add 0.5 to round.
uint8_t Clamp255(double v) { return static_cast<uint8_t>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v); }

// Rounded to the nearest value.
void YCbCrToBgr(int y, int cb, int cr, uint8_t* out) {
    // Full-range conversion written blue, green, red: Y 128 with Cb and Cr 128 gives 128.5, so
    // grey 128 in all three.
    out[2] = Clamp255(y + 1.402 * (cr - 128) + 0.5);
    out[1] = Clamp255(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128) + 0.5);
    out[0] = Clamp255(y + 1.772 * (cb - 128) + 0.5);
}

// CIE L*a*b* (D65) to sRGB, written blue, green, red.
void LabToBgr(uint8_t l_byte, int8_t a, int8_t b, uint8_t* out) {
    // L* 0..100 is stored over 0..255; a and b are signed bytes.
    const double l = l_byte * 100.0 / 255.0;
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const auto inverse = [](double f) {
        const double cube = f * f * f;
        // Below the cube threshold the linear segment of the CIE inverse replaces the cube.
        return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
    };
    // Scaled by the D65 white point (Xn 0.95047, Yn 1, Zn 1.08883). Example: L byte 255 with a = b
    // = 0 gives fy = 1 and X, Y, Z equal to the white point.
    const double x = 0.95047 * inverse(fx);
    const double y = 1.0 * inverse(fy);
    const double z = 1.08883 * inverse(fz);
    // XYZ to linear sRGB. The white point above gives about 1.0 in each channel, so 255, 255, 255.
    const double lin[3] = {3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                           -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
                           0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
    for (int i = 0; i < 3; ++i) {
        double v = lin[i];
        // sRGB transfer curve: linear segment below 0.0031308, otherwise the 1/2.4 power.
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        const double scaled = std::nearbyint(v * 255.0);
        out[2 - i] = static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
    }
}

// Undoes horizontal differencing on one row of `count` bytes holding pixels of `samples`
// samples of `bps` bits (8, 16, 32 or 64); wider values are taken in the file's byte order and
// added modulo their size.
void UndoPredictor(uint8_t* row, size_t count, int samples, int bps, bool little) {
    const auto stride = static_cast<size_t>(samples);
    // 8-bit samples: each byte adds the byte one pixel earlier (stride = samples), mod 256.
    // Example RGB: byte 3 adds byte 0.
    if (bps == 8) {
        for (size_t i = stride; i < count; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
        }
        return;
    }
    // Other sizes (for example 4 or 12 bits) are left as decoded.
    if (bps != 16 && bps != 32 && bps != 64) {
        return;
    }
    const auto bytes = static_cast<size_t>(bps / 8);
    const auto get = [&](size_t i) {
        uint64_t value = 0;
        for (size_t b = 0; b < bytes; ++b) {
            value = (value << 8) | row[i * bytes + (little ? bytes - 1 - b : b)];
        }
        return value;
    };
    // count is in bytes; values is the number of whole samples, so a trailing partial sample is
    // untouched.
    const size_t values = count / bytes;
    for (size_t i = stride; i < values; ++i) {
        // Example: 16-bit RGB, little-endian: sample 3 becomes sample 3 + sample 0, mod 65536,
        // written back low byte first.
        uint64_t value = get(i) + get(i - stride);
        for (size_t b = 0; b < bytes; ++b) {
            row[i * bytes + (little ? b : bytes - 1 - b)] = static_cast<uint8_t>(value);
            value >>= 8;
        }
    }
}

// Undoes the floating-point predictor (3) on one row of `values` samples of `bytes` bytes with
// `samples` per pixel: the bytes are differenced across the whole row, which holds the samples'
// most significant bytes first, then the next ones, and so on. The samples come back in the
// file's byte order.
void UndoFloatPredictor(uint8_t* row, size_t values, int samples, size_t bytes, bool little,
                        std::vector<uint8_t>& scratch) {
    const size_t count = values * bytes;
    // Step one: byte differencing over the whole row with the pixel's sample count as stride,
    // before the bytes are regrouped.
    for (size_t i = static_cast<size_t>(samples); i < count; ++i) {
        row[i] = static_cast<uint8_t>(row[i] + row[i - static_cast<size_t>(samples)]);
    }
    // Step two: scratch holds plane b (byte b of every sample, most significant first) at
    // b*values. Example: 2 values of 4 bytes are stored a0 b0 a1 b1 a2 b2 a3 b3, where a0 is the
    // first value's top byte.
    scratch.assign(row, row + count);
    for (size_t j = 0; j < values; ++j) {
        for (size_t b = 0; b < bytes; ++b) {
            // For little-endian files byte b lands at position bytes-1-b, so the top byte goes
            // last.
            row[j * bytes + (little ? bytes - 1 - b : b)] = scratch[b * values + j];
        }
    }
}

// PackBits: fills `out` from `data` starting at `pos`; a run longer than the room left is cut
// (it does not carry into the next unit). Stops at the end of the data. Returns the bytes filled.
size_t UnpackBits(std::span<const uint8_t> data, size_t& pos, std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size() && pos < data.size()) {
        const uint8_t n = data[pos++];
        // A header below 128 means n+1 literal bytes. pos skips all of those that exist, even
        // those beyond the room, so the next header stays aligned.
        if (n < 128) {
            const size_t count = size_t{n} + 1;
            const size_t available = std::min(count, data.size() - pos);
            const size_t take = std::min(available, out.size() - filled);
            std::memcpy(out.data() + filled, data.data() + pos, take);
            filled += take;
            pos += available;
        } else if (n > 128) {
            if (pos >= data.size()) {
                break;
            }
            const uint8_t value = data[pos++];
            const size_t count = 257 - size_t{n};
            const size_t take = std::min(count, out.size() - filled);
            std::memset(out.data() + filled, value, take);
            filled += take;
        }
    }
    return filled;
}

// Inflates zlib data into `out` (its size is what the strip should give). Returns false on an
// inflate error; output that ends early leaves the rest of `out` as it was, and `produced` says
// how much came out.
bool Inflate(std::span<const uint8_t> data, std::span<uint8_t> out, size_t& produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(data.data());
    // avail_in is a 32-bit uInt, so input over 4 GiB is cut at that size.
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), 0xFFFFFFFFu));
    bool ok = true;
    produced = 0;
    while (produced < out.size()) {
        // Output is handed to zlib at most 1 GiB per call, for the same 32-bit limit.
        const size_t room = std::min<size_t>(out.size() - produced, 1u << 30);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        const int result = inflate(&z, Z_NO_FLUSH);
        // produced counts what this call wrote, so a partial run still reports the bytes that
        // arrived.
        produced += room - z.avail_out;
        // The stream's end or a full buffer stops the loop. Data after the point where out is full
        // is not inflated.
        if (result == Z_STREAM_END) {
            break;
        }
        if (result != Z_OK) {
            // Producers often end the data without the checksum: what came out stays.
            ok = result == Z_BUF_ERROR && z.avail_in == 0;
            break;
        }
    }
    inflateEnd(&z);
    return ok;
}

// Decompresses an xz (LZMA2) stream into `out`; false on a damaged stream or one that ends
// before `out` is full (what came out stays).
bool UnpackLzma(std::span<const uint8_t> data, std::span<uint8_t> out) {
    // The stream names its dictionary size; more than 256 MB of decoder memory is refused.
    constexpr uint64_t kMemoryLimit = uint64_t{1} << 28;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&z, kMemoryLimit, 0) != LZMA_OK) {
        return false;
    }
    z.next_in = data.data();
    z.avail_in = data.size();
    z.next_out = out.data();
    z.avail_out = out.size();
    lzma_ret result = LZMA_OK;
    // Runs while there is both input and room. A call that finishes the stream returns
    // LZMA_STREAM_END and ends the loop.
    while (result == LZMA_OK && z.avail_out > 0 && z.avail_in > 0) {
        result = lzma_code(&z, LZMA_RUN);
    }
    // Input used up before out is full: LZMA_FINISH lets the decoder flush what it holds and
    // report the stream's end.
    if (result == LZMA_OK && z.avail_out > 0) {
        result = lzma_code(&z, LZMA_FINISH);
    }
    const bool filled = z.avail_out == 0;
    lzma_end(&z);
    // Accepted when the stream ended, or when out filled without an error even if the stream went
    // on.
    return result == LZMA_STREAM_END || (filled && result == LZMA_OK);
}

// Decompresses Zstandard frames into `out`; false on damaged data or data that ends before
// `out` is full (what came out stays).
bool UnpackZstd(std::span<const uint8_t> data, std::span<uint8_t> out) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) {
        return false;
    }
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer target{out.data(), out.size(), 0};
    bool ok = true;
    // Stops once the input is consumed or out is full. Extra frames past a full buffer are not
    // read.
    while (in.pos < in.size && target.pos < target.size) {
        const size_t result = ZSTD_decompressStream(context, &target, &in);
        if (ZSTD_isError(result) != 0) {
            ok = false;
            break;
        }
        // 0 from ZSTD_decompressStream means a frame is complete; with no input left, nothing more
        // can come.
        if (result == 0 && in.pos == in.size) {
            break;
        }
    }
    ZSTD_freeDCtx(context);
    // Fails when out is not filled, so a short unit leaves ok true but the sizes unequal.
    return ok && target.pos == target.size;
}

// Reverses the bits of every byte (FillOrder 2: the first pixel in the least significant bit).
void ReverseBits(std::vector<uint8_t>& data) {
    for (uint8_t& b : data) {
        // The multiplications spread the byte's bits into separate positions and gather them back
        // reversed. Example: 0x01 becomes 0x80, and 0x06 becomes 0x60.
        b = static_cast<uint8_t>(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >>
                                 16);
    }
}

// Number of bytes of a JPEG stream found by walking its markers up to the end-of-image marker.
size_t JpegLength(std::span<const uint8_t> data) {
    size_t pos = 0;
    while (pos < data.size()) {
        // Bytes outside markers, such as entropy-coded data after the scan header, are stepped
        // over one at a time.
        if (data[pos] != 0xFF) {
            ++pos;
            continue;
        }
        if (pos + 1 >= data.size()) {
            return data.size();
        }
        const uint8_t code = data[pos + 1];
        // SOFn, DHT, DAC, SOS, DQT, APPn and COM segments carry a two-byte length that counts
        // itself but not the marker, hence 2 + length.
        if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
            if (pos + 3 >= data.size()) {
                return data.size();
            }
            const size_t length = (size_t{data[pos + 2]} << 8) | data[pos + 3];
            pos += 2 + length;
        } else if (code == 0xD9) {
            return pos + 2;
        } else {
            // Markers without a length (RSTn, SOI, the stuffed 0xFF00) are two bytes.
            pos += 2;
        }
    }
    // No EOI found: the whole buffer is kept.
    return data.size();
}

// Whether a file of `file_bytes` can hold the picture it claims. Two-dimensional fax coding spends
// as little as one bit on a blank row however wide it is (a blank A0 page at 600 dpi is 28,087
// rows in 3.5 KB, 160,000 pixels a byte), so there the data must back the rows; every other
// coding must back the area.
ReadStatus CheckDataBacksTheImage(const TiffVars& v, int64_t file_bytes,
                                  const ImageLimits& limits) {
    if (v.compression == kCcittG3 || v.compression == kCcittG4) {
        // Each byte of the file can back up to 8 rows. Example: a 1000-byte file allows at most
        // 8000 rows. An overflowing product skips the check.
        const std::optional<int64_t> rows = CheckedMul(file_bytes < 0 ? 0 : file_bytes, 8);
        if (rows && v.height > *rows) {
            return ReadStatus::Fail(ReadError::kTooLarge, "rows too many for the fax data");
        }
        return ReadStatus::Ok();
    }
    // Other codings, including one-dimensional Huffman, go through the general ratio check of area
    // against file size.
    return CheckCompressionRatio(v.width, v.height, file_bytes, limits);
}

// The first value of a numeric tag as a real number; nothing when absent or unreadable.
std::optional<double> RealValue(const Ifd& ifd, uint16_t tag) {
    const tiff::Entry* entry = ifd.Find(tag);
    if (entry == nullptr || entry->count == 0) {
        return std::nullopt;
    }
    if (entry->type == tiff::kFloat || entry->type == tiff::kDouble) {
        // At most 64 KiB of the entry is read; only its first value is used.
        const std::vector<uint8_t> bytes = ifd.Bytes(*entry, 1 << 16);
        const TiffSource& source = *ifd.Source();
        if (entry->type == tiff::kFloat && bytes.size() >= 4) {
            // Float: the four bytes are taken in the file's order and reinterpreted as an IEEE
            // single.
            const uint32_t bits = source.U32(bytes.data());
            float value = 0.0f;
            std::memcpy(&value, &bits, 4);
            return value;
        }
        if (entry->type == tiff::kDouble && bytes.size() >= 8) {
            // Double: two 32-bit halves, the file's byte order deciding which half is the high
            // one.
            const uint64_t high = source.U32(bytes.data() + (source.Little() ? 4 : 0));
            const uint64_t low = source.U32(bytes.data() + (source.Little() ? 0 : 4));
            const uint64_t bits = (high << 32) | low;
            double value = 0.0;
            std::memcpy(&value, &bits, 8);
            return value;
        }
        return std::nullopt;
    }
    if (entry->type == tiff::kRational || entry->type == tiff::kSRational) {
        return ifd.Rational(tag);
    }
    // Any other type is read as an integer and widened.
    return static_cast<double>(ifd.Int(tag, 0));
}

// Saves the bitmap's access mode, sets mode 2 for the guard's lifetime and puts the old mode back
// on destruction, so every return path from Decode restores it.
class AccessModeGuard {
public:
    explicit AccessModeGuard(TVxBitmap& bitmap) : bitmap_(bitmap), mode_(bitmap.AccessMode()) {
        bitmap_.SetAccessMode(2);
    }
    ~AccessModeGuard() { bitmap_.SetAccessMode(mode_); }
    AccessModeGuard(const AccessModeGuard&) = delete;
    AccessModeGuard& operator=(const AccessModeGuard&) = delete;

private:
    TVxBitmap& bitmap_;
    uint8_t mode_;
};

// One reader per read. It holds references to the caller's stream, options, mask slot and
// progress. A null record is never dereferenced: with params_ null, page is -1 and Run returns
// before ReadPage.
class TiffReader {
public:
    TiffReader(TVxBitmap* bitmap, TStream& stream, const TiffReadOptions& options,
               std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress, TIOParams* params)
        : bitmap_(bitmap),
          stream_(stream),
          options_(options),
          alpha_mask_(alpha_mask),
          progress_(progress),
          params_(params) {}

    ReadStatus Run(int& page_count);
    // The first damage met, or Ok. ReadTiffStream reports it only when Run itself succeeded.
    ReadStatus Damage() const { return damage_; }
    // A strip or tile whose data ends before the rows it holds: the rows it has stay, the other
    // strips still decode, and the read reports the picture as truncated.
    void ShortUnit(const char* what) {
        // Only the first short unit is recorded. The decoders that store damage_ directly (LZW,
        // LZMA, Zstandard, WebP, Deflate) replace whatever was there.
        if (damage_.ok()) {
            damage_ = ReadStatus::Fail(ReadError::kTruncated, what);
        }
    }

private:
    // Reads the directory in ifd_ (EXIF and GPS with it) and decodes its picture.
    ReadStatus ReadPage(int page_count);
    ReadStatus ReadVars();
    void FillRecord(int page_count);
    ReadStatus Decode();
    ReadStatus ChoosePixelFormat();
    ReadStatus ChooseScaled();
    ReadStatus DecodeChunks(bool tiled);
    ReadStatus DecodeUnits(std::span<const uint8_t> data, int64_t width, int64_t unit_rows,
                           int64_t unit_bytes, int samples, std::vector<uint8_t>& out);
    ReadStatus PlaceChunk(std::vector<uint8_t>& chunk, int64_t width, int64_t rows, int64_t x0,
                          int64_t y0);
    void ConvertRow(const uint8_t* src, int64_t count, int64_t x0, int32_t y);
    void PlaceYCbCrChunk(const std::vector<uint8_t>& chunk, int64_t width, int64_t rows, int64_t x0,
                         int64_t y0);
    ReadStatus DecodeJpegChunk(std::span<const uint8_t> data, int64_t x0, int64_t y0,
                               bool only_chunk);
    ReadStatus DecodeOldJpeg();
    ReadStatus DecodeOldJpegStream();
    ReadStatus DecodeOldJpegTables();
    bool OldJpegTableSegments(std::vector<uint8_t>& out) const;
    void CopyJpegRows(TVxBitmap& decoded, int64_t x0, int64_t y0);
    std::vector<uint8_t> ChunkData(const std::vector<uint64_t>& offsets,
                                   const std::vector<uint64_t>& counts, size_t index,
                                   uint64_t cap) const;
    // Called once per image row, by the chunk that reaches the right edge, so a row of tiles is
    // counted once rather than once per tile.
    void RowDone() {
        ++rows_done_;
        progress_.ReportUnits(rows_done_);
    }
    bool YCbCrSubsampled() const {
        return convert_ == Convert::kYCbCr && (vars_.ycbcr_h != 1 || vars_.ycbcr_v != 1);
    }

    TVxBitmap* bitmap_;
    TStream& stream_;
    const TiffReadOptions& options_;
    std::unique_ptr<TVxMask>& alpha_mask_;
    ProgressRec& progress_;
    TIOParams* params_;
    std::unique_ptr<TiffSource> source_;
    Ifd ifd_;
    Ifd exif_;
    Ifd gps_;
    TiffVars vars_;
    // Set by ChoosePixelFormat or ChooseScaled; ConvertRow and the SGILOG path of DecodeUnits
    // switch on it.
    Convert convert_ = Convert::kUnsupported;
    TVxPixelFormat format_ = pf24RGB;
    // Set in Decode. When true, alpha_mask_ is allocated to the image size and ConvertRow writes
    // its rows.
    bool want_alpha_ = false;
    bool associated_ = false;  // alpha stored multiplied into the colour
    // 16-bit grey is reduced to 8 bits by this right shift: 8 keeps the high byte, 4 keeps bits
    // 4..11.
    int grey_shift_ = 8;
    // Only meaningful after ChooseScaled, which kScaled pixels need.
    SampleScale scale_;
    // Reused across rows by UndoFloatPredictor.
    std::vector<uint8_t> scratch_;
    int64_t rows_done_ = 0;
    // Damage met in a strip or tile whose neighbours still decode: the read goes on and reports
    // this at the end.
    ReadStatus damage_ = ReadStatus::Ok();
    // Set when a strip or tile has no data or the offsets list is shorter than the grid. Decode
    // then reports truncation after everything else has decoded.
    bool missing_data_ = false;
    // Holds sub-byte samples widened to one byte each for the current row.
    std::vector<uint8_t> unpacked_;
};

ReadStatus TiffReader::Run(int& page_count) {
    page_count = 0;
    const int64_t start = stream_.Position();
    // With relative_offsets, file offsets count from the current stream position, as for TIFF data
    // embedded in another container; otherwise from the stream's start.
    const int64_t base = options_.relative_offsets ? start : 0;
    int64_t end = stream_.Size();
    // available caps the readable end below the stream size.
    if (options_.available >= 0 && start + options_.available < end) {
        end = start + options_.available;
    }
    if (end < base) {
        return ReadStatus::Fail(ReadError::kTruncated, "TIFF header");
    }
    std::vector<uint8_t> header;
    // The probe only fetches raw header bytes, so the byte order it is built with does not matter.
    TiffSource probe(stream_, base, end, true);
    if (!probe.ReadAt(0, 8, header)) {
        return ReadStatus::Fail(ReadError::kTruncated, "TIFF header");
    }
    // "II" is little-endian and "MM" big-endian; anything else is not TIFF.
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) {
        return ReadStatus::Fail(ReadError::kBadData, "TIFF byte order mark");
    }
    source_ = std::make_unique<TiffSource>(stream_, base, end, little);
    const uint16_t version = source_->U16(header.data() + 2);
    uint64_t first = 0;
    uint64_t header_bytes = 8;
    if (version == 43) {
        // BigTIFF: the size of an offset (8), a reserved 0, then the first offset in 8 bytes.
        if (source_->U16(header.data() + 4) != 8 || source_->U16(header.data() + 6) != 0) {
            return ReadStatus::Fail(ReadError::kBadData, "BigTIFF offset size other than 8");
        }
        if (!probe.ReadAt(0, 16, header)) {
            return ReadStatus::Fail(ReadError::kTruncated, "BigTIFF header");
        }
        // The source is rebuilt with the BigTIFF flag so directory counts, entries and offsets use
        // the wider sizes.
        source_ = std::make_unique<TiffSource>(stream_, base, end, little, true);
        first = source_->U64(header.data() + 8);
        header_bytes = 16;
    } else if (version == 42) {
        first = source_->U32(header.data() + 4);
    } else {
        return ReadStatus::Fail(ReadError::kBadData, "TIFF version other than 42 or 43");
    }
    // A 0 first offset means no directories at all.
    if (first == 0) {
        return ReadStatus::Fail(ReadError::kBadData, "first directory offset 0");
    }

    // Walk the chain, counting directories; an offset seen before ends it. A chain walked by an
    // earlier read of the same data is taken as it was found.
    const int64_t page = params_ != nullptr ? params_->TiffImageIndex : -1;
    // A cached chain skips the walk: its size is the page count and the asked page is read
    // straight from its offset.
    if (options_.chain != nullptr && !options_.chain->empty()) {
        const std::vector<uint64_t>& chain = *options_.chain;
        page_count = static_cast<int>(chain.size());
        if (page < 0 || page >= page_count) {
            return ReadStatus::Fail(ReadError::kBadData, "page index beyond the directory chain");
        }
        uint64_t ignored = 0;
        ifd_ = tiff::ReadIfd(*source_, chain[static_cast<size_t>(page)], ignored);
        return ReadPage(page_count);
    }
    std::vector<uint64_t> walked;
    std::set<uint64_t> visited;
    uint64_t offset = first;
    int count = 0;
    bool found = false;
    // insert returns false for an offset seen before, so a cycle in the chain ends the walk.
    while (visited.insert(offset).second) {
        std::vector<uint8_t> count_bytes;
        if (!source_->ReadAt(offset, source_->CountBytes(), count_bytes)) {
            break;
        }
        const uint64_t entries =
            source_->Big() ? source_->U64(count_bytes.data()) : source_->U16(count_bytes.data());
        // A count of 0 or over 65535 is taken as not a directory: the walk ends without counting
        // it.
        if (entries == 0 || entries > 0xFFFF) {
            break;
        }
        uint64_t next = 0;
        // page is -1 when there is no record, so a counting read never matches and walks the whole
        // chain.
        if (count == page) {
            ifd_ = tiff::ReadIfd(*source_, offset, next);
            found = true;
        }
        walked.push_back(offset);
        ++count;
        std::vector<uint8_t> next_bytes;
        // The next offset sits after the count field and all entries; an unreadable one ends the
        // chain with the current directory counted.
        if (!source_->ReadAt(offset + source_->CountBytes() + entries * source_->EntryBytes(),
                             source_->ValueBytes(), next_bytes)) {
            break;
        }
        next = source_->Offset(next_bytes.data());
        // An offset that points at itself, into the header or past the data ends the walk.
        if (next == offset || next < header_bytes ||
            next >= static_cast<uint64_t>(source_->Size())) {
            break;
        }
        offset = next;
    }
    page_count = count;
    // The walked chain is stored even when the asked page was not found, so later reads of other
    // pages reuse it.
    if (options_.chain != nullptr) {
        *options_.chain = std::move(walked);
    }
    if (!found) {
        return ReadStatus::Fail(ReadError::kBadData, "page index beyond the directory chain");
    }
    return ReadPage(page_count);
}

ReadStatus TiffReader::ReadPage(int page_count) {
    // EXIF and GPS offsets are read from the image directory before the tag values, so FillRecord
    // can pass all three directories on.
    if (const int64_t exif_offset = ifd_.Int(kExifIfd, 0); exif_offset > 0) {
        uint64_t ignored = 0;
        exif_ = tiff::ReadIfd(*source_, static_cast<uint64_t>(exif_offset), ignored);
        params_->HasExif = true;
    }
    if (const int64_t gps_offset = ifd_.Int(kGpsIfd, 0); gps_offset > 0) {
        uint64_t ignored = 0;
        gps_ = tiff::ReadIfd(*source_, static_cast<uint64_t>(gps_offset), ignored);
    }
    if (ReadStatus status = ReadVars(); !status) {
        return status;
    }
    FillRecord(page_count);
    // Thumbnail mode lets a zero size through, because a whole old-style JPEG stream gives its own
    // size.
    if ((vars_.width == 0 || vars_.height == 0) && !options_.thumbnail_mode) {
        return ReadStatus::Fail(ReadError::kBadData, "image width or length 0");
    }
    // Metadata-only reads, and reads with no bitmap, stop after the record is filled.
    if (options_.params_only || bitmap_ == nullptr) {
        return ReadStatus::Ok();
    }
    return Decode();
}

ReadStatus TiffReader::ReadVars() {
    TiffVars& v = vars_;
    v.width = ifd_.Int(kImageWidth, 0);
    v.height = ifd_.Int(kImageLength, 0);
    // Clamped to 0..65535, so later products of samples and bits stay within int.
    v.spp = static_cast<int>(std::clamp<int64_t>(ifd_.Int(kSamplesPerPixel, 1), 0, 0xFFFF));
    if (const tiff::Entry* bits = ifd_.Find(kBitsPerSample); bits != nullptr) {
        const std::vector<uint64_t> values = ifd_.Ints(kBitsPerSample);
        if (values.empty()) {
            return ReadStatus::Fail(ReadError::kTruncated, "BitsPerSample values");
        }
        // Every sample must have the same size; per-channel sizes differ from what the rest of the
        // decoder assumes.
        for (uint64_t value : values) {
            if (value != values[0]) {
                return ReadStatus::Fail(ReadError::kUnsupported, "BitsPerSample values differ");
            }
        }
        v.bps = static_cast<int>(std::min<uint64_t>(values[0], 0xFFFF));
    }
    // RowsPerStrip 0 (or -1, or more than the image) means the whole image in one strip.
    v.rows_per_strip = ifd_.Int(kRowsPerStrip, v.height);
    if (v.rows_per_strip <= 0 || v.rows_per_strip > v.height) {
        v.rows_per_strip = v.height;
    }
    // Has distinguishes an absent tile tag, which keeps -1, from a present one.
    if (ifd_.Has(kTileWidth)) {
        v.tile_width = ifd_.Int(kTileWidth, -1);
    }
    if (ifd_.Has(kTileLength)) {
        v.tile_length = ifd_.Int(kTileLength, -1);
    }
    v.photometric = static_cast<int>(ifd_.Int(kPhotometric, 2));
    v.planar = static_cast<int>(ifd_.Int(kPlanarConfig, 1));
    v.orientation = static_cast<int>(ifd_.Int(kOrientation, 1));
    v.compression = static_cast<uint32_t>(ifd_.Int(kCompression, kNone));
    v.predictor = static_cast<int>(ifd_.Int(kPredictor, 1));
    v.sample_format = static_cast<int>(ifd_.Int(kSampleFormat, 1));
    // Only floating-point samples use a range. An infinite, NaN or empty range keeps 0..1.
    if (v.sample_format == 3) {
        // Floating-point samples are drawn over the range the file gives, else over 0..1.
        const std::optional<double> low = RealValue(ifd_, kSMinSampleValue);
        const std::optional<double> high = RealValue(ifd_, kSMaxSampleValue);
        if (low && high && std::isfinite(*low) && std::isfinite(*high) && *high > *low) {
            v.sample_min = *low;
            v.sample_max = *high;
        }
    }
    v.resolution_unit = static_cast<int>(ifd_.Int(kResolutionUnit, 2));
    v.x_resolution = ifd_.Rational(kXResolution);
    v.y_resolution = ifd_.Rational(kYResolution);
    v.t4_options = static_cast<uint32_t>(ifd_.Int(kT4Options, 0));
    v.t6_options = static_cast<uint32_t>(ifd_.Int(kT6Options, 0));
    v.fill_order = static_cast<int>(ifd_.Int(kFillOrder, 1));
    v.x_position = ifd_.Rational(kXPosition);
    v.y_position = ifd_.Rational(kYPosition);
    v.extra_samples = static_cast<int>(ifd_.Int(kExtraSamples, 0));
    v.jpeg_proc = ifd_.Int(kJpegProc, 0);
    v.jpeg_if = static_cast<uint64_t>(ifd_.Int(kJpegInterchangeFormat, 0));
    v.jpeg_if_length = static_cast<uint64_t>(ifd_.Int(kJpegInterchangeFormatLength, 0));
    v.jpeg_tables = ifd_.Raw(kJpegTables);
    v.strip_offsets = ifd_.Ints(kStripOffsets);
    v.strip_counts = ifd_.Ints(kStripByteCounts);
    v.has_strip_counts = ifd_.Has(kStripByteCounts);
    v.tile_offsets = ifd_.Ints(kTileOffsets);
    v.tile_counts = ifd_.Ints(kTileByteCounts);
    // The two values of YCbCrSubSampling: horizontal, then vertical.
    v.ycbcr_h = static_cast<int>(ifd_.IntAt(kYCbCrSubSampling, 0));
    v.ycbcr_v = static_cast<int>(ifd_.IntAt(kYCbCrSubSampling, 1));
    if (!ifd_.Has(kYCbCrSubSampling)) {
        v.ycbcr_h = v.ycbcr_v = 2;
    }
    v.ycbcr_h = v.ycbcr_h == 0 ? 2 : v.ycbcr_h;
    v.ycbcr_v = v.ycbcr_v == 0 ? 2 : v.ycbcr_v;
    v.software = ifd_.Text(kSoftware);

    // One 1-bit sample cannot be RGB: such files (often without the tag) are white-is-zero.
    if (v.spp == 1 && v.bps == 1 && v.photometric == 2) {
        v.photometric = 0;
    }

    if (ifd_.Has(kColorMap) && v.bps >= 1 && v.bps <= 16) {
        const std::vector<uint64_t> values = ifd_.Ints(kColorMap);
        // The map stores all reds, then all greens, then all blues. Example: bps 8 with 768 values
        // gives 256 entries; a short tag gives fewer.
        const size_t entries = std::min<size_t>(size_t{1} << v.bps, values.size() / 3);
        uint64_t largest = 0;
        for (size_t i = 0; i < 3 * entries; ++i) {
            largest = std::max(largest, values[i]);
        }
        // Maps whose every value is below 256 are taken as 8-bit; others as 16-bit, keeping the
        // high byte.
        const int shift = largest < 256 ? 0 : 8;
        v.color_map.resize(entries);
        for (size_t i = 0; i < entries; ++i) {
            v.color_map[i].r = static_cast<uint8_t>(values[i] >> shift);
            v.color_map[i].g = static_cast<uint8_t>(values[entries + i] >> shift);
            v.color_map[i].b = static_cast<uint8_t>(values[2 * entries + i] >> shift);
        }
    }
    // rfind(…, 0) == 0 is a prefix test. For this Software prefix, 16-bit grey is taken from bits
    // 4..11 instead of the high byte.
    if (v.software.rfind("Look@Molli v1.1", 0) == 0) {
        grey_shift_ = 4;
    }
    return ReadStatus::Ok();
}

// Fills the record from TiffVars and the directories. It runs before any pixel is decoded, so
// metadata-only reads get it too.
void TiffReader::FillRecord(int page_count) {
    if (params_ == nullptr) {
        return;
    }
    TIOParams& p = *params_;
    const TiffVars& v = vars_;
    tiff::ReadMetadataBlocks(ifd_, p);
    p.BitsPerSample = v.bps;
    p.SamplesPerPixel = v.spp;
    // Dimensions over the int range are clamped to it.
    p.Width = static_cast<int>(std::min<int64_t>(v.width, 0x7FFFFFFF));
    p.Height = static_cast<int>(std::min<int64_t>(v.height, 0x7FFFFFFF));
    p.SetImageCount(page_count);
    p.SetTiffOrientation(v.orientation);
    switch (v.compression) {
        case kNone:
            p.TiffCompression = 0;
            break;
        case kCcittHuffman:
            p.TiffCompression = 1;
            break;
        case kCcittG3:
            // Bit 0 of T4Options marks two-dimensional coding: G3 with it set is reported as 3,
            // one-dimensional G3 as 2.
            p.TiffCompression = (v.t4_options & 1) != 0 ? 3 : 2;
            break;
        case kCcittG4:
            p.TiffCompression = 4;
            break;
        case kLzw:
            p.TiffCompression = 5;
            break;
        case kOldJpeg:
            p.TiffCompression = 6;
            break;
        case kJpeg:
            p.TiffCompression = 7;
            break;
        case kPackBits:
            p.TiffCompression = 8;
            break;
        // Every other compression (Deflate, LZMA, Zstandard, WebP, SGILOG…) is reported as 9.
        default:
            p.TiffCompression = 9;
            break;
    }
    // Values 0..6 are copied; CIELab (8) is reported as 7; any other value leaves the field as it
    // was.
    if (v.photometric >= 0 && v.photometric <= 6) {
        p.TiffPhotometric = static_cast<uint8_t>(v.photometric);
    } else if (v.photometric == 8) {
        p.TiffPhotometric = 7;
    }
    p.TiffPlanarConfig = v.planar;
    p.TiffFillOrder = v.fill_order;
    p.TiffDocumentName = ifd_.Text(kDocumentName);
    p.TiffImageDescription = ifd_.Text(kImageDescription);
    p.TiffPageName = ifd_.Text(kPageName);
    // PageNumber holds two values: this page's number, then the total.
    p.TiffPageNumber = static_cast<int>(ifd_.IntAt(kPageNumber, 0));
    p.TiffPageCount = static_cast<int>(ifd_.IntAt(kPageNumber, 1));

    tiff::ReadExifFields(ifd_, exif_, gps_, p);

    // A directory without a colour map clears any map left in the record.
    if (!v.color_map.empty()) {
        p.SetColorMap(v.color_map);
    } else {
        p.FreeColorMap();
    }
    // Unit 3 is centimetres, so values are scaled to inches: 118.11 pixels per cm gives 300 dpi.
    const double k = v.resolution_unit == 3 ? 2.54 : 1.0;
    const auto dpi = [](double value) {
        const double rounded = std::nearbyint(value);
        if (!(rounded >= 1.0 && rounded <= 0x7FFFFFFF)) {
            // 0, negative and NaN resolutions fall back to the default; values too large for int
            // become the int maximum.
            return rounded == 0.0 || !(rounded > 0.0) ? kDefaultDpiX : 0x7FFFFFFF;
        }
        return static_cast<int>(rounded);
    };
    p.SetDpiX(dpi(v.x_resolution * k));
    p.SetDpiY(dpi(v.y_resolution * k));
    p.ExifResolutionUnit = v.resolution_unit;
    const auto position = [](double value) {
        return static_cast<int>(std::clamp(value, -2147483647.0, 2147483647.0));
    };
    // Positions use the same unit scaling and are clamped to the int range.
    p.TiffXPos = position(v.x_position * k);
    p.TiffYPos = position(v.y_position * k);
}

ReadStatus TiffReader::ChoosePixelFormat() {
    const TiffVars& v = vars_;
    const int ph = v.photometric;
    const int s = v.spp;
    const int b = v.bps;
    const bool native = params_->NativePixelFormat;
    // LogLuv and LogL need SGILOG compression, chunky planes and 3 or 1 samples respectively.
    if (ph == kLogLuv || ph == kLogL) {
        if (v.compression == kSgiLog24) {
            return ReadStatus::Fail(ReadError::kUnsupported, "24-bit LogLuv");
        }
        if (v.compression != kSgiLog || v.planar != 1 || s != (ph == kLogLuv ? 3 : 1)) {
            return ReadStatus::Fail(ReadError::kUnsupported, "LogLuv without SGILOG compression");
        }
        convert_ = ph == kLogLuv ? Convert::kLogLuv : Convert::kLogL;
        return ReadStatus::Ok();
    }
    const int format = v.sample_format;
    // SampleFormat 4 (undefined) passes and is treated like 1 below.
    if (format < 1 || format > 4) {
        return ReadStatus::Fail(ReadError::kUnsupported, "sample format");
    }
    if (format == 3 && b != 16 && b != 24 && b != 32 && b != 64) {
        return ReadStatus::Fail(ReadError::kUnsupported, "floating-point sample size");
    }
    // Signed and floating-point samples always go through SampleScale.
    if (format == 2 || format == 3) {
        return ChooseScaled();
    }
    if (ph == 3 && v.color_map.empty()) {
        return ReadStatus::Fail(ReadError::kBadData, "palette image without a colour map");
    }
    // One 1-bit sample: pf1g whatever the result, and kBilevel only for photometric 0 or 1.
    if (s == 1 && b == 1 && ph != 3) {
        convert_ = ph == 0 || ph == 1 ? Convert::kBilevel : Convert::kUnsupported;
        format_ = pf1g;
        return ReadStatus::Ok();
    }
    // The default output is 24-bit BGR. NativePixelFormat keeps the file's depth where a matching
    // format exists.
    format_ = pf24RGB;
    // 2- and 4-bit RGB samples are widened to bytes in ConvertRow before this conversion.
    if (ph == 2 && s >= 3 && (b == 8 || b == 4 || b == 2)) {
        convert_ = Convert::kRgb8;
    } else if (ph == 2 && s >= 3 && b == 16) {
        convert_ = Convert::kRgb16;
        if (native && s == 3) {
            format_ = pfRGB48;
        }
    } else if (ph == 2 && s == 1 && b == 16) {
        convert_ = Convert::kRgb555;
    } else if (ph == 3 && s == 2 && b == 8) {
        convert_ = Convert::kPaletteAlpha;
    } else if (ph == 3 && s == 1 && b >= 1 && b <= 8) {
        convert_ = Convert::kPalette;
        if (native && b == 8) {
            format_ = pf8p;
        }
    } else if ((ph == 0 || ph == 1) && s == 1 && (b == 2 || b == 4 || b == 8)) {
        convert_ = Convert::kGrey;
        if (native && b == 8) {
            format_ = pf8g;
        }
    } else if ((ph == 0 || ph == 1) && s == 2 && b == 8) {
        convert_ = Convert::kGreyAlpha;
    } else if ((ph == 0 || ph == 1) && s == 1 && b == 16) {
        convert_ = Convert::kGrey16;
        if (native) {
            format_ = pf16g;
        }
    } else if (ph == 5 && s >= 4 && b == 8) {
        convert_ = Convert::kCmyk8;
        if (native) {
            format_ = pfCMYK;
        }
    } else if (ph == 5 && s == 4 && b == 16) {
        convert_ = Convert::kCmyk16;
        if (native) {
            format_ = pfCMYK;
        }
    } else if (ph == 8 && s == 3 && b == 8) {
        convert_ = Convert::kLab;
    } else if (ph == 6 && s == 3 && b == 8) {
        convert_ = Convert::kYCbCr;
    } else {
        return ChooseScaled();
    }
    return ReadStatus::Ok();
}

ReadStatus TiffReader::ChooseScaled() {
    const TiffVars& v = vars_;
    const bool native = params_->NativePixelFormat;
    convert_ = Convert::kUnsupported;
    format_ = pf24RGB;
    // Floating-point sizes were checked by the caller; integers must be 2..32 bits.
    const bool size_ok = v.sample_format == 3 || (v.bps >= 2 && v.bps <= 32);
    if (!size_ok) {
        return ReadStatus::Fail(ReadError::kUnsupported, "sample size");
    }
    // Grey with or without alpha, or RGB with three or more samples. Other layouts leave
    // kUnsupported but return Ok, and Decode fails on that after allocating.
    if ((v.photometric == 0 || v.photometric == 1) && (v.spp == 1 || v.spp == 2)) {
        convert_ = Convert::kScaled;
        if (native && v.spp == 1) {
            format_ = pf16g;
        }
    } else if (v.photometric == 2 && v.spp >= 3) {
        convert_ = Convert::kScaled;
        if (native && v.spp == 3) {
            format_ = pfRGB48;
        }
    }
    scale_ = {v.bps, v.sample_format, source_->Little(), v.sample_min, v.sample_max};
    return ReadStatus::Ok();
}

ReadStatus TiffReader::Decode() {
    const TiffVars& v = vars_;
    TVxBitmap& bitmap = *bitmap_;
    const ImageLimits& limits = params_->Limits;
    if (options_.thumbnail_mode && (v.width > kThumbnailMaxSide || v.height > kThumbnailMaxSide)) {
        return ReadStatus::Fail(ReadError::kTooLarge, "thumbnail over 400 pixels");
    }
    // Old-style JPEG: Compression 6 or an interchange-format offset, with JPEGProc at most 1
    // (absent or baseline).
    const bool old_jpeg = (v.compression == kOldJpeg || v.jpeg_if != 0) && v.jpeg_proc <= 1;
    // No interchange stream but quantisation table offsets: the stream is rebuilt from the table
    // tags.
    const bool separate_tables = old_jpeg && v.jpeg_if == 0 && ifd_.Has(kJpegQTables);
    // Without per-strip counts and offsets the data is decoded as one whole stream at its own
    // size, before the size checks, since such directories may not state it.
    if (old_jpeg && !separate_tables && !(v.has_strip_counts && !v.strip_offsets.empty())) {
        AccessModeGuard access(bitmap);
        return DecodeOldJpegStream();
    }
    if (ReadStatus status = CheckDimensions(v.width, v.height, limits); !status) {
        return status;
    }
    if (ReadStatus status = CheckDataBacksTheImage(v, source_->Size(), limits); !status) {
        return status;
    }
    // An extra sample declared as "unspecified data" (0) is not alpha, even where its position
    // would make it one.
    const bool declared_other = ifd_.Has(kExtraSamples) && v.extra_samples == 0;
    // Alpha comes from four samples with unassociated alpha (2), any two-sample pixel of 8 or more
    // bits, or four RGB samples.
    want_alpha_ = !options_.no_alpha_mask && !declared_other &&
                  ((v.spp == 4 && v.extra_samples == 2) || (v.spp == 2 && v.bps >= 8) ||
                   (v.spp == 4 && v.photometric == 2));
    // ExtraSamples 1 marks associated alpha, undone in ConvertRow and CopyJpegRows.
    associated_ = v.extra_samples == 1;
    if (want_alpha_) {
        if (!alpha_mask_) {
            alpha_mask_ = std::make_unique<TVxMask>();
        }
        if (!alpha_mask_->Allocate(static_cast<int32_t>(v.width), static_cast<int32_t>(v.height),
                                   8)) {
            return ReadStatus::Fail(ReadError::kTooLarge, "alpha mask");
        }
        // The mask starts opaque, so rows no chunk reaches stay opaque.
        alpha_mask_->Fill(255);
    }
    AccessModeGuard access(bitmap);

    ReadStatus status = ReadStatus::Ok();
    if (separate_tables) {
        status = DecodeOldJpegTables();
    } else if (old_jpeg) {
        status = DecodeOldJpeg();
    } else {
        if (ReadStatus chosen = ChoosePixelFormat(); !chosen) {
            return chosen;
        }
        if (v.compression == kJpeg) {
            format_ = pf24RGB;  // the JPEG glue delivers blue, green, red rows
        }
        // Allocation happens before the unsupported check below, so the bitmap exists even when
        // that check fails.
        bitmap.Allocate(static_cast<int32_t>(v.width), static_cast<int32_t>(v.height), format_);
        if (bitmap.IsEmpty()) {
            return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
        }
        if (format_ == pf8p) {
            // Palette entries past the colour map are set to black.
            for (size_t i = 0; i < 256; ++i) {
                bitmap.SetPaletteColor(static_cast<int32_t>(i),
                                       i < v.color_map.size() ? v.color_map[i] : Bgr24{0, 0, 0});
            }
        }
        if (options_.thumbnail_mode) {
            // Thumbnail pages start from zeroed pixels, so strips that never arrive show as such.
            bitmap.Fill(uint32_t{0});
        }
        if (v.compression != kJpeg && convert_ == Convert::kUnsupported) {
            return ReadStatus::Fail(ReadError::kUnsupported,
                                    "photometric, samples and bits combination");
        }
        // Tiled if either tile size is positive; DecodeChunks refuses one without the other.
        const bool tiled = v.tile_width > 0 || v.tile_length > 0;
        if (tiled || !v.strip_offsets.empty()) {
            status = DecodeChunks(tiled);
        } else {
            status = ReadStatus::Fail(ReadError::kBadData, "no strip or tile offsets");
        }
    }
    if (!status) {
        return status;
    }
    // An abort, whether from the caller or from a decoder that recorded damage, ends with Ok here.
    // ReadTiffStream then returns damage_ if one was set.
    if (progress_.Aborted()) {
        return ReadStatus::Ok();
    }
    if (missing_data_) {
        return ReadStatus::Fail(ReadError::kTruncated, "strips or tiles missing");
    }
    // Orientation is applied only to a fully decoded page.
    if (params_->TiffAutoOrientation) {
        ApplyTiffOrientation(bitmap, v.orientation);
    }
    return ReadStatus::Ok();
}

std::vector<uint8_t> TiffReader::ChunkData(const std::vector<uint64_t>& offsets,
                                           const std::vector<uint64_t>& counts, size_t index,
                                           uint64_t cap) const {
    // An index beyond the list or an offset past the data gives no bytes, which callers count as
    // missing data.
    if (index >= offsets.size()) {
        return {};
    }
    const uint64_t offset = offsets[index];
    const auto size = static_cast<uint64_t>(source_->Size());
    if (offset >= size) {
        return {};
    }
    // A missing or zero byte count means "to the end of the data"; any count is clamped to it.
    uint64_t count = index < counts.size() ? counts[index] : 0;
    if (count == 0 || count > size - offset) {
        count = size - offset;
    }
    // cap bounds the read to the unit size for uncompressed data; compressed data gets its whole
    // count.
    return source_->ReadUpToAt(offset, std::min(count, cap));
}

ReadStatus TiffReader::DecodeChunks(bool tiled) {
    const TiffVars& v = vars_;
    int64_t chunk_width = v.width;
    int64_t chunk_rows = v.rows_per_strip;
    int64_t across = 1;
    // Strips: one column. Example: height 1000 with 64 rows a strip gives 16 strips, the last with
    // 40 rows.
    int64_t down = (v.height + chunk_rows - 1) / chunk_rows;
    const std::vector<uint64_t>* offsets = &v.strip_offsets;
    const std::vector<uint64_t>* counts = &v.strip_counts;
    if (tiled) {
        if (v.tile_width <= 0 || v.tile_length <= 0) {
            return ReadStatus::Fail(ReadError::kBadData, "tile width without tile length");
        }
        if (ReadStatus status = CheckDimensions(v.tile_width, v.tile_length, params_->Limits);
            !status) {
            return status;
        }
        chunk_width = v.tile_width;
        chunk_rows = v.tile_length;
        across = (v.width + chunk_width - 1) / chunk_width;
        down = (v.height + chunk_rows - 1) / chunk_rows;
        // Tiles without TileOffsets fall back to the strip offsets and counts.
        if (!v.tile_offsets.empty()) {
            offsets = &v.tile_offsets;
            counts = &v.tile_counts;
        }
    }
    // Separate planes matter only for more than one sample; a single-sample image is read as
    // chunky.
    const bool planar = v.planar == 2 && v.spp > 1;
    const int planes = planar ? v.spp : 1;
    const int chunk_samples = planar ? 1 : v.spp;
    const int64_t per_plane = across * down;
    // Only the chunks the grid has room for are read.
    if (static_cast<uint64_t>(per_plane) * static_cast<uint64_t>(planes) > offsets->size()) {
        missing_data_ = true;
    }
    if (planar && v.bps % 8 != 0) {
        return ReadStatus::Fail(ReadError::kUnsupported, "separate planes of partial bytes");
    }
    if (v.compression == kJpeg && planar) {
        return ReadStatus::Fail(ReadError::kUnsupported, "JPEG with separate planes");
    }
    // plane_row is one decoded unit row (one sample per pixel when planar); chunky_row is a row
    // with all samples interleaved.
    const std::optional<int64_t> plane_row = RowBytes(chunk_width, int64_t{chunk_samples} * v.bps);
    const std::optional<int64_t> chunky_row = RowBytes(chunk_width, int64_t{v.spp} * v.bps);
    if (!plane_row || !chunky_row) {
        return ReadStatus::Fail(ReadError::kTooLarge, "row length");
    }
    int64_t unit_rows = chunk_rows;
    int64_t unit_bytes = *plane_row;
    const bool subsampled = YCbCrSubsampled() && !planar;
    if (YCbCrSubsampled() && planar) {
        return ReadStatus::Fail(ReadError::kUnsupported, "subsampled YCbCr with separate planes");
    }
    if (subsampled) {
        if (v.ycbcr_h != 1 && v.ycbcr_h != 2 && v.ycbcr_h != 4) {
            return ReadStatus::Fail(ReadError::kBadData, "YCbCr subsampling");
        }
        if (v.ycbcr_v != 1 && v.ycbcr_v != 2 && v.ycbcr_v != 4) {
            return ReadStatus::Fail(ReadError::kBadData, "YCbCr subsampling");
        }
        // Subsampled YCbCr units are rows of blocks: h*v luma bytes then Cb and Cr. Example: width
        // 100 with 2x2 gives 50 blocks of 6 bytes, 300 bytes a block row, and 64 rows make 32
        // block rows.
        unit_rows = (chunk_rows + v.ycbcr_v - 1) / v.ycbcr_v;
        unit_bytes = (chunk_width + v.ycbcr_h - 1) / v.ycbcr_h * (v.ycbcr_h * v.ycbcr_v + 2);
    }
    const std::optional<int64_t> unit_size = ImageBytes(unit_bytes, unit_rows);
    const std::optional<int64_t> chunky_size = ImageBytes(*chunky_row, chunk_rows);
    // A strip's or tile's samples, as decoded before they become the page's pixels, take at most
    // 8 bytes a pixel of the pixel cap (four 16-bit samples); many samples a pixel over a large
    // strip would otherwise be allocated as the file says.
    const std::optional<int64_t> sample_cap = CheckedMul(params_->Limits.max_pixels, 8);
    if (!unit_size || !chunky_size ||
        (sample_cap && std::max(*unit_size, *chunky_size) > *sample_cap)) {
        return ReadStatus::Fail(ReadError::kTooLarge, "strip size");
    }
    // A tile holds no more of the picture than the picture itself: one far larger than its image
    // (a size from the file, allocated for every tile) is refused before anything is allocated.
    if (tiled) {
        const std::optional<int64_t> image_row = RowBytes(v.width, int64_t{v.spp} * v.bps);
        const std::optional<int64_t> image_size =
            image_row ? ImageBytes(*image_row, v.height) : std::nullopt;
        constexpr int64_t kTileSlack = int64_t{16} << 20;
        if (!image_size || std::max(*unit_size, *chunky_size) > 4 * *image_size + kTileSlack) {
            return ReadStatus::Fail(ReadError::kBadData, "tiles far larger than the image");
        }
    }
    // Loop over the chunks of one plane; planar data reads the other planes inside the loop.
    const int64_t total_chunks = per_plane;
    // Progress advances one step per image row, through RowDone.
    progress_.percent_step = 100.0 / static_cast<double>(v.height);
    progress_.current = 0;
    rows_done_ = 0;

    // FillOrder 2 stores each byte's bits in reverse; the fax decoders take it themselves.
    const bool reverse_bits = v.fill_order == 2 && v.compression != kCcittHuffman &&
                              v.compression != kCcittG3 && v.compression != kCcittG4;
    std::vector<uint8_t> chunk;
    std::vector<uint8_t> plane;
    for (int64_t i = 0; i < total_chunks && !progress_.Aborted(); ++i) {
        // Chunks run left to right, then down. Example: with 3 across, chunk 4 is column 1, row 1.
        const int64_t x0 = (i % across) * chunk_width;
        const int64_t y0 = (i / across) * chunk_rows;
        if (y0 >= v.height) {
            break;
        }
        // Tiles keep their full height, and PlaceChunk drops the padding rows below the image; the
        // last strip is cut to the rows left.
        const int64_t rows = tiled ? chunk_rows : std::min(chunk_rows, v.height - y0);
        const int64_t x_rows = subsampled ? (rows + v.ycbcr_v - 1) / v.ycbcr_v : rows;
        // Only uncompressed data is capped at exactly the unit's bytes.
        const uint64_t cap =
            v.compression == kNone ? static_cast<uint64_t>(unit_bytes * x_rows) : UINT64_MAX;
        // Each JPEG strip or tile is a stream of its own, decoded straight into the bitmap.
        // Progress callbacks are passed on only when there is one chunk.
        if (v.compression == kJpeg) {
            const std::vector<uint8_t> data =
                ChunkData(*offsets, *counts, static_cast<size_t>(i), UINT64_MAX);
            if (data.empty()) {
                missing_data_ = true;
                continue;
            }
            if (ReadStatus status = DecodeJpegChunk(data, x0, y0, total_chunks == 1); !status) {
                return status;
            }
            continue;
        }
        if (!planar) {
            std::vector<uint8_t> data = ChunkData(*offsets, *counts, static_cast<size_t>(i), cap);
            // Bits are reversed before decompression, so every decoder but the fax ones sees
            // normal order.
            if (reverse_bits) {
                ReverseBits(data);
            }
            if (data.empty()) {
                missing_data_ = true;
                continue;
            }
            if (ReadStatus status =
                    DecodeUnits(data, chunk_width, x_rows, unit_bytes, chunk_samples, chunk);
                !status) {
                return status;
            }
        } else {
            // Interleave the planes into one chunky buffer.
            const auto chunky_bytes = static_cast<size_t>(*chunky_row);
            // The chunky buffer starts zeroed, so a plane with no data leaves its sample 0 in
            // every pixel.
            chunk.assign(chunky_bytes * static_cast<size_t>(rows), 0);
            const int sample_bytes = v.bps / 8;
            for (int p = 0; p < planes; ++p) {
                std::vector<uint8_t> data =
                    ChunkData(*offsets, *counts, static_cast<size_t>(p * per_plane + i), cap);
                if (reverse_bits) {
                    ReverseBits(data);
                }
                if (data.empty()) {
                    missing_data_ = true;
                    continue;
                }
                if (ReadStatus status = DecodeUnits(data, chunk_width, rows, unit_bytes, 1, plane);
                    !status) {
                    return status;
                }
                // Each plane's samples go to every planes-th slot. Example: 8-bit RGB, the green
                // plane's byte x lands at chunk byte 3x+1.
                for (int64_t r = 0; r < rows; ++r) {
                    const uint8_t* src = plane.data() + r * unit_bytes;
                    uint8_t* dst = chunk.data() + static_cast<size_t>(r) * chunky_bytes +
                                   static_cast<size_t>(p * sample_bytes);
                    const size_t step = static_cast<size_t>(sample_bytes) * planes;
                    for (int64_t x = 0; x < chunk_width; ++x) {
                        std::memcpy(dst + static_cast<size_t>(x) * step, src + x * sample_bytes,
                                    static_cast<size_t>(sample_bytes));
                    }
                }
            }
        }
        if (subsampled) {
            PlaceYCbCrChunk(chunk, chunk_width, rows, x0, y0);
        } else if (ReadStatus status = PlaceChunk(chunk, chunk_width, rows, x0, y0); !status) {
            return status;
        }
    }
    return ReadStatus::Ok();
}

ReadStatus TiffReader::DecodeUnits(std::span<const uint8_t> data, int64_t width, int64_t unit_rows,
                                   int64_t unit_bytes, int samples, std::vector<uint8_t>& out) {
    const TiffVars& v = vars_;
    const auto row_bytes = static_cast<size_t>(unit_bytes);
    const auto rows = static_cast<size_t>(unit_rows);
    // out is zeroed at the unit size, so anything a decoder does not reach stays 0.
    out.assign(row_bytes * rows, 0);
    switch (v.compression) {
        case kNone:
            std::memcpy(out.data(), data.data(), std::min(out.size(), data.size()));
            if (data.size() < out.size()) {
                ShortUnit("uncompressed strip or tile");
            }
            break;
        case kCcittHuffman:
        case kCcittG3:
        case kCcittG4: {
            // Fax coding is bilevel only, and the decoders take the column count as an int.
            if (v.spp != 1 || v.bps != 1 || width > 0x7FFFFFFF) {
                return ReadStatus::Fail(ReadError::kUnsupported, "CCITT data that is not bilevel");
            }
            const int columns = static_cast<int>(width);
            std::vector<uint8_t> reference(row_bytes, 0xFF);
            FaxDecoderState fax_state;
            // bit and fax_state carry across rows, since the coded rows follow one another without
            // byte padding unless the coding adds it.
            int64_t bit = 0;
            size_t byte_pos = 0;
            for (size_t r = 0; r < rows; ++r) {
                std::span<uint8_t> row(out.data() + r * row_bytes, row_bytes);
                // Modified Huffman rows start on byte boundaries; the decoder returns how many
                // bytes the row took.
                if (v.compression == kCcittHuffman) {
                    if (byte_pos >= data.size()) {
                        ShortUnit("CCITT strip or tile");
                        break;
                    }
                    byte_pos += static_cast<size_t>(
                        DecodeMHRow(row, data.subspan(byte_pos), columns, v.fill_order));
                    continue;
                }
                if (bit >= static_cast<int64_t>(data.size()) * 8) {
                    ShortUnit("CCITT strip or tile");
                    break;
                }
                // T4Options bit 0 clear means one-dimensional G3. G4 and two-dimensional G3 go
                // through the 2-D decoder with the previous row as reference.
                if (v.compression == kCcittG3 && (v.t4_options & 1) == 0) {
                    bit = DecodeG3Row1D(row, data, columns, bit, v.fill_order);
                } else {
                    // EOL fill applies to G3, and to any code when bit 2 (value 4) of T4Options is
                    // set.
                    const bool eol_fill = v.compression == kCcittG3 || (v.t4_options & 4) != 0;
                    bit = DecodeFaxRow2D(row, data, columns, reference, bit, v.fill_order, eol_fill,
                                         fax_state);
                }
            }
            break;
        }
        case kLzw: {
            // The record's decoder, or the program's own when the record has none.
            const TiffLzwDecompressProc decode =
                params_->TiffLzwDecompress != nullptr ? params_->TiffLzwDecompress : TiffLzwDecode;
            std::unique_ptr<TiffLzwDecoderState> state;
            ReadStatus status = ReadStatus::Ok();
            for (size_t r = 0; r < rows; ++r) {
                // The decoder returns one decoded row of row_bytes per call, or null on a bad
                // code. state keeps its position across calls.
                const uint8_t* row = decode(data, row_bytes, state);
                if (row == nullptr) {
                    status = ReadStatus::Fail(ReadError::kBadData, "LZW code");
                    break;
                }
                std::memcpy(out.data() + r * row_bytes, row, row_bytes);
            }
            // A final call with empty data and size 0 is made after the rows, whether or not they
            // succeeded.
            decode({}, 0, state);
            if (!status) {
                // The rows before the bad code stay; the image is reported as damaged.
                damage_ = status;
                // Setting the abort flag stops the chunk loop, so no further strips are decoded
                // after an LZW error.
                progress_.SetAborted();
            }
            break;
        }
        case kPackBits: {
            size_t pos = 0;
            for (size_t r = 0; r < rows; ++r) {
                // pos carries across rows; each row is filled on its own, and a short one is
                // reported as truncation.
                if (UnpackBits(data, pos,
                               std::span<uint8_t>(out.data() + r * row_bytes, row_bytes)) <
                    row_bytes) {
                    ShortUnit("PackBits strip or tile");
                }
            }
            break;
        }
        case kSgiLog: {
            // Four bytes a LogLuv pixel, two a LogL one: within the row's room of 16-bit samples.
            const size_t bytes = convert_ == Convert::kLogLuv ? 4 : 2;
            const auto pixels = static_cast<size_t>(width);
            if (convert_ != Convert::kLogLuv && convert_ != Convert::kLogL) {
                return ReadStatus::Fail(ReadError::kUnsupported, "SGILOG data that is not LogLuv");
            }
            // The packed pixels must fit in the unit row sized from the sample tags: LogLuv as 3
            // samples of 16 bits gives 6 bytes a pixel against the 4 used.
            if (pixels * bytes > row_bytes) {
                return ReadStatus::Fail(ReadError::kBadData, "LogLuv sample size");
            }
            size_t pos = 0;
            for (size_t r = 0; r < rows; ++r) {
                UnpackSgiLogRow(data, pos, pixels, bytes, out.data() + r * row_bytes);
            }
            break;
        }
        // LZMA and Zstandard fill the whole unit in one go. A failure or a short stream counts as
        // damage and stops further chunks.
        case kLzma:
            if (!UnpackLzma(data, out)) {
                damage_ = ReadStatus::Fail(ReadError::kBadData, "LZMA data");
                progress_.SetAborted();
            }
            break;
        case kZstd:
            if (!UnpackZstd(data, out)) {
                damage_ = ReadStatus::Fail(ReadError::kBadData, "Zstandard data");
                progress_.SetAborted();
            }
            break;
        case kWebp: {
            // One WebP picture per strip or tile, of its full size: RGB or RGBA samples.
            int w = 0;
            int h = 0;
            const bool rgba = samples == 4;
            if (v.bps != 8 || (samples != 3 && samples != 4) ||
                WebPGetInfo(data.data(), data.size(), &w, &h) == 0) {
                return ReadStatus::Fail(ReadError::kUnsupported, "WebP data of this kind");
            }
            // The picture must match the chunk width and fit its rows; it is decoded straight into
            // out with the unit row as stride.
            if (w != width || h > unit_rows || static_cast<size_t>(w) * samples > row_bytes) {
                return ReadStatus::Fail(ReadError::kBadData, "WebP picture size");
            }
            const uint8_t* decoded =
                rgba ? WebPDecodeRGBAInto(data.data(), data.size(), out.data(), out.size(),
                                          static_cast<int>(row_bytes))
                     : WebPDecodeRGBInto(data.data(), data.size(), out.data(), out.size(),
                                         static_cast<int>(row_bytes));
            if (decoded == nullptr) {
                damage_ = ReadStatus::Fail(ReadError::kBadData, "WebP data");
                progress_.SetAborted();
            }
            break;
        }
        case kAdobeDeflate:
        case kDeflate: {
            size_t produced = 0;
            if (!Inflate(data, out, produced)) {
                damage_ = ReadStatus::Fail(ReadError::kBadData, "Deflate data");
                progress_.SetAborted();
            } else if (produced < out.size()) {
                ShortUnit("Deflate strip or tile");
            }
            break;
        }
        default:
            return ReadStatus::Fail(ReadError::kUnsupported, "compression");
    }
    // Predictors apply only to these compressions; data coded any other way is used as decoded.
    const bool predicted = v.compression == kLzw || v.compression == kAdobeDeflate ||
                           v.compression == kDeflate || v.compression == kLzma ||
                           v.compression == kZstd;
    // Subsampled YCbCr units are blocks, not pixel rows, so horizontal differencing is skipped for
    // them.
    if (v.predictor == 2 && predicted && !YCbCrSubsampled()) {
        // Bytes in use per row: width 100 with 3 samples of 8 bits gives 300, even when the unit
        // row is padded.
        const size_t used = static_cast<size_t>((width * samples * v.bps + 7) / 8);
        for (size_t r = 0; r < rows; ++r) {
            UndoPredictor(out.data() + r * row_bytes, std::min(used, row_bytes), samples, v.bps,
                          source_->Little());
        }
    } else if (v.predictor == 3 && predicted) {
        if (v.sample_format != 3 || v.bps % 8 != 0) {
            return ReadStatus::Fail(ReadError::kUnsupported, "floating-point predictor");
        }
        const auto bytes = static_cast<size_t>(v.bps / 8);
        const auto values = static_cast<size_t>(width) * static_cast<size_t>(samples);
        // A row too short for width*samples values is left undone rather than read beyond.
        if (values * bytes <= row_bytes) {
            for (size_t r = 0; r < rows; ++r) {
                UndoFloatPredictor(out.data() + r * row_bytes, values, samples, bytes,
                                   source_->Little(), scratch_);
            }
        }
    }
    return ReadStatus::Ok();
}

ReadStatus TiffReader::PlaceChunk(std::vector<uint8_t>& chunk, int64_t width, int64_t rows,
                                  int64_t x0, int64_t y0) {
    const TiffVars& v = vars_;
    // RowBytes was checked for this width in DecodeChunks, so the optional holds a value.
    const auto row_bytes = static_cast<size_t>(*RowBytes(width, int64_t{v.spp} * v.bps));
    // Pixels of this chunk inside the image: width 1000 with 256-wide tiles gives 232 at x0 768.
    const int64_t count = std::min(width, v.width - x0);
    for (int64_t r = 0; r < rows && !progress_.Aborted(); ++r) {
        const int64_t y = y0 + r;
        // Tile rows below the image are padding and are dropped.
        if (y >= v.height) {
            break;
        }
        if (count > 0) {
            ConvertRow(chunk.data() + static_cast<size_t>(r) * row_bytes, count, x0,
                       static_cast<int32_t>(y));
        }
        // Only the rightmost chunk of a row counts it as done.
        if (x0 + width >= v.width) {
            RowDone();
        }
    }
    return ReadStatus::Ok();
}

void TiffReader::ConvertRow(const uint8_t* src, int64_t count, int64_t x0, int32_t y) {
    const TiffVars& v = vars_;
    uint8_t* dst = bitmap_->Scanline(y);
    if (dst == nullptr) {
        return;
    }
    const auto n = static_cast<size_t>(count);
    const auto x = static_cast<size_t>(x0);
    // Alpha is written only when Decode asked for it and allocated the mask.
    uint8_t* alpha = want_alpha_ ? alpha_mask_->Row(y) : nullptr;
    const bool little = source_->Little();
    // 16-bit samples in the file's byte order.
    const auto u16 = [little](const uint8_t* p) -> uint16_t {
        return little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                      : static_cast<uint16_t>((p[0] << 8) | p[1]);
    };
    const auto s = static_cast<size_t>(v.spp);

    // Samples below 8 bits become one byte each (most significant bits first).
    if (v.bps < 8 && convert_ != Convert::kBilevel && convert_ != Convert::kScaled) {
        const size_t samples = n * s;
        unpacked_.resize(samples);
        const int bits = v.bps;
        const int mask = (1 << bits) - 1;
        // Indexes stay as they are; intensities are spread over 0..255 (15 x 17, 3 x 85).
        const int scale = convert_ == Convert::kPalette ? 1 : 255 / mask;
        for (size_t i = 0; i < samples; ++i) {
            const size_t bit = i * static_cast<size_t>(bits);
            // Example: 4-bit sample 1 is bits 4..7, (src[0] >> 0) & 15, the low nibble.
            const int value = (src[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & mask;
            unpacked_[i] = static_cast<uint8_t>(value * scale);
        }
        src = unpacked_.data();
    }
    const bool white_is_zero = v.photometric == 0;
    switch (convert_) {
        case Convert::kBilevel: {
            const bool ccitt = v.compression == kCcittHuffman || v.compression == kCcittG3 ||
                               v.compression == kCcittG4;
            // CCITT decoders write white as 1; other data follows the photometric value.
            const bool invert = white_is_zero ? !ccitt : ccitt;
            const uint8_t flip = invert ? 0xFF : 0x00;
            // Byte-aligned chunks copy whole bytes; others set each bit with a mask at its place
            // in the row.
            if (x % 8 == 0) {
                const size_t bytes = (n + 7) / 8;
                for (size_t i = 0; i < bytes; ++i) {
                    dst[x / 8 + i] = static_cast<uint8_t>(src[i] ^ flip);
                }
            } else {
                for (size_t i = 0; i < n; ++i) {
                    const bool bit = (((src[i / 8] >> (7 - i % 8)) & 1) != 0) != invert;
                    const size_t at = x + i;
                    const auto m = static_cast<uint8_t>(0x80 >> (at % 8));
                    dst[at / 8] = static_cast<uint8_t>(bit ? dst[at / 8] | m : dst[at / 8] & ~m);
                }
            }
            return;
        }
        case Convert::kRgb8:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + i * s;
                uint8_t* o = dst + 3 * (x + i);
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
                // Four or more samples with the mask wanted: the fourth sample is alpha, and
                // associated alpha is divided back out.
                if (alpha != nullptr && s >= 4) {
                    alpha[x + i] = p[3];
                    if (associated_) {
                        Unpremultiply(o, 3, p[3]);
                    }
                }
            }
            return;
        case Convert::kRgb16:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + 2 * i * s;
                // 48-bit output keeps red, green, blue order with each 16-bit value low byte
                // first; 24-bit output keeps the high byte, blue first.
                if (format_ == pfRGB48) {
                    uint8_t* o = dst + 6 * (x + i);
                    for (int c = 0; c < 3; ++c) {
                        const uint16_t value = u16(p + 2 * c);
                        o[2 * c] = static_cast<uint8_t>(value);
                        o[2 * c + 1] = static_cast<uint8_t>(value >> 8);
                    }
                } else {
                    uint8_t* o = dst + 3 * (x + i);
                    o[0] = static_cast<uint8_t>(u16(p + 4) >> 8);
                    o[1] = static_cast<uint8_t>(u16(p + 2) >> 8);
                    o[2] = static_cast<uint8_t>(u16(p) >> 8);
                }
                if (alpha != nullptr && s >= 4) {
                    alpha[x + i] = static_cast<uint8_t>(u16(p + 6) >> 8);
                }
            }
            return;
        case Convert::kRgb555:
            for (size_t i = 0; i < n; ++i) {
                const uint16_t value = u16(src + 2 * i);
                uint8_t* o = dst + 3 * (x + i);
                // Five bits each for red, green and blue, the top bit unused, times 8: 0x7FFF
                // gives 248 in every channel.
                o[2] = static_cast<uint8_t>(((value >> 10) & 31) * 8);
                o[1] = static_cast<uint8_t>(((value >> 5) & 31) * 8);
                o[0] = static_cast<uint8_t>((value & 31) * 8);
            }
            return;
        case Convert::kPalette:
        case Convert::kPaletteAlpha: {
            const std::vector<Bgr24>& map = v.color_map;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t index = src[i * s];
                if (format_ == pf8p) {
                    dst[x + i] = index;
                } else {
                    // Indexes beyond the map give black.
                    const Bgr24 c = index < map.size() ? map[index] : Bgr24{0, 0, 0};
                    uint8_t* o = dst + 3 * (x + i);
                    o[0] = c.b;
                    o[1] = c.g;
                    o[2] = c.r;
                }
                if (alpha != nullptr && convert_ == Convert::kPaletteAlpha) {
                    alpha[x + i] = src[i * s + 1];
                }
            }
            return;
        }
        case Convert::kGrey:
        case Convert::kGreyAlpha: {
            for (size_t i = 0; i < n; ++i) {
                int g = src[i * s];
                // White-is-zero grey is inverted before alpha is applied.
                if (white_is_zero) {
                    g = 255 - g;
                }
                if (alpha != nullptr && convert_ == Convert::kGreyAlpha) {
                    alpha[x + i] = src[i * s + 1];
                    // Associated grey is divided by its alpha, capped at 255; alpha 0 leaves it as
                    // stored.
                    if (associated_ && src[i * s + 1] != 0) {
                        g = std::min(255, g * 255 / src[i * s + 1]);
                    }
                }
                if (format_ == pf8g) {
                    dst[x + i] = static_cast<uint8_t>(g);
                } else {
                    std::memset(dst + 3 * (x + i), g, 3);
                }
            }
            return;
        }
        case Convert::kGrey16:
            for (size_t i = 0; i < n; ++i) {
                int value = u16(src + 2 * i);
                if (white_is_zero) {
                    value = 65535 - value;
                }
                if (format_ == pf16g) {
                    dst[2 * (x + i)] = static_cast<uint8_t>(value);
                    dst[2 * (x + i) + 1] = static_cast<uint8_t>(value >> 8);
                } else {
                    // Example: 0x1234 gives 0x12 with shift 8, or 0x23 with shift 4.
                    std::memset(dst + 3 * (x + i), static_cast<uint8_t>(value >> grey_shift_), 3);
                }
            }
            return;
        case Convert::kCmyk8:
        case Convert::kCmyk16:
            for (size_t i = 0; i < n; ++i) {
                uint8_t ink[4];
                for (size_t c = 0; c < 4; ++c) {
                    const uint8_t value =
                        convert_ == Convert::kCmyk8
                            ? src[i * s + c]
                            : static_cast<uint8_t>(u16(src + 2 * (i * s + c)) >> 8);
                    // Ink values are inverted: 0 ink becomes 255. The CMYK pixel format stores
                    // these inverted values.
                    ink[c] = static_cast<uint8_t>(255 - value);
                }
                if (format_ == pfCMYK) {
                    std::memcpy(dst + 4 * (x + i), ink, 4);
                } else {
                    uint8_t* o = dst + 3 * (x + i);
                    // Each colour is its inverted ink times the inverted black: C 0 and K 0 give
                    // 255*255/255 = 255.
                    o[2] = static_cast<uint8_t>(ink[0] * ink[3] / 255);
                    o[1] = static_cast<uint8_t>(ink[1] * ink[3] / 255);
                    o[0] = static_cast<uint8_t>(ink[2] * ink[3] / 255);
                }
            }
            return;
        case Convert::kLab:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + 3 * i;
                LabToBgr(p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]),
                         dst + 3 * (x + i));
            }
            return;
        case Convert::kYCbCr:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + 3 * i;
                YCbCrToBgr(p[0], p[1], p[2], dst + 3 * (x + i));
            }
            return;
        case Convert::kScaled: {
            // RGB has three colour samples, grey one; a following sample, when present, is alpha.
            const size_t colours = v.photometric == 2 ? 3 : 1;
            for (size_t i = 0; i < n; ++i) {
                uint16_t c[3];
                for (size_t k = 0; k < colours; ++k) {
                    c[k] = scale_.To16(scale_.Raw(src, i * s + k));
                }
                if (white_is_zero) {
                    // White-is-zero grey is inverted in 16 bits.
                    c[0] = static_cast<uint16_t>(65535 - c[0]);
                }
                if (alpha != nullptr && s > colours) {
                    const uint16_t a = scale_.To16(scale_.Raw(src, i * s + colours));
                    // 16 bits to 8 by dividing by 257, so 65535 becomes 255.
                    alpha[x + i] = static_cast<uint8_t>(a / 257);
                    for (size_t k = 0; associated_ && a != 0 && k < colours; ++k) {
                        // Associated colour is divided by its alpha and capped at 65535.
                        c[k] = static_cast<uint16_t>(std::min<uint32_t>(65535, c[k] * 65535u / a));
                    }
                }
                // 16-bit grey and 48-bit RGB output store each value low byte first.
                if (format_ == pf16g || format_ == pfRGB48) {
                    uint8_t* o = dst + 2 * colours * (x + i);
                    for (size_t k = 0; k < colours; ++k) {
                        o[2 * k] = static_cast<uint8_t>(c[k]);
                        o[2 * k + 1] = static_cast<uint8_t>(c[k] >> 8);
                    }
                } else {
                    uint8_t* o = dst + 3 * (x + i);
                    for (size_t k = 0; k < 3; ++k) {
                        // Grey is repeated into all three channels; RGB is written blue first.
                        o[2 - k] = static_cast<uint8_t>(c[colours == 3 ? k : 0] / 257);
                    }
                }
            }
            return;
        }
        case Convert::kLogLuv:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + 4 * i;
                // The four bytes are assembled most significant first, as UnpackSgiLogRow placed
                // them.
                LogLuvToBgr(
                    (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3],
                    dst + 3 * (x + i));
            }
            return;
        case Convert::kLogL:
            for (size_t i = 0; i < n; ++i) {
                const uint8_t* p = src + 2 * i;
                // The sign bit is dropped before the luminance is computed.
                const uint8_t g = LinearToByte(LogLuminance(((p[0] & 0x7F) << 8) | p[1]));
                std::memset(dst + 3 * (x + i), g, 3);
            }
            return;
        case Convert::kUnsupported:
            return;
    }
}

void TiffReader::PlaceYCbCrChunk(const std::vector<uint8_t>& chunk, int64_t width, int64_t rows,
                                 int64_t x0, int64_t y0) {
    const TiffVars& v = vars_;
    const int h = v.ycbcr_h;
    const int vv = v.ycbcr_v;
    const int64_t blocks_across = (width + h - 1) / h;
    // Block layout: h*v luma bytes row by row, then Cb, then Cr. Example 2x2: Y00 Y01 Y10 Y11 Cb
    // Cr.
    const auto block_bytes = static_cast<size_t>(h * vv + 2);
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t y = y0 + r;
        if (y >= v.height) {
            break;
        }
        uint8_t* dst = bitmap_->Scanline(static_cast<int32_t>(y));
        if (dst == nullptr) {
            continue;
        }
        // Row r uses block row r / v and the luma line r % v within each block.
        const int64_t block_row = r / vv;
        const int64_t in_block = r % vv;
        for (int64_t bx = 0; bx < blocks_across; ++bx) {
            const uint8_t* block =
                chunk.data() + static_cast<size_t>(block_row * blocks_across + bx) * block_bytes;
            const int cb = block[h * vv];
            const int cr = block[h * vv + 1];
            for (int i = 0; i < h; ++i) {
                const int64_t x = x0 + bx * h + i;
                // A block reaching past the chunk or the image is cut at that edge.
                if (bx * h + i >= width || x >= v.width) {
                    break;
                }
                YCbCrToBgr(block[in_block * h + i], cb, cr, dst + 3 * x);
            }
        }
        if (x0 + width >= v.width) {
            RowDone();
        }
    }
}

void TiffReader::CopyJpegRows(TVxBitmap& decoded, int64_t x0, int64_t y0) {
    // Only BGR and four-component output are copied; rows in any other format leave the page as it
    // was.
    const bool four = decoded.PixelFormat() == pfCMYK;
    if (decoded.PixelFormat() != pf24RGB && !four) {
        return;
    }
    // Decoded pixels beyond the page's right edge are dropped.
    const int64_t count = std::min<int64_t>(decoded.Width(), vars_.width - x0);
    if (count <= 0) {
        return;
    }
    for (int32_t r = 0; r < decoded.Height(); ++r) {
        const int64_t y = y0 + r;
        if (y >= vars_.height) {
            break;
        }
        uint8_t* dst = bitmap_->Scanline(static_cast<int32_t>(y));
        const uint8_t* src = decoded.Scanline(r);
        if (dst == nullptr || src == nullptr) {
            continue;
        }
        if (!four) {
            // Three-component output is already blue first and goes in as it is.
            std::memcpy(dst + 3 * x0, src, static_cast<size_t>(count) * 3);
            continue;
        }
        // Four components as stored: red, green, blue and the extra sample.
        uint8_t* alpha = want_alpha_ ? alpha_mask_->Row(static_cast<int32_t>(y)) : nullptr;
        for (int64_t x = 0; x < count; ++x) {
            const uint8_t* p = src + 4 * x;
            uint8_t* o = dst + 3 * (x0 + x);
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            if (alpha != nullptr) {
                alpha[x0 + x] = p[3];
                if (associated_) {
                    Unpremultiply(o, 3, p[3]);
                }
            }
        }
    }
}

ReadStatus TiffReader::DecodeJpegChunk(std::span<const uint8_t> data, int64_t x0, int64_t y0,
                                       bool only_chunk) {
    const TiffVars& v = vars_;
    // The strip's bytes are read through a stream over the vector; JPEGTables, when present, come
    // as a second stream.
    TBorrowedStream strip(data);
    std::unique_ptr<TBorrowedStream> tables;
    if (!v.jpeg_tables.empty()) {
        tables = std::make_unique<TBorrowedStream>(v.jpeg_tables);
    }
    // The JPEG reader works on a record of its own, so that its size, resolution and scaling do
    // not touch the TIFF values.
    TIOParams jpeg_params;
    jpeg_params.Limits = params_->Limits;
    jpeg_params.JpegDctMethod = params_->JpegDctMethod;
    // RGB with an extra sample: the four components come out unconverted.
    jpeg_params.NativePixelFormat = v.photometric == 2 && v.spp == 4;
    bool aborted = false;
    // The JPEG reader reports failure through its own abort flag, which this method turns into a
    // status.
    ProgressRec inner(aborted);
    if (only_chunk) {
        inner.proc = progress_.proc;
        inner.sender = progress_.sender;
    }
    // RGB data is stored as RGB (TIFF technical note 2): no colour conversion.
    const bool raw = v.photometric == 2;
    TVxBitmap decoded;
    ReadJpegStream(strip, tables.get(), decoded, -1, true, false, !jpeg_params.NativePixelFormat,
                   false, raw, false, inner, jpeg_params);
    // Colour space and progressive flags come from the last chunk decoded.
    params_->JpegColorSpace = jpeg_params.JpegColorSpace;
    params_->JpegProgressive = jpeg_params.JpegProgressive;
    // Raw RGB is stored in file order; swapping the first and third bytes gives the page's
    // blue-first rows.
    if (raw && jpeg_params.JpegColorSpace != 0 && decoded.PixelFormat() == pf24RGB) {
        // The components came out in file order (red first): store them blue first.
        for (int32_t r = 0; r < decoded.Height(); ++r) {
            uint8_t* row = decoded.Scanline(r);
            for (int32_t x = 0; row != nullptr && x < decoded.Width(); ++x) {
                std::swap(row[3 * x], row[3 * x + 2]);
            }
        }
    }
    if (decoded.PixelFormat() == pfCMYK) {
        // Four-component data written with an Adobe marker is stored inverted.
        for (int i = 0; i < jpeg_params.JpegMarkers.Count(); ++i) {
            const auto& marker = jpeg_params.JpegMarkers[i];
            // The APP14 marker with the "Adobe" label marks inverted four-component data; every
            // component is turned to 255 - value.
            if (marker.code == 0xEE && marker.data.size() >= 5 &&
                std::memcmp(marker.data.data(), "Adobe", 5) == 0) {
                for (int32_t r = 0; r < decoded.Height(); ++r) {
                    uint8_t* row = decoded.Scanline(r);
                    for (int32_t x = 0; row != nullptr && x < 4 * decoded.Width(); ++x) {
                        row[x] = static_cast<uint8_t>(255 - row[x]);
                    }
                }
                break;
            }
        }
    }
    CopyJpegRows(decoded, x0, y0);
    // Rows are counted for progress only when this chunk reaches the right edge, and only as far
    // as the image's height.
    const int64_t rows = std::min<int64_t>(decoded.Height(), v.height - y0);
    if (x0 + decoded.Width() >= v.width) {
        for (int64_t r = 0; r < rows; ++r) {
            RowDone();
        }
    }
    // A failed strip or tile ends the whole read, unlike the damage recorded in DecodeUnits.
    if (aborted) {
        return ReadStatus::Fail(ReadError::kBadData, "JPEG strip or tile");
    }
    return ReadStatus::Ok();
}

ReadStatus TiffReader::DecodeOldJpeg() {
    const TiffVars& v = vars_;
    TVxBitmap& bitmap = *bitmap_;
    bitmap.Allocate(static_cast<int32_t>(v.width), static_cast<int32_t>(v.height), pf24RGB);
    if (bitmap.IsEmpty()) {
        return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
    }
    if (options_.thumbnail_mode) {
        bitmap.Fill(uint32_t{0});
    }
    TIOParams jpeg_params;
    jpeg_params.Limits = params_->Limits;
    bool aborted = false;
    ProgressRec inner(aborted);
    // Decode sends only directories with strip counts and offsets here.
    if (v.has_strip_counts && !v.strip_offsets.empty()) {
        // Each strip is a piece of one JPEG stream: the interchange-format header (tables and
        // frame), for later strips the first segment of strip 0 (its restart definition), then
        // the strip's own data.
        std::vector<uint8_t> header;
        if (v.jpeg_if != 0 && v.jpeg_if_length > 0) {
            // The interchange-format header is read only up to the bytes the data holds.
            header = source_->ReadUpToAt(v.jpeg_if, v.jpeg_if_length);
        }
        const std::vector<uint8_t> first =
            ChunkData(v.strip_offsets, v.strip_counts, 0, UINT64_MAX);
        std::vector<uint8_t> first_segment;
        if (first.size() >= 4 && first[0] == 0xFF) {
            // The segment length counts itself but not the marker: FF DD 00 04 plus two bytes
            // gives length 4 and a 6-byte segment.
            const size_t length = (size_t{first[2]} << 8) | first[3];
            if (length + 2 <= first.size()) {
                first_segment.assign(first.begin(),
                                     first.begin() + static_cast<ptrdiff_t>(length + 2));
            }
        }
        const size_t strips = v.strip_offsets.size();
        for (size_t i = 0; i < strips && !progress_.Aborted(); ++i) {
            const int64_t y0 = static_cast<int64_t>(i) * v.rows_per_strip;
            if (y0 >= v.height) {
                break;
            }
            // Strip 0 is header plus its own data; later strips insert strip 0's first segment
            // between them.
            std::vector<uint8_t> data = header;
            if (i > 0) {
                data.insert(data.end(), first_segment.begin(), first_segment.end());
            }
            const std::vector<uint8_t> own =
                ChunkData(v.strip_offsets, v.strip_counts, i, UINT64_MAX);
            data.insert(data.end(), own.begin(), own.end());
            TBorrowedStream strip(data);
            TVxBitmap decoded;
            aborted = false;
            ReadJpegStream(strip, nullptr, decoded, static_cast<int>(v.rows_per_strip), false, true,
                           false, false, false, false, inner, jpeg_params);
            CopyJpegRows(decoded, 0, y0);
            if (strips > 1) {
                // Progress is the fraction of strips started, reported only for more than one
                // strip.
                progress_.Report(static_cast<int>(static_cast<double>(i) / strips * 100.0));
            }
            if (aborted) {
                return ReadStatus::Fail(ReadError::kBadData, "old-style JPEG strip");
            }
        }
        return ReadStatus::Ok();
    }
    return ReadStatus::Ok();
}

// The DQT and DHT segments of an old-style JPEG directory that gives its tables as separate
// tags: 64 quantisation values at each JPEGQTables offset, and at each JPEGDCTables and
// JPEGACTables offset 16 code counts followed by the codes' values. False when one is missing
// or unreadable, or when there are not one table of each kind per component.
bool TiffReader::OldJpegTableSegments(std::vector<uint8_t>& out) const {
    const auto components = static_cast<size_t>(vars_.spp);
    const std::vector<uint64_t> q = ifd_.Ints(kJpegQTables);
    const std::vector<uint64_t> dc = ifd_.Ints(kJpegDcTables);
    const std::vector<uint64_t> ac = ifd_.Ints(kJpegAcTables);
    if (q.size() < components || dc.size() < components || ac.size() < components) {
        return false;
    }
    // Each segment is the marker, a two-byte length counting itself, then the body.
    const auto segment = [&out](uint8_t marker, const std::vector<uint8_t>& body) {
        out.push_back(0xFF);
        out.push_back(marker);
        out.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
        out.push_back(static_cast<uint8_t>(body.size() + 2));
        out.insert(out.end(), body.begin(), body.end());
    };
    for (size_t c = 0; c < components; ++c) {
        std::vector<uint8_t> table;
        if (!source_->ReadAt(q[c], 64, table)) {
            return false;
        }
        // DQT body: the table id (8-bit precision, id in the low nibble) then 64 values. Component
        // 1 gives FF DB 00 43 01 and the 64 bytes.
        table.insert(table.begin(), static_cast<uint8_t>(c));
        segment(0xDB, table);
    }
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<uint64_t>& offsets = kind == 0 ? dc : ac;
        for (size_t c = 0; c < components; ++c) {
            std::vector<uint8_t> counts;
            if (!source_->ReadAt(offsets[c], 16, counts)) {
                return false;
            }
            size_t values = 0;
            // The 16 counts give the number of code values; 1..256 are accepted.
            for (const uint8_t n : counts) {
                values += n;
            }
            std::vector<uint8_t> codes;
            if (values == 0 || values > 256 || !source_->ReadAt(offsets[c] + 16, values, codes)) {
                return false;
            }
            std::vector<uint8_t> body;
            // Table class in the high nibble (0 DC, 1 AC), id in the low: the AC table of
            // component 2 is 0x12.
            body.push_back(static_cast<uint8_t>((kind << 4) | static_cast<int>(c)));
            body.insert(body.end(), counts.begin(), counts.end());
            body.insert(body.end(), codes.begin(), codes.end());
            segment(0xC4, body);
        }
    }
    return true;
}

ReadStatus TiffReader::DecodeOldJpegTables() {
    const TiffVars& v = vars_;
    // One or three components of 8 bits, interleaved, are rebuilt; anything else is refused.
    if ((v.spp != 1 && v.spp != 3) || v.bps != 8 || v.planar == 2) {
        return ReadStatus::Fail(ReadError::kUnsupported, "old-style JPEG of this kind");
    }
    std::vector<uint8_t> tables;
    if (!OldJpegTableSegments(tables)) {
        return ReadStatus::Fail(ReadError::kBadData, "old-style JPEG tables");
    }
    const bool tiled = v.tile_width > 0 || v.tile_length > 0;
    // Sizes go into the frame header's 16-bit fields, so tiles, width and rows per strip must fit
    // 65535.
    if (tiled && (v.tile_width <= 0 || v.tile_length <= 0 || v.tile_width > 0xFFFF ||
                  v.tile_length > 0xFFFF)) {
        return ReadStatus::Fail(ReadError::kBadData, "tile size");
    }
    if (v.width > 0xFFFF || v.rows_per_strip > 0xFFFF) {
        return ReadStatus::Fail(ReadError::kUnsupported, "old-style JPEG over 65535 pixels");
    }
    const int64_t chunk_width = tiled ? v.tile_width : v.width;
    const int64_t chunk_rows = tiled ? v.tile_length : v.rows_per_strip;
    const int64_t across = (v.width + chunk_width - 1) / chunk_width;
    const int64_t down = (v.height + chunk_rows - 1) / chunk_rows;
    const std::vector<uint64_t>& offsets =
        tiled && !v.tile_offsets.empty() ? v.tile_offsets : v.strip_offsets;
    const std::vector<uint64_t>& counts =
        tiled && !v.tile_offsets.empty() ? v.tile_counts : v.strip_counts;
    TVxBitmap& bitmap = *bitmap_;
    bitmap.Allocate(static_cast<int32_t>(v.width), static_cast<int32_t>(v.height), pf24RGB);
    if (bitmap.IsEmpty()) {
        return ReadStatus::Fail(ReadError::kTooLarge, "image storage");
    }
    // Luma sampled h x v against the chroma (YCbCr) or one grey component.
    const bool colour = v.spp == 3;
    // Only three-component YCbCr uses subsampling, clamped to 1..4; grey and RGB use 1 by 1.
    const int h = colour && v.photometric == 6 ? std::clamp(v.ycbcr_h, 1, 4) : 1;
    const int vv = colour && v.photometric == 6 ? std::clamp(v.ycbcr_v, 1, 4) : 1;
    // A restart interval of 1..65535 is given to the decoder as a DRI segment.
    const int64_t restart = ifd_.Int(kJpegRestartInterval, 0);
    // YCbCr coded over a narrower range than the JPEG default (ReferenceBlackWhite, such as
    // 16..235 for luma and 128 +- 112 for chroma) is decoded unconverted and stretched here.
    std::array<double, 6> reference = {0, 255, 128, 255, 128, 255};
    bool narrow = false;
    // narrow is set only when a ReferenceBlackWhite value differs from the default and each
    // low/high pair is increasing.
    if (colour && v.photometric == 6 && ifd_.Has(kReferenceBlackWhite)) {
        for (uint32_t k = 0; k < 6; ++k) {
            const double value = ifd_.Rational(kReferenceBlackWhite, k);
            narrow = narrow || value != reference[k];
            reference[k] = value;
        }
        narrow = narrow && reference[1] > reference[0] && reference[3] > reference[2] &&
                 reference[5] > reference[4];
    }
    TIOParams jpeg_params;
    jpeg_params.Limits = params_->Limits;
    bool aborted = false;
    ProgressRec inner(aborted);
    const int64_t total = across * down;
    for (int64_t i = 0; i < total && !progress_.Aborted(); ++i) {
        const int64_t x0 = (i % across) * chunk_width;
        const int64_t y0 = (i / across) * chunk_rows;
        const int64_t rows = tiled ? chunk_rows : std::min(chunk_rows, v.height - y0);
        const std::vector<uint8_t> data =
            ChunkData(offsets, counts, static_cast<size_t>(i), UINT64_MAX);
        if (data.empty()) {
            missing_data_ = true;
            continue;
        }
        // A whole JPEG stream: the tables, the frame and scan headers for this strip or tile,
        // its entropy-coded data and the end marker.
        std::vector<uint8_t> jpeg = {0xFF, 0xD8};
        jpeg.insert(jpeg.end(), tables.begin(), tables.end());
        if (restart > 0 && restart <= 0xFFFF) {
            jpeg.insert(jpeg.end(), {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(restart >> 8),
                                     static_cast<uint8_t>(restart)});
        }
        const auto components = static_cast<uint8_t>(v.spp);
        // SOF0 body: 8-bit precision, rows, width, component count, then per component: id c+1,
        // sampling, quantisation table c.
        std::vector<uint8_t> frame = {8,
                                      static_cast<uint8_t>(rows >> 8),
                                      static_cast<uint8_t>(rows),
                                      static_cast<uint8_t>(chunk_width >> 8),
                                      static_cast<uint8_t>(chunk_width),
                                      components};
        std::vector<uint8_t> scan = {components};
        for (uint8_t c = 0; c < components; ++c) {
            // The first component carries h by v sampling, the others 1 by 1.
            const auto sampling = static_cast<uint8_t>(c == 0 ? (h << 4) | vv : 0x11);
            frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), sampling, c});
            // Scan selector c*17 puts table c in both nibbles: DC and AC table 1 give 0x11.
            scan.insert(scan.end(), {static_cast<uint8_t>(c + 1), static_cast<uint8_t>(c * 17)});
        }
        // Spectral selection 0..63 and approximation 0: a baseline sequential scan.
        scan.insert(scan.end(), {0, 63, 0});
        // Length bytes: three components give a 15-byte frame (length 17) and a 10-byte scan
        // (length 12).
        jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0, static_cast<uint8_t>(frame.size() + 2)});
        jpeg.insert(jpeg.end(), frame.begin(), frame.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(scan.size() + 2)});
        jpeg.insert(jpeg.end(), scan.begin(), scan.end());
        jpeg.insert(jpeg.end(), data.begin(), data.end());
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        TBorrowedStream stream(jpeg);
        TVxBitmap decoded;
        aborted = false;
        ReadJpegStream(stream, nullptr, decoded, -1, false, true, false, false, narrow, false,
                       inner, jpeg_params);
        if (narrow && decoded.PixelFormat() == pf24RGB) {
            for (int32_t r = 0; r < decoded.Height(); ++r) {
                uint8_t* row = decoded.Scanline(r);
                for (int32_t x = 0; row != nullptr && x < decoded.Width(); ++x) {
                    uint8_t* p = row + 3 * x;
                    // Each component is stretched over its reference pair. With the default pairs,
                    // chroma loses its 128 offset and keeps its scale, (p-128)*127/127.
                    const double y = (p[0] - reference[0]) * 255.0 / (reference[1] - reference[0]);
                    const double cb = (p[1] - reference[2]) * 127.0 / (reference[3] - reference[2]);
                    const double cr = (p[2] - reference[4]) * 127.0 / (reference[5] - reference[4]);
                    const auto round = [](double value) { return Clamp255(value + 0.5); };
                    // Then the same YCbCr to RGB coefficients as YCbCrToBgr, written blue first.
                    p[2] = round(y + 1.402 * cr);
                    p[1] = round(y - 0.34414 * cb - 0.71414 * cr);
                    p[0] = round(y + 1.772 * cb);
                }
            }
        }
        CopyJpegRows(decoded, x0, y0);
        if (total > 1) {
            // Progress is the fraction of chunks started, reported only for more than one.
            progress_.Report(static_cast<int>(static_cast<double>(i) / total * 100.0));
        }
        if (aborted) {
            return ReadStatus::Fail(ReadError::kBadData, "old-style JPEG strip or tile");
        }
    }
    return ReadStatus::Ok();
}

ReadStatus TiffReader::DecodeOldJpegStream() {
    const TiffVars& v = vars_;
    const auto size = static_cast<uint64_t>(source_->Size());
    // The stream starts at the interchange offset, or at the first strip when none is given.
    uint64_t start = v.jpeg_if;
    if (start == 0 && !v.strip_offsets.empty()) {
        start = v.strip_offsets[0];
    }
    if (start >= size) {
        return ReadStatus::Fail(ReadError::kTruncated, "old-style JPEG data");
    }
    // Everything to the end of the data is read, then cut at the JPEG's end-of-image marker.
    std::vector<uint8_t> data = source_->ReadUpToAt(start, size - start);
    data.resize(JpegLength(data));
    TBorrowedStream jpeg(data);
    TIOParams jpeg_params;
    jpeg_params.Limits = params_->Limits;
    bool aborted = false;
    ProgressRec inner(aborted);
    inner.proc = progress_.proc;
    inner.sender = progress_.sender;
    // One whole JPEG stream (EXIF thumbnails): decoded straight into the image at its own size,
    // which such directories often do not state.
    ReadJpegStream(jpeg, nullptr, *bitmap_, -1, true, true, false, false, false, false, inner,
                   jpeg_params);
    if (aborted) {
        return ReadStatus::Fail(ReadError::kBadData, "old-style JPEG data");
    }
    // The size is known only after decoding, so the thumbnail limit is checked here.
    if (options_.thumbnail_mode &&
        (bitmap_->Width() > kThumbnailMaxSide || bitmap_->Height() > kThumbnailMaxSide)) {
        return ReadStatus::Fail(ReadError::kTooLarge, "thumbnail over 400 pixels");
    }
    return ReadStatus::Ok();
}

void TurnPixels(TVxBitmap& source, TVxBitmap& target, int orientation) {
    const int32_t w = source.Width();
    const int32_t h = source.Height();
    const TVxPixelFormat format = source.PixelFormat();
    const int bits = source.BitCount();
    // Orientations 5..8 transpose, so the target swaps width and height.
    const bool swap = orientation >= 5;
    target.Allocate(swap ? h : w, swap ? w : h, format);
    if (target.IsEmpty()) {
        return;
    }
    // Palette bitmaps carry all 256 palette entries across.
    if (format == pf8p) {
        for (int32_t i = 0; i < 256; ++i) {
            Bgr24 c;
            source.PaletteColor(i, c);
            target.SetPaletteColor(i, c);
        }
    }
    // Whole-byte pixels are copied bytes at a time; 1-bit pixels go bit by bit below.
    const auto bytes = static_cast<size_t>(bits / 8);
    const int32_t tw = target.Width();
    const int32_t th = target.Height();
    for (int32_t ty = 0; ty < th; ++ty) {
        for (int32_t tx = 0; tx < tw; ++tx) {
            // Each target pixel reads its source pixel. Example 6: with a source 4 wide and 3
            // high, target (0, 0) reads source (0, 2), so the bottom-left becomes the top-left, a
            // clockwise turn.
            int32_t sx = tx;
            int32_t sy = ty;
            switch (orientation) {
                case 2:
                    sx = w - 1 - tx;
                    break;
                case 3:
                    sx = w - 1 - tx;
                    sy = h - 1 - ty;
                    break;
                case 4:
                    sy = h - 1 - ty;
                    break;
                case 5:
                    sx = ty;
                    sy = tx;
                    break;
                case 6:
                    sx = ty;
                    sy = h - 1 - tx;
                    break;
                case 7:
                    sx = w - 1 - ty;
                    sy = h - 1 - tx;
                    break;
                case 8:
                    sx = w - 1 - ty;
                    sy = tx;
                    break;
                default:
                    break;
            }
            const uint8_t* src = source.Scanline(sy);
            uint8_t* dst = target.Scanline(ty);
            if (src == nullptr || dst == nullptr) {
                continue;
            }
            if (bits == 1) {
                const bool set = ((src[sx / 8] >> (7 - sx % 8)) & 1) != 0;
                const auto m = static_cast<uint8_t>(0x80 >> (tx % 8));
                dst[tx / 8] = static_cast<uint8_t>(set ? dst[tx / 8] | m : dst[tx / 8] & ~m);
            } else {
                std::memcpy(dst + static_cast<size_t>(tx) * bytes,
                            src + static_cast<size_t>(sx) * bytes, bytes);
            }
        }
    }
}

}  // namespace

void ApplyTiffOrientation(TVxBitmap& bitmap, int orientation) {
    // Orientation 1 and values outside 2..8 leave the bitmap as it is.
    if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) {
        return;
    }
    // Whole rows are fetched and written back while the copy is made.
    const uint8_t mode = bitmap.AccessMode();
    bitmap.SetAccessMode(3);
    TVxBitmap turned;
    TurnPixels(bitmap, turned, orientation);
    std::unique_ptr<TVxBitmap> alpha;
    // The alpha channel is copied into an 8-bit grey bitmap, turned the same way, then written
    // back pixel by pixel after the move.
    if (bitmap.HasAlphaChannel()) {
        TVxBitmap* companion = bitmap.AlphaChannel();
        TVxBitmap alpha_source(companion->Width(), companion->Height(), pf8g);
        for (int32_t y = 0; y < companion->Height(); ++y) {
            const uint8_t* src = companion->Scanline(y);
            uint8_t* dst = alpha_source.Scanline(y);
            if (src != nullptr && dst != nullptr) {
                std::memcpy(dst, src, static_cast<size_t>(companion->Width()));
            }
        }
        alpha = std::make_unique<TVxBitmap>();
        TurnPixels(alpha_source, *alpha, orientation);
    }
    // A failed allocation leaves the bitmap unturned, with its access mode restored.
    if (turned.IsEmpty()) {
        bitmap.SetAccessMode(mode);
        return;
    }
    turned.MoveTo(bitmap);
    if (alpha) {
        for (int32_t y = 0; y < alpha->Height(); ++y) {
            const uint8_t* row = alpha->Scanline(y);
            for (int32_t x = 0; row != nullptr && x < alpha->Width(); ++x) {
                bitmap.SetAlpha(x, y, row[x]);
            }
        }
    }
    bitmap.SetAccessMode(mode);
}

ReadStatus ReadTiffStream(TVxBitmap* bitmap, TStream& stream, int& page_count,
                          const TiffReadOptions& options, std::unique_ptr<TVxMask>& alpha_mask,
                          ProgressRec& progress, TIOParams* params) {
    TiffReader reader(bitmap, stream, options, alpha_mask, progress, params);
    ReadStatus status = reader.Run(page_count);
    // Bounding box and state of the mask are updated even after a failed read, since rows may
    // already be in it.
    if (alpha_mask) {
        alpha_mask->UpdateBoundingBox();
        alpha_mask->UpdateFull();
    }
    // A read that ran through but met damage returns that damage.
    if (status) {
        status = reader.Damage();
    }
    // Any failure sets the abort flag, which callers see even when they ignore the status.
    if (!status) {
        progress.SetAborted();
    }
    return status;
}

int CountTiffPages(TStream& stream) {
    bool aborted = false;
    ProgressRec progress(aborted);
    std::unique_ptr<TVxMask> no_mask;
    int pages = 0;
    TiffReadOptions options;
    options.no_alpha_mask = true;
    (void)ReadTiffStream(nullptr, stream, pages, options, no_mask, progress, nullptr);
    return pages;
}

namespace {

// The directory chain of a file, kept by the front end between loads of its pages.
class TiffChainState final : public ReaderState {
public:
    // Kept by the front end between page loads; a different base means different data, so the
    // chain is discarded.
    explicit TiffChainState(int64_t start) : base(start) {}
    int64_t base;  // the stream position the TIFF data starts at
    std::vector<uint64_t> chain;
};

ReadResult ReadTiffForTable(TStream& stream, TVxBitmap& image, TIOParams& params,
                            ProgressRec& progress, const ReadRequest& request) {
    ReadResult result;
    TiffReadOptions options;
    options.params_only = request.params_only;
    options.no_alpha_mask = request.params_only;
    options.available = request.available;
    if (request.state != nullptr) {
        const int64_t base = stream.Position();
        auto* kept = dynamic_cast<TiffChainState*>(request.state->get());
        // A state of another type, or one for another start position, is replaced with an empty
        // chain that Run will fill.
        if (kept == nullptr || kept->base != base) {
            auto fresh = std::make_unique<TiffChainState>(base);
            kept = fresh.get();
            *request.state = std::move(fresh);
        }
        options.chain = &kept->chain;
    }
    result.status =
        ReadTiffStream(&image, stream, result.count, options, result.mask, progress, &params);
    return result;
}

// A camera raw file built on TIFF (DNG and most makers' raw files): the sensor data is not
// decoded. The page is the picture of the first directory, the preview the camera stored, and the
// read says so through the abort flag and a preview-only status; a first directory that holds the
// sensor data itself is refused as unsupported. The file is raw by its content or by its name.
ReadResult ReadRawPreviewForTable(TStream& stream, TVxBitmap& image, TIOParams& params,
                                  ProgressRec& progress, const ReadRequest& request) {
    const int64_t start = stream.Position();
    // Either check moves the stream, so it is rewound before reading.
    const bool tiff_shaped = IsTiffRawStream(stream) || IsTiffStream(stream);
    stream.SetPosition(start);
    if (!tiff_shaped) {  // a maker's own container: nothing here reads it
        progress.SetAborted();
        return {0, nullptr, ReadStatus::Fail(ReadError::kUnsupported, "camera raw container")};
    }
    // The first directory is read whatever page was asked; the asked index is put back afterwards.
    const int asked_page = params.TiffImageIndex;
    params.TiffImageIndex = 0;
    ReadResult result = ReadTiffForTable(stream, image, params, progress, request);
    params.TiffImageIndex = asked_page;
    // The file counts as one page whatever its chain holds.
    result.count = 1;
    params.SetImageCount(1);
    // A successful picture read is turned into a preview-only status with the abort flag set;
    // metadata-only reads keep Ok.
    if (result.status.ok() && !request.params_only) {
        progress.SetAborted();
        result.status = ReadStatus::Fail(ReadError::kPreviewOnly, "camera raw data");
    }
    return result;
}

}  // namespace

// Table entry tying the TIFF format to ReadTiffForTable.
const ReaderInfo kTiffReader = {
    fmtTIFF, &ReadTiffForTable, "TIFF", true, true, true, true,
};

// Table entry tying camera raw files to the preview reader.
const ReaderInfo kRawPreviewReader = {
    fmtRAW, &ReadRawPreviewForTable, nullptr, true, true, true, true,
};

}  // namespace vx
