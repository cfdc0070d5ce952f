#pragma once

#include <cstdint>

namespace vx {

// Caps on what a file may ask a reader to allocate or loop over. A file that exceeds them is
// refused with the abort flag. They stop a few header bytes from claiming gigabytes; real
// pictures are far below. Every cap lives here; the command line's `--max-pixels` moves the
// pixel cap (and the memory that follows from it) for one run.
//
// Pixels of one image: 600 million. A0 paper (841 x 1189 mm) scanned at 600 dpi is
// 19,866 x 28,087 = 557.9 million pixels, the largest page a print shop scans for a document
// like ours; the cap admits it with 7 % to spare. General viewers stop much earlier (Pillow warns
// at 89.5 million and refuses at 179 million pixels; ImageMagick's packaged policy keeps
// 128 million pixels in memory and 16,384 per side), but large-format scans are this program's
// daily input, and a bilevel A0 scan is only 70 MB. Small hostile files are held back by the
// ratio caps below, not by this one.
inline constexpr int64_t kMaxImagePixels = 600'000'000;
// Width or height of one image in pixels.
inline constexpr int64_t kMaxImageDimension = int64_t{1} << 20;
// Pixels one byte of run-length data may stand for: a run-length picture whose area exceeds its
// compressed size times this is refused (a delta record moves at most 255 rows and columns, so
// even a blank page needs far fewer pixels per byte).
inline constexpr int64_t kMaxPixelsPerCompressedByte = int64_t{1} << 16;
// Pixels one byte of a JPEG file may stand for. Every 8 x 8 block costs at least one bit of
// entropy-coded data (a DC difference of 0 plus an end of block, 2 bits with optimised tables;
// 1 bit in a contrived progressive file that codes the DC of one component only), so no JPEG
// whose data is all there exceeds 512 pixels per byte; a file that claims more is mostly
// missing, and decoding it would be made-up grey at full cost.
inline constexpr int64_t kMaxJpegPixelsPerByte = 1024;
// Scans of one progressive JPEG. Encoders write about ten (the usual progression has 10 for
// colour, 6 for grey); a file with thousands of empty scans makes the decoder walk the whole
// coefficient buffer once per scan. 500 leaves fifty times the usual count.
inline constexpr int64_t kMaxJpegScans = 500;
// Working memory the JPEG library may take for one image (the whole-image coefficient buffers
// of progressive and multi-scan files, 2 bytes per coefficient): 512 MiB holds a progressive
// picture of 89 million pixels in full-resolution colour, 179 million in 4:2:0 colour or
// 268 million in grey. Baseline files, what cameras and scanners write, need no such buffers.
inline constexpr int64_t kMaxJpegMemory = int64_t{512} << 20;
// Pixels one byte of a run-length BMP may stand for. Its codes make claims cheaper than any other
// format's: one end-of-bitmap code leaves the whole rest of the picture to the fill, so a 5 KB
// file can ask for 16384 x 16384 pixels (805 MB and half a minute of work). An honest blank A4
// page at 300 dpi, ended at once after its colour table, needs about 8,000 pixels per byte.
inline constexpr int64_t kMaxBmpRunLengthPixelsPerByte = int64_t{1} << 14;

// The caps one load works under. The parameter record carries one; the defaults are the
// constants above, and callers (the command line's options, the fuzz targets) may lower or raise
// them for their own loads.
struct ImageLimits {
    int64_t max_pixels = kMaxImagePixels;
    int64_t max_dimension = kMaxImageDimension;
    int64_t max_pixels_per_compressed_byte = kMaxPixelsPerCompressedByte;
    int64_t max_jpeg_pixels_per_byte = kMaxJpegPixelsPerByte;
    int64_t max_jpeg_scans = kMaxJpegScans;
    int64_t max_jpeg_memory = kMaxJpegMemory;
    int64_t max_bmp_run_length_pixels_per_byte = kMaxBmpRunLengthPixelsPerByte;

    // The caps with the pixel cap moved to `pixels`. Raising it above the default raises the
    // JPEG library's memory in proportion, so that a progressive picture as large as the new cap
    // allows is not refused by the other cap.
    static ImageLimits WithMaxPixels(int64_t pixels) {
        ImageLimits limits;
        limits.max_pixels = pixels;
        if (pixels > kMaxImagePixels) {
            const long double scaled =
                static_cast<long double>(kMaxJpegMemory) * pixels / kMaxImagePixels;
            limits.max_jpeg_memory = scaled >= static_cast<long double>(INT64_MAX)
                                         ? INT64_MAX
                                         : static_cast<int64_t>(scaled);
        }
        return limits;
    }
};

// The words a refusal over the pixel cap ends with, for messages shown to users.
inline constexpr const char* kMaxPixelsHint = "raise it with --max-pixels";

// Resolutions a file may give and still be believed: outside this range a field holds something
// else (an aspect ratio, a screen size, garbage).
inline constexpr double kMinPlausibleDpi = 10;
inline constexpr double kMaxPlausibleDpi = 10000;
// The largest ratio of the two resolutions believed: real devices stay well inside it (a fine
// fax, 204 x 98 dpi, is 2.08), while a screen size read as a resolution (640 x 200, 3.2) or a
// field left at 1 does not.
inline constexpr double kMaxDpiRatio = 3;

// Whether a file's resolution pair can be meant; one that cannot counts as absent.
constexpr bool PlausibleDpiPair(double dpi_x, double dpi_y) {
    const auto in_range = [](double dpi) {
        return dpi >= kMinPlausibleDpi && dpi <= kMaxPlausibleDpi;
    };
    return in_range(dpi_x) && in_range(dpi_y) && dpi_x <= kMaxDpiRatio * dpi_y &&
           dpi_y <= kMaxDpiRatio * dpi_x;
}

}  // namespace vx
