#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/encoders/passthrough.h"
#include "io/checked_size.h"

namespace vx {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Inflates the whole zlib stream `data` and checks that it holds exactly `rows` rows of
// `row_bytes` bytes, each led by a filter type PNG defines (0 to 4), and ends with its checksum.
bool FilteredRowsIntact(std::span<const uint8_t> data, uint64_t rows, uint64_t row_bytes) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    std::vector<uint8_t> buffer(std::min<uint64_t>((row_bytes + 1) * 64, uint64_t{1} << 22));
    const uint64_t expected = rows * (row_bytes + 1);
    uint64_t produced = 0;
    uint64_t until_filter = 0;  // bytes before the next row's filter type
    bool ok = true;
    int result = Z_OK;
    while (ok && result != Z_STREAM_END) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            ok = false;
            break;
        }
        const uint64_t got = buffer.size() - z.avail_out;
        for (uint64_t i = 0; i < got;) {
            if (until_filter == 0) {  // the byte at each row's start is its filter type
                if (buffer[i] > 4) {
                    ok = false;
                    break;
                }
                until_filter = row_bytes + 1;
            }
            const uint64_t step = std::min(until_filter, got - i);
            i += step;
            until_filter -= step;
        }
        produced += got;
        if (produced > expected || (got == 0 && result == Z_OK && z.avail_in == 0)) {
            ok = false;
        }
    }
    inflateEnd(&z);
    return ok && produced == expected && z.avail_in == 0;
}

}  // namespace

std::optional<PassthroughImage> PngPassthrough(std::span<const uint8_t> file,
                                               const ImageLimits& limits) {
    if (file.size() < 8 + 25 || std::memcmp(file.data(), kSignature, 8) != 0) {
        return std::nullopt;
    }
    PassthroughImage image;
    image.kind = PassthroughImage::Kind::kFlate;
    int colour_type = -1;
    bool ended = false;
    std::vector<uint8_t> idat;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = Be32(&file[at]);
        const uint8_t* type = &file[at + 4];
        if (length > file.size() - at - 12) {
            return std::nullopt;
        }
        const std::span<const uint8_t> body = file.subspan(at + 8, length);
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0, type, 4), body.data(), static_cast<uInt>(body.size())));
        if (crc != Be32(&file[at + 8 + length])) {
            return std::nullopt;  // damage is for the decoder to report
        }
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (at == 8 && name != "IHDR") {
            return std::nullopt;
        }
        if (name == "IHDR") {
            if (length != 13 || colour_type >= 0) {
                return std::nullopt;
            }
            image.width = static_cast<int32_t>(std::min<uint32_t>(Be32(&body[0]), INT32_MAX));
            image.height = static_cast<int32_t>(std::min<uint32_t>(Be32(&body[4]), INT32_MAX));
            image.bits = body[8];
            colour_type = body[9];
            // Deflate, adaptive filtering, no interlace: what FlateDecode's PNG predictors take.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) {
                return std::nullopt;
            }
        } else if (name == "PLTE") {
            if (length % 3 != 0 || length == 0 || length > 768) {
                return std::nullopt;
            }
            image.palette.assign(body.begin(), body.end());
        } else if (name == "IDAT") {
            idat.insert(idat.end(), body.begin(), body.end());
        } else if (name == "IEND") {
            ended = true;
            break;
        } else if (name == "tRNS" || name == "eXIf") {
            // Transparency is laid on white and an EXIF orientation turns the picture: both are
            // the decoder's work.
            return std::nullopt;
        } else if (name == "pHYs" && length == 9 && body[8] == 1) {
            image.dpi_x = Be32(&body[0]) * 0.0254;
            image.dpi_y = Be32(&body[4]) * 0.0254;
        } else if ((type[0] & 0x20) == 0) {
            return std::nullopt;  // a critical chunk this check does not know
        }
        at += 12 + length;
    }
    // Grey (1 to 8 bits), RGB (8 bits) and indexed (1 to 8 bits): 16-bit samples need PDF 1.5.
    const int bits = image.bits;
    const bool grey = colour_type == 0 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
    const bool rgb = colour_type == 2 && bits == 8;
    const bool indexed = colour_type == 3 && (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
                         !image.palette.empty();
    if (!ended || idat.empty() || (!grey && !rgb && !indexed) || image.width < 1 ||
        image.height < 1) {
        return std::nullopt;
    }
    if (!indexed) {
        image.palette.clear();
    } else {
        // Indices past the palette's end are drawn black, defined for every reader.
        image.palette.resize(size_t{3} << bits, 0);
    }
    image.components = rgb ? 3 : 1;
    const std::optional<int64_t> pixels = CheckedMul(image.width, image.height);
    if (!pixels || *pixels > limits.max_pixels) {
        return std::nullopt;
    }
    const uint64_t row_bytes =
        (static_cast<uint64_t>(image.width) * image.components * static_cast<uint64_t>(bits) + 7) /
        8;
    if (!FilteredRowsIntact(idat, static_cast<uint64_t>(image.height), row_bytes)) {
        return std::nullopt;
    }
    image.data = std::move(idat);
    return image;
}

}  // namespace vx
