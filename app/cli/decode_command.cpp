/*
 * Loads one page or frame of an image file the way a conversion would and writes its pixels as a
 * binary PAM file. RunDecode reads through the batch loader and reports a damaged but kept picture
 * as a warning. It then converts a copy to 24-bit RGB and passes it, with any alpha channel, to
 * WritePam. Output goes to OUT.part first and is renamed into place only after the whole file is
 * written and flushed.
 */
#include <fmt/core.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/cli/commands.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"

namespace vx::cli {
namespace {

// Writes the image as a binary PAM: 8-bit RGB, or RGB_ALPHA when `alpha` is given.
void WritePam(TStream& out, TVxBitmap& rgb, TVxBitmap* alpha) {
    const int32_t width = rgb.Width();
    const int32_t height = rgb.Height();
    const int depth = alpha != nullptr ? 4 : 3;
    out.WriteString(
        fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL 255\nTUPLTYPE {}\nENDHDR\n", width,
                    height, depth, alpha != nullptr ? "RGB_ALPHA" : "RGB"));
    // One output row, reused for every y: a 3-pixel-wide image with alpha needs 3 × 4 = 12 bytes.
    std::vector<uint8_t> line(static_cast<size_t>(width) * depth);
    std::vector<uint8_t> alpha_row(static_cast<size_t>(width), 255);
    for (int32_t y = 0; y < height; ++y) {
        if (alpha != nullptr) {
            const uint8_t* a = alpha->Scanline(y);
            std::copy(a, a + width, alpha_row.begin());
        }
        const uint8_t* row = rgb.Scanline(y);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = &line[static_cast<size_t>(x) * depth];
            // The scanline holds each pixel's three bytes in reverse order, so index 2 goes first:
            // bytes 10, 20, 30 become 30, 20, 10 in the PAM.
            px[0] = row[3 * x + 2];
            px[1] = row[3 * x + 1];
            px[2] = row[3 * x];
            if (depth == 4) {
                px[3] = alpha_row[static_cast<size_t>(x)];
            }
        }
        out.WriteBuffer(line);
    }
}

}  // namespace

// Returns 1 when the file cannot be loaded, converted or written, 3 when the reader aborted yet a
// picture was written, else 0.
int RunDecode(const std::string& file, const std::string& output, int index, bool read_alpha) {
    TVxBitmap image;
    TImageIO io(&image);
    io.Params().SetImageIndex(index);
    io.Params().BmpReadAlpha = read_alpha;
    batch::FileLoad load;
    try {
        // Read as a conversion reads it: by the name, else by the content; a damaged picture is
        // kept with a warning.
        load = batch::LoadListedFile(io, file);
    } catch (const std::exception& e) {
        fmt::print(stderr, "vellumex-cli: {}: {}\n", file, e.what());
        return 1;
    }
    if (!load.picture || image.IsEmpty()) {
        fmt::print(stderr, "vellumex-cli: {}: {}\n", file,
                   load.problem.empty() ? "the image could not be loaded" : load.problem);
        return 1;
    }
    if (!load.problem.empty()) {
        fmt::print(stderr, "vellumex-cli: {}: {}\n", file, load.problem);
    }
    TVxBitmap rgb;
    rgb.Assign(image);
    rgb.ConvertTo(pf24RGB);
    // WritePam reads three bytes per pixel, so any other format left after the conversion stops
    // here.
    if (rgb.PixelFormat() != pf24RGB || rgb.IsEmpty()) {
        fmt::print(stderr, "vellumex-cli: {}: cannot convert the image to RGB\n", file);
        return 1;
    }
    TVxBitmap* alpha = image.HasAlphaChannel() ? image.AlphaChannel() : nullptr;
    // Write beside the target and rename, so a failure leaves no file that looks complete.
    const std::string partial = output + ".part";
    try {
        {
            // The stream is closed when this block ends, before the rename.
            TFileStream out(partial, FileMode::kCreate);
            WritePam(out, rgb, alpha);
            if (!out.Flush()) {
                throw EVxStreamError("Stream write error");
            }
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            throw EVxFileCreateError("Cannot create file \"" + output + "\"");
        }
    } catch (const std::exception& e) {
        // Removes the partial file whether the write or the rename failed.
        std::remove(partial.c_str());
        fmt::print(stderr, "vellumex-cli: {}: {}\n", output, e.what());
        return 1;
    }
    return load.aborted ? 3 : 0;
}

}  // namespace vx::cli
