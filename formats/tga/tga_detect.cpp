/*
 * Reads 18 bytes under a position guard; a shorter read fails at once, otherwise the type, depth
 * and map-type bytes and the little-endian width and height words are all checked together.
 */
#include "formats/tga/tga_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsTgaStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const auto h = ReadUpTo(stream, 18);
    if (h.size() < 18) {
        return false;
    }
    const uint8_t map_type = h[1];
    const uint8_t image_type = h[2];
    const uint8_t depth = h[16];
    const bool type_ok = image_type == 1 || image_type == 2 || image_type == 3 || image_type == 9 ||
                         image_type == 10 || image_type == 11;
    const bool depth_ok =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    // Width is the word at offset 12 and height the word at 14.
    return type_ok && depth_ok && map_type <= 1 && GetU16LE(h, 12) != 0 && GetU16LE(h, 14) != 0;
}

}  // namespace vx
