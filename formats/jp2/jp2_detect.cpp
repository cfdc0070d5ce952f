/*
 * Tests a stream's leading bytes against the two JPEG 2000 signatures, each read under a
 * ScopedStreamPosition.
 */
#include "formats/jp2/jp2_detect.h"

#include "io/byte_order.h"

namespace vx {

bool IsJp2Stream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    // The length is given explicitly because the literal starts with zero bytes.
    return HasBytesAt(ReadUpTo(stream, 12), 0,
                      std::string_view("\0\0\0\x0cjP  \x0d\x0a\x87\x0a", 12));
}

bool IsJ2kStream(TStream& stream) {
    const ScopedStreamPosition keep(stream);
    return HasBytesAt(ReadUpTo(stream, 4), 0, "\xff\x4f\xff\x51");
}

}  // namespace vx
