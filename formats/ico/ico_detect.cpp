/*
 * Tests whether the stream holds an icon-style directory: one helper checks the header's reserved
 * word, its type word and a non-zero count, then every entry. The icon and cursor tests differ
 * only in the type word they demand. A scoped guard puts the stream position back on every return.
 */
#include "formats/ico/ico_detect.h"

#include "io/byte_order.h"

namespace vx {
namespace {

bool IsIconDirectory(TStream& stream, uint16_t type) {
    constexpr size_t kHeaderSize = 6;
    constexpr size_t kEntrySize = 16;
    const ScopedStreamPosition keep(stream);
    if (stream.Remaining() < 23) {
        return false;
    }
    const auto header = ReadUpTo(stream, kHeaderSize);
    const uint16_t count = GetU16LE(header, 4);
    if (header.size() < kHeaderSize || GetU16LE(header, 0) != 0 || GetU16LE(header, 2) != type ||
        count == 0) {
        return false;
    }
    const auto entries = ReadUpTo(stream, kEntrySize * count);
    if (entries.size() < kEntrySize * count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t at = i * kEntrySize;
        // Entry i ends at 6 + 16 * (i + 1), byte 22 for the first entry, and its data offset may
        // not point before that.
        const uint32_t end_of_entry = static_cast<uint32_t>(kHeaderSize + (i + 1) * kEntrySize);
        if (entries[at + 3] != 0 || GetU32LE(entries, at + 8) == 0 ||
            GetU32LE(entries, at + 12) < end_of_entry) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsIcoStream(TStream& stream) { return IsIconDirectory(stream, 1); }

bool IsCurStream(TStream& stream) { return IsIconDirectory(stream, 2); }

}  // namespace vx
