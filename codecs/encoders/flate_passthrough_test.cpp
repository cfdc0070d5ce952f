#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "codecs/encoders/flate.h"
#include "codecs/encoders/passthrough.h"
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

TEST(JpegPassthrough, FramesItTakesAndRefuses) {
    const std::vector<uint8_t> adobe = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                        'e',  0,    100, 0,  0,   0,   0,   0};
    const std::vector<uint8_t> jfif_dpcm = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0,
                                            1,    2,    2, 0,  100, 0,   50,  0,   0};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool taken;
        int components;
        bool inverted;
    };
    const Case cases[] = {
        {"baseline grey", JpegHead({Frame(0xC0, 8, 1)}), true, 1, false},
        {"progressive colour", JpegHead({Frame(0xC2, 8, 3)}), true, 3, false},
        {"plain cmyk", JpegHead({Frame(0xC0, 8, 4)}), true, 4, false},
        {"adobe cmyk", JpegHead({adobe, Frame(0xC1, 8, 4)}), true, 4, true},
        {"adobe colour", JpegHead({adobe, Frame(0xC0, 8, 3)}), true, 3, false},
        {"arithmetic", JpegHead({Frame(0xC9, 8, 3)}), false, 0, false},
        {"lossless", JpegHead({Frame(0xC3, 8, 3)}), false, 0, false},
        {"12-bit", JpegHead({Frame(0xC1, 12, 3)}), false, 0, false},
        {"two components", JpegHead({Frame(0xC0, 8, 2)}), false, 0, false},
        {"no frame", JpegHead({}), false, 0, false},
        {"two frames", JpegHead({Frame(0xC0, 8, 1), Frame(0xC0, 8, 1)}), false, 0, false},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0, 0}, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = JpegPassthrough(c.file);
        ASSERT_EQ(image.has_value(), c.taken);
        if (image) {
            EXPECT_EQ(image->width, 40);
            EXPECT_EQ(image->height, 30);
            EXPECT_EQ(image->components, c.components);
            EXPECT_EQ(image->inverted_cmyk, c.inverted);
            EXPECT_EQ(image->data, c.file);
            EXPECT_EQ(image->progressive, std::string(c.name) == "progressive colour");
        }
    }
    // A segment running past the end, and the resolution of a JFIF density in centimetres.
    std::vector<uint8_t> cut = JpegHead({Frame(0xC0, 8, 1)});
    cut[5] = 0xFF;
    EXPECT_FALSE(JpegPassthrough(cut));
    const auto dpcm = JpegPassthrough(JpegHead({jfif_dpcm, Frame(0xC0, 8, 3)}));
    ASSERT_TRUE(dpcm);
    EXPECT_DOUBLE_EQ(dpcm->dpi_x, 254);
    EXPECT_DOUBLE_EQ(dpcm->dpi_y, 127);
}

TEST(TiffFaxPassthrough, ParametersComeFromTheTiff) {
    const std::vector<uint8_t> strip = {0x12, 0x34, 0x80, 0x01};
    struct Case {
        const char* name;
        uint16_t compression;
        uint32_t t4;
        uint16_t fill_order;
        bool taken;
        int k;
        bool byte_align;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"g4", 4, 0, 1, true, -1, false, strip},
        {"g3 1d", 3, 0, 1, true, 0, false, strip},
        {"g3 2d", 3, 1, 1, true, 1, false, strip},
        {"g3 2d fill bits", 3, 5, 1, true, 1, true, strip},
        {"modified huffman", 2, 0, 1, true, 0, true, strip},
        {"lsb first", 4, 0, 2, true, -1, false, {0x48, 0x2C, 0x01, 0x80}},
        {"g3 uncompressed mode", 3, 2, 1, false, 0, false, {}},
        {"packbits", 32773, 0, 1, false, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file =
            test::CodedBilevelTiff(64, 8, c.compression, c.t4, c.fill_order, strip);
        EXPECT_EQ(TiffPageCount(file), 1);
        const auto image = TiffFaxPassthrough(file, 0);
        ASSERT_EQ(image.has_value(), c.taken);
        if (image) {
            EXPECT_EQ(image->width, 64);
            EXPECT_EQ(image->height, 8);
            EXPECT_EQ(image->k, c.k);
            EXPECT_EQ(image->encoded_byte_align, c.byte_align);
            EXPECT_FALSE(image->black_is_1);  // the fixture is WhiteIsZero
            EXPECT_EQ(image->data, c.data);
        }
        EXPECT_FALSE(TiffFaxPassthrough(file, 1));
    }
    // An IFD chain that points back at itself counts each page once.
    std::vector<uint8_t> loop = test::CodedBilevelTiff(64, 8, 4, 0, 1, strip);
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
