#pragma once

#include <array>
#include <cstdint>

// Code tables of the fax codec (ITU-T T.4 tables 2 and 3, T.4 extended make-up codes), internal
// to codecs/ccitt.

namespace vx::ccitt {

// Entry kinds beside plain runs.
constexpr int32_t kRunIgnore = -1;
constexpr int32_t kRunEndOfLine = -3;

struct RunCode {
    uint8_t length = 0;  // bits, 1..32
    uint32_t code = 0;   // right-aligned
    int32_t run = 0;     // pixels, or kRunIgnore / kRunEndOfLine
};

// 128 entries per colour: 0..63 terminating codes (run = index), 64..90 make-up codes for
// 64..1728, 91..103 extended make-up codes 1792..2560, 104 EOL, 105..107 eight to ten zeros and a
// one (ignored), 108..127 EOL preceded by 1..20 fill zeros. Entries 64..127 never end a run.
using RunTable = std::array<RunCode, 128>;
constexpr int kFirstMakeUp = 64;
constexpr int kEolEntry = 104;
constexpr int kOffInputEntry = 127;

const RunTable& WhiteCodes();
const RunTable& BlackCodes();

}  // namespace vx::ccitt
