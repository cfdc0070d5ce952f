#pragma once

#include <cstdint>
#include <string>

#include "codecs/encoders/page_coding.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace vx {

// The Level 2 request for paper of page_width x page_height points.
std::string PageSizeRequest(int32_t page_width, int32_t page_height);

// Writes page `page_number` of a PostScript document at the stream's position: the page
// comment, the page setup asking for paper of the page size, the transformation fitting the bitmap
// (pf1g or pf24RGB) into page_width x page_height points from the top-left corner, the image or
// colorimage operator with its data sources, and the data coded by params.PsCompression, always
// wrapped in ASCII85, framed by
// "%%BeginData:" and "%%EndData", then "showpage". Every line ends with CR LF.
//
// Bilevel pages: psRunLength, psFaxG4, psFaxG3_2D, psLzw; psJpeg is written as psFaxG3_2D (no
// JPEG for a bilevel page). Colour pages: psJpeg as a three-component JPEG, psLzw as one LZW
// block of interleaved samples, anything else as per-row, per-component run-length blocks. Sets
// BitsPerSample and SamplesPerPixel. The page's data is built in memory and copied to the output
// in one piece. EVxPageImageError (see pdf/page_image.h) for an empty bitmap or another pixel
// format, std::invalid_argument for a PsCompression above psLzw; stream, memory and JPEG writer
// errors propagate.
void WritePsPage(TStream& output, TVxBitmap& bitmap, TIOParams& params, int32_t page_height,
                 int32_t page_width, int32_t page_number, ProgressRec& progress,
                 const PagePlacement* placement = nullptr);

}  // namespace vx
