#include "formats/tiff/tiff_detect.h"

#include <optional>
#include <vector>

#include "io/byte_order.h"

namespace vx {
namespace {

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;  // the first value for SHORT and LONG entries held in the entry
};

// Reads the first directory of a TIFF structure; nothing when the header or directory is not
// readable inside the stream.
std::optional<std::vector<TiffEntry>> ReadFirstDirectory(TStream& stream, bool check_ba_byte) {
    const ScopedStreamPosition keep(stream);
    const int64_t start = keep.Start();
    const int64_t size = stream.Size() - start;
    if (size <= 8) {
        return std::nullopt;
    }
    const std::vector<uint8_t> header = ReadUpTo(stream, 9);
    if (header.size() < 9) {
        return std::nullopt;
    }
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) {
        return std::nullopt;
    }
    const uint32_t first = little ? GetU32LE(header, 4) : GetU32BE(header, 4);
    if (first == 0 || first >= size) {
        return std::nullopt;
    }
    if (big && check_ba_byte && header[8] == 0xBA) {
        return std::nullopt;
    }
    stream.SetPosition(start + first);
    const std::vector<uint8_t> count_bytes = ReadUpTo(stream, 2);
    if (count_bytes.size() < 2) {
        return std::nullopt;
    }
    const uint16_t count = little ? GetU16LE(count_bytes, 0) : GetU16BE(count_bytes, 0);
    if (count == 0 || static_cast<int64_t>(count) * 12 > stream.Remaining()) {
        return std::nullopt;
    }
    const std::vector<uint8_t> raw = ReadUpTo(stream, static_cast<size_t>(count) * 12);
    std::vector<TiffEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * 12;
        TiffEntry& e = entries[i];
        e.tag = little ? GetU16LE(raw, at) : GetU16BE(raw, at);
        e.type = little ? GetU16LE(raw, at + 2) : GetU16BE(raw, at + 2);
        e.count = little ? GetU32LE(raw, at + 4) : GetU32BE(raw, at + 4);
        if (e.type == 3) {
            e.value = little ? GetU16LE(raw, at + 8) : GetU16BE(raw, at + 8);
        } else {
            e.value = little ? GetU32LE(raw, at + 8) : GetU32BE(raw, at + 8);
        }
    }
    return entries;
}

const TiffEntry* Find(const std::vector<TiffEntry>& entries, uint16_t tag) {
    for (const TiffEntry& e : entries) {
        if (e.tag == tag) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

bool IsTiffStream(TStream& stream) {
    const auto entries = ReadFirstDirectory(stream, true);
    return entries && Find(*entries, 256) != nullptr && Find(*entries, 257) != nullptr;
}

bool IsTiffRawStream(TStream& stream) {
    const auto entries = ReadFirstDirectory(stream, false);
    if (!entries) {
        return false;
    }
    if (const TiffEntry* dng = Find(*entries, 50706); dng && dng->type == 1 && dng->count == 4) {
        return true;
    }
    if (const TiffEntry* photometric = Find(*entries, 262);
        photometric && photometric->type == 3 && photometric->count == 1 &&
        (photometric->value == 32803 || photometric->value == 34892)) {
        return true;
    }
    const TiffEntry* width = Find(*entries, 256);
    const TiffEntry* height = Find(*entries, 257);
    return Find(*entries, 330) != nullptr && Find(*entries, 37398) != nullptr && width && height &&
           width->value < 200 && height->value < 200;
}

}  // namespace vx
