#pragma once

#include "io/stream.h"

namespace vx {

// Icon and cursor content tests: at least 23 bytes, a reserved word 0, the type 1 (icon) or
// 2 (cursor), a non-zero count, and directory entries with reserved byte 0, a non-zero size and
// a data offset not before the end of the entry itself. The stream position is restored.
bool IsIcoStream(TStream& stream);
bool IsCurStream(TStream& stream);

}  // namespace vx
