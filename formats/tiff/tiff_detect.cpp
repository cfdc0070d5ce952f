/*
 * Sniffs whether a stream holds a TIFF structure, and whether it looks like a camera raw file, by
 * parsing only the header and the first directory. ReadFirstDirectory reads the byte-order mark
 * and tells the classic layout from the BigTIFF layout. It then decodes the first directory's
 * entries into TiffEntry records. Find picks the first entry with a given tag, and IsTiffStream
 * and IsTiffRawStream test tags and values on that list.
 */
#include "formats/tiff/tiff_detect.h"

#include <optional>
#include <span>
#include <vector>

#include "io/byte_order.h"

namespace vx {
namespace {

struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t value = 0;  // the first value for SHORT, LONG and LONG8 entries held in the entry
};

// Reads the first directory of a TIFF structure; nothing when the header or directory is not
// readable inside the stream.
std::optional<std::vector<TiffEntry>> ReadFirstDirectory(TStream& stream, bool check_ba_byte) {
    const ScopedStreamPosition keep(stream);
    // Offsets in the header count from the position at entry, so the directory is later sought at
    // start plus first, and size is what remains from there.
    const int64_t start = keep.Start();
    const int64_t size = stream.Size() - start;
    if (size <= 8) {
        return std::nullopt;
    }
    const std::vector<uint8_t> header = ReadUpTo(stream, 16);
    // Nine bytes are needed because header[8] is tested below; a BigTIFF header needs the full 16,
    // which is checked next.
    if (header.size() < 9) {
        return std::nullopt;
    }
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) {
        return std::nullopt;
    }
    const auto u16 = [little](std::span<const uint8_t> b, size_t at) {
        return little ? GetU16LE(b, at) : GetU16BE(b, at);
    };
    const auto u32 = [little](std::span<const uint8_t> b, size_t at) {
        return little ? GetU32LE(b, at) : GetU32BE(b, at);
    };
    // Joins two 32-bit halves in file order: little-endian puts the first half in the low bits.
    const auto u64 = [&](std::span<const uint8_t> b, size_t at) {
        const uint64_t first = u32(b, at);
        const uint64_t second = u32(b, at + 4);
        return little ? first | (second << 32) : (first << 32) | second;
    };
    // BigTIFF (version 43): 8-byte offsets, entry counts and value fields.
    const bool big_tiff = u16(header, 2) == 43;
    // A BigTIFF header must hold 8 at byte 4 and zero at byte 6, followed by an 8-byte
    // first-directory offset at byte 8.
    if (big_tiff && (header.size() < 16 || u16(header, 4) != 8 || u16(header, 6) != 0)) {
        return std::nullopt;
    }
    const uint64_t first = big_tiff ? u64(header, 8) : u32(header, 4);
    // An offset of zero, or one at or past the end (e.g. 100 in a 100-byte stream), cannot hold a
    // directory.
    if (first == 0 || first >= static_cast<uint64_t>(size)) {
        return std::nullopt;
    }
    // Only IsTiffStream asks for this test, so a big-endian header whose ninth byte is 0xBA is
    // refused there but still accepted for the raw test.
    if (big && check_ba_byte && header[8] == 0xBA) {
        return std::nullopt;
    }
    stream.SetPosition(start + static_cast<int64_t>(first));
    const size_t count_size = big_tiff ? 8 : 2;
    const size_t entry_size = big_tiff ? 20 : 12;
    const std::vector<uint8_t> count_bytes = ReadUpTo(stream, count_size);
    if (count_bytes.size() < count_size) {
        return std::nullopt;
    }
    const uint64_t count = big_tiff ? u64(count_bytes, 0) : u16(count_bytes, 0);
    // Capping count at 65535 keeps count * entry_size from overflowing; e.g. 3 classic entries
    // need 36 bytes left after the count.
    if (count == 0 || count > 0xFFFF ||
        static_cast<int64_t>(count * entry_size) > stream.Remaining()) {
        return std::nullopt;
    }
    const std::vector<uint8_t> raw = ReadUpTo(stream, static_cast<size_t>(count) * entry_size);
    std::vector<TiffEntry> entries(static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * entry_size;
        // The value field starts after tag, type and count: 8 bytes into the entry, or 12 in
        // BigTIFF.
        const size_t value = at + (big_tiff ? 12 : 8);
        TiffEntry& e = entries[i];
        e.tag = u16(raw, at);
        e.type = u16(raw, at + 2);
        e.count = big_tiff ? u64(raw, at + 4) : u32(raw, at + 4);
        // A SHORT is taken from the first two bytes of the field, and a BigTIFF LONG8 takes all
        // eight; every other type reads four bytes.
        if (e.type == 3) {
            e.value = u16(raw, value);
        } else if (big_tiff && e.type == 16) {
            e.value = u64(raw, value);
        } else {
            e.value = u32(raw, value);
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
    // Both tags 256 and 257 must be present; their values are not checked.
    return entries && Find(*entries, 256) != nullptr && Find(*entries, 257) != nullptr;
}

bool IsTiffRawStream(TStream& stream) {
    const auto entries = ReadFirstDirectory(stream, false);
    if (!entries) {
        return false;
    }
    // The tests run in order and the first match wins; this one needs a tag-50706 entry of exactly
    // four BYTE values.
    if (const TiffEntry* dng = Find(*entries, 50706); dng && dng->type == 1 && dng->count == 4) {
        return true;
    }
    // The photometric entry must be a single SHORT holding one of the two raw codes.
    if (const TiffEntry* photometric = Find(*entries, 262);
        photometric && photometric->type == 3 && photometric->count == 1 &&
        (photometric->value == 32803 || photometric->value == 34892)) {
        return true;
    }
    const TiffEntry* width = Find(*entries, 256);
    const TiffEntry* height = Find(*entries, 257);
    // The last test needs tags 330 and 37398 and a first image under 200 in both dimensions; e.g.
    // 160 x 120 passes, 256 x 120 does not.
    return Find(*entries, 330) != nullptr && Find(*entries, 37398) != nullptr && width && height &&
           width->value < 200 && height->value < 200;
}

}  // namespace vx
