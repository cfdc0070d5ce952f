#pragma once

#include "io/stream.h"

namespace vx {

// GIF content test: the stream holds more than 13 bytes and starts with "GIF". The stream
// position is restored.
bool IsGifStream(TStream& stream);

}  // namespace vx
