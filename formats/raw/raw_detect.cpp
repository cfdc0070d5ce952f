/*
 * Accepts the file when the TIFF-based raw test does, and otherwise matches fixed signatures in
 * the first 16 bytes, read under a scoped guard that puts the stream position back.
 */
#include "formats/raw/raw_detect.h"

#include "formats/tiff/tiff_detect.h"
#include "io/byte_order.h"

namespace vx {

bool IsCameraRawStream(TStream& stream) {
    if (IsTiffRawStream(stream)) {
        return true;
    }
    const ScopedStreamPosition keep(stream);
    const auto h = ReadUpTo(stream, 16);
    // A byte-order mark at offset 0 together with an eight-byte tag at offset 6.
    const bool ciff =
        (HasBytesAt(h, 0, "II") || HasBytesAt(h, 0, "MM")) && HasBytesAt(h, 6, "HEAPCCDR");
    const bool orf =
        HasBytesAt(h, 0, "IIRO") || HasBytesAt(h, 0, "IIRS") || HasBytesAt(h, 0, "MMOR");
    return ciff || orf || HasBytesAt(h, 0, "FUJIFILMCCD-RAW") || HasBytesAt(h, 0, "FOVb") ||
           HasBytesAt(h, 0, std::string_view("\0MRM", 4));
}

}  // namespace vx
