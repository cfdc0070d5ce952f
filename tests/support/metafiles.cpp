/*
 * Builds minimal metafiles in memory for tests: each one fills a single rectangle with a solid
 * brush and draws no outline. MakeWmf collects its records first, so that the header can state the
 * record size, and then writes the placeable header and the standard header ahead of them. MakeEmf
 * builds its record body first as well, so that its header can give the total byte count. Put16
 * and Put32 write every value little-endian.
 */
#include "tests/support/metafiles.h"

#include <cstddef>
#include <initializer_list>

namespace vx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first; a negative value keeps only its low 16 bits.
void Put16(Bytes& b, int v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes the low 16 bits first, then the high 16 bits, masking each half so that negative values
// wrap.
void Put32(Bytes& b, int64_t v) {
    Put16(b, static_cast<int>(v & 0xFFFF));
    Put16(b, static_cast<int>((v >> 16) & 0xFFFF));
}

}  // namespace

Bytes MakeWmf(int width, int height, int left, int top, int right, int bottom, uint32_t colour,
              bool corner_dots) {
    Bytes records;
    // The record size is counted in 16-bit words: two for the size itself, one for the function
    // and one per parameter. The rectangle record, with 4 parameters, gets 7 words, which is 14
    // bytes.
    auto record = [&records](int function, std::initializer_list<int> words) {
        Put32(records, 3 + static_cast<int64_t>(words.size()));
        Put16(records, function);
        for (const int w : words) {
            Put16(records, w);
        }
    };
    record(0x020B, {0, 0});                                // window origin
    record(0x020C, {height, width});                       // window extent
    record(0x02FC, {0, static_cast<int>(colour & 0xFFFF),  // solid brush
                    static_cast<int>(colour >> 16), 0});
    record(0x012D, {0});                         // select it
    record(0x02FA, {5, 0, 0, 0, 0});             // null pen
    record(0x012D, {1});                         // select it
    record(0x041B, {bottom, right, top, left});  // rectangle
    if (corner_dots) {
        // Parameters come in the order bottom, right, top, left, so these two records fill
        // (0,0)-(1,1) and (width-1,height-1)-(width,height).
        record(0x041B, {1, 1, 0, 0});
        record(0x041B, {height, width, height - 1, width - 1});
    }
    record(0x0000, {});  // end
    Bytes b;
    Put32(b, 0x9AC6CDD7);
    Put16(b, 0);
    for (const int v : {0, 0, width, height}) {
        Put16(b, v);
    }
    Put16(b, 96);
    Put32(b, 0);
    // XORs the ten 16-bit words (20 bytes) written so far.
    int checksum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        checksum ^= b[i] | b[i + 1] << 8;
    }
    Put16(b, checksum);
    Put16(b, 1);  // in memory
    Put16(b, 9);
    Put16(b, 0x300);
    // The size is counted in words: the 9-word standard header plus the records, without the
    // placeable header.
    Put32(b, 9 + static_cast<int64_t>(records.size()) / 2);
    Put16(b, 2);  // objects
    Put32(b, 8);  // largest record
    Put16(b, 0);
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

Bytes MakeEmf(int width, int height, int left, int top, int right, int bottom, uint32_t colour) {
    Bytes body;
    Put32(body, 39);  // brush
    Put32(body, 24);
    Put32(body, 1);
    Put32(body, 0);
    Put32(body, colour);
    Put32(body, 0);
    Put32(body, 37);  // select it
    Put32(body, 12);
    Put32(body, 1);
    Put32(body, 37);  // null pen
    Put32(body, 12);
    Put32(body, 0x80000008);
    Put32(body, 43);  // rectangle
    Put32(body, 24);
    for (const int v : {left, top, right, bottom}) {
        Put32(body, v);
    }
    Put32(body, 14);  // end
    Put32(body, 20);
    Put32(body, 0);
    Put32(body, 16);
    Put32(body, 20);
    Bytes b;
    Put32(b, 1);
    Put32(b, 108);
    for (const int v : {0, 0, width, height}) {
        Put32(b, v);
    }
    // Converts pixels at 96 per inch to hundredths of a millimetre, truncating; a width of 96
    // gives 2540.
    for (const int v : {0, 0, width * 2540 / 96, height * 2540 / 96}) {
        Put32(b, v);
    }
    Put32(b, 0x464D4520);  // " EMF"
    Put32(b, 0x10000);
    // The total size in bytes: the 108-byte header plus the body.
    Put32(b, 108 + static_cast<int64_t>(body.size()));
    // The record count: this header plus the five records in the body.
    Put32(b, 6);
    Put16(b, 2);
    Put16(b, 0);
    for (int i = 0; i < 3; ++i) {
        Put32(b, 0);
    }
    for (const int v : {1920, 1080, 508, 286, 0, 0, 0, 508000, 286000}) {
        Put32(b, v);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace vx::test
