/*
 * Codes bytes for PostScript's RunLengthDecode and ASCII85Decode filters. Each encoder first
 * throws std::length_error unless the output span holds the worst case its Bound function gives,
 * so the loops write without checking space.
 */
#include "ps/encoders.h"

#include <cstring>
#include <stdexcept>

namespace vx {

size_t RunLengthEncode(std::span<const uint8_t> input, std::span<uint8_t> output) {
    const size_t n = input.size();
    if (output.size() < RunLengthEncodeBound(n)) {
        throw std::length_error("RunLengthEncode: output buffer smaller than the worst case");
    }
    const uint8_t* in = input.data();
    uint8_t* out = output.data();
    size_t o = 0;
    size_t j = 0;
    while (j < n) {
        size_t k = j + 1;
        while (k < n && in[k] == in[j] && k - j < 128) {
            ++k;
        }
        // A run of 2 to 128 equal bytes becomes the count byte 257 - length, then the byte. For
        // example, A A A B C gives 254 A, then the literal 1 B C, then the end byte 128.
        if (k - j >= 2) {
            out[o++] = static_cast<uint8_t>(257 - (k - j));
            out[o++] = in[j];
            j = k;
            continue;
        }
        // A literal stops in front of the second byte of the first equal pair.
        k = j + 1;
        while (k < n && in[k - 1] != in[k] && k - j < 128) {
            ++k;
        }
        // A literal's count byte is its length minus 1, from 0 to 127.
        out[o++] = static_cast<uint8_t>(k - j - 1);
        std::memcpy(out + o, in + j, k - j);
        o += k - j;
        j = k;
    }
    out[o++] = 128;
    return o;
}

int Ascii85Group(const uint8_t*& input, int k, uint8_t*& output) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | (i < k ? input[i] : 0u);
    }
    input += k;
    // A full group of zeros becomes 'z'. A short group of k bytes is zero-padded and keeps only
    // its first k + 1 digits, so 2 bytes give 3 characters.
    if (v == 0 && k == 4) {
        *output++ = 'z';
        return 1;
    }
    uint8_t digits[5];
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<uint8_t>(v % 85 + 33);
        v /= 85;
    }
    std::memcpy(output, digits, static_cast<size_t>(k + 1));
    output += k + 1;
    return k + 1;
}

size_t Ascii85Encode(std::span<const uint8_t> input, std::span<uint8_t> output,
                     int32_t& running_count) {
    if (output.size() < Ascii85EncodeBound(input.size())) {
        throw std::length_error("Ascii85Encode: output buffer smaller than the worst case");
    }
    const uint8_t* in = input.data();
    uint8_t* out = output.data();
    size_t total = 0;
    int line = 0;
    // Signed on purpose: the last group (or the lone group of an empty input) drives it to <= 0.
    int64_t remaining = static_cast<int64_t>(input.size());
    do {
        const int k = static_cast<int>(remaining < 4 ? remaining : 4);
        const int written = Ascii85Group(in, k, out);
        total += static_cast<size_t>(written);
        line += written;
        // running_count gets only group characters, never the line breaks or the closing "~>\r\n".
        running_count += written;
        remaining -= 4;
        // The break follows the group that brings a line to 75 or more characters, so a line holds
        // at most 79.
        if (line >= 75) {
            *out++ = '\r';
            *out++ = '\n';
            total += 2;
            line = 0;
        }
    } while (remaining > 0);
    std::memcpy(out, "~>\r\n", 4);
    return total + 4;
}

}  // namespace vx
