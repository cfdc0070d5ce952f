#pragma once

// JPEG reading and writing over the system's streams, bitmaps and parameter record, built on the
// JPEG library's release 6b interface.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/vx_bitmap.h"
#include "io/io_params.h"
#include "io/limits.h"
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

// True when the library reads the JPEG file `file` to its end-of-image marker without an error
// or a warning (premature end of data, corrupt data, a bad Huffman code, extraneous bytes): the
// headers and every scan's entropy-coded data, without the inverse transform or colour
// conversion. The memory and scan caps of `limits` hold as for reading. A file cut short, even
// one with an end-of-image marker appended, gives false.
bool JpegEntropyDataIntact(std::span<const uint8_t> file, const ImageLimits& limits = {});

// The JPEG file `file` written again as a baseline (sequential) JPEG from its quantised
// coefficients: the same samples, with optimised Huffman tables and without the markers of the
// original beyond what the frame needs (JFIF, or Adobe for CMYK and YCCK). Empty when the file is
// not read whole without an error or a warning, as JpegEntropyDataIntact asks.
std::vector<uint8_t> JpegAsBaseline(std::span<const uint8_t> file, const ImageLimits& limits = {});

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
// An empty bitmap sets the abort flag. A stream that accepts fewer bytes than offered (or raises)
// sets the abort flag and, once the library is done, raises EVxStreamError with the system's
// reason. A library error sets the abort flag and raises EVxJpegException. The flag must be clear
// on entry: when it is already set (say, from a failed load) nothing is written.
void WriteJpegStream(TStream& stream, TVxBitmap& bitmap, TIOParams& params, ProgressRec& progress,
                     JpegWriteColor color = JpegWriteColor::kFromParams);

}  // namespace vx
