#pragma once

#include "io/stream.h"

namespace vx {

// PNM content test: the first token that is not a comment is "P1" to "P6", followed by a
// positive width and height (and a maximum value except for "P1" and "P4"), or "P7" (PAM)
// followed by header lines with a positive WIDTH and HEIGHT before ENDHDR; at most 501 tokens
// are read. The stream position is restored.
bool IsPnmStream(TStream& stream);

}  // namespace vx
