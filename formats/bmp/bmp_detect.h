#pragma once

#include "io/stream.h"

namespace vx {

// BMP content test: the stream holds more than 14 bytes and starts with "BM". The stream
// position is restored.
bool IsBmpStream(TStream& stream);

}  // namespace vx
