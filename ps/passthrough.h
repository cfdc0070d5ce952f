#pragma once

#include "codecs/encoders/page_coding.h"
#include "codecs/encoders/passthrough.h"
#include "io/stream.h"
#include "ps/ps_document.h"

namespace vx {

// Adds a page showing `image` with its compressed data unchanged (under ASCII85): a Level 2
// image dictionary reading DCTDecode or CCITTFaxDecode data, in placement's rectangle. Stream
// errors propagate.
void AppendPsPassthroughPage(PsDocument& document, TStream& output, const PassthroughImage& image,
                             const PagePlacement& placement);

}  // namespace vx
