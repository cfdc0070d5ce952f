#pragma once

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads the JPEG data starting within 100 bytes of the stream's position into `bitmap` and
// fills the JPEG fields of `params` (JpegColorSpace, JpegProgressive, JpegOriginalWidth and
// Height, JpegScaleUsed, JpegMarkers, the warning fields, Width, Height, DpiX, DpiY,
// BitsPerSample, SamplesPerPixel; ColorMap is cleared).
//
// - tables_stream: an abbreviated table-only datastream read before the image (may be null).
// - max_rows: rows to decode, all when negative; fewer decoded than asked sets the abort flag.
// - read_icc: load an embedded ICC profile into params.IccProfile(). apply_icc has no effect
//   (colour management is off in this system).
// - invert_cmyk: the CMYK data holds the ink itself (TIFF), not 255 minus the ink (Adobe).
// - read_metadata: hand the first APP13 marker to IptcInfo and the XMP packet to XmpPacket.
// - raw_components: three-component data comes out as stored (no YCbCr to RGB conversion).
// - header_only: fill the record from the headers without decoding; Width and Height are the
//   unscaled size.
//
// Pixel format: pf24RGB unless params.NativePixelFormat asks for pf8g (grey) or pfCMYK
// (CMYK, YCbCrK). Bad data sets the abort flag through `progress` and never raises; rows that
// were not decoded are white. Data that ends before its image does (a truncated file) sets the
// abort flag after the rows the library could make were stored.
void ReadJpegStream(TStream& stream, TStream* tables_stream, TVxBitmap& bitmap, int max_rows,
                    bool read_icc, bool apply_icc, bool invert_cmyk, bool read_metadata,
                    bool raw_components, bool header_only, ProgressRec& progress,
                    TIOParams& params);

// The front end's JPEG entry: no block header unless StreamHeaders ("JFIF"), no alpha mask.
extern const ReaderInfo kJpegReader;

}  // namespace vx
