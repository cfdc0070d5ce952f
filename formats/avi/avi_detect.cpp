/*
 * Checks the first 12 bytes for the RIFF and AVI signatures, then restores the stream position.
 */
#include "formats/avi/avi_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsAviStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, 12);
    return HasBytesAt(head, 0, "RIFF") && HasBytesAt(head, 8, "AVI ");
}

}  // namespace vx
