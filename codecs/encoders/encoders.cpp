#include "codecs/encoders/encoders.h"

#include <cstring>
#include <stdexcept>

namespace vx {

namespace {

// Codes the runs that start before `stop` (stop <= n) into `out` from `o` on and returns where
// the next run starts. A run's choice looks at most 128 bytes ahead, so runs starting at least
// 128 bytes before the end of `in` come out as they would with any longer input.
size_t EncodeRuns(const uint8_t* in, size_t n, size_t stop, uint8_t* out, size_t& o) {
    size_t j = 0;
    while (j < stop) {
        size_t k = j + 1;
        while (k < n && in[k] == in[j] && k - j < 128) {
            ++k;
        }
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
        out[o++] = static_cast<uint8_t>(k - j - 1);
        std::memcpy(out + o, in + j, k - j);
        o += k - j;
        j = k;
    }
    return j;
}

constexpr size_t kLookahead = 128;
constexpr size_t kWriterChunk = 65536;

}  // namespace

size_t RunLengthEncode(std::span<const uint8_t> input, std::span<uint8_t> output) {
    const size_t n = input.size();
    if (output.size() < RunLengthEncodeBound(n)) {
        throw std::length_error("RunLengthEncode: output buffer smaller than the worst case");
    }
    size_t o = 0;
    EncodeRuns(input.data(), n, n, output.data(), o);
    output[o++] = 128;
    return o;
}

RunLengthWriter::RunLengthWriter(TStream& stream) : stream_(stream) {
    pending_.reserve(kWriterChunk + kLookahead);
}

void RunLengthWriter::Add(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const size_t room = kWriterChunk + kLookahead - pending_.size();
        const size_t take = bytes.size() < room ? bytes.size() : room;
        pending_.insert(pending_.end(), bytes.begin(),
                        bytes.begin() + static_cast<ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (pending_.size() == kWriterChunk + kLookahead) {
            Flush(pending_.size() - kLookahead);
        }
    }
}

int64_t RunLengthWriter::Finish() {
    Flush(pending_.size());
    const uint8_t end = 128;
    stream_.WriteBuffer({&end, 1});
    return ++written_;
}

void RunLengthWriter::Flush(size_t stop) {
    coded_.resize(RunLengthEncodeBound(pending_.size()));
    size_t o = 0;
    const size_t next = EncodeRuns(pending_.data(), pending_.size(), stop, coded_.data(), o);
    stream_.WriteBuffer({coded_.data(), o});
    written_ += static_cast<int64_t>(o);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(next));
}

int Ascii85Group(const uint8_t*& input, int k, uint8_t*& output) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | (i < k ? input[i] : 0u);
    }
    input += k;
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
        running_count += written;
        remaining -= 4;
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
