#pragma once

#include <cstdint>
#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads the portable bitmap, greymap, pixmap or arbitrary map at the stream's position ("P1" to
// "P7", plain and raw) into `image` and fills `params` (Width, Height, BitsPerSample,
// SamplesPerPixel, DpiX and DpiY at the default, no ColorMap, PnmComments from the header).
//
// Bitmaps ("P1", "P4", and "P7" BLACKANDWHITE) give pf1g. Greymaps and the GRAYSCALE tuple type
// give grey pf24RGB; pixmaps and the RGB tuple type give pf24RGB, or pfRGB48 for raw samples
// above 8 bits when the record asks for the native pixel format. Every sample is scaled by the
// header's maximum value (1 to 65535; above 255 raw samples take two big-endian bytes); a sample
// above the maximum counts as the maximum. For the _ALPHA tuple types `alpha` receives an 8-bit
// mask when it is not null and some pixel is not opaque.
//
// byte_count: bytes of the picture from the stream's position, or -1 for "up to the end of the
// stream". With params_only the record is filled and no pixel is read.
//
// Bad, truncated or unsupported data sets the abort flag through `progress` and answers why;
// rows not decoded are then filled with 0. Stream errors propagate.
ReadStatus ReadPnmStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only,
                         std::unique_ptr<TVxMask>* alpha = nullptr, int64_t byte_count = -1);

// The front end's description of the loader: no resolution is passed to the view; a mask comes
// back only for arbitrary maps with an alpha channel.
extern const ReaderInfo kPxmReader;

}  // namespace vx
