#pragma once

#include <cstdint>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads the type 0 wireless bitmap at the stream's position into a pf1g `image` (a set bit
// white) and fills `params` (Width, Height, BitsPerSample 1, SamplesPerPixel 1, DpiX and DpiY at
// the default, no ColorMap). The header's width and height are kept whole.
//
// byte_count: bytes of the picture from the stream's position, or -1 for "up to the end of the
// stream". With params_only the record is filled and no pixel is read.
//
// Bad, truncated or unsupported data sets the abort flag through `progress` and answers why;
// rows not decoded are then filled with 0. Stream errors propagate.
ReadStatus ReadWbmpStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                          ProgressRec& progress, bool params_only, int64_t byte_count = -1);

// The front end's description of the loader: no mask, no resolution passed to the view and no
// resampling to square pixels.
extern const ReaderInfo kWbmpReader;

}  // namespace vx
