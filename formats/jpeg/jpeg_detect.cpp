#include "formats/jpeg/jpeg_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsJpegStream(TStream& stream) {
    constexpr size_t kMaxLeadingBytes = 100;
    const ScopedStreamPosition keep(stream);
    const auto head = ReadUpTo(stream, kMaxLeadingBytes + 2);
    for (size_t i = 0; i < kMaxLeadingBytes && i + 2 < head.size(); ++i) {
        if (head[i] == 255 && head[i + 1] == 216 && head[i + 2] == 255) {
            return true;
        }
    }
    return false;
}

}  // namespace vx
