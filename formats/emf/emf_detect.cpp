/*
 * Accepts a stream only when a full 44-byte read shows the header's record type and signature.
 */
#include "formats/emf/emf_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsEmfStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, 44);
    return head.size() == 44 && GetU32LE(head, 0) == 1 && HasBytesAt(head, 40, " EMF");
}

}  // namespace vx
