#pragma once

#include "io/stream.h"

namespace vx {

// TGA content test: image type 1, 2, 3, 9, 10 or 11, pixel depth 1, 4, 8, 16, 24 or 32, colour
// map type 0 or 1, and non-zero width and height. The stream position is restored.
bool IsTgaStream(TStream& stream);

}  // namespace vx
