#pragma once

#include "codecs/encoders/page_coding.h"
#include "codecs/encoders/passthrough.h"
#include "io/stream.h"
#include "ps/ps_document.h"

namespace vx {

// Adds a page showing `image` with its compressed data unchanged (under ASCII85): a Level 2
// image dictionary reading DCTDecode or CCITTFaxDecode data, in placement's rectangle. Stream
// errors propagate. With an `orientation` other than 1 (EXIF values, see TurnedOrientation) the
// page's matrix turns or mirrors the picture; placement is then the rectangle of the picture as
// it shows (DisplayedSize: width and height swapped for 5..8).
void AppendPsPassthroughPage(PsDocument& document, TStream& output, const PassthroughImage& image,
                             const PagePlacement& placement, int orientation = 1);

}  // namespace vx
