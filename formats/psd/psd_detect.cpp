/*
 * Reads the first 26 bytes under a scoped guard that puts the position back; a shorter read fails,
 * then the signature, version, channel count, depth and mode are range-checked.
 */
#include "formats/psd/psd_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsPsdStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const auto h = ReadUpTo(stream, 26);
    if (h.size() < 26 || !HasBytesAt(h, 0, "8BPS") || GetU16BE(h, 4) != 1) {
        return false;
    }
    const uint16_t channels = GetU16BE(h, 12);
    const uint16_t depth = GetU16BE(h, 22);
    const uint16_t mode = GetU16BE(h, 24);
    return channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

}  // namespace vx
