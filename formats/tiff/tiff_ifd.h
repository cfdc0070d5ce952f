#pragma once

// The TIFF structure as the reader walks it: bounded reads at file offsets, image file
// directories and typed access to their values. Private to this folder.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/read_status.h"
#include "io/stream.h"

namespace vx::tiff {

// TIFF field types (TIFF 6.0 section 2, plus the 64-bit types of later versions).
enum FieldType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    kIfd = 13,
    kLong8 = 16,  // BigTIFF
    kSLong8 = 17,
    kIfd8 = 18,
};

// Bytes one value of a field type takes; 0 for unknown types.
int TypeSize(uint16_t type);

// Reads of a TIFF structure that lies in a stream from `base` up to `end`. Offsets taken from the
// file are relative to base and are checked against the end before anything is read or
// allocated. A BigTIFF structure (version 43) has 8-byte offsets, counts and value fields and
// 8-byte directory entry counts.
class TiffSource {
public:
    TiffSource(TStream& stream, int64_t base, int64_t end, bool little_endian, bool big = false)
        : stream_(stream), base_(base), end_(end), little_(little_endian), big_(big) {}

    // Bytes the structure spans from its base.
    int64_t Size() const { return end_ - base_; }
    bool Little() const { return little_; }
    bool Big() const { return big_; }
    // Bytes of a directory entry's value field, of a directory entry, and of an offset.
    uint64_t ValueBytes() const { return big_ ? 8 : 4; }
    uint64_t EntryBytes() const { return big_ ? 20 : 12; }
    uint64_t CountBytes() const { return big_ ? 8 : 2; }
    TStream& Stream() const { return stream_; }
    int64_t Base() const { return base_; }

    // Exactly `count` bytes at `offset`; false (and nothing read) when they are not all inside.
    bool ReadAt(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) const;
    // Up to `count` bytes at `offset`: fewer when the data ends first (none past the end).
    std::vector<uint8_t> ReadUpToAt(uint64_t offset, uint64_t count) const;

    uint16_t U16(const uint8_t* p) const {
        return little_ ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                       : static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    uint32_t U32(const uint8_t* p) const {
        return little_ ? (uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                          (uint32_t{p[3]} << 24))
                       : ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
                          uint32_t{p[3]});
    }
    uint64_t U64(const uint8_t* p) const {
        const uint64_t first = U32(p);
        const uint64_t second = U32(p + 4);
        return little_ ? first | (second << 32) : (first << 32) | second;
    }
    // An offset as stored: 8 bytes in BigTIFF, else 4.
    uint64_t Offset(const uint8_t* p) const { return big_ ? U64(p) : U32(p); }

private:
    TStream& stream_;
    int64_t base_;
    int64_t end_;
    bool little_;
    bool big_;
};

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    std::array<uint8_t, 8> value{};  // the value field as stored (4 bytes used outside BigTIFF)
};

// One directory with typed access to its values. A missing tag answers the default given.
class Ifd {
public:
    Ifd() = default;
    Ifd(const TiffSource* source, std::vector<Entry> entries)
        : source_(source), entries_(std::move(entries)) {}

    bool Empty() const { return entries_.empty(); }
    const Entry* Find(uint16_t tag) const;
    bool Has(uint16_t tag) const { return Find(tag) != nullptr; }

    // The value bytes of an entry (count x type size), from the value field or the offset; empty
    // when the type is unknown or the bytes do not lie inside the data. At most `max_bytes`.
    std::vector<uint8_t> Bytes(const Entry& entry, uint64_t max_bytes = uint64_t{1} << 31) const;

    // First value as an integer (BYTE, SHORT, LONG, LONG8 and their signed kinds).
    int64_t Int(uint16_t tag, int64_t fallback) const;
    // Value `index` as an integer; 0 past the count or for other types.
    int64_t IntAt(uint16_t tag, uint32_t index) const;
    // Every value as an integer (SHORT, LONG, LONG8, BYTE); empty when absent or unreadable.
    std::vector<uint64_t> Ints(uint16_t tag) const;
    // Value `index` of a RATIONAL or SRATIONAL tag (integer types are taken as they are); a zero
    // denominator counts as 1; absent gives 0.
    double Rational(uint16_t tag, uint32_t index = 0) const;
    // Text of an ASCII (or any byte) tag with trailing zero bytes dropped; at most 1 MB.
    std::string Text(uint16_t tag) const;
    // Text of a byte tag holding UTF-16LE (the Windows XP tags), trailing zeros dropped.
    std::u16string Utf16(uint16_t tag) const;
    // The raw bytes of a tag; empty when absent.
    std::vector<uint8_t> Raw(uint16_t tag) const;

    const TiffSource* Source() const { return source_; }

private:
    const TiffSource* source_ = nullptr;
    std::vector<Entry> entries_;
};

// Reads the directory at `offset` (its entries; the next-directory offset goes to `next`, 0 when
// it cannot be read). An entry count of 0 or an unreadable count gives an empty directory; a
// BigTIFF count above 65535 is refused the same way.
Ifd ReadIfd(const TiffSource& source, uint64_t offset, uint64_t& next);

}  // namespace vx::tiff
