/*
 * Loads each named file through the batch loader and prints one JSON object per file on standard
 * output. Each object describes what the reader set in its parameters and the bitmap it produced.
 * Load failures go to standard error, and the loop moves on to the next file. JsonString escapes
 * every text value, and PixelFormatName turns the bitmap's format number into a name. The exit
 * status is 1 when any file threw, was aborted or gave no picture.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/batch/batch_run.h"
#include "app/batch/page_loop.h"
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
    // Values outside the table's ten entries give "unknown" instead of reading past it.
    return format >= 0 && format < 10 ? kNames[format] : "unknown";
}

int RunInfo(const std::vector<std::string>& files) {
    int status = 0;
    for (const std::string& file : files) {
        TVxBitmap image;
        TImageIO io(&image);
        batch::FileLoad load;
        try {
            // Read as a conversion reads it: by the name, else by the content.
            load = batch::LoadListedFile(io, file);
        } catch (const std::exception& e) {
            fmt::print(stderr, "vellumex-cli: {}: {}\n", file, e.what());
            status = 1;
            // A file that throws gets no JSON line, only the error on standard error.
            continue;
        }
        if (!load.problem.empty()) {
            fmt::print(stderr, "vellumex-cli: {}: {}\n", file, load.problem);
        }
        const TIOParams& p = io.Params();
        // What stopped the reader, when one did.
        const ReadStatus read = io.LastReadStatus();
        // The format the reader set; when none could read the file, what its content or its
        // name says it is.
        int format_id = p.FileType;
        // URLs are not probed as local files; they keep fmtUnknown.
        if (format_id == fmtUnknown && !file.starts_with("http://") &&
            !file.starts_with("https://")) {
            format_id = DetectFileFormat(file, false);
            if (format_id == fmtUnknown) {
                // Last resort: the registry's entry for the file's extension.
                const FormatInfo* by_name =
                    FormatRegistry::Instance().FindByExtension(ExtractFileExt(file));
                format_id = by_name != nullptr ? by_name->Id : fmtUnknown;
            }
        }
        const FormatInfo* format = FormatRegistry::Instance().FindById(format_id);
        // A file holds at least the one picture that was read; multi-image formats say more.
        const int image_count =
            load.picture ? std::max(1, batch::FilePageCount(io, file)) : p.ImageCount();
        fmt::print(
            "{{\"file\":{},\"format\":{},\"format_name\":{},\"width\":{},\"height\":{},"
            "\"bits_per_sample\":{},\"samples_per_pixel\":{},\"dpi_x\":{},\"dpi_y\":{},"
            "\"image_count\":{},\"pixel_format\":{},\"image_width\":{},\"image_height\":{},"
            "\"has_alpha\":{},\"aborted\":{},\"read_status\":{},\"read_what\":{},"
            "\"problem\":{}}}\n",
            JsonString(file), format_id, JsonString(format ? format->Description : ""), p.Width,
            p.Height, p.BitsPerSample, p.SamplesPerPixel, p.DpiX(), p.DpiY(), image_count,
            JsonString(PixelFormatName(image.PixelFormat())), image.Width(), image.Height(),
            image.HasAlphaChannel(), io.Aborted, JsonString(ReadErrorName(read.kind)),
            JsonString(read.what != nullptr ? read.what : ""), JsonString(load.problem));
        // An aborted read or a missing picture fails the run, though its JSON line was still
        // printed.
        if (io.Aborted || !load.picture) {
            status = 1;
        }
    }
    std::fflush(stdout);
    return status;
}

}  // namespace vx::cli
