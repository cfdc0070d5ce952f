#pragma once

#include <cstdint>
#include <optional>

#include "io/limits.h"
#include "io/read_status.h"

namespace vx {

// Size arithmetic on numbers taken from files, in 64 bits with overflow checks. Each helper
// answers nothing (std::nullopt) when an operand is negative or the result would not fit.

constexpr std::optional<int64_t> CheckedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

constexpr std::optional<int64_t> CheckedMul(int64_t a, int64_t b) {
    int64_t product = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product)) {
        return std::nullopt;
    }
    return product;
}

// Bytes of one row of `width` pixels at `bits_per_pixel`, rounded up to whole bytes and then to a
// multiple of `align_bytes` (1 for packed rows, 4 for rows padded to 32 bits).
constexpr std::optional<int64_t> RowBytes(int64_t width, int64_t bits_per_pixel,
                                          int64_t align_bytes = 1) {
    if (align_bytes <= 0) {
        return std::nullopt;
    }
    const std::optional<int64_t> bits = CheckedMul(width, bits_per_pixel);
    if (!bits) {
        return std::nullopt;
    }
    const int64_t bytes = *bits / 8 + (*bits % 8 != 0 ? 1 : 0);
    const int64_t rounded = (bytes / align_bytes + (bytes % align_bytes != 0 ? 1 : 0));
    return CheckedMul(rounded, align_bytes);
}

// Bytes of `rows` rows of `row_bytes` each (also tables: entries times entry size).
constexpr std::optional<int64_t> ImageBytes(int64_t row_bytes, int64_t rows) {
    return CheckedMul(row_bytes, rows);
}

// The check every reader makes before it allocates for a picture: both sides non-zero and within
// the caps, and the area within the pixel cap.
constexpr ReadStatus CheckDimensions(int64_t width, int64_t height, const ImageLimits& limits) {
    if (width <= 0 || height <= 0) {
        return ReadStatus::Fail(ReadError::kBadData, "image width or height is 0");
    }
    if (width > limits.max_dimension || height > limits.max_dimension) {
        return ReadStatus::Fail(ReadError::kTooLarge, "image width or height over the cap");
    }
    const std::optional<int64_t> pixels = CheckedMul(width, height);
    if (!pixels || *pixels > limits.max_pixels) {
        return ReadStatus::Fail(ReadError::kTooLarge, "image pixels over the cap");
    }
    return ReadStatus::Ok();
}

// For formats where a few bytes can claim a huge picture (run-length data, empty scans): the
// claimed area must be backed by at least one compressed byte per `max_pixels_per_compressed_byte`
// pixels.
constexpr ReadStatus CheckCompressionRatio(int64_t width, int64_t height, int64_t compressed_bytes,
                                           const ImageLimits& limits) {
    const std::optional<int64_t> pixels = CheckedMul(width, height);
    const std::optional<int64_t> backed = CheckedMul(compressed_bytes < 0 ? 0 : compressed_bytes,
                                                     limits.max_pixels_per_compressed_byte);
    if (!pixels || (backed && *pixels > *backed)) {
        return ReadStatus::Fail(ReadError::kTooLarge,
                                "image pixels too many for the compressed data");
    }
    return ReadStatus::Ok();
}

}  // namespace vx
