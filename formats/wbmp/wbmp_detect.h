#pragma once

#include "io/stream.h"

namespace vx {

// WBMP content test. The header carries no signature (type 0 and fixed header 0 are two zero
// bytes), so the test asks more of it than the reader does and belongs after every other test:
// type 0, fixed header 0, a width and a height of 1 to kMaxWbmpDetectSide written in the shortest
// form, and exactly as many bytes after the header as their rows take (whole bytes per row). The
// stream position is restored.
bool IsWbmpStream(TStream& stream);

// The largest side the content test believes; larger wireless bitmaps load by their extension.
inline constexpr int kMaxWbmpDetectSide = 16384;

}  // namespace vx
