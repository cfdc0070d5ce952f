#pragma once

#include <cstdint>
#include <vector>

// The MQ binary arithmetic encoder of ITU-T T.88 Annex E, with its adaptive context states.

namespace vx {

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

}  // namespace vx
