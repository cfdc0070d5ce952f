#pragma once

#include <cstdint>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads the PC Paintbrush image at the stream's position into `image` and fills `params`
// (Width, Height, BitsPerSample, SamplesPerPixel, DpiX, DpiY, PcxVersion, ColorMap).
//
// byte_count: bytes of this image from the stream's position, header included, or -1 for "up to
// the end of the stream"; never more than the stream holds is used. It places the 256-colour
// palette, which fills the last 768 of those bytes.
//
// Decodes 1 bit in 1 to 4 planes (bit planes indexing the header palette; one plane gives pf1g),
// 2 and 4 bits in one plane (header palette), 8 bits in one plane (trailer palette) and 8 bits
// in 3 planes (red, green, blue lines); everything but pf1g becomes pf24RGB. With params_only
// the record is filled and no pixel is read.
//
// Bad, truncated or unsupported data sets the abort flag through `progress` and answers why;
// rows not decoded are then filled with 0. Stream errors propagate.
ReadStatus ReadPcxStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only, int64_t byte_count = -1);

// Reads page DcxImageIndex (clamped to the pages present and stored back through the record's
// image-index setter) of the DCX container at the stream's position: a magic number, a table of
// absolute page offsets ended by 0, then one PCX image per page. `page_count` receives the
// number of pages (0 when the table cannot be read). Failures as ReadPcxStream.
ReadStatus ReadDcxStream(TStream& stream, TVxBitmap& image, TIOParams& params,
                         ProgressRec& progress, bool params_only, int& page_count);

// The number of entries of the DCX page table at the stream's position (0 when it is not a DCX
// table). The stream position is restored.
int DcxPageCount(TStream& stream);

// The front end's descriptions of the two loaders: PCX accepts a "PCX2" block header; neither
// returns transparency.
extern const ReaderInfo kPcxReader;
extern const ReaderInfo kDcxReader;

}  // namespace vx
