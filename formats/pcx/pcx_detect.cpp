/*
 * Checks the leading bytes of a stream to tell a single PCX image from a DCX multi-page container,
 * without decoding either. Each check holds a ScopedStreamPosition, so every return leaves the
 * caller's position where it was. ReadDcxStream runs the DCX check before it reads the page table
 * itself.
 */
#include "formats/pcx/pcx_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsPcxStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    if (stream.Remaining() <= 128) {
        return false;
    }
    const auto head = ReadUpTo(stream, 2);
    return head.size() == 2 && head[0] == 10 && head[1] <= 5;
}

bool IsDcxStream(TStream& stream) {
    constexpr uint32_t kDcxMagic = 987654321;
    constexpr size_t kMaxPages = 1024;
    const ScopedStreamPosition keep(stream);
    const int64_t size = stream.Remaining();
    // One read covers the magic and the largest allowed table. A shorter stream just gives fewer
    // bytes, and the loop below refuses a table that has no terminator within them.
    const auto head = ReadUpTo(stream, 4 + 4 * kMaxPages);
    if (head.size() < 4 || GetU32LE(head, 0) != kDcxMagic) {
        return false;
    }
    for (size_t i = 0; i < kMaxPages; ++i) {
        const size_t at = 4 + 4 * i;
        if (at + 4 > head.size()) {
            return false;  // the table runs off the end of the stream
        }
        const uint32_t offset = GetU32LE(head, at);
        if (offset == 0) {
            break;
        }
        if (offset >= size) {
            return false;
        }
    }
    return true;
}

}  // namespace vx
