#pragma once

#include <cstdint>

namespace vx {

// Caps on what a file may ask a reader to allocate. A file that exceeds them is refused with the
// abort flag. They stop a few header bytes from claiming gigabytes; real pictures are far below.
//
// Pixels of one image: 2^28 (a 16384 x 16384 picture), about 800 MB at 24 bits, which the
// container moves to a temporary file when memory is short.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
// Width or height of one image in pixels.
inline constexpr int64_t kMaxImageDimension = int64_t{1} << 20;
// Pixels one byte of run-length data may stand for: a run-length picture whose area exceeds its
// compressed size times this is refused (a delta record moves at most 255 rows and columns, so
// even a blank page needs far fewer pixels per byte).
inline constexpr int64_t kMaxPixelsPerCompressedByte = int64_t{1} << 16;

// The caps one load works under. The parameter record carries one; the defaults are the
// constants above, and callers (the command line's options, the fuzz targets) may lower or raise
// them for their own loads.
struct ImageLimits {
    int64_t max_pixels = kMaxImagePixels;
    int64_t max_dimension = kMaxImageDimension;
    int64_t max_pixels_per_compressed_byte = kMaxPixelsPerCompressedByte;
};

}  // namespace vx
