#pragma once

// Fixed-width reads from byte spans for format parsers. Every read checks its bounds: a read that
// would leave the span yields 0, so a parser can read a header field by field and check the
// span's size once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "io/stream.h"

namespace vx {

inline uint8_t GetU8(std::span<const uint8_t> bytes, size_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

inline uint16_t GetU16LE(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) {
        return 0;
    }
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint16_t GetU16BE(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 2) {
        return 0;
    }
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline uint32_t GetU32LE(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return 0;
    }
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

inline uint32_t GetU32BE(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) {
        return 0;
    }
    return (static_cast<uint32_t>(bytes[offset]) << 24) |
           (static_cast<uint32_t>(bytes[offset + 1]) << 16) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 8) |
           static_cast<uint32_t>(bytes[offset + 3]);
}

inline int32_t GetI32LE(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<int32_t>(GetU32LE(bytes, offset));
}

// True when the span holds `text` at `offset`.
inline bool HasBytesAt(std::span<const uint8_t> bytes, size_t offset, std::string_view text) {
    if (offset > bytes.size() || bytes.size() - offset < text.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (bytes[offset + i] != static_cast<uint8_t>(text[i])) {
            return false;
        }
    }
    return true;
}

// Restores a stream's position when it leaves scope, also when an exception passes through.
class ScopedStreamPosition {
public:
    explicit ScopedStreamPosition(TStream& stream)
        : stream_(stream), position_(stream.Position()) {}
    ~ScopedStreamPosition() {
        try {
            stream_.SetPosition(position_);
        } catch (...) {  // a destructor never throws; the stream's own error shows on next use
        }
    }
    ScopedStreamPosition(const ScopedStreamPosition&) = delete;
    ScopedStreamPosition& operator=(const ScopedStreamPosition&) = delete;
    int64_t Start() const { return position_; }

private:
    TStream& stream_;
    int64_t position_;
};

// Reads up to `count` bytes from the stream's position; fewer when the stream ends first.
inline std::vector<uint8_t> ReadUpTo(TStream& stream, size_t count) {
    std::vector<uint8_t> bytes(count);
    bytes.resize(stream.Read(bytes));
    return bytes;
}

}  // namespace vx
