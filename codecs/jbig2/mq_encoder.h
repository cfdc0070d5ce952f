#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The MQ binary arithmetic encoder of ITU-T T.88 Annex E, with its adaptive context states.

namespace vx {

namespace mq {

struct QeRow {
    uint16_t qe;
    uint8_t nmps;
    uint8_t nlps;
    uint8_t switch_mps;
};

// T.88 Table E.1: the probability estimate and the next states after an MPS and an LPS.
inline constexpr std::array<QeRow, 47> kQeTable{{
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

}  // namespace mq

// One context's adaptive state: an index into the probability table and the more probable
// symbol's value. Zero-initialised is the coder's starting state.
struct MqContext {
    uint8_t index = 0;
    uint8_t mps = 0;
};

// Codes decisions into a byte buffer that it owns. Flush ends the code with the 0xFF 0xAC
// marker; nothing may be coded after it.
class MqEncoder {
public:
    MqEncoder();

    // Codes `bit` (0 or 1) with the statistics of `context`, which it updates.
    void Encode(MqContext& context, int bit);

    // Ends the code (the standard's FLUSH) and returns the coded bytes.
    std::vector<uint8_t> Flush();

private:
    void Renormalise();
    void ByteOut();

    uint32_t a_ = 0x8000;
    uint32_t c_ = 0;
    int ct_ = 12;
    // out_[0] stands for the byte before the code, which the first carry can never reach.
    std::vector<uint8_t> out_{0};
};

inline void MqEncoder::Encode(MqContext& context, int bit) {
    const mq::QeRow& row = mq::kQeTable[context.index];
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

}  // namespace vx
