#pragma once

#include <memory>

#include "codecs/encoders/passthrough.h"
#include "image/vx_bitmap.h"
#include "io/progress.h"
#include "pdf/document.h"

// Image XObjects beyond the record's compression kinds: Flate with PNG predictors, and data
// taken over from the source file unchanged. Place them with AddImagePage.

namespace vx {

// The bitmap (pf1g or pf24RGB) as a Flate-compressed image XObject: 1-bit grey for pf1g; for
// pf24RGB, one pass finds whether every pixel is grey and, up to 256 of them, its colours. A
// picture of at most 256 colours (grey ones: at most 16 levels) is written as an /Indexed
// /DeviceRGB image with the narrowest of 1, 2, 4 or 8 bits per index and no predictor; other
// pictures as 8-bit grey (all pixels grey) or 8-bit RGB rows with PNG predictors (/Predictor 15).
// A palette picture of up to 256 x 256 pixels is coded both ways and the smaller is kept.
// EVxPageImageError for another format or an empty bitmap; spool errors propagate.
std::unique_ptr<TVxPDFStreamObject> FlatePdfImage(PdfDocument& document, TVxBitmap& bitmap,
                                                  ProgressRec& progress);

// The passthrough image as an image XObject holding its data unchanged: DCTDecode with the
// colour space of its component count (and the Decode array of an inverted CMYK JPEG), or
// CCITTFaxDecode with its fax parameters.
std::unique_ptr<TVxPDFStreamObject> PassthroughPdfImage(PdfDocument& document,
                                                        const PassthroughImage& image);

}  // namespace vx
