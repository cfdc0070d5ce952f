#pragma once

#include <cstdint>
#include <memory>

#include "codecs/encoders/page_coding.h"
#include "codecs/encoders/passthrough.h"
#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "pdf/document.h"

namespace vx {

// Adds one page to `document`: an image XObject holding the bitmap (pf1g or pf24RGB) coded by
// params.PdfCompression, a content stream drawing it fitted into PdfPageWidth x PdfPageHeight
// from the top-left corner, and the page dictionary. Stream data goes straight into the
// document's spool. Sets BitsPerSample and SamplesPerPixel; a bilevel page with pdfJpeg is coded
// as Group 3 and PdfCompression becomes pdfFaxG3_2D. A short write to the spool during fax
// coding sets the abort flag (the page is still added). EVxPageImageError for a bitmap of
// another format or an empty one, std::invalid_argument for a PdfCompression above pdfJbig2;
// spool, memory and JPEG writer errors propagate, leaving the pages added before intact.
void AppendImagePage(PdfDocument& document, TVxBitmap& bitmap, TIOParams& params,
                     ProgressRec& progress);

// The image XObject AppendImagePage makes of the bitmap (all of it but the page), for callers
// that place it themselves. The same errors and record changes as AppendImagePage.
std::unique_ptr<TVxPDFStreamObject> EncodePdfImage(PdfDocument& document, TVxBitmap& bitmap,
                                                   TIOParams& params, ProgressRec& progress);

// Adds a page of placement's size showing `image` (a complete image XObject) in placement's
// rectangle: registers the image as "lm<k>", its content stream and the page dictionary. With an
// `orientation` other than 1 (EXIF values, see TurnedOrientation) the content stream's matrix
// turns or mirrors the picture, whose data stays as it is; placement is then the rectangle of
// the picture as it shows (DisplayedSize: width and height swapped for 5..8).
void AddImagePage(PdfDocument& document, std::unique_ptr<TVxPDFStreamObject> image,
                  const PagePlacement& placement, int orientation = 1);

}  // namespace vx
