/*
 * Decodes TIFF directories and their typed values from a stream through offset-checked reads.
 * ReadIfd parses the entry list at an offset into Entry records that keep each value field's raw
 * bytes. It returns an Ifd that holds a pointer to the TiffSource, which must therefore outlive
 * it. Accessors find an entry by tag, then take its values from the inline field when count times
 * TypeSize fits in ValueBytes; otherwise they treat the field as an offset and read through
 * TiffSource::ReadAt. IntFrom turns those bytes into integers in the source's byte order.
 */
#include "formats/tiff/tiff_ifd.h"

#include <algorithm>

namespace vx::tiff {

// Unknown types give 0, which callers test before using the size to read or divide.
int TypeSize(uint16_t type) {
    switch (type) {
        case kByte:
        case kAscii:
        case kSByte:
        case kUndefined:
            return 1;
        case kShort:
        case kSShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
        case kIfd:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
        case kLong8:
        case kSLong8:
        case kIfd8:
            return 8;
        default:
            return 0;
    }
}

bool TiffSource::ReadAt(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) const {
    const auto size = static_cast<uint64_t>(Size());
    // Written as count > size - offset so no sum can overflow: with size 100, offset 90 and count
    // 20, the test 20 > 10 refuses the read.
    if (offset > size || count > size - offset) {
        return false;
    }
    out.resize(static_cast<size_t>(count));
    if (count == 0) {
        return true;
    }
    stream_.SetPosition(base_ + static_cast<int64_t>(offset));
    // A short read from the stream leaves out empty and reports failure.
    if (stream_.Read(out) != out.size()) {
        out.clear();
        return false;
    }
    return true;
}

std::vector<uint8_t> TiffSource::ReadUpToAt(uint64_t offset, uint64_t count) const {
    const auto size = static_cast<uint64_t>(Size());
    std::vector<uint8_t> out;
    if (offset >= size) {
        return out;
    }
    // Clamps to the data left; the result is then cut to what the stream actually returned.
    count = std::min(count, size - offset);
    out.resize(static_cast<size_t>(count));
    stream_.SetPosition(base_ + static_cast<int64_t>(offset));
    out.resize(stream_.Read(out));
    return out;
}

const Entry* Ifd::Find(uint16_t tag) const {
    for (const Entry& entry : entries_) {
        if (entry.tag == tag) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<uint8_t> Ifd::Bytes(const Entry& entry, uint64_t max_bytes) const {
    const int size = TypeSize(entry.type);
    if (size == 0 || source_ == nullptr) {
        return {};
    }
    // Testing count first bounds the product below: with a type size of at most 8, count <= 2^31
    // keeps count * size from overflowing under the default limit.
    if (entry.count > max_bytes) {
        return {};
    }
    const uint64_t total = entry.count * static_cast<uint64_t>(size);
    // Values that fit the field are stored in it: in classic TIFF two SHORTs (4 bytes) are inline,
    // while three (6 bytes) are read from the offset held in the field.
    if (total <= source_->ValueBytes()) {
        return {entry.value.begin(), entry.value.begin() + static_cast<ptrdiff_t>(total)};
    }
    if (total > max_bytes) {
        return {};
    }
    std::vector<uint8_t> out;
    if (!source_->ReadAt(source_->Offset(entry.value.data()), total, out)) {
        return {};
    }
    return out;
}

namespace {

// Value `index` of an integer-typed field held in `bytes`.
int64_t IntFrom(const TiffSource& source, uint16_t type, const std::vector<uint8_t>& bytes,
                size_t index) {
    // The bytes at index * size must all lie inside bytes, else the result is 0; byte-sized types
    // read as unsigned, except SBYTE.
    const int size = TypeSize(type);
    const size_t at = index * static_cast<size_t>(size);
    if (size == 0 || at + static_cast<size_t>(size) > bytes.size()) {
        return 0;
    }
    const uint8_t* p = bytes.data() + at;
    switch (type) {
        case kByte:
        case kUndefined:
        case kAscii:
            return p[0];
        case kSByte:
            return static_cast<int8_t>(p[0]);
        case kShort:
            return source.U16(p);
        case kSShort:
            return static_cast<int16_t>(source.U16(p));
        case kLong:
        case kIfd:
            return source.U32(p);
        case kSLong:
            return static_cast<int32_t>(source.U32(p));
        case kLong8:
        case kIfd8:
            // LONG8 and IFD8 values above INT64_MAX are clamped to it, while SLONG8 keeps the
            // two's-complement reading.
            return static_cast<int64_t>(std::min<uint64_t>(source.U64(p), INT64_MAX));
        case kSLong8:
            return static_cast<int64_t>(source.U64(p));
        default:
            return 0;
    }
}

// ASCII and UNDEFINED count as integers here, so Int, IntAt and Ints read them byte by byte;
// RATIONAL, FLOAT and DOUBLE do not.
bool IsInteger(uint16_t type) {
    switch (type) {
        case kByte:
        case kUndefined:
        case kAscii:
        case kSByte:
        case kShort:
        case kSShort:
        case kLong:
        case kSLong:
        case kIfd:
        case kLong8:
        case kSLong8:
        case kIfd8:
            return true;
        default:
            return false;
    }
}

}  // namespace

int64_t Ifd::Int(uint16_t tag, int64_t fallback) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || entry->count == 0) {
        return fallback;
    }
    const std::vector<uint8_t> inline_bytes(entry->value.begin(), entry->value.end());
    // Non-integer types answer the first four field bytes as an unsigned 32-bit number in file
    // order. This test also precedes the division below, so an unknown type never divides by zero.
    if (!IsInteger(entry->type)) {
        return source_->U32(entry->value.data());
    }
    // The values are inline when all of them fit the field: classic SHORT allows count <= 4 / 2 =
    // 2, and BigTIFF LONG allows count <= 8 / 4 = 2.
    if (entry->count <= source_->ValueBytes() / static_cast<uint64_t>(TypeSize(entry->type))) {
        return IntFrom(*source_, entry->type, inline_bytes, 0);
    }
    // Several values stored at an offset: the first of them.
    std::vector<uint8_t> first;
    if (!source_->ReadAt(source_->Offset(entry->value.data()),
                         static_cast<uint64_t>(TypeSize(entry->type)), first)) {
        return fallback;
    }
    return IntFrom(*source_, entry->type, first, 0);
}

int64_t Ifd::IntAt(uint16_t tag, uint32_t index) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || index >= entry->count) {
        return 0;
    }
    if (!IsInteger(entry->type)) {
        return 0;
    }
    const int size = TypeSize(entry->type);
    // Past the inline limit, value index lies at the stored offset plus index * size; e.g. a
    // classic LONG with count 5 and index 3 reads 4 bytes at offset + 12.
    if (entry->count <= source_->ValueBytes() / static_cast<uint64_t>(size)) {
        const std::vector<uint8_t> bytes(entry->value.begin(), entry->value.end());
        return IntFrom(*source_, entry->type, bytes, index);
    }
    std::vector<uint8_t> one;
    if (!source_->ReadAt(
            source_->Offset(entry->value.data()) + uint64_t{index} * static_cast<uint64_t>(size),
            static_cast<uint64_t>(size), one)) {
        return 0;
    }
    return IntFrom(*source_, entry->type, one, 0);
}

std::vector<uint64_t> Ifd::Ints(uint16_t tag) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr) {
        return {};
    }
    if (!IsInteger(entry->type)) {
        return {};
    }
    const int size = TypeSize(entry->type);
    // Bytes caps the read at 2^31 bytes and returns empty on failure, which yields an empty
    // result. Signed values convert to uint64 modulo 2^64, so -1 becomes 2^64 - 1.
    const std::vector<uint8_t> bytes = Bytes(*entry);
    std::vector<uint64_t> out(bytes.size() / static_cast<size_t>(size));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint64_t>(IntFrom(*source_, entry->type, bytes, i));
    }
    return out;
}

double Ifd::Rational(uint16_t tag, uint32_t index) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || index >= entry->count) {
        return 0.0;
    }
    if (entry->type != kRational && entry->type != kSRational) {
        // Integer-typed tags take IntAt's value; any other non-rational type gets 0 there.
        return static_cast<double>(IntAt(tag, index));
    }
    std::vector<uint8_t> pair;
    // Only BigTIFF's 8-byte field can hold a whole rational, and only with count 1, which forces
    // index 0; otherwise the field is an offset to 8-byte pairs.
    if (source_->Big() && entry->count == 1) {
        pair.assign(entry->value.begin(), entry->value.end());
    } else if (!source_->ReadAt(source_->Offset(entry->value.data()) + uint64_t{index} * 8, 8,
                                pair)) {
        return 0.0;
    }
    const uint32_t numerator = source_->U32(pair.data());
    uint32_t denominator = source_->U32(pair.data() + 4);
    if (denominator == 0) {
        denominator = 1;
    }
    // SRATIONAL reinterprets both halves as int32: a numerator of 0xFFFFFFFF over 2 gives -0.5,
    // while RATIONAL gives 2147483647.5.
    if (entry->type == kSRational) {
        return static_cast<double>(static_cast<int32_t>(numerator)) /
               static_cast<double>(static_cast<int32_t>(denominator));
    }
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

std::string Ifd::Text(uint16_t tag) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || TypeSize(entry->type) != 1) {
        return {};
    }
    // Bytes refuses counts above 1048575, which gives an empty string; zero bytes inside the text
    // are kept.
    const std::vector<uint8_t> bytes = Bytes(*entry, 1048575);
    size_t length = bytes.size();
    while (length > 0 && bytes[length - 1] == 0) {
        --length;
    }
    return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)};
}

std::u16string Ifd::Utf16(uint16_t tag) const {
    const Entry* entry = Find(tag);
    if (entry == nullptr || TypeSize(entry->type) != 1) {
        return {};
    }
    const std::vector<uint8_t> bytes = Bytes(*entry, 1048575);
    std::u16string out(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i) {
        // Pairs are read little-endian whatever the file's byte order; an odd last byte is dropped
        // by the halving above.
        out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    while (!out.empty() && out.back() == u'\0') {
        out.pop_back();
    }
    return out;
}

std::vector<uint8_t> Ifd::Raw(uint16_t tag) const {
    const Entry* entry = Find(tag);
    return entry == nullptr ? std::vector<uint8_t>{} : Bytes(*entry);
}

Ifd ReadIfd(const TiffSource& source, uint64_t offset, uint64_t& next) {
    // Cleared first so every early return reports no next directory.
    next = 0;
    std::vector<uint8_t> count_bytes;
    if (!source.ReadAt(offset, source.CountBytes(), count_bytes)) {
        return {};
    }
    const uint64_t count =
        source.Big() ? source.U64(count_bytes.data()) : source.U16(count_bytes.data());
    // A refused count gives a default Ifd, with no source and no entries.
    if (count == 0 || count > 0xFFFF) {
        return {};
    }
    // A directory cut short by the end of the data keeps the entries that are there.
    const uint64_t entry_bytes = source.EntryBytes();
    const uint64_t value_bytes = source.ValueBytes();
    const std::vector<uint8_t> raw =
        source.ReadUpToAt(offset + source.CountBytes(), count * entry_bytes + value_bytes);
    // Only whole entries are kept: a classic count of 10 asks for 124 bytes, and if just 100 come
    // back, 8 entries are kept and next stays 0.
    const size_t whole = std::min<size_t>(count, raw.size() / entry_bytes);
    std::vector<Entry> entries(whole);
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* p = raw.data() + i * entry_bytes;
        entries[i].tag = source.U16(p);
        entries[i].type = source.U16(p + 2);
        entries[i].count = source.Big() ? source.U64(p + 4) : source.U32(p + 4);
        const uint8_t* value = p + (source.Big() ? 12 : 8);
        std::copy(value, value + value_bytes, entries[i].value.begin());
    }
    // next is set only when the offset after the last entry was read in full.
    if (raw.size() >= count * entry_bytes + value_bytes) {
        next = source.Offset(raw.data() + count * entry_bytes);
    }
    return Ifd(&source, std::move(entries));
}

}  // namespace vx::tiff
