#pragma once

#include <memory>

#include "codecs/encoders/passthrough.h"
#include "image/vx_bitmap.h"
#include "io/progress.h"
#include "pdf/document.h"

// Image XObjects beyond the record's compression kinds: Flate with PNG predictors, and data
// taken over from the source file unchanged. Place them with AddImagePage.

namespace vx {

// The bitmap (pf1g or pf24RGB) as a Flate-compressed image XObject: 1-bit grey for pf1g,
// 8-bit grey when every pixel of a pf24RGB bitmap is grey, 8-bit RGB otherwise; 8-bit rows
// carry PNG predictors (/Predictor 15). EVxPageImageError for another format or an empty
// bitmap; spool errors propagate.
std::unique_ptr<TVxPDFStreamObject> FlatePdfImage(PdfDocument& document, TVxBitmap& bitmap,
                                                  ProgressRec& progress);

// The passthrough image as an image XObject holding its data unchanged: DCTDecode with the
// colour space of its component count (and the Decode array of an inverted CMYK JPEG), or
// CCITTFaxDecode with its fax parameters.
std::unique_ptr<TVxPDFStreamObject> PassthroughPdfImage(PdfDocument& document,
                                                        const PassthroughImage& image);

}  // namespace vx
