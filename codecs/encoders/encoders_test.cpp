/*
 * Tests the run-length and ASCII85 encoders against worked outputs and checks that arbitrary
 * inputs round-trip through a local run-length decoder. It also checks that RunLengthWriter, fed
 * pieces of random size, writes byte for byte the one-shot code, and it checks ASCII85 line
 * breaking and character counting. The helpers size their buffers by the bound functions and
 * shrink them to the returned length, so every case also shows the output fits the bound.
 */
#include "codecs/encoders/encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RunLength(const Bytes& in) {
    Bytes out(RunLengthEncodeBound(in.size()));
    // The bound is only a worst case, so the unused tail is cut off here.
    out.resize(RunLengthEncode(in, out));
    return out;
}

// Inverse of the filter, to check that arbitrary inputs survive.
Bytes RunLengthDecode(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size();) {
        // A length byte l below 128 means l + 1 literal bytes follow. Above 128 the next byte
        // repeats 257 - l times, so 254 gives three copies.
        const uint8_t l = in[i++];
        if (l == 128) {
            // The end-of-data byte must be the very last byte of the code.
            EXPECT_EQ(i, in.size()) << "data after end-of-data";
            break;
        }
        if (l < 128) {
            out.insert(out.end(), in.begin() + i, in.begin() + i + l + 1);
            i += l + 1;
        } else {
            out.insert(out.end(), 257 - l, in[i++]);
        }
    }
    return out;
}

TEST(RunLengthEncode, KnownCases) {
    struct Case {
        Bytes in;
        Bytes want;
    };
    // 128 equal bytes fit one run (length byte 129). 129 equal bytes need that run plus a one-byte
    // literal (0, 7).
    Bytes x128(128, 7), x129(129, 7);
    const Case cases[] = {
        {{}, {128}},
        {{65, 65, 65, 66}, {254, 65, 0, 66, 128}},
        {{65, 66, 66, 66}, {1, 65, 66, 255, 66, 128}},  // the literal takes the first 66
        {{9}, {0, 9, 128}},
        {x128, {129, 7, 128}},
        {x129, {129, 7, 0, 7, 128}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunLength(c.in), c.want) << "input length " << c.in.size();
    }
}

TEST(RunLengthEncode, LongLiteralsSplitAt128AndWorstCaseFitsBound) {
    Bytes ramp(300);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // Neighbouring values differ by 7 mod 256, so no two adjacent bytes are equal and the
        // whole input is literal.
        ramp[i] = static_cast<uint8_t>(i * 7);
    }
    const Bytes out = RunLength(ramp);
    // Literals hold at most 128 bytes (length byte 127), so the second length byte sits at 1 + 128
    // = 129.
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[129], 127);
    EXPECT_EQ(RunLengthDecode(out), ramp);

    // Alternating singles and pairs is the costliest pattern; it must round-trip within bound.
    Bytes mixed;
    for (int i = 0; i < 999; ++i) {
        mixed.push_back(static_cast<uint8_t>(i));
        if (i % 3 == 0) {
            mixed.push_back(static_cast<uint8_t>(i));
        }
    }
    EXPECT_EQ(RunLengthDecode(RunLength(mixed)), mixed);
}

TEST(RunLengthEncode, RejectsShortOutput) {
    // The check is against the bound, not the actual need: ten equal bytes code to three bytes,
    // yet one byte short of the bound still throws.
    Bytes in(10, 1), out(RunLengthEncodeBound(10) - 1);
    EXPECT_THROW(RunLengthEncode(in, out), std::length_error);
}

// Pieces of any size, runs and literals across piece and window boundaries: the streamed code is
// byte for byte the code of the whole input.
TEST(RunLengthWriter, StreamsTheWholeInputCode) {
    std::mt19937 rng(3);
    Bytes input;
    while (input.size() < 300000) {
        const size_t length = rng() % 300 + 1;
        if (rng() % 2 == 0) {
            // Runs of up to 300 bytes from only three values cross the 128-byte run limit and
            // often meet equal neighbours.
            input.insert(input.end(), length, static_cast<uint8_t>(rng() % 3));
        } else {
            for (size_t i = 0; i < length; ++i) {
                input.push_back(static_cast<uint8_t>(rng()));
            }
        }
    }
    const Bytes want = RunLength(input);
    for (const size_t largest : {size_t{1}, size_t{127}, size_t{4096}, size_t{200000}}) {
        TMemoryStream out;
        RunLengthWriter writer(out);
        for (size_t at = 0; at < input.size();) {
            // A piece can be 0 bytes long, so empty Add calls are exercised too.
            const size_t piece = std::min<size_t>(rng() % (largest + 1), input.size() - at);
            writer.Add({input.data() + at, piece});
            at += piece;
        }
        EXPECT_EQ(writer.Finish(), static_cast<int64_t>(want.size())) << largest;
        EXPECT_EQ(out.Bytes(), want) << "pieces up to " << largest;
    }
    TMemoryStream empty;
    RunLengthWriter nothing(empty);
    // With no input, only the end-of-data byte is written.
    EXPECT_EQ(nothing.Finish(), 1);
    EXPECT_EQ(empty.Bytes(), Bytes({128}));
}

std::string Ascii85(const Bytes& in, int32_t& count) {
    Bytes out(Ascii85EncodeBound(in.size()));
    out.resize(Ascii85Encode(in, out, count));
    return std::string(out.begin(), out.end());
}

TEST(Ascii85Encode, KnownCases) {
    struct Case {
        Bytes in;
        std::string want;
        int32_t chars;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, "z~>\r\n", 1},
        {{0}, "!!~>\r\n", 2},
        {{0, 0, 0, 0, 0}, "z!!~>\r\n", 3},
        {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
        {{255, 255, 255, 255}, "s8W-!~>\r\n", 5},
        {{'a', 'b'}, "@:B~>\r\n", 3},
        {{}, "!~>\r\n", 1},  // the lone empty group writes one digit
    };
    for (const Case& c : cases) {
        // Starting at 10 shows that the count is added to, not reset.
        int32_t count = 10;
        EXPECT_EQ(Ascii85(c.in, count), c.want);
        EXPECT_EQ(count, 10 + c.chars);
    }
}

TEST(Ascii85Encode, LineBreaks) {
    // 15 full groups make exactly one 75-character line, then a line end before "~>".
    Bytes sixty(60, 'A');
    int32_t count = 0;
    std::string text = Ascii85(sixty, count);
    // 60 bytes make 15 groups of 5 characters, which is 75. A CR LF follows, then "~>" and CR LF:
    // 75 + 2 + 4 = 81.
    EXPECT_EQ(text.size(), 81u);
    EXPECT_EQ(count, 75);
    EXPECT_EQ(text.substr(75), "\r\n~>\r\n");

    // "z" groups keep a line going until it reaches 75 characters.
    Bytes mixed(400, 0);
    // Each 8 bytes give a 5-character group (1,0,0,0) and then a "z" group. A line breaks at 75 or
    // more, and one group adds at most 5, so a line is at most 74 + 5 = 79.
    for (size_t i = 0; i < mixed.size(); i += 8) {
        mixed[i] = 1;
    }
    count = 0;
    text = Ascii85(mixed, count);
    size_t line_start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
        const size_t length = at - line_start;
        // The last line, which holds only the terminator, is exempt from the length check.
        if (at + 2 < text.size()) {
            EXPECT_GE(length, 75u);
            EXPECT_LE(length, 79u);
        }
        line_start = at + 2;
    }
    EXPECT_EQ(text.substr(text.size() - 4), "~>\r\n");
}

TEST(Ascii85Group, AdvancesBothPositions) {
    const uint8_t in[] = {1, 2, 3};
    uint8_t out[8] = {};
    const uint8_t* ip = in;
    uint8_t* op = out;
    // Three input bytes give k + 1 = 4 digits.
    EXPECT_EQ(Ascii85Group(ip, 3, op), 4);
    EXPECT_EQ(ip, in + 3);
    EXPECT_EQ(op, out + 4);
}

}  // namespace
}  // namespace vx
