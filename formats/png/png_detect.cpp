/*
 * Tests the first four stream bytes for PNG, restoring the position.
 */
#include "formats/png/png_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsPngStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    return HasBytesAt(ReadUpTo(stream, 8), 0, "\x89PNG");
}

}  // namespace vx
