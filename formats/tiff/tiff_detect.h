#pragma once

#include "io/stream.h"

namespace vx {

// The TIFF content test: an "II" or "MM" header whose first directory can be read and holds the
// image width and length tags. The stream position is restored.
bool IsTiffStream(TStream& stream);

// Tells a TIFF-structured camera raw file from a plain TIFF: the first directory holds a DNG
// version tag, a raw photometric interpretation (32803 or 34892), or sub-IFDs plus a TIFF/EP
// standard id on a small preview-sized first image. The stream position is restored.
bool IsTiffRawStream(TStream& stream);

}  // namespace vx
