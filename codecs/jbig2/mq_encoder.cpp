#include "codecs/jbig2/mq_encoder.h"

#include <array>

namespace vx {

namespace {

struct QeRow {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switch_mps;
};

// T.88 Table E.1: the probability estimate and the next states after an MPS and an LPS.
constexpr std::array<QeRow, 47> kQeTable{{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

}  // namespace

MqEncoder::MqEncoder() { out_.reserve(4096); }

void MqEncoder::Encode(MqContext& context, int bit) {
    const QeRow& row = kQeTable[context.index];
    const uint32_t qe = row.qe;
    a_ -= qe;
    if (bit == context.mps) {
        if ((a_ & 0x8000) != 0) {
            c_ += qe;
            return;
        }
        // Conditional exchange: the MPS takes the larger of the two sub-intervals.
        if (a_ < qe) {
            a_ = qe;
        } else {
            c_ += qe;
        }
        context.index = row.nmps;
    } else {
        if (a_ < qe) {
            c_ += qe;
        } else {
            a_ = qe;
        }
        if (row.switch_mps != 0) {
            context.mps = static_cast<uint8_t>(1 - context.mps);
        }
        context.index = row.nlps;
    }
    Renormalise();
}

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
