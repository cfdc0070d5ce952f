/*
 * Counts length from the current position, so streams with 13 bytes or fewer left fail without a
 * read.
 */
#include "formats/gif/gif_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsGifStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    return stream.Remaining() > 13 && HasBytesAt(ReadUpTo(stream, 3), 0, "GIF");
}

}  // namespace vx
