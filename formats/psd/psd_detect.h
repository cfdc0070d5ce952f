#pragma once

#include "io/stream.h"

namespace vx {

// Photoshop content test: "8BPS", version 1, 1 to 24 channels, depth 1 to 16 and a colour
// mode below 10. The stream position is restored.
bool IsPsdStream(TStream& stream);

}  // namespace vx
