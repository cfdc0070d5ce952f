#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/stream.h"

namespace vx {

// Streams rows through zlib (RFC 1950) into `out`. With `bytes_per_pixel` above 0 every row gets
// the PNG predictor that leaves the smallest sum of absolute differences (None, Sub, Up, Average
// or Paeth) and its filter-type byte in front, as a reader's /Predictor 15 expects; with 0 the
// rows are compressed as they are. A short write raises EVxStreamError with the system's reason.
class FlateWriter {
public:
    FlateWriter(TStream& out, int bytes_per_pixel, int level = 6);
    ~FlateWriter();
    FlateWriter(const FlateWriter&) = delete;
    FlateWriter& operator=(const FlateWriter&) = delete;

    // One row; every row of a stream must have the same length when predictors are used.
    void AddRow(std::span<const uint8_t> row);
    // Ends the zlib stream; no row may follow.
    void Finish();

private:
    struct State;
    void Deflate(std::span<const uint8_t> bytes, bool finish);

    TStream& out_;
    int bytes_per_pixel_;
    std::unique_ptr<State> state_;
    std::vector<uint8_t> previous_;
    std::vector<uint8_t> candidates_;
    std::vector<uint8_t> output_;
    bool finished_ = false;
};

// Inflates a complete zlib stream; `ok` is false when the stream is damaged or cut short.
std::vector<uint8_t> InflateAll(std::span<const uint8_t> data, bool& ok);

}  // namespace vx
