#pragma once

#include "io/stream.h"

namespace vx {

// Camera raw identification: a TIFF structure that IsTiffRawStream accepts, or the signature
// of a raw container that is not TIFF-shaped (CIFF, RAF, X3F, MRW and ORF headers).
// The stream position is restored.
bool IsCameraRawStream(TStream& stream);

}  // namespace vx
