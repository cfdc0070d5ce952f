#include "codecs/ccitt/ccitt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// "0011 0101" -> bytes, first bit in the most significant bit; spaces are ignored.
Bytes FromBits(const std::string& bits) {
    Bytes out;
    int n = 0;
    for (const char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        }
        ++n;
    }
    return out;
}

std::string ToBits(const Bytes& bytes) {
    std::string s;
    for (const uint8_t b : bytes) {
        for (int i = 7; i >= 0; --i) {
            s += ((b >> i) & 1) ? '1' : '0';
        }
    }
    return s;
}

// An image of encoder rows (1 = black), padded to whole 32-bit words as the container's rows are.
struct Image {
    int width;
    int height;
    size_t stride;
    Bytes bits;
    Image(int w, int h) : width(w), height(h), stride((w + 31) / 32 * 4), bits(stride * h) {}
    uint8_t* Row(int y) { return bits.data() + stride * static_cast<size_t>(y); }
    void Set(int x, int y) { Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    // The row as a decoder writes it: inverted, only the row's bytes, bits past the width white.
    Bytes DecodedRow(int y) const {
        const size_t n = static_cast<size_t>((width + 7) / 8);
        Bytes r(bits.begin() + static_cast<ptrdiff_t>(stride * y),
                bits.begin() + static_cast<ptrdiff_t>(stride * y + n));
        for (auto& b : r) {
            b = static_cast<uint8_t>(~b);
        }
        if (width % 8 != 0) {
            r.back() |= static_cast<uint8_t>(0xFF >> (width % 8));
        }
        return r;
    }
};

enum class Kind { kG3, kG4 };

Bytes Encode(Image& img, Kind kind, int fill_order, uint8_t* abort_out = nullptr) {
    TMemoryStream out;
    CcittEncoderState state;
    uint8_t abort = 0;
    const size_t row_bytes = static_cast<size_t>((img.width + 7) / 8);
    for (int y = 0; y < img.height; ++y) {
        std::span<const uint8_t> row(img.Row(y), row_bytes);
        if (kind == Kind::kG3) {
            EncodeG3Row2D(row, img.width, out, fill_order, abort, state);
        } else {
            EncodeG4Row(row, img.width, out, fill_order, abort, state);
        }
    }
    if (kind == Kind::kG3) {
        EncodeG3Row2D({}, 0, out, fill_order, abort, state);
    } else {
        EncodeG4Row({}, 0, out, fill_order, abort, state);
        EXPECT_EQ(state.PendingBitCount, 0);
    }
    EXPECT_TRUE(state.RefChanges.empty());
    if (abort_out != nullptr) {
        *abort_out = abort;
    }
    return out.Bytes();
}

// Decodes rows of a 2D stream (Group 3 with EOLs or Group 4) and returns them.
std::vector<Bytes> Decode2D(const Bytes& data, int width, int height, int fill_order,
                            bool eol_fill) {
    const size_t n = static_cast<size_t>((width + 7) / 8);
    Bytes ref(n, 0xFF);
    FaxDecoderState state;
    std::vector<Bytes> rows;
    int64_t p = 0;
    for (int y = 0; y < height; ++y) {
        Bytes row(n);
        p = DecodeFaxRow2D(row, data, width, ref, p, fill_order, eol_fill, state);
        rows.push_back(row);
    }
    return rows;
}

Image Pattern(int w, int h, uint32_t seed) {
    Image img(w, h);
    std::mt19937 rng(seed);
    // Text-like: a few horizontal strokes and blobs, plus noise rows and long runs.
    for (int y = 0; y < h; ++y) {
        const int kind = static_cast<int>(rng() % 6);
        for (int x = 0; x < w; ++x) {
            bool black = false;
            switch (kind) {
                case 0:
                    black = false;
                    break;
                case 1:
                    black = (rng() % 2) != 0;
                    break;
                case 2:
                    black = ((x / 7 + y / 3) % 3) == 0;
                    break;
                case 3:
                    black = x > w / 3 && x < w / 3 + 3000;
                    break;
                case 4:
                    black = (x % 97) < 2;
                    break;
                default:
                    black = ((x * 13 + y * 7) % 19) < 8;
                    break;
            }
            if (black) {
                img.Set(x, y);
            }
        }
    }
    return img;
}

TEST(CcittEncode, RunCodingExamples) {
    struct Case {
        const char* name;
        int width;
        std::vector<int> black;  // black pixels of the single row
        std::string want;        // Group 3 stream of that one row and the closing EOL
    };
    const std::string eol = "000000000001";
    const Case cases[] = {
        {"row beginning with black", 2, {0}, eol + "1" + "00110101" + "010" + "000111" + eol},
        {"6000 white",
         6000,
         {},
         eol + "1" +
             "000000011111"
             "000000011111"
             "011010010"
             "00001011" +
             eol},
        {"run of 64", 64, {}, eol + "1" + "11011" + "00110101" + eol},
        {"64 black then one white", 65,
         [] {
             std::vector<int> v;
             for (int i = 0; i < 64; ++i) {
                 v.push_back(i);
             }
             return v;
         }(),
         eol + "1" + "00110101" +
             "0000001111"
             "0000110111" +
             "000111" + eol},
    };
    for (const Case& c : cases) {
        Image img(c.width, 1);
        for (int x : c.black) {
            img.Set(x, 0);
        }
        const std::string bits = ToBits(Encode(img, Kind::kG3, 1));
        const std::string padded = c.want + std::string((8 - c.want.size() % 8) % 8, '0');
        // Up to 7 bits of the closing EOL stay pending and are never written.
        EXPECT_EQ(bits, padded.substr(0, c.want.size() / 8 * 8)) << c.name;
    }
}

TEST(CcittEncode, Group4FramingAndPending) {
    // One all-white row under the all-white start costs a single V0 bit; the end-of-block
    // is two EOLs padded to the byte boundary.
    Image white(100, 1);
    EXPECT_EQ(ToBits(Encode(white, Kind::kG4, 1)),
              "1"
              "000000000001"
              "000000000001"
              "0000000");

    // The same bits in fill order 2 come out bit-reversed per byte.
    const Bytes lsb = Encode(white, Kind::kG4, 2);
    const Bytes msb = Encode(white, Kind::kG4, 1);
    ASSERT_EQ(lsb.size(), msb.size());
    for (size_t i = 0; i < lsb.size(); ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b) {
            r |= static_cast<uint8_t>(((msb[i] >> b) & 1) << (7 - b));
        }
        EXPECT_EQ(lsb[i], r);
    }

    // Only whole bytes are written per call; the pending bits carry over.
    TMemoryStream out;
    CcittEncoderState state;
    uint8_t abort = 0;
    const uint8_t row[4] = {};
    EncodeG4Row(row, 10, out, 1, abort, state);
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(state.PendingBitCount, 1);
    EXPECT_EQ(state.PendingByte, 0x80);
}

TEST(CcittEncode, Group3HasOneEolPerRowAndTags) {
    Image img = Pattern(40, 5, 3);
    const std::string bits = ToBits(Encode(img, Kind::kG3, 1));
    // Decode row by row: each row begins at an EOL; tags are 1 then 0.
    int eols = 0;
    std::vector<char> tags;
    for (size_t at = bits.find("000000000001"); at != std::string::npos;
         at = bits.find("000000000001", at + 12)) {
        ++eols;
        if (at + 12 < bits.size()) {
            tags.push_back(bits[at + 12]);
        }
    }
    // No code word of these rows holds eleven zeros, so every match is an EOL; the closing
    // EOL's last bits may stay pending and unwritten.
    EXPECT_GE(eols, 5);
    EXPECT_LE(eols, 6);
    ASSERT_GE(tags.size(), 5u);
    EXPECT_EQ(tags[0], '1');
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(tags[i], '0');
    }
}

TEST(CcittRoundTrip, EncodersAgainstDecoders) {
    for (const int width : {1, 7, 8, 33, 200, 2600, 6100}) {
        Image img = Pattern(width, 24, static_cast<uint32_t>(width));
        for (const int fill_order : {1, 2}) {
            for (const Kind kind : {Kind::kG3, Kind::kG4}) {
                const Bytes data = Encode(img, kind, fill_order);
                const auto rows = Decode2D(data, width, img.height, fill_order, true);
                for (int y = 0; y < img.height; ++y) {
                    ASSERT_EQ(rows[static_cast<size_t>(y)], img.DecodedRow(y))
                        << "width " << width << " fill order " << fill_order << " kind "
                        << static_cast<int>(kind) << " row " << y;
                }
            }
        }
    }
}

TEST(CcittEncode, ShortWriteSetsAbortFlag) {
    class FullStream : public TStream {
    public:
        size_t Read(std::span<uint8_t>) override { return 0; }
        size_t Write(std::span<const uint8_t> b) override { return b.size() / 2; }
        int64_t Seek(int64_t, SeekOrigin) override { return 0; }
        int64_t Size() const override { return 0; }
    } full;
    CcittEncoderState state;
    uint8_t abort = 0;
    Image img = Pattern(300, 2, 9);
    EncodeG4Row({img.Row(0), 38}, 300, full, 1, abort, state);
    EncodeG4Row({img.Row(1), 38}, 300, full, 1, abort, state);
    EncodeG4Row({}, 0, full, 1, abort, state);
    EXPECT_EQ(abort, 1);
    EXPECT_TRUE(state.RefChanges.empty());
}

// Decoder cases built bit by bit. Rows are 16 pixels; the want strings are the decoded rows.
TEST(CcittDecode, OneDimensionalRows) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;  // 16 pixels, 1 = white
        int64_t want_end;  // -1: not checked
    };
    const Case cases[] = {
        {"white 3 black 13", "1000 00000100", "1110000000000000", 12},
        {"opening EOL with 20 fill zeros",
         "00000000000000000000"
         "000000000001"
         "1000 00000100",
         "1110000000000000", 44},
        {"premature EOL after a white run paints black", "1000 000000000001", "1110000000000000",
         16},
        {"premature EOL after a black run leaves white", "1000 011 000000000001",
         "1110000111111111", 19},
        {"input ends where a black run is due", "0111", "1100000000000000", 8},
        {"ignore code of nine zeros", "1000 0000000001 00000100", "1110000000000000", 22},
        {"make-up beyond the row is clipped", "11011 00110101", "1111111111111111", 13},
    };
    for (const Case& c : cases) {
        Bytes row(2);
        const Bytes in = FromBits(c.input);
        const int64_t end = DecodeG3Row1D(row, in, 16, 0, 1);
        EXPECT_EQ(ToBits(row), c.want) << c.name;
        if (c.want_end >= 0) {
            EXPECT_EQ(end, std::min<int64_t>(c.want_end, static_cast<int64_t>(in.size()) * 8))
                << c.name;
        }
    }
    // Modified Huffman rows report whole bytes.
    Bytes row(2);
    EXPECT_EQ(DecodeMHRow(row, FromBits("1000 00000100 1111"), 16, 1), 2);
    EXPECT_EQ(ToBits(row), "1110000000000000");
}

TEST(CcittDecode, TwoDimensionalModes) {
    const std::string white_ref = "1111111111111111";
    struct Case {
        const char* name;
        std::string ref;  // 16 pixels, 1 = white
        std::string input;
        bool eol_fill;
        std::string want;
    };
    const Case cases[] = {
        {"V0 under white", white_ref, "1", false, white_ref},
        {"horizontal white 3 black 2 then V0", white_ref, "001 1000 11 1", false,
         "1110011111111111"},
        {"vertical follows the reference", "1111000011111111", "1 1 1", false, "1111000011111111"},
        {"VR1 and VL1", "1111000011111111", "011 010 1", false, "1111100111111111"},
        {"pass then V0", "1100111111111111", "0001 1", false, white_ref},
        {"uncompressed: 1 black, 2 white + black, exit with tag white, V0", white_ref,
         "0000001111 1 001 0000001 0 1", false, "0110111111111111"},
        {"uncompressed exit with tag black, V0 paints to the end", white_ref,
         "0000001111 1 001 0000001 1 1", false, "0110000000000000"},
        {"EOL with fill, tag 1, 1D row", white_ref,
         "0000"
         "000000000001"
         "1"
         "1000 00000100",
         true, "1110000000000000"},
        {"negative horizontal run is dropped", white_ref, "001 000000000001 0111 011 1", false,
         "1111111111111111"},
        {"input ends inside a row leaves it white", "0000000000000000", "011", false,
         "1111111111111111"},
    };
    for (const Case& c : cases) {
        Bytes ref = FromBits(c.ref);
        Bytes row(2);
        DecodeFaxRow2D(row, FromBits(c.input), 16, ref, 0, 1, c.eol_fill);
        EXPECT_EQ(ToBits(row), c.want) << c.name;
        EXPECT_EQ(ref, row) << c.name;
    }
}

TEST(CcittDecode, EolFillAndPrematureEol) {
    // Two Group 3 rows; the second row's EOL is preceded by 4 fill zeros.
    Image img = Pattern(16, 2, 11);
    const std::string eol = "000000000001";
    const std::string stream = eol + "1" + "1000 00000100" + "0000" + eol + "0" + "1 ";
    Bytes data = FromBits(stream);
    const auto good = Decode2D(data, 16, 2, 1, true);
    EXPECT_EQ(ToBits(good[0]), "1110000000000000");
    EXPECT_EQ(ToBits(good[1]), "1110000000000000");
    // Without fill allowed the fill throws the second row off: twelve zeros are passed over
    // and the rest read as mode codes.
    const auto bad = Decode2D(data, 16, 2, 1, false);
    EXPECT_NE(ToBits(bad[1]), "1110000000000000");

    // An EOL in the middle of a row ends it; the next call starts at that EOL.
    const std::string mid = eol + "0" + "001 1000 11" + eol + "0" + "1 1 1";
    data = FromBits(mid);
    Bytes ref(2, 0xFF), row(2);
    int64_t p = DecodeFaxRow2D(row, data, 16, ref, 0, 1, true);
    EXPECT_EQ(ToBits(row), "1110011111111111");
    EXPECT_EQ(p, 13 + 3 + 4 + 2);
    p = DecodeFaxRow2D(row, data, 16, ref, p, 1, true);
    EXPECT_EQ(ToBits(row), "1110011111111111");  // three V0 codes copy the reference
}

// Horizontal mode with a white run of 0 and a black run of 0 paints nothing, but leaves two
// changing elements at the same place. The next row's pass mode counts them (b1 = b2 = 0), so a
// reference rebuilt from pixels would lose its place in the stream.
TEST(CcittDecode, ZeroLengthRunsStayInTheReference) {
    const std::string row0 = "001 00110101 0000110111 1";  // H, white 0, black 0, V0
    const std::string row1 = "0001 001 1100 10 1";         // P, H, white 5, black 3, V0
    const Bytes data = FromBits(row0 + row1);
    const auto rows = Decode2D(data, 16, 2, 1, false);
    EXPECT_EQ(ToBits(rows[0]), "1111111111111111");
    EXPECT_EQ(ToBits(rows[1]), "1111100011111111");
}

TEST(CcittDecode, FillOrderTwoIsBitReversedFillOrderOne) {
    Image img = Pattern(333, 12, 5);
    const Bytes msb = Encode(img, Kind::kG4, 1);
    Bytes reversed = msb;
    for (auto& b : reversed) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) {
            r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
        }
        b = r;
    }
    EXPECT_EQ(Decode2D(reversed, 333, 12, 2, false), Decode2D(msb, 333, 12, 1, false));
    EXPECT_EQ(Decode2D(reversed, 333, 12, 7, false), Decode2D(msb, 333, 12, 1, false));
}

TEST(CcittDecode, GarbageNeverEscapesTheRow) {
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes data(rng() % 64);
        for (auto& b : data) {
            // Bias toward zero bits so EOLs, fill and uncompressed words turn up.
            b = static_cast<uint8_t>(rng() & rng() & rng());
        }
        const int width = 1 + static_cast<int>(rng() % 200);
        const size_t n = static_cast<size_t>((width + 7) / 8);
        // Exact-size spans: the sanitizer build catches any write past the row.
        Bytes row(n), ref(n, 0xFF);
        int64_t p = 0;
        for (int y = 0; y < 8 && p < static_cast<int64_t>(data.size()) * 8; ++y) {
            const int64_t next =
                DecodeFaxRow2D(row, data, width, ref, p, 1 + trial % 2, trial % 3 == 0);
            ASSERT_LE(next, static_cast<int64_t>(data.size()) * 8);
            p = next > p ? next : p + 1;
        }
        const int64_t end = DecodeG3Row1D(row, data, width, 0, 1);
        ASSERT_LE(end, static_cast<int64_t>(data.size()) * 8);
        ASSERT_LE(DecodeMHRow(row, data, width, 2), static_cast<int64_t>(data.size()));
    }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Streams of our own encoders decode strictly at every width and fill order.
TEST(CcittStrictCheck, EncodedStreamsAreExact) {
    for (const int width : {1, 7, 33, 200, 2600}) {
        Image img = Pattern(width, 24, static_cast<uint32_t>(width));
        for (const int fill_order : {1, 2}) {
            for (const Kind kind : {Kind::kG3, Kind::kG4}) {
                const Bytes data = Encode(img, kind, fill_order);
                const FaxStreamReport report = CheckFaxStream(
                    data, kind == Kind::kG4 ? FaxLayout::kGroup4 : FaxLayout::kGroup3_2D, width,
                    img.height, fill_order);
                EXPECT_TRUE(report.exact)
                    << "width " << width << " fill order " << fill_order << " kind "
                    << static_cast<int>(kind) << ": row " << report.rows << " " << report.problem;
                EXPECT_EQ(report.rows, img.height);
            }
        }
    }
}

// Hand-coded rows of 8 pixels: white 8 is 10011, black 2 is 11, white 5 is 1100, white 4 1011.
TEST(CcittStrictCheck, RefusesWhatDoesNotCodeTheRowExactly) {
    struct Case {
        const char* name;
        FaxLayout layout;
        int rows;
        std::string bits;
        bool exact;
        const char* problem;  // part of the reported problem, or null
    };
    const Case cases[] = {
        {"g4 V0 row", FaxLayout::kGroup4, 1, "1", true, nullptr},
        {"modified huffman rows on bytes", FaxLayout::kModifiedHuffman, 2, "10011000 10011000",
         true, nullptr},
        {"g3 1d rows with and without EOL", FaxLayout::kGroup3_1D, 2,
         "0000 000000000001 10011 10011", true, nullptr},
        {"g3 2d rows", FaxLayout::kGroup3_2D, 2, "000000000001 1 10011 000000000001 0 1", true,
         nullptr},
        {"g4 uncompressed mode", FaxLayout::kGroup4, 1, "0000001111", false, "uncompressed"},
        {"g4 row wider than the page", FaxLayout::kGroup4, 1, "001 10011 010", false,
         "more pixels"},
        {"g4 vertical code going left", FaxLayout::kGroup4, 1, "001 1100 11 0000010", false,
         "left"},
        {"g4 zero-length black run", FaxLayout::kGroup4, 1, "001 1011 0000110111 001 1011 11",
         false, "length zero"},
        {"g4 data ends", FaxLayout::kGroup4, 2, "1", false, nullptr},
        {"g3 1d EOL inside a row", FaxLayout::kGroup3_1D, 1, "000000000001 1011 000000000001",
         false, "EOL"},
        {"g3 2d row without EOL", FaxLayout::kGroup3_2D, 1, "1 10011", false, "without its EOL"},
    };
    for (const Case& c : cases) {
        const FaxStreamReport report = CheckFaxStream(FromBits(c.bits), c.layout, 8, c.rows);
        EXPECT_EQ(report.exact, c.exact) << c.name << ": " << report.problem;
        if (c.problem != nullptr) {
            EXPECT_NE(report.problem.find(c.problem), std::string::npos)
                << c.name << ": " << report.problem;
        }
    }
}

}  // namespace
}  // namespace vx
