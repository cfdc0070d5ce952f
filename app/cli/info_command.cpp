#include <fmt/core.h>

#include <cstdio>
#include <exception>

#include "app/cli/commands.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"

namespace vx::cli {
namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

}  // namespace

const char* PixelFormatName(int format) {
    static constexpr const char* kNames[] = {"pfNoFormat", "pf1g",    "pf8p",  "pf8g",
                                             "pf16g",      "pf24RGB", "pf32f", "pfCMYK",
                                             "pfRGB48",    "pfCIELab"};
    return format >= 0 && format < 10 ? kNames[format] : "unknown";
}

int RunInfo(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        TVxBitmap image;
        TImageIO io(&image);
        if (FormatRegistry::Instance().FindByExtension(ExtractFileExt(file)) == nullptr &&
            !file.starts_with("http://") && !file.starts_with("https://")) {
            fmt::print(stderr, "vellumex-cli: {}: no image format is registered for this name\n",
                       file);
            status = 1;
            continue;
        }
        try {
            io.LoadImageFile(file);
        } catch (const std::exception& e) {
            fmt::print(stderr, "vellumex-cli: {}: {}\n", file, e.what());
            status = 1;
            continue;
        }
        const TIOParams& p = io.Params();
        const FormatInfo* format = FormatRegistry::Instance().FindById(p.FileType);
        fmt::print(
            "{{\"file\":{},\"format\":{},\"format_name\":{},\"width\":{},\"height\":{},"
            "\"bits_per_sample\":{},\"samples_per_pixel\":{},\"dpi_x\":{},\"dpi_y\":{},"
            "\"image_count\":{},\"pixel_format\":{},\"image_width\":{},\"image_height\":{},"
            "\"has_alpha\":{},\"aborted\":{}}}\n",
            JsonString(file), p.FileType, JsonString(format ? format->Description : ""), p.Width,
            p.Height, p.BitsPerSample, p.SamplesPerPixel, p.DpiX(), p.DpiY(), p.ImageCount(),
            JsonString(PixelFormatName(image.PixelFormat())), image.Width(), image.Height(),
            image.HasAlphaChannel(), io.Aborted);
        if (io.Aborted) {
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace vx::cli
