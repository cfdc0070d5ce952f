#pragma once

#include "io/stream.h"

namespace vx {

// Enhanced metafile content test: a header record (type 1) whose signature at offset 40 is
// " EMF". The stream position is restored.
bool IsEmfStream(TStream& stream);

}  // namespace vx
