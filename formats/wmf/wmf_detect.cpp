/*
 * Recognises Windows metafiles by their first 18 bytes: either the placeable key read as a
 * little-endian 32-bit value, or a plain header's type, header size and version read as
 * little-endian words.
 */
#include "formats/wmf/wmf_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsWmfStream(TStream& stream) {
    constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, 18);
    if (head.size() < 18) {
        return false;
    }
    if (GetU32LE(head, 0) == kPlaceableKey) {
        return true;
    }
    const uint16_t type = GetU16LE(head, 0);
    const uint16_t version = GetU16LE(head, 4);
    return (type == 1 || type == 2) && GetU16LE(head, 2) == 9 &&
           (version == 0x0100 || version == 0x0300);
}

}  // namespace vx
