#include "formats/wbmp/wbmp_detect.h"

#include <cstdint>
#include <vector>

#include "io/byte_order.h"

namespace vx {
namespace {

// A multi-byte integer at `at` (7 bits a byte, bit 7 set on every byte but the last), in its
// shortest form (no leading zero group) and at most 3 bytes; false otherwise.
bool ReadShortestMultiByte(const std::vector<uint8_t>& bytes, size_t& at, int64_t& value) {
    value = 0;
    for (int i = 0; i < 3 && at < bytes.size(); ++i) {
        const uint8_t byte = bytes[at++];
        if (i == 0 && byte == 0x80) {
            return false;
        }
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsWbmpStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    const int64_t size = stream.Remaining();
    const std::vector<uint8_t> head = ReadUpTo(stream, 8);
    if (head.size() < 4 || head[0] != 0 || head[1] != 0) {
        return false;
    }
    size_t at = 2;
    int64_t width = 0;
    int64_t height = 0;
    if (!ReadShortestMultiByte(head, at, width) || !ReadShortestMultiByte(head, at, height)) {
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxWbmpDetectSide || height > kMaxWbmpDetectSide) {
        return false;
    }
    return size == static_cast<int64_t>(at) + (width + 7) / 8 * height;
}

}  // namespace vx
