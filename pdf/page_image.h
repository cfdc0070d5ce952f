#pragma once

#include <cstdint>
#include <stdexcept>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "pdf/document.h"

namespace vx {

// Raised by the page writers for a bitmap they cannot write: an empty image or a pixel format
// other than pf1g and pf24RGB (callers convert first).
class EVxPageImageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Fits w x h into the page keeping the aspect ratio: scale = min(page_width / w,
// page_height / h) as a double, each side = its size x scale formed in extended precision and
// truncated toward zero, 0 becoming 1. Returns false and leaves the outputs alone when w or h
// is 0.
bool PlaceOnPage(int32_t w, int32_t h, int32_t page_width, int32_t page_height,
                 int32_t& fitted_width, int32_t& fitted_height);

// Adds one page to `document`: an image XObject holding the bitmap (pf1g or pf24RGB) coded by
// params.PdfCompression, a content stream drawing it fitted into PdfPageWidth x PdfPageHeight
// from the top-left corner, and the page dictionary. Stream data goes straight into the
// document's spool. Sets BitsPerSample and SamplesPerPixel; a bilevel page with pdfJpeg is coded
// as Group 3 and PdfCompression becomes pdfFaxG3_2D. A short write to the spool during fax
// coding sets the abort flag (the page is still added). EVxPageImageError for a bitmap of
// another format or an empty one, std::invalid_argument for a PdfCompression above pdfLzw;
// spool, memory and JPEG writer errors propagate, leaving the pages added before intact.
void AppendImagePage(PdfDocument& document, TVxBitmap& bitmap, TIOParams& params,
                     ProgressRec& progress);

// Codes every row of a pf1g bitmap from the top as one Group 4 (`g4`) or Group 3
// two-dimensional stream into `stream`, then makes the closing call; bits it leaves pending (at
// most 7, Group 3 only) are dropped. A short write sets the abort flag; coding carries on.
void EncodeFaxRows(TVxBitmap& bitmap, bool g4, TStream& stream, ProgressRec& progress);

// Writes a complete JPEG file of `bitmap` to `stream` whose colour space agrees with what the
// page declares, whatever JpegColorSpace the last JPEG read left behind: `three_components`
// (a PostScript colorimage page) always gets three components; otherwise a JpegColorSpace of 1
// gives a one-component grey JPEG and anything else three components (CMYK and YCbCrK values
// never give a four-component JPEG). Returns true when the JPEG is grey. params.JpegColorSpace
// is left as it was. Errors of the JPEG writer propagate.
bool WritePageJpeg(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                   bool three_components);

}  // namespace vx
