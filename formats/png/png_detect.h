#pragma once

#include "io/stream.h"

namespace vx {

// PNG content test: the first four bytes are 137, "P", "N", "G". The stream position is
// restored.
bool IsPngStream(TStream& stream);

}  // namespace vx
