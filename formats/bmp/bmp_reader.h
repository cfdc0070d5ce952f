#pragma once

#include <cstdint>
#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads a Windows or OS/2 bitmap from the stream's position into `bitmap` and fills `params`
// (Width, Height, BitsPerSample, SamplesPerPixel, DpiX, DpiY, BmpHeaderKind, BmpCompression,
// ColorMap). Handles the 12-byte core header and every longer header, 1, 4, 8, 16, 24 and 32 bits,
// uncompressed, bit-field and RLE4/RLE8 data, bottom-up and top-down rows.
//
// byte_count: bytes that belong to the bitmap, or 0 when unknown (the file header's total size is
// used then); it bounds the run-length data. params_only: fill the record and the colour table
// but allocate and read no pixels. headerless: the stream starts with the information header.
// alpha_mask: receives an 8-bit mask when 32-bit pixels carry alpha and discard_alpha is false;
// the caller owns it. Bad, truncated or unsupported data sets the abort flag through `progress`
// and answers why; stream errors propagate.
ReadStatus ReadBmpStream(TStream& stream, TVxBitmap& bitmap, int64_t byte_count, TIOParams& params,
                         ProgressRec& progress, bool params_only, bool headerless,
                         std::unique_ptr<TVxMask>& alpha_mask, bool discard_alpha);

// The front end's BMP entry: the fourth byte of 32-bit pixels is dropped unless BmpReadAlpha is
// set; the alpha mask goes into the image's alpha channel.
extern const ReaderInfo kBmpReader;

}  // namespace vx
