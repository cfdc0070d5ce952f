/*
 * Checks the length and the leading BM signature, then restores the stream position.
 */
#include "formats/bmp/bmp_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsBmpStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    return stream.Remaining() > 14 && HasBytesAt(ReadUpTo(stream, 2), 0, "BM");
}

}  // namespace vx
