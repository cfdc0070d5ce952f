#pragma once

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads a JPEG 2000 picture, a JP2 file or a bare code stream (told apart by their signatures),
// from the stream's position into `image` and fills `params` (Width, Height, BitsPerSample of
// the first component used, SamplesPerPixel 1 for grey and 3 otherwise, DpiX and DpiY 300, no
// ColorMap).
//
// Grey pictures become pf1g at 1 bit and pf24RGB otherwise, as do RGB and YCbCr pictures (with
// any subsampling and component offsets); samples are reduced to their top 8 bits. With
// `params_only` only the headers are read and the image is left alone.
//
// Data that is not JPEG 2000, does not decode, is over the caps or is in a colour space without
// a mapping (CMYK, e-YCC) sets the abort flag through `progress`, answers its kind and leaves the
// image untouched. Stream errors propagate once the library's state is released.
ReadStatus ReadJpeg2000Stream(TStream& stream, TVxBitmap& image, TIOParams& params,
                              bool params_only, ProgressRec& progress);

// The JP2 and code-stream entries of the front end's reader table; both read either kind.
extern const ReaderInfo kJp2Reader;
extern const ReaderInfo kJ2kReader;

}  // namespace vx
