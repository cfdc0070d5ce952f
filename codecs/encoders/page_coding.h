#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

// What the PDF and PostScript page writers share: the fit rule and the fax and JPEG coding of a
// page image.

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

// Where a page image goes, in PostScript points with the origin at the page's bottom-left corner:
// the page's size and the rectangle the image fills (it may reach past the page, which clips).
struct PagePlacement {
    double page_width = 0;
    double page_height = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// PostScript page setup lines that ask for `placement`'s page size (setpagedevice), with a page
// bounding box before them when that page differs from the document's (page_width x
// page_height). Lines end with CR LF.
std::string PsPageSizeLines(const PagePlacement& placement, double page_width, double page_height);

// The placement PlaceOnPage gives: fitted into the page from the top-left corner.
PagePlacement TopLeftFit(int32_t w, int32_t h, int32_t page_width, int32_t page_height);

// A number for a content stream or a PostScript program: an integer as one, anything else with
// at most four decimals and no trailing zeros.
std::string PageNumberText(double value);

// Row y of the bitmap from the top; EVxPageImageError when the container has no such row, and
// EVxStreamError when the container's temporary file failed to store some row.
uint8_t* PageRow(TVxBitmap& bitmap, int32_t y);

// Codes every row of a pf1g bitmap from the top as one Group 4 (`g4`) or Group 3
// two-dimensional stream into `stream`, white pixels as white runs (a decoder with BlackIs1
// false gives back the rows as they are), then makes the closing call; bits it leaves pending (at
// most 7, Group 3 only) are dropped. A short write raises EVxStreamError with the system's
// reason: the page cannot be completed.
void EncodeFaxRows(TVxBitmap& bitmap, bool g4, TStream& stream, ProgressRec& progress);

// The largest width or height a JPEG can have with the JPEG library (its JPEG_MAX_DIMENSION).
inline constexpr int32_t kJpegMaxDimension = 65500;

// True when a page of w x h pixels cannot be coded as JPEG. The page writers then code that page
// losslessly instead (PDF: LZW; PostScript: run-length) and leave the kind they used in the
// record's compression field, so that the caller can tell the user.
constexpr bool TooLargeForJpeg(int32_t w, int32_t h) {
    return w > kJpegMaxDimension || h > kJpegMaxDimension;
}

// Writes a complete JPEG file of `bitmap` to `stream` whose colour space agrees with what the
// page declares, whatever JpegColorSpace the last JPEG read left behind: `three_components`
// (a PostScript colorimage page) always gets three components; otherwise a JpegColorSpace of 1
// gives a one-component grey JPEG and anything else three components (CMYK and YCbCrK values
// never give a four-component JPEG). Returns true when the JPEG is grey. params.JpegColorSpace
// is left as it was. With params.JpegLeanPages the JPEG is baseline, with optimised Huffman
// tables and none of JpegMarkers (the record's fields are left as they were); pages of more than
// about 22 million pixels (33 million grey) keep the standard tables, as optimising them would
// hold all their coefficients in memory. Errors of the JPEG writer propagate.
bool WritePageJpeg(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                   bool three_components);

}  // namespace vx
