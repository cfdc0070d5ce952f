#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/stream.h"

namespace vx {

// Worst-case output size of RunLengthEncode for n input bytes: n + ceil(n / 2) + 1.
constexpr size_t RunLengthEncodeBound(size_t n) { return n + (n + 1) / 2 + 1; }

// Worst-case output size of Ascii85Encode for n input bytes: 6 per 4-byte group plus 6.
constexpr size_t Ascii85EncodeBound(size_t n) { return 6 * ((n + 3) / 4) + 6; }

// Run-length codes `input` in the byte format of the RunLengthDecode filter (length byte 0..127:
// that many + 1 literal bytes follow; 129..255: the next byte repeats 257 - L times) and ends it
// with the end-of-data byte 128. Repeat runs start wherever two equal bytes meet; runs never
// exceed 128 bytes. One pass, no allocation. `output` must hold RunLengthEncodeBound(input.size())
// bytes (std::length_error otherwise). Returns the bytes written, end-of-data byte included.
size_t RunLengthEncode(std::span<const uint8_t> input, std::span<uint8_t> output);

// Run-length codes a byte sequence handed over in pieces straight into `stream`, giving exactly
// the bytes RunLengthEncode gives for the whole sequence at once (runs cross piece boundaries)
// while holding only a fixed window of it. Stream errors propagate (WriteBuffer).
class RunLengthWriter {
public:
    explicit RunLengthWriter(TStream& stream);
    void Add(std::span<const uint8_t> bytes);
    // Codes what is left and the end-of-data byte; returns the bytes written in all.
    int64_t Finish();

private:
    void Flush(size_t stop);

    TStream& stream_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> coded_;
    int64_t written_ = 0;
};

// Encodes one ASCII85 group of k input bytes (0..4) at `input` into `output` and advances both
// pointers: four zero bytes give "z", otherwise the first k + 1 base-85 digits (plus 33) of the
// bytes read as the high bytes of a big-endian 32-bit number. Returns the characters written.
int Ascii85Group(const uint8_t*& input, int k, uint8_t*& output);

// ASCII85 text of `input` for the ASCII85Decode filter: groups as Ascii85Group, a CR LF after
// the group that brings a line to 75 characters or more, then "~>" CR LF. An empty input gives
// "!~>" CR LF. `running_count` grows by the encoded characters only (no line ends, no
// terminator). One pass, no allocation. `output` must hold Ascii85EncodeBound(input.size())
// bytes (std::length_error otherwise). Returns the bytes written.
size_t Ascii85Encode(std::span<const uint8_t> input, std::span<uint8_t> output,
                     int32_t& running_count);

}  // namespace vx
