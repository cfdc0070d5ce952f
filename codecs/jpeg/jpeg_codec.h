#pragma once

// JPEG reading and writing over the system's streams, bitmaps and parameter record, built on the
// JPEG library's release 6b interface.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace vx {

// A library error: the text is the library's message for the error code with every printf
// conversion shown as "?" ("Unsupported JPEG data precision ?"), or "Corrupted" for a code
// outside the release 6b table (0..123). Raised by WriteJpegStream; ReadJpegStream turns library
// errors into the abort flag instead.
class EVxJpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The message text of a library message code, as EVxJpegException carries it.
std::string JpegMessageText(int code);

// Position of the first FF D8 FF that begins at one of the 100 positions from the current one
// (current .. current + 99), or -1. The stream position is restored.
int64_t FindJpegStart(TStream& stream);

// Collects the ICC profile chunks (APP2 "ICC_PROFILE") of the JPEG data at the stream's position
// into params.IccProfile(). The chunks must be complete: with a missing sequence number nothing
// is loaded. The stream position is restored.
void ReadJpegIccProfile(TStream& stream, TIOParams& params);

// The colour space WriteJpegStream writes.
enum class JpegWriteColor : uint8_t {
    // params.JpegColorSpace: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCbCrK, anything else RGB. The
    // value is whatever the last JPEG read left there, so a page writer should not rely on it.
    kFromParams,
    // Three components whatever JpegColorSpace says: RGB when it is 0, YCbCr otherwise. For
    // pages declared as RGB colour (a PDF "DeviceRGB" image, a PostScript "colorimage").
    kThreeComponents,
    // One grey component. For pages declared as grey (a PDF "DeviceGray" image).
    kGrey,
};

// Writes `bitmap` (pf24RGB; pf1g and the other formats are converted on a copy, the bitmap
// itself is left unchanged) as a JPEG stream with the writing options of `params`: JpegQuality
// (baseline tables), JpegDctMethod, JpegOptimalHuffman, JpegSmooth, JpegProgressive, DpiX and
// DpiY (300 when 0), and JpegColorSpace unless `color` overrides it. The markers of JpegMarkers
// are written back after the library's own JFIF / Adobe markers, ordered by marker code, except
// APP14 (the library writes its own Adobe marker).
//
// An empty bitmap or a stream that accepts fewer bytes than offered sets the abort flag. A
// library error sets the abort flag and raises EVxJpegException. The flag must be clear on entry:
// when it is already set (say, from a failed load) nothing is written.
void WriteJpegStream(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                     JpegWriteColor color = JpegWriteColor::kFromParams);

}  // namespace vx
