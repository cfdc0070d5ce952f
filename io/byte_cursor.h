#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/read_status.h"

namespace vx {

// A bounded reader over borrowed bytes. Every read checks what remains first and, when the data
// is too short, reads nothing and answers a kTruncated status naming what it was reading; the
// position then stays where it was. Offsets and counts taken from a file go through Seek, Skip
// and Take, never into the span directly.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const uint8_t> data) : data_(data) {}

    size_t Position() const { return position_; }
    size_t Size() const { return data_.size(); }
    size_t Remaining() const { return data_.size() - position_; }
    bool AtEnd() const { return position_ == data_.size(); }

    // Moves to an absolute offset; an offset past the end is kTruncated.
    ReadStatus Seek(uint64_t offset, const char* what) {
        if (offset > data_.size()) {
            return ReadStatus::Fail(ReadError::kTruncated, what);
        }
        position_ = static_cast<size_t>(offset);
        return ReadStatus::Ok();
    }
    ReadStatus Skip(uint64_t count, const char* what) {
        if (count > Remaining()) {
            return ReadStatus::Fail(ReadError::kTruncated, what);
        }
        position_ += static_cast<size_t>(count);
        return ReadStatus::Ok();
    }
    // Borrows the next `count` bytes and moves past them.
    ReadStatus Take(uint64_t count, std::span<const uint8_t>& out, const char* what) {
        if (count > Remaining()) {
            return ReadStatus::Fail(ReadError::kTruncated, what);
        }
        out = data_.subspan(position_, static_cast<size_t>(count));
        position_ += static_cast<size_t>(count);
        return ReadStatus::Ok();
    }
    ReadStatus Copy(std::span<uint8_t> out, const char* what) {
        std::span<const uint8_t> bytes;
        if (ReadStatus status = Take(out.size(), bytes, what); !status) {
            return status;
        }
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = bytes[i];
        }
        return ReadStatus::Ok();
    }

    ReadStatus U8(uint8_t& value, const char* what) { return Unsigned<1, false>(value, what); }
    ReadStatus U16LE(uint16_t& value, const char* what) { return Unsigned<2, false>(value, what); }
    ReadStatus U16BE(uint16_t& value, const char* what) { return Unsigned<2, true>(value, what); }
    ReadStatus U32LE(uint32_t& value, const char* what) { return Unsigned<4, false>(value, what); }
    ReadStatus U32BE(uint32_t& value, const char* what) { return Unsigned<4, true>(value, what); }
    ReadStatus U64LE(uint64_t& value, const char* what) { return Unsigned<8, false>(value, what); }
    ReadStatus U64BE(uint64_t& value, const char* what) { return Unsigned<8, true>(value, what); }

    // The byte at the position without moving; false at the end.
    bool Peek(uint8_t& value) const {
        if (AtEnd()) {
            return false;
        }
        value = data_[position_];
        return true;
    }

private:
    template <size_t N, bool kBigEndian, typename T>
    ReadStatus Unsigned(T& value, const char* what) {
        if (Remaining() < N) {
            return ReadStatus::Fail(ReadError::kTruncated, what);
        }
        T result = 0;
        for (size_t i = 0; i < N; ++i) {
            const size_t at = kBigEndian ? position_ + i : position_ + N - 1 - i;
            result = static_cast<T>((result << 8) | data_[at]);
        }
        position_ += N;
        value = result;
        return ReadStatus::Ok();
    }

    std::span<const uint8_t> data_;
    size_t position_ = 0;
};

}  // namespace vx
