#pragma once

// Test-only: small PNG files written with libpng, so that reader tests can state a picture in a
// few lines and build the file in memory.

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vx::test {

struct PngSpec {
    uint32_t width = 4;
    uint32_t height = 2;
    int depth = 8;
    int color_type = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> palette_alpha;        // tRNS of a palette file
    std::optional<png_color_16> trans_colour;  // tRNS of a grey or RGB file
    // pHYs: pixels per unit x, y and the unit.
    std::optional<std::pair<std::pair<uint32_t, uint32_t>, int>> phys;
    std::vector<std::pair<std::string, std::string>> texts;  // tEXt chunks before the image
    // Samples in file order, one vector per row (values of `depth` bits each).
    std::vector<std::vector<uint16_t>> samples;
};

// Packs one row of samples as the file stores them (big-endian 16-bit samples, MSB-first bits).
inline std::vector<uint8_t> PackPngRow(int depth, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> row;
    if (depth < 8) {
        row.assign((samples.size() * depth + 7) / 8, 0);
        for (size_t i = 0; i < samples.size(); ++i) {
            const size_t bit = i * depth;
            row[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - depth - bit % 8));
        }
    } else if (depth == 8) {
        for (const uint16_t s : samples) {
            row.push_back(static_cast<uint8_t>(s));
        }
    } else {
        for (const uint16_t s : samples) {
            row.push_back(static_cast<uint8_t>(s >> 8));
            row.push_back(static_cast<uint8_t>(s));
        }
    }
    return row;
}

inline std::vector<uint8_t> WritePng(const PngSpec& spec) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    if (!spec.palette_alpha.empty()) {
        png_set_tRNS(png, info, spec.palette_alpha.data(),
                     static_cast<int>(spec.palette_alpha.size()), nullptr);
    }
    if (spec.trans_colour) {
        png_color_16 colour = *spec.trans_colour;
        png_set_tRNS(png, info, nullptr, 1, &colour);
    }
    if (spec.phys) {
        png_set_pHYs(png, info, spec.phys->first.first, spec.phys->first.second, spec.phys->second);
    }
    std::vector<png_text> texts;
    for (const auto& [key, value] : spec.texts) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key.c_str());
        t.text = const_cast<char*>(value.c_str());
        t.text_length = value.size();
        texts.push_back(t);
    }
    if (!texts.empty()) {
        png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    }
    png_write_info(png, info);
    std::vector<std::vector<uint8_t>> rows;
    for (const auto& r : spec.samples) {
        rows.push_back(PackPngRow(spec.depth, r));
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) {
        pointers.push_back(r.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace vx::test
