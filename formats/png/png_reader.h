#pragma once

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads the PNG file at the stream's position into `image` and fills `params` (Width, Height,
// BitsPerSample and SamplesPerPixel as the file states them, DpiX and DpiY from pHYs,
// ColorMap for palette files, PngInterlaced, PngTextKeys and PngTextValues).
//
// The image becomes pf1g for 1-bit grey, pf8p or pf8g for 8-bit palette or grey files when
// `params.NativePixelFormat` is set, and pf24RGB otherwise. An alpha channel in the file (or a
// palette transparency table) goes straight into the image's alpha channel; the reader returns no
// mask. With `params_only` the record is filled and the image left alone.
//
// Bad, truncated or over-cap data sets the abort flag through `progress` and answers its kind;
// rows not decoded by then are black (and opaque). Stream errors propagate once libpng's state
// is released.
ReadStatus ReadPngStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool params_only,
                         ProgressRec& progress);

// The PNG entry of the front end's reader table: no block header, no alpha mask step.
extern const ReaderInfo kPngReader;

}  // namespace vx
