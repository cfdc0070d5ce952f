/*
 * Compresses rows with zlib, optionally preceding each row with the PNG predictor that scores
 * best, and inflates whole zlib streams. AddRow fills five candidate slots (None and four
 * predicting filters), keeps the one whose bytes, read as signed, sum smallest, and hands it to
 * Deflate. Deflate drains zlib's output through a 64 KiB buffer into the stream. previous_ keeps
 * the last unfiltered row as the "above" row for the next one. Finish ends the zlib stream once,
 * and the zlib state sits behind State so zlib.h stays out of the header.
 */
#include "codecs/encoders/flate.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vx {

struct FlateWriter::State {
    z_stream z{};
};

namespace {

uint8_t PaethPredict(int a, int b, int c) {
    // The neighbour closest to a + b - c wins, with ties going to a, then b. For a=10, b=20, c=15,
    // p=15 gives pa=5, pb=5, pc=0, so c is picked.
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The filtered row for PNG filter `type` (1..4) into `out`; answers the sum of the filtered
// bytes taken as signed values, the usual measure of how well a filter did.
uint64_t FilterRow(int type, const uint8_t* row, const uint8_t* above, size_t length, size_t bpp,
                   uint8_t* out) {
    uint64_t cost = 0;
    for (size_t i = 0; i < length; ++i) {
        // Bytes in the first pixel, and every byte of the first row (previous_ is zeros), predict
        // from 0.
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            default:
                predicted = PaethPredict(a, b, c);
                break;
        }
        // The difference wraps mod 256.
        const auto v = static_cast<uint8_t>(row[i] - predicted);
        out[i] = v;
        // Read as signed, 250 counts as 6.
        cost += v < 128 ? v : 256u - v;
    }
    return cost;
}

}  // namespace

FlateWriter::FlateWriter(TStream& out, int bytes_per_pixel, int level)
    : out_(out), bytes_per_pixel_(bytes_per_pixel), state_(std::make_unique<State>()) {
    if (deflateInit(&state_->z, level) != Z_OK) {
        throw std::runtime_error("Flate: the compressor could not start");
    }
    output_.resize(size_t{1} << 16);
}

FlateWriter::~FlateWriter() { deflateEnd(&state_->z); }

void FlateWriter::Deflate(std::span<const uint8_t> bytes, bool finish) {
    z_stream& z = state_->z;
    // zlib's input pointer is not const, but deflate only reads through it.
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    for (;;) {
        z.next_out = output_.data();
        z.avail_out = static_cast<uInt>(output_.size());
        const int result = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_ERROR) {
            throw std::runtime_error("Flate: compressor error");
        }
        const size_t produced = output_.size() - z.avail_out;
        if (produced > 0) {
            // errno is cleared so that a failing Write is reported with its own errno, or EIO when
            // it sets none.
            errno = 0;
            if (out_.Write({output_.data(), produced}) != produced) {
                throw EVxStreamError(StreamWriteErrorText(errno != 0 ? errno : EIO));
            }
        }
        // Without finish, the call is done once all input is taken and the buffer was not filled
        // up; a full buffer may mean zlib holds more output. With finish, it loops until the
        // stream end.
        if (finish ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
            return;
        }
    }
}

void FlateWriter::AddRow(std::span<const uint8_t> row) {
    if (finished_) {
        throw std::logic_error("Flate: row after the end");
    }
    // Rows go through as they are, without a filter-type byte.
    if (bytes_per_pixel_ <= 0) {
        Deflate(row, false);
        return;
    }
    const size_t length = row.size();
    const auto bpp = static_cast<size_t>(bytes_per_pixel_);
    // The first row, or a row of new length, is predicted against a zero row.
    if (previous_.size() != length) {
        previous_.assign(length, 0);
    }
    // Slot 0 is the row unfiltered (None); slots 1..4 the other filters. Each slot starts with
    // its filter-type byte.
    candidates_.resize(5 * (length + 1));
    uint64_t best_cost = 0;
    int best = 0;
    candidates_[0] = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t v = row[i];
        candidates_[1 + i] = v;
        best_cost += v < 128 ? v : 256u - v;
    }
    for (int type = 1; type <= 4; ++type) {
        uint8_t* slot = candidates_.data() + static_cast<size_t>(type) * (length + 1);
        slot[0] = static_cast<uint8_t>(type);
        const uint64_t cost = FilterRow(type, row.data(), previous_.data(), length, bpp, slot + 1);
        // Only a strictly smaller cost replaces the current best, so ties keep the lower type,
        // None first.
        if (cost < best_cost) {
            best_cost = cost;
            best = type;
        }
    }
    Deflate({candidates_.data() + static_cast<size_t>(best) * (length + 1), length + 1}, false);
    // The unfiltered row, not the filtered one, is what the next row predicts from.
    std::copy(row.begin(), row.end(), previous_.begin());
}

void FlateWriter::Finish() {
    if (!finished_) {
        // The flag is set first, so later Finish calls do nothing.
        finished_ = true;
        Deflate({}, true);
    }
}

std::vector<uint8_t> InflateAll(std::span<const uint8_t> data, bool& ok) {
    std::vector<uint8_t> out;
    z_stream z{};
    ok = false;
    if (inflateInit(&z) != Z_OK) {
        return out;
    }
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    uint8_t buffer[1 << 15];
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
        // zlib cannot progress and has no input left: the stream is cut short. The loop ends, and
        // ok stays false, while the output so far is still returned.
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    ok = result == Z_STREAM_END;
    inflateEnd(&z);
    return out;
}

}  // namespace vx
