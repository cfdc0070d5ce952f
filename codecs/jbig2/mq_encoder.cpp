#include "codecs/jbig2/mq_encoder.h"

namespace vx {

MqEncoder::MqEncoder() { out_.reserve(4096); }

void MqEncoder::Renormalise() {
    do {
        a_ <<= 1;
        c_ <<= 1;
        if (--ct_ == 0) {
            ByteOut();
        }
    } while ((a_ & 0x8000) == 0);
}

void MqEncoder::ByteOut() {
    uint8_t& b = out_.back();
    if (b == 0xFF) {
        // A byte after 0xFF carries only 7 bits, so that no carry can reach the 0xFF.
        out_.push_back(static_cast<uint8_t>(c_ >> 20));
        c_ &= 0xFFFFF;
        ct_ = 7;
        return;
    }
    if (c_ >= 0x8000000) {
        ++b;  // the carry into the last byte written
        c_ &= 0x7FFFFFF;
        if (b == 0xFF) {
            out_.push_back(static_cast<uint8_t>(c_ >> 20));
            c_ &= 0xFFFFF;
            ct_ = 7;
            return;
        }
    }
    out_.push_back(static_cast<uint8_t>(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
}

std::vector<uint8_t> MqEncoder::Flush() {
    // Set as many trailing bits of C to 1 as the interval allows, so the decoder's ones fill
    // after the marker lands inside it.
    const uint32_t top = c_ + a_;
    c_ |= 0xFFFF;
    if (c_ >= top) {
        c_ -= 0x8000;
    }
    c_ <<= ct_;
    ByteOut();
    c_ <<= ct_;
    ByteOut();
    if (out_.back() != 0xFF) {
        out_.push_back(0xFF);
    }
    out_.push_back(0xAC);
    std::vector<uint8_t> coded(out_.begin() + 1, out_.end());
    out_.assign(1, 0);
    a_ = 0x8000;
    c_ = 0;
    ct_ = 12;
    return coded;
}

}  // namespace vx
