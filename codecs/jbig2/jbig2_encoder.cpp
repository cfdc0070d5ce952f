#include "codecs/jbig2/jbig2_encoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace vx {

namespace {

// The context typical prediction codes its row flag with (T.88 6.2.5.7, template 0).
constexpr uint32_t kTpgdonContext = 0x9B25;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// A segment header (T.88 7.2) with no referred-to segments and a one-byte page association.
void PutSegmentHeader(std::vector<uint8_t>& out, uint32_t number, uint8_t type, uint8_t page,
                      uint32_t data_length) {
    PutU32(out, number);
    out.push_back(type);  // page association size bit clear: one byte
    out.push_back(0);     // no referred-to segments, no retention bits
    out.push_back(page);
    PutU32(out, data_length);
}

}  // namespace

void CodeTemplate0Row(MqEncoder& coder, MqContext* contexts, const uint8_t* above2,
                      const uint8_t* above1, const uint8_t* current, uint32_t width) {
    auto pixel = [](const uint8_t* row, uint32_t x) {
        return static_cast<uint32_t>((row[x >> 3] >> (7 - (x & 7))) & 1);
    };
    // Bits past the width are clear and a spare byte follows, so the windows read ahead without
    // a bounds check: past the right edge is white.
    uint32_t w2 = pixel(above2, 0) << 1 | pixel(above2, 1);
    uint32_t w1 = pixel(above1, 0) << 2 | pixel(above1, 1) << 1 | pixel(above1, 2);
    uint32_t w0 = 0;  // x-4 .. x-1 of this row
    for (uint32_t x = 0; x < width; ++x) {
        w2 = ((w2 << 1) | pixel(above2, x + 2)) & 0x1F;
        w1 = ((w1 << 1) | pixel(above1, x + 3)) & 0x7F;
        const uint32_t bit = pixel(current, x);
        coder.Encode(contexts[(w2 << 11) | (w1 << 4) | w0], static_cast<int>(bit));
        w0 = ((w0 << 1) | bit) & 0xF;
    }
}

Jbig2GenericCoder::Jbig2GenericCoder(uint32_t width)
    : width_(width),
      row_bytes_((static_cast<size_t>(width) + 7) / 8),
      above2_(row_bytes_ + 1, 0),
      above1_(row_bytes_ + 1, 0),
      current_(row_bytes_ + 1, 0),
      contexts_(kGenericContexts) {}

void Jbig2GenericCoder::AddRow(std::span<const uint8_t> row) {
    if (row.size() < row_bytes_) {
        throw std::invalid_argument("Jbig2GenericCoder: a row of " + std::to_string(row.size()) +
                                    " bytes for a width of " + std::to_string(width_));
    }
    std::copy_n(row.begin(), row_bytes_, current_.begin());
    if (const uint32_t spare = static_cast<uint32_t>(row_bytes_ * 8 - width_); spare != 0) {
        current_[row_bytes_ - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
    // Typical prediction: a row equal to the one above is coded by one flag, which says whether
    // that equality changed since the last row.
    const bool same = std::equal(current_.begin(), current_.end(), above1_.begin());
    coder_.Encode(contexts_[kTpgdonContext], same != ltp_ ? 1 : 0);
    ltp_ = same;
    if (!same) {
        CodeTemplate0Row(coder_, contexts_.data(), above2_.data(), above1_.data(), current_.data(),
                         width_);
    }
    above2_.swap(above1_);
    above1_.swap(current_);
}

std::vector<uint8_t> Jbig2GenericCoder::Finish() { return coder_.Flush(); }

Jbig2PageEncoder::Jbig2PageEncoder(uint32_t width, uint32_t height, Jbig2Resolution resolution)
    : width_(width), height_(height), resolution_(resolution), coder_(width) {
    if (width == 0 || height == 0) {
        throw std::invalid_argument("Jbig2PageEncoder: an empty page of " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels");
    }
}

void Jbig2PageEncoder::AddRow(std::span<const uint8_t> row) {
    if (rows_ == height_) {
        throw std::logic_error("Jbig2PageEncoder: a row past the height of " +
                               std::to_string(height_));
    }
    coder_.AddRow(row);
    ++rows_;
}

std::vector<uint8_t> Jbig2PageEncoder::Finish() {
    if (rows_ != height_) {
        throw std::logic_error("Jbig2PageEncoder: " + std::to_string(rows_) + " rows of " +
                               std::to_string(height_));
    }
    const std::vector<uint8_t> coded = coder_.Finish();
    // Region segment information (17 bytes), generic region flags (1) and the four adaptive
    // pixels (8) come before the coded data.
    constexpr size_t kRegionHeader = 17 + 1 + 8;
    if (coded.size() > std::numeric_limits<uint32_t>::max() - kRegionHeader) {
        throw std::length_error("Jbig2PageEncoder: " + std::to_string(coded.size()) +
                                " coded bytes do not fit one segment");
    }
    std::vector<uint8_t> out;
    out.reserve(coded.size() + 2 * 11 + 19 + kRegionHeader);

    // Page information (T.88 7.4.8).
    PutSegmentHeader(out, 0, kJbig2PageInformation, 1, 19);
    PutU32(out, width_);
    PutU32(out, height_);
    PutU32(out, resolution_.x_ppm);
    PutU32(out, resolution_.y_ppm);
    out.push_back(0x01);  // eventually lossless; default pixel 0, combination OR
    out.push_back(0);     // not striped
    out.push_back(0);

    // Immediate generic region (T.88 7.4.6) covering the page.
    PutSegmentHeader(out, 1, kJbig2ImmediateGenericRegion, 1,
                     static_cast<uint32_t>(kRegionHeader + coded.size()));
    PutU32(out, width_);
    PutU32(out, height_);
    PutU32(out, 0);       // x
    PutU32(out, 0);       // y
    out.push_back(0);     // external combination operator OR
    out.push_back(0x08);  // arithmetic coding, template 0, TPGDON
    for (const int8_t at : {int8_t{3}, int8_t{-1}, int8_t{-3}, int8_t{-1}, int8_t{2}, int8_t{-2},
                            int8_t{-2}, int8_t{-2}}) {
        out.push_back(static_cast<uint8_t>(at));
    }
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

std::vector<uint8_t> Jbig2FileHeader() {
    std::vector<uint8_t> out{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    out.push_back(0x01);  // sequential organisation, page count known
    PutU32(out, 1);
    return out;
}

std::vector<uint8_t> Jbig2FileTrailer(uint32_t number) {
    std::vector<uint8_t> out;
    PutSegmentHeader(out, number, kJbig2EndOfPage, 1, 0);
    PutSegmentHeader(out, number + 1, kJbig2EndOfFile, 0, 0);
    return out;
}

}  // namespace vx
