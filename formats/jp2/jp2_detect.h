#pragma once

#include "io/stream.h"

namespace vx {

// JPEG 2000 signature tests: the JP2 signature box (big-endian 12, "jP  ", 13 10 135 10) and
// the code-stream markers SOC and SIZ (255 79 255 81). The stream position is restored.
bool IsJp2Stream(TStream& stream);
bool IsJ2kStream(TStream& stream);

}  // namespace vx
