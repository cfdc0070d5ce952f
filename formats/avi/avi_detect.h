#pragma once

#include "io/stream.h"

namespace vx {

// AVI content test: "RIFF" at offset 0 and "AVI " at offset 8. The stream position is
// restored.
bool IsAviStream(TStream& stream);

}  // namespace vx
