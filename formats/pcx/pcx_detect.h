#pragma once

#include "io/stream.h"

namespace vx {

// PCX content test: more than 128 bytes, a first byte of 10 (the PCX manufacturer byte) and a
// version byte of at most 5. The stream position is restored.
bool IsPcxStream(TStream& stream);

// DCX content test: the DCX magic 987654321 and a page-offset table (ended by 0, at most 1024
// entries) whose every offset lies before the end of the stream. The stream position is restored.
bool IsDcxStream(TStream& stream);

}  // namespace vx
