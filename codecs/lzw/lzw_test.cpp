#include "codecs/lzw/lzw.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes TiffEncode(const Bytes& data, size_t row_length) {
    TMemoryStream out;
    std::unique_ptr<TiffLzwEncoderState> state;
    for (size_t at = 0; at < data.size(); at += row_length) {
        const size_t n = std::min(row_length, data.size() - at);
        TiffLzwEncode({data.data() + at, n}, out, state);
    }
    TiffLzwEncode({}, out, state);
    EXPECT_EQ(state, nullptr);
    return out.Bytes();
}

// Decodes `rows` rows; a nullptr row ends the list early.
std::vector<Bytes> TiffDecode(const Bytes& strip, size_t row_length, size_t rows) {
    std::unique_ptr<TiffLzwDecoderState> state;
    std::vector<Bytes> out;
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = TiffLzwDecode(strip, row_length, state);
        if (row == nullptr) {
            break;
        }
        out.emplace_back(row, row + row_length);
    }
    EXPECT_EQ(TiffLzwDecode({}, 0, state), nullptr);
    EXPECT_EQ(state, nullptr);
    return out;
}

Bytes Sample(size_t n, uint32_t seed, int alphabet) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs and repeats so that long strings build up, plus noise.
        b[i] = (i % 100 < 50) ? static_cast<uint8_t>((i / 7) % static_cast<size_t>(alphabet))
                              : static_cast<uint8_t>(rng() % static_cast<uint32_t>(alphabet));
    }
    return b;
}

TEST(TiffLzw, AbcStream) {
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(TiffEncode(abc, 3), (Bytes{0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}));
}

// Reads an MSB-first early-change code stream and records (code, width, next free).
struct Code {
    int code;
    int width;
};
std::vector<Code> ParseTiffCodes(const Bytes& s) {
    std::vector<Code> codes;
    int width = 9;
    int next = 258;
    bool first_after_clear = true;
    for (size_t bit = 0; bit + static_cast<size_t>(width) <= s.size() * 8;) {
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            code = (code << 1) | ((s[bit / 8] >> (7 - bit % 8)) & 1);
        }
        codes.push_back({code, width});
        if (code == 257) {
            break;
        }
        if (code == 256) {
            width = 9;
            next = 258;
            first_after_clear = true;
            continue;
        }
        if (!first_after_clear) {
            ++next;
            width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
        }
        first_after_clear = false;
    }
    return codes;
}

TEST(TiffLzw, ClearAt4094AsTwelveBitCode) {
    const Bytes data = Sample(20000, 7, 256);
    const std::vector<Code> codes = ParseTiffCodes(TiffEncode(data, 20000));
    ASSERT_GT(codes.size(), 4000u);
    EXPECT_EQ(codes.front().code, 256);
    EXPECT_EQ(codes.back().code, 257);
    // The second Clear comes after 4094 - 258 + 1 data codes: the one that would have taken
    // code 4094 is followed by Clear instead, still 12 bits wide; then 9-bit codes again.
    size_t second_clear = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
        if (codes[i].code == 256) {
            second_clear = i;
            break;
        }
    }
    EXPECT_EQ(second_clear, 1u + (4094 - 258) + 1);
    EXPECT_EQ(codes[second_clear].width, 12);
    EXPECT_EQ(codes[second_clear + 1].width, 9);
    // Early change: the code read once 510 entries exist is already 10 bits wide.
    EXPECT_EQ(codes[1 + (511 - 258)].width, 9);
    EXPECT_EQ(codes[1 + (511 - 258) + 1].width, 10);
}

TEST(TiffLzw, RoundTripAcrossRowBoundaries) {
    for (const size_t row_length : {1u, 3u, 7u, 64u, 1000u}) {
        for (const int alphabet : {2, 16, 256}) {
            const Bytes data = Sample(row_length * 60, static_cast<uint32_t>(row_length), alphabet);
            const Bytes strip = TiffEncode(data, row_length);
            const auto rows = TiffDecode(strip, row_length, 60);
            ASSERT_EQ(rows.size(), 60u);
            for (size_t r = 0; r < rows.size(); ++r) {
                ASSERT_EQ(rows[r],
                          Bytes(data.begin() + static_cast<ptrdiff_t>(r * row_length),
                                data.begin() + static_cast<ptrdiff_t>((r + 1) * row_length)))
                    << "row length " << row_length << " alphabet " << alphabet << " row " << r;
            }
        }
    }
}

// MSB-first packing of 9-bit codes for hand-made strips.
Bytes Pack9(const std::vector<int>& codes) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (const int c : codes) {
        acc = (acc << 9) | static_cast<uint32_t>(c);
        bits += 9;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    }
    return out;
}

TEST(TiffLzw, EndAndTruncationAndErrors) {
    // End in the middle of a row ends it; the next row reads on after End.
    {
        const Bytes strip = Pack9({256, 'a', 'b', 257, 256, 'c', 'd', 'e', 'f', 257});
        std::unique_ptr<TiffLzwDecoderState> state;
        const uint8_t* row = TiffLzwDecode(strip, 4, state);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 2), (Bytes{'a', 'b'}));
        row = TiffLzwDecode(strip, 4, state);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(Bytes(row, row + 4), (Bytes{'c', 'd', 'e', 'f'}));
        // The strip's end stops the row like End, without reading past the data.
        EXPECT_NE(TiffLzwDecode(strip, 4, state), nullptr);
        TiffLzwDecode({}, 0, state);
    }
    // A code after Clear that refers to an entry that does not exist.
    EXPECT_EQ(TiffDecode(Pack9({256, 300}), 4, 1).size(), 0u);
    // A strip without Clear decodes as if it began with one.
    const auto rows = TiffDecode(Pack9({'x', 'y', 258, 257}), 4, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Bytes{'x', 'y', 'x', 'y'}));
    // Never a Clear: the table overflows past 4096 entries and decoding fails.
    Bytes long_strip;
    {
        // Build with widths growing: 9 bits to 510 entries, then 10, 11, 12.
        uint64_t acc = 0;
        int bits = 0;
        int next = 258;
        auto put = [&](int code, int width) {
            acc = (acc << width) | static_cast<uint64_t>(code);
            bits += width;
            while (bits >= 8) {
                bits -= 8;
                long_strip.push_back(static_cast<uint8_t>(acc >> bits));
            }
        };
        put(256, 9);
        put('a', 9);
        for (int i = 0; i < 4000; ++i) {
            const int width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
            put('a', width);
            ++next;
        }
        put(0, 12);
    }
    EXPECT_LT(TiffDecode(long_strip, 1, 5000).size(), 5000u);
}

TEST(GifLzw, RoundTripPlainAndInterlaced) {
    for (const bool interlaced : {false, true}) {
        for (const int code_size : {1, 2, 4, 8, 11}) {
            const int width = 37;
            const int height = 29;
            const int alphabet = 1 << std::max(code_size, 1);
            Bytes pixels = Sample(width * height, 3, alphabet);
            TMemoryStream stream;
            stream.WriteString("X");
            GifLzwEncode(stream, height, width, code_size, pixels, interlaced);
            stream.WriteString("Y");
            EXPECT_EQ(stream.Bytes()[1], std::max(code_size, 2));  // 1 is raised to 2
            stream.SetPosition(1);
            Bytes decoded(pixels.size(), 0xEE);
            ASSERT_TRUE(GifLzwDecode(stream, height, width, interlaced, decoded));
            EXPECT_EQ(decoded, pixels);
            uint8_t after = 0;
            stream.Read({&after, 1});
            EXPECT_EQ(after, 'Y');  // the stream stands after the terminator
        }
    }
    // Long input: the table fills and Clear follows at 4096, sub-blocks are at most 255 bytes.
    Bytes noise = Sample(100000, 9, 256);
    TMemoryStream stream;
    GifLzwEncode(stream, 100, 1000, 8, noise, false);
    const Bytes& s = stream.Bytes();
    for (size_t at = 1; at < s.size();) {
        ASSERT_LE(s[at], 254);
        if (s[at] == 0) {
            EXPECT_EQ(at + 1, s.size());
            break;
        }
        at += 1 + s[at];
    }
    stream.SetPosition(0);
    Bytes decoded(noise.size());
    ASSERT_TRUE(GifLzwDecode(stream, 100, 1000, false, decoded));
    EXPECT_EQ(decoded, noise);
}

TEST(GifLzw, InterlacedRowOrder) {
    // One pixel per row whose value is its coding order; the decoder must place row k of the
    // stream at its interlaced row.
    const Bytes order = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    Bytes in_stream_order(10);
    for (int i = 0; i < 10; ++i) {
        in_stream_order[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    }
    TMemoryStream stream;
    GifLzwEncode(stream, 10, 1, 4, in_stream_order, false);
    stream.SetPosition(0);
    Bytes rows(10);
    ASSERT_TRUE(GifLzwDecode(stream, 10, 1, true, rows));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rows[order[static_cast<size_t>(i)]], i);
    }
}

TEST(GifLzw, ShortInterlacedFramesKeepEveryPass) {
    // Frames under 5 rows have empty interlace passes; those must take no data, or the rows of
    // the last pass are lost.
    for (int height = 1; height <= 9; ++height) {
        const int width = 3;
        Bytes pixels(static_cast<size_t>(width * height));
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(1 + i % 15);
        }
        TMemoryStream stream;
        GifLzwEncode(stream, height, width, 4, pixels, true);
        stream.SetPosition(0);
        Bytes decoded(pixels.size(), 0);
        int64_t count = -1;
        ASSERT_TRUE(GifLzwDecodeCounted(stream, height, width, true, decoded, count)) << height;
        EXPECT_EQ(decoded, pixels) << "height " << height;
        EXPECT_EQ(count, width * height) << "height " << height;
    }
}

TEST(GifLzw, DecodedCountStopsWhereTheDataEnds) {
    // Clear, 0, 1, End with m = 2: two pixels of a 3 x 2 frame.
    const Bytes frame = {2, 2, 0x04 | (0x00 << 3) | (0x01 << 6), 0x05 << 1, 0};
    TMemoryStream stream(frame);
    Bytes pixels(6, 9);
    int64_t count = -1;
    ASSERT_TRUE(GifLzwDecodeCounted(stream, 2, 3, false, pixels, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pixels, (Bytes{0, 1, 9, 9, 9, 9}));
}

// LSB-first packing with the GIF width schedule after one Clear; used to build a frame whose
// table fills up without a Clear.
Bytes GifFrame(int m, int data_codes, int final_code) {
    Bytes data;
    uint64_t acc = 0;
    int bits = 0;
    int width = m + 1;
    int next = (1 << m) + 2;
    auto put = [&](int code) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            data.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    put(1 << m);
    put(0);
    for (int i = 0; i < data_codes; ++i) {
        put(0);
        ++next;
        if (next >= (1 << width) && width < 12) {
            ++width;
        }
    }
    put(final_code);
    if (bits > 0) {
        data.push_back(static_cast<uint8_t>(acc));
    }
    Bytes frame = {static_cast<uint8_t>(m)};
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        frame.push_back(static_cast<uint8_t>(n));
        frame.insert(frame.end(), data.begin() + static_cast<ptrdiff_t>(at),
                     data.begin() + static_cast<ptrdiff_t>(at + n));
    }
    frame.push_back(0);
    return frame;
}

TEST(GifLzw, FailuresRestoreThePosition) {
    const int entries = 4096 - 258;
    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
    };
    Bytes end_after_clear = {2, 3, 0x04 | (0x05 << 3), 0x00, 0xFF, 0};  // Clear, End, data left
    const Case cases[] = {
        // A deferred Clear: codes go on with the full table.
        {"table fills, then a data code", GifFrame(8, entries, 0), true},
        {"table fills, then Clear and End", GifFrame(8, entries, 256), true},
        // Our own encoder ends like this when the last pixel fills the table.
        {"table fills, then End", GifFrame(8, entries, 257), true},
        {"minimum code size 0", {0, 1, 0x00, 0}, false},
        {"minimum code size 12", {12, 1, 0x00, 0}, false},
        {"code above the next free code", GifFrame(2, 0, 7), false},
        {"End right after Clear with data left", end_after_clear, false},
        {"no data at all", {8, 0}, true},
    };
    for (const Case& c : cases) {
        TMemoryStream stream;
        stream.WriteString("hdr");
        stream.WriteBuffer(c.frame);
        stream.SetPosition(3);
        Bytes pixels(4096 * 4);
        EXPECT_EQ(GifLzwDecode(stream, 64, 64, false, pixels), c.ok) << c.name;
        EXPECT_EQ(stream.Position(), c.ok ? 3 + static_cast<int64_t>(c.frame.size()) : 3) << c.name;
    }
}

// Truncations and corruptions of valid streams, and plain noise, end in rows, nullptr or a
// failure: never a read or write outside a buffer (checked by the sanitizer build) or a hang.
TEST(LzwRobustness, DamagedStreams) {
    std::mt19937 rng(99);
    const Bytes data = Sample(3000, 5, 40);
    const Bytes strip = TiffEncode(data, 100);
    TMemoryStream gif;
    GifLzwEncode(gif, 30, 100, 6, data, true);
    for (int trial = 0; trial < 200; ++trial) {
        Bytes tiff_bytes(strip.begin(),
                         strip.begin() + static_cast<ptrdiff_t>(rng() % strip.size()));
        Bytes gif_bytes(
            gif.Bytes().begin(),
            gif.Bytes().begin() + static_cast<ptrdiff_t>(1 + rng() % gif.Bytes().size()));
        if (trial % 2 == 1) {
            for (int k = 0; k < 4; ++k) {
                if (!tiff_bytes.empty()) {
                    tiff_bytes[rng() % tiff_bytes.size()] ^=
                        static_cast<uint8_t>(1u << (rng() % 8));
                }
                gif_bytes[rng() % gif_bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
        }
        if (trial % 10 == 9) {
            for (auto& b : tiff_bytes) {
                b = static_cast<uint8_t>(rng());
            }
        }
        // Exact-size strip copy: any read past it is caught.
        TiffDecode(tiff_bytes, 100, 30);
        TMemoryStream stream(gif_bytes);
        Bytes pixels(3000);
        const bool ok = GifLzwDecode(stream, 30, 100, trial % 3 == 0, pixels);
        if (!ok) {
            EXPECT_EQ(stream.Position(), 0);
        }
    }
}

}  // namespace
}  // namespace vx
