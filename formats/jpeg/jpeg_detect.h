#pragma once

#include "io/stream.h"

namespace vx {

// JPEG content test: the start-of-image marker followed by another marker (255, 216, 255)
// begins at one of the first 100 offsets. The stream position is restored.
bool IsJpegStream(TStream& stream);

}  // namespace vx
