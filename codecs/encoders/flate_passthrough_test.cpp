#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/flate.h"
#include "codecs/encoders/passthrough.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_test_support.h"
#include "tests/support/judge.h"

namespace vx {
namespace {

// Undoes PNG predictors: each row is a filter-type byte and the filtered bytes.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& data, size_t row_bytes, size_t bpp,
                              std::vector<int>& types) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> above(row_bytes, 0);
    for (size_t at = 0; at + row_bytes + 1 <= data.size(); at += row_bytes + 1) {
        const int type = data[at];
        types.push_back(type);
        std::vector<uint8_t> row(row_bytes);
        for (size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above[i];
            const int c = i >= bpp ? above[i - bpp] : 0;
            int predicted = 0;
            if (type == 1) {
                predicted = a;
            } else if (type == 2) {
                predicted = b;
            } else if (type == 3) {
                predicted = (a + b) / 2;
            } else if (type == 4) {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            row[i] = static_cast<uint8_t>(data[at + 1 + i] + predicted);
        }
        out.insert(out.end(), row.begin(), row.end());
        above = row;
    }
    return out;
}

TEST(FlateWriter, PredictedRowsComeBackAndPay) {
    constexpr size_t kWidth = 97;
    constexpr size_t kHeight = 40;
    std::mt19937 random(7);
    struct Case {
        const char* name;
        int bpp;
        std::vector<uint8_t> pixels;
    };
    std::vector<Case> cases;
    for (const int bpp : {1, 3}) {
        const size_t row = kWidth * static_cast<size_t>(bpp);
        std::vector<uint8_t> gradient(row * kHeight), noise(row * kHeight);
        for (size_t y = 0; y < kHeight; ++y) {
            for (size_t i = 0; i < row; ++i) {
                gradient[y * row + i] = static_cast<uint8_t>(3 * y + 2 * i);
                noise[y * row + i] = static_cast<uint8_t>(random());
            }
        }
        cases.push_back({"gradient", bpp, gradient});
        cases.push_back({"noise", bpp, noise});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " bpp " + std::to_string(c.bpp));
        const size_t row = kWidth * static_cast<size_t>(c.bpp);
        TMemoryStream predicted;
        TMemoryStream plain;
        FlateWriter with(predicted, c.bpp);
        FlateWriter without(plain, 0);
        for (size_t y = 0; y < kHeight; ++y) {
            with.AddRow({c.pixels.data() + y * row, row});
            without.AddRow({c.pixels.data() + y * row, row});
        }
        with.Finish();
        without.Finish();
        bool ok = false;
        const std::vector<uint8_t> filtered = InflateAll(predicted.Bytes(), ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(filtered.size(), (row + 1) * kHeight);
        std::vector<int> types;
        EXPECT_EQ(Unfilter(filtered, row, static_cast<size_t>(c.bpp), types), c.pixels);
        EXPECT_EQ(InflateAll(plain.Bytes(), ok), c.pixels);
        EXPECT_TRUE(ok);
        if (std::string(c.name) == "gradient") {
            // Smooth rows pick a predicting filter, and it pays.
            EXPECT_NE(types[5], 0);
            EXPECT_LT(predicted.Bytes().size() * 2, plain.Bytes().size());
        }
    }
    bool ok = true;
    const std::vector<uint8_t> cut = {0x78, 0x9C, 0x01};
    InflateAll(cut, ok);
    EXPECT_FALSE(ok);
}

// A JPEG's marker sequence up to the scan: SOI, the given segments, SOS.
std::vector<uint8_t> JpegHead(const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto& segment : segments) {
        out.insert(out.end(), segment.begin(), segment.end());
    }
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    out.insert(out.end(), sos.begin(), sos.end());
    out.push_back(0x00);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<uint8_t> Frame(uint8_t marker, uint8_t precision, int components) {
    std::vector<uint8_t> f = {
        0xFF, marker, 0,  static_cast<uint8_t>(8 + 3 * components), precision, 0,
        30,   0,      40, static_cast<uint8_t>(components)};
    for (int i = 0; i < components; ++i) {
        f.insert(f.end(), {static_cast<uint8_t>(i + 1), 0x11, 0});
    }
    return f;
}

// A real JPEG of a small colour picture as our writer makes it.
std::vector<uint8_t> RealJpeg(JpegWriteColor colour, bool progressive, uint8_t colour_space = 0) {
    TVxBitmap picture;
    test::PaintColourPicture(picture, 96, 64);
    TIOParams params;
    params.JpegProgressive = progressive;
    params.JpegColorSpace = colour_space;
    bool aborted = false;
    ProgressRec progress(aborted);
    TMemoryStream out;
    WriteJpegStream(out, picture, params, progress, colour);
    return out.Bytes();
}

// Frames and marker sequences that cannot go through, whatever the scan holds.
TEST(JpegPassthrough, RefusesFramesItCannotDeclare) {
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"arithmetic", JpegHead({Frame(0xC9, 8, 3)})},
        {"lossless", JpegHead({Frame(0xC3, 8, 3)})},
        {"12-bit", JpegHead({Frame(0xC1, 12, 3)})},
        {"two components", JpegHead({Frame(0xC0, 8, 2)})},
        {"no frame", JpegHead({})},
        {"two frames", JpegHead({Frame(0xC0, 8, 1), Frame(0xC0, 8, 1)})},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0}},
        // A frame that parses but whose scan is a single byte of entropy data.
        {"empty scan", JpegHead({Frame(0xC0, 8, 1)})},
    };
    for (const auto& [name, file] : cases) {
        EXPECT_FALSE(JpegPassthrough(file)) << name;
    }
    std::vector<uint8_t> cut = JpegHead({Frame(0xC0, 8, 1)});
    cut[5] = 0xFF;  // a segment running past the end
    EXPECT_FALSE(JpegPassthrough(cut));
}

TEST(JpegPassthrough, TakesSoundFilesUnchanged) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int components;
        bool inverted;
        bool progressive;
    };
    const Case cases[] = {
        {"baseline grey", RealJpeg(JpegWriteColor::kGrey, false), 1, false, false},
        {"baseline colour", RealJpeg(JpegWriteColor::kThreeComponents, false, 2), 3, false, false},
        {"progressive colour", RealJpeg(JpegWriteColor::kThreeComponents, true), 3, false, true},
        {"adobe cmyk", RealJpeg(JpegWriteColor::kFromParams, false, 3), 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = JpegPassthrough(c.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 96);
        EXPECT_EQ(image->height, 64);
        EXPECT_EQ(image->components, c.components);
        EXPECT_EQ(image->inverted_cmyk, c.inverted);
        EXPECT_EQ(image->progressive, c.progressive);
        EXPECT_EQ(image->data, c.file);
    }
    // The resolution of a JFIF density in centimetres (the writer's density patched).
    std::vector<uint8_t> dpcm = cases[1].file;
    ASSERT_EQ(std::string(dpcm.begin() + 6, dpcm.begin() + 10), "JFIF");
    dpcm[13] = 2;
    dpcm[14] = 0;
    dpcm[15] = 100;
    dpcm[16] = 0;
    dpcm[17] = 50;
    const auto image = JpegPassthrough(dpcm);
    ASSERT_TRUE(image);
    EXPECT_DOUBLE_EQ(image->dpi_x, 254);
    EXPECT_DOUBLE_EQ(image->dpi_y, 127);
}

// A fill byte between two header segments: the JPEG library reads the file, but a PDF reader
// that checks segment lengths by the marker after them draws nothing, so the file is re-encoded.
TEST(JpegPassthrough, RefusesFillBytesBetweenSegments) {
    const std::vector<uint8_t> sound = RealJpeg(JpegWriteColor::kThreeComponents, false, 2);
    ASSERT_TRUE(JpegPassthrough(sound));
    for (const uint8_t before : {0xDB, 0xDA}) {  // before the first table, before the scan
        SCOPED_TRACE(before);
        size_t at = 2;
        while (at + 1 < sound.size() && !(sound[at] == 0xFF && sound[at + 1] == before)) {
            ++at;
        }
        ASSERT_LT(at + 1, sound.size());
        std::vector<uint8_t> filled = sound;
        filled.insert(filled.begin() + static_cast<ptrdiff_t>(at), 0xFF);
        EXPECT_TRUE(test::DecodeWithLibrary(filled).ok) << "the fill byte is legal";
        EXPECT_FALSE(JpegPassthrough(filled));
    }
}

// Damage in the entropy-coded data, which a look at the markers alone does not see: such files
// are left to the decoder, which reports them.
TEST(JpegPassthrough, RefusesDamagedScans) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const std::vector<uint8_t> sound = RealJpeg(JpegWriteColor::kThreeComponents, progressive);
        ASSERT_TRUE(JpegPassthrough(sound));
        // Halfway into the entropy data of the first scan (a progressive file cut between two
        // scans is a sound file of fewer scans).
        size_t sos = 2;
        while (sos + 4 < sound.size() && !(sound[sos] == 0xFF && sound[sos + 1] == 0xDA)) {
            ++sos;
        }
        const size_t data = sos + 2 + (sound[sos + 2] << 8 | sound[sos + 3]);
        size_t end = data;
        while (end + 1 < sound.size() &&
               !(sound[end] == 0xFF && sound[end + 1] != 0 && (sound[end + 1] & 0xF8) != 0xD0)) {
            ++end;
        }
        ASSERT_GT(end, data + 8);
        const size_t half = data + (end - data) / 2;

        std::vector<uint8_t> eoi_appended(sound.begin(), sound.begin() + half);
        eoi_appended.insert(eoi_appended.end(), {0xFF, 0xD9});
        EXPECT_FALSE(JpegPassthrough(eoi_appended)) << "cut short, EOI appended";

        const std::vector<uint8_t> cut(sound.begin(), sound.begin() + half);
        EXPECT_FALSE(JpegPassthrough(cut)) << "cut short";

        std::vector<uint8_t> stray = sound;
        const std::vector<uint8_t> marker = {0xFF, 0xD3};  // a restart marker with no interval
        stray.insert(stray.begin() + static_cast<ptrdiff_t>(half), marker.begin(), marker.end());
        EXPECT_FALSE(JpegPassthrough(stray)) << "stray marker in the scan";
    }
}

// Bits written most significant first, for hand-made fax strips.
class Bits {
public:
    void Put(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            if (used_ == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((code >> i) & 1) << (7 - used_));
            used_ = (used_ + 1) % 8;
        }
    }
    void Align() { used_ = 0; }
    int Position() const { return used_; }
    // Fill zeros so that a 12-bit EOL put next ends on a byte boundary.
    void FillForEol() {
        while (used_ != 4) {
            Put(0, 1);
        }
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int used_ = 0;
};

// A white row of 64 pixels, 1D coded: make-up 64, terminating 0.
void WhiteRow64(Bits& bits) {
    bits.Put(0b11011, 5);
    bits.Put(0b00110101, 8);
}

// `rows` white rows of 64 pixels in a Group 3 strip; `two_d`: EOL + tag bit, rows after the first
// 2D coded (V0 against the white row above); `fill`: every EOL ends on a byte boundary.
std::vector<uint8_t> WhiteG3(int rows, bool two_d, bool fill) {
    Bits bits;
    for (int y = 0; y < rows; ++y) {
        if (fill) {
            bits.FillForEol();
        }
        bits.Put(1, 12);
        if (two_d) {
            bits.Put(y == 0 ? 1 : 0, 1);
        }
        if (two_d && y > 0) {
            bits.Put(1, 1);
        } else {
            WhiteRow64(bits);
        }
    }
    return bits.Bytes();
}

// A Group 4 or Group 3 (2D, EOLs not aligned) strip of a real picture made by our encoder.
std::vector<uint8_t> EncodedStrip(int width, int height, bool g4) {
    const test::Bilevel picture = test::SyntheticPicture(width, height);
    TMemoryStream out;
    CcittEncoderState state;
    uint8_t failed = 0;
    for (int y = 0; y < height; ++y) {
        const std::span<const uint8_t> row(picture.Row(y), picture.RowBytes());
        g4 ? EncodeG4Row(row, width, out, 1, failed, state)
           : EncodeG3Row2D(row, width, out, 1, failed, state);
    }
    g4 ? EncodeG4Row({}, 0, out, 1, failed, state) : EncodeG3Row2D({}, 0, out, 1, failed, state);
    return out.Bytes();
}

TEST(TiffFaxPassthrough, TakesStripsThatDecodeExactly) {
    Bits mh;
    for (int y = 0; y < 8; ++y) {
        WhiteRow64(mh);
        mh.Align();
    }
    const std::vector<uint8_t> g4 = EncodedStrip(64, 8, true);
    struct Case {
        const char* name;
        uint16_t compression;
        uint32_t t4;
        std::vector<uint8_t> strip;
        int k;
        bool byte_align;
    };
    const Case cases[] = {
        {"g4", 4, 0, g4, -1, false},
        {"g3 2d", 3, 1, EncodedStrip(64, 8, false), 1, false},
        {"g3 1d", 3, 0, WhiteG3(8, false, false), 0, false},
        {"g3 1d fill bits", 3, 4, WhiteG3(8, false, true), 0, false},
        {"g3 2d fill bits", 3, 5, WhiteG3(8, true, true), 1, false},
        {"g3 2d fill option, EOLs not aligned", 3, 5, EncodedStrip(64, 8, false), 1, false},
        {"modified huffman", 2, 0, mh.Bytes(), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file =
            test::CodedBilevelTiff(64, 8, c.compression, c.t4, 1, c.strip);
        EXPECT_EQ(TiffPageCount(file), 1);
        std::string why;
        const auto image = TiffFaxPassthrough(file, 0, &why);
        ASSERT_TRUE(image) << why;
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 8);
        EXPECT_EQ(image->k, c.k);
        EXPECT_EQ(image->encoded_byte_align, c.byte_align);
        EXPECT_FALSE(image->black_is_1);  // the fixture is WhiteIsZero
        EXPECT_EQ(image->data, c.strip);
        EXPECT_FALSE(TiffFaxPassthrough(file, 1));
    }
    // FillOrder 2: the document gets the bits of each byte reversed.
    std::vector<uint8_t> reversed = g4;
    for (uint8_t& byte : reversed) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b) {
            r = static_cast<uint8_t>(r | ((byte >> b) & 1) << (7 - b));
        }
        byte = r;
    }
    const auto lsb = TiffFaxPassthrough(test::CodedBilevelTiff(64, 8, 4, 0, 2, reversed), 0);
    ASSERT_TRUE(lsb);
    EXPECT_EQ(lsb->data, g4);
}

TEST(TiffFaxPassthrough, RefusesStripsReadersWouldDrawWrong) {
    struct Case {
        const char* name;
        int width;
        int height;
        uint16_t compression;
        uint32_t t4;
        std::vector<uint8_t> strip;
    };
    const Case cases[] = {
        {"rows coded wider than the page", 60, 8, 4, 0, EncodedStrip(64, 8, true)},
        {"rows coded narrower than the page", 72, 8, 3, 0, WhiteG3(8, false, false)},
        {"fewer rows than the page", 64, 9, 4, 0, EncodedStrip(64, 8, true)},
        {"1D option on a 2D strip", 64, 8, 3, 0, WhiteG3(8, true, false)},
        {"uncompressed mode option", 64, 8, 3, 2, WhiteG3(8, false, false)},
        {"packbits", 64, 8, 32773, 0, {0x12, 0x34}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file =
            test::CodedBilevelTiff(c.width, c.height, c.compression, c.t4, 1, c.strip);
        EXPECT_FALSE(TiffFaxPassthrough(file, 0)) << c.name;
    }
    // One Group 4 row of 64 pixels in two horizontal codes: white 10, black `black`, then white
    // 54 - `black`, black 0. A zero-length run inside a row is refused (the one that ends the
    // row is harmless).
    for (const int black : {0, 1}) {
        Bits bits;
        bits.Put(0b001, 3);
        bits.Put(0b00111, 5);  // white 10
        black == 0 ? bits.Put(0b0000110111, 10) : bits.Put(0b010, 3);
        bits.Put(0b001, 3);
        black == 0 ? bits.Put(0b00100101, 8) : bits.Put(0b00100100, 8);  // white 54 or 53
        bits.Put(0b0000110111, 10);                                      // black 0
        const std::vector<uint8_t> file = test::CodedBilevelTiff(64, 1, 4, 0, 1, bits.Bytes());
        EXPECT_EQ(TiffFaxPassthrough(file, 0).has_value(), black == 1) << black;
    }
}

TEST(TiffPageCount, CountsEachPageOnce) {
    // An IFD chain that points back at itself counts each page once.
    std::vector<uint8_t> loop = test::CodedBilevelTiff(64, 8, 4, 0, 1, {0x12});
    const uint32_t ifd =
        loop[4] | loop[5] << 8 | loop[6] << 16 | static_cast<uint32_t>(loop[7]) << 24;
    const uint16_t entries = static_cast<uint16_t>(loop[ifd] | loop[ifd + 1] << 8);
    const size_t next = ifd + 2 + 12 * static_cast<size_t>(entries);
    std::copy_n(&loop[4], 4, &loop[next]);
    EXPECT_EQ(TiffPageCount(loop), 1);
    EXPECT_EQ(TiffPageCount(std::vector<uint8_t>{'I', 'I', 43, 0}), 0);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A PNG file from its parts: IHDR fields, the filtered rows (each led by its filter type) and
// extra chunks placed before IDAT; `damage` changes one thing after the file is made.
struct PngParts {
    uint32_t width = 3;
    uint32_t height = 2;
    uint8_t bits = 8;
    uint8_t colour_type = 2;
    uint8_t interlace = 0;
    std::vector<uint8_t> rows;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
};

std::vector<uint8_t> MakePng(const PngParts& p) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    };
    const auto chunk = [&](const std::string& type, const std::vector<uint8_t>& body) {
        put32(static_cast<uint32_t>(body.size()));
        const size_t start = out.size();
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body.begin(), body.end());
        put32(static_cast<uint32_t>(
            crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    for (const uint32_t v : {p.width, p.height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    ihdr.insert(ihdr.end(), {p.bits, p.colour_type, 0, 0, p.interlace});
    chunk("IHDR", ihdr);
    for (const auto& [type, body] : p.chunks) {
        chunk(type, body);
    }
    uLongf size = compressBound(static_cast<uLong>(p.rows.size()));
    std::vector<uint8_t> z(size);
    compress(z.data(), &size, p.rows.data(), static_cast<uLong>(p.rows.size()));
    z.resize(size);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

TEST(PngPassthrough, TakesWhatFlateDecodeDrawsAsThePngDoes) {
    PngParts rgb;
    rgb.rows = {1, 10, 20, 30, 1, 1, 1, 2, 2, 2, 0, 9, 9, 9, 8, 8, 8, 7, 7, 7};
    rgb.chunks = {{"pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x16, 0x26, 1}}};  // 2835 and 5670 per metre
    const auto image = PngPassthrough(MakePng(rgb));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind, PassthroughImage::Kind::kFlate);
    EXPECT_EQ(image->components, 3);
    EXPECT_EQ(image->bits, 8);
    EXPECT_TRUE(image->palette.empty());
    EXPECT_NEAR(image->dpi_x, 72.0, 0.1);
    EXPECT_NEAR(image->dpi_y, 144.0, 0.1);

    PngParts indexed;
    indexed.bits = 2;
    indexed.colour_type = 3;
    indexed.rows = {0, 0b00011000, 0, 0b10010000};
    indexed.chunks = {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}};
    const auto with_palette = PngPassthrough(MakePng(indexed));
    ASSERT_TRUE(with_palette);
    EXPECT_EQ(with_palette->components, 1);
    // Three entries padded to the four a 2-bit index can name, the fourth black.
    EXPECT_EQ(with_palette->palette,
              (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));

    PngParts grey;
    grey.bits = 4;
    grey.colour_type = 0;
    grey.rows = {2, 0x12, 0x30, 0, 0x45, 0x60};
    EXPECT_TRUE(PngPassthrough(MakePng(grey)));

    // What the decoder handles instead.
    const auto refused = [](const char* name, PngParts p) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PngPassthrough(MakePng(p)));
    };
    PngParts t = rgb;
    t.chunks.push_back({"tRNS", {0, 1, 0, 2, 0, 3}});
    refused("transparency", t);
    t = rgb;
    t.interlace = 1;
    refused("interlaced", t);
    t = rgb;
    t.bits = 16;
    t.rows.resize(2 * (1 + 18), 0);
    refused("16-bit samples", t);
    t = rgb;
    t.colour_type = 6;
    t.rows.resize(2 * (1 + 12), 0);
    refused("alpha", t);
    t = rgb;
    t.rows.pop_back();
    refused("a row short", t);
    t = rgb;
    t.rows.push_back(0);
    refused("data past the last row", t);
    t = rgb;
    t.rows[10] = 5;
    refused("a filter type PNG does not define", t);
    t = indexed;
    t.chunks.clear();
    refused("indexed without a palette", t);

    std::vector<uint8_t> damaged = MakePng(rgb);
    damaged[40] ^= 1;  // inside the pHYs chunk: its checksum no longer holds
    EXPECT_FALSE(PngPassthrough(damaged));
    ImageLimits small;
    small.max_pixels = 5;
    EXPECT_FALSE(PngPassthrough(MakePng(rgb), small));
}

}  // namespace
}  // namespace vx
