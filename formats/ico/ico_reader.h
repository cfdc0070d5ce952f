#pragma once

#include <memory>

#include "image/vx_bitmap.h"
#include "image/vx_mask.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/read_status.h"
#include "io/reader.h"
#include "io/stream.h"

namespace vx {

// Reads entry `params.IcoImageIndex` of the icon file at the stream's position into `image`
// (pf1g for 1-bit entries, pf24RGB otherwise) and fills `params` (Width, Height, BitsPerSample,
// SamplesPerPixel, DpiX, DpiY, ColorMap, IcoSizes, IcoBitCounts). A file that starts with "BM" is
// read as a bitmap instead. Entries holding PNG data are decoded as PNG.
//
// Transparency (the AND mask, or the alpha bytes of 32-bit and PNG entries) comes back in
// `alpha_mask` unless `discard_alpha`; transparent pixels of 1- to 24-bit entries are painted
// `IcoBackground`. A fully opaque entry returns no mask. An index out of range changes nothing.
// Bad or truncated data sets the abort flag through `progress` and answers its kind; stream
// errors propagate.
ReadStatus ReadIcoStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress,
                         bool params_only);

// The same for entry `params.CurImageIndex` of a cursor file, which also sets CurXHotSpot and
// CurYHotSpot and paints transparent pixels `CurBackground`. The mask is returned even when it
// is fully opaque.
ReadStatus ReadCurStream(TStream& stream, TVxBitmap& image, TIOParams& params, bool discard_alpha,
                         std::unique_ptr<TVxMask>& alpha_mask, ProgressRec& progress,
                         bool params_only);

// The number of images the icon or cursor directory announces (0 when the header cannot be
// read). The stream position is restored.
int IcoImageCount(TStream& stream);

// The icon and cursor entries of the front end's reader table (the entry count comes back in
// ReadResult::count).
extern const ReaderInfo kIcoReader;
extern const ReaderInfo kCurReader;

}  // namespace vx
