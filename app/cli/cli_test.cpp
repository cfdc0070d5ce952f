/*
 * Tests the command line's decode and info commands on a hand-built 2 x 1 32-bit bitmap that each
 * test writes into a folder of its own and removes afterwards. They check the exact PAM bytes
 * decode writes with and without alpha, the exit status of 1 and the missing output when decoding
 * fails, the JSON fields info prints, reading by content whatever the file's extension, and the
 * status of 3 when a cut-off picture is still written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/commands.h"

namespace vx::cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes `v` lowest byte first, as bitmap headers store numbers: 62 becomes 3E 00 00 00.
void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A 2 x 1 32-bit BMP: a red pixel with alpha 0x40 and a blue one with alpha 0xFF.
Bytes AlphaBmp() {
    // The file is 62 bytes: a 14-byte file header, a 40-byte info header and 8 bytes of pixels,
    // which start at offset 54.
    Bytes b{'B', 'M'};
    PutU32(b, 62);
    PutU32(b, 0);
    PutU32(b, 54);
    PutU32(b, 40);
    PutU32(b, 2);
    PutU32(b, 1);
    // One plane, then 32 bits per pixel, each as two bytes.
    b.insert(b.end(), {1, 0, 32, 0});
    // Compression 0 (none), image size, both resolutions and both palette counts, all zero.
    for (int i = 0; i < 6; ++i) {
        PutU32(b, 0);
    }
    // Stored lowest byte first as blue, green, red, alpha: 0x40FF0000 gives bytes 00 00 FF 40, a
    // red pixel with alpha 0x40.
    PutU32(b, 0x40FF0000);
    PutU32(b, 0xFF0000FF);
    return b;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes that run at the same time apart.
        dir_ = std::filesystem::temp_directory_path() / ("vx-cli-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        bmp_ = (dir_ / "two.bmp").string();
        const Bytes b = AlphaBmp();
        std::ofstream(bmp_, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir_;
    std::string bmp_;
};

TEST_F(Cli, DecodeWritesRgbOrRgbAlphaPam) {
    const std::string out = (dir_ / "out.pam").string();
    ASSERT_EQ(RunDecode(bmp_, out, 0, false), 0);
    // Without alpha each pixel becomes three bytes, red then green then blue: FF 00 00 and 00 00
    // FF.
    EXPECT_EQ(Slurp(out), "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                              std::string("\xff\x00\x00\x00\x00\xff", 6));
    // With alpha the depth is 4 and the alpha bytes 0x40 and 0xFF are kept.
    ASSERT_EQ(RunDecode(bmp_, out, 0, true), 0);
    EXPECT_EQ(Slurp(out),
              "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                  std::string("\xff\x00\x00\x40\x00\x00\xff\xff", 8));
}

TEST_F(Cli, FailuresGiveExitCodeOneAndNoOutputFile) {
    const std::string out = (dir_ / "bad.pam").string();
    Bytes broken = AlphaBmp();
    // Offset 28 is the bits-per-pixel field: 14 bytes of file header, then 14 bytes of size,
    // width, height and planes before it.
    broken[28] = 7;  // 7 bits per pixel
    const std::string bad = (dir_ / "bad.bmp").string();
    std::ofstream(bad, std::ios::binary)
        .write(reinterpret_cast<const char*>(broken.data()),
               static_cast<std::streamsize>(broken.size()));
    EXPECT_EQ(RunDecode(bad, out, 0, false), 1);
    EXPECT_EQ(RunDecode((dir_ / "missing.bmp").string(), out, 0, false), 1);
    // Neither failed decode may leave the output file behind.
    EXPECT_FALSE(std::filesystem::exists(out));

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunInfo({bmp_}), 0);
    // One unreadable file among several makes the whole call return 1.
    EXPECT_EQ(RunInfo({bmp_, bad}), 1);
    EXPECT_EQ(RunInfo({(dir_ / "missing.bmp").string()}), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("\"format\":5,\"format_name\":\"Windows Bitmap\",\"width\":2,"
                           "\"height\":1,\"bits_per_sample\":8,\"samples_per_pixel\":4"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("\"aborted\":true"), std::string::npos) << printed;
}

// decode reads as convert reads: a file whose name names another format (or none) is read by its
// content, and a damaged picture is written with a warning and exit status 3, not refused.
TEST_F(Cli, DecodeReadsByContentAndKeepsDamagedPictures) {
    const std::string want_rgb = std::string("\xff\x00\x00\x00\x00\xff", 6);
    const Bytes bmp = AlphaBmp();
    for (const char* name : {"two.mpo", "two.gif87", "two.jpf", "two.bmp24", "two"}) {
        SCOPED_TRACE(name);
        const std::string in = (dir_ / name).string();
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()),
                   static_cast<std::streamsize>(bmp.size()));
        const std::string out = (dir_ / "named.pam").string();
        ASSERT_EQ(RunDecode(in, out, 0, false), 0);
        const std::string pam = Slurp(out);
        ASSERT_GE(pam.size(), want_rgb.size());
        EXPECT_EQ(pam.substr(pam.size() - want_rgb.size()), want_rgb);
    }

    // A 2 x 2 24-bit bitmap cut after its first stored row (the bottom one): the row that is
    // there is written, the rest read as black, and the status says the picture is damaged.
    Bytes cut{'B', 'M'};
    // The header claims 70 bytes (54 plus two padded rows of 8), but only one row follows.
    PutU32(cut, 70);
    PutU32(cut, 0);
    PutU32(cut, 54);
    PutU32(cut, 40);
    PutU32(cut, 2);
    PutU32(cut, 2);
    cut.insert(cut.end(), {1, 0, 24, 0});
    for (int i = 0; i < 6; ++i) {
        PutU32(cut, 0);
    }
    // A row of two 3-byte pixels is padded from 6 to 8 bytes.
    cut.insert(cut.end(), {0xFF, 0, 0, 0, 0xFF, 0, 0, 0});  // blue, green, padding
    const std::string damaged = (dir_ / "cut.bmp").string();
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
    const std::string out = (dir_ / "cut.pam").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunDecode(damaged, out, 0, false), 3);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("truncated or damaged"), std::string::npos) << warning;
    // PAM stores the top row first, so the missing top row comes first as six zero bytes, followed
    // by the stored bottom row, blue (00 00 FF) and green (00 FF 00).
    EXPECT_EQ(Slurp(out), "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" +
                              std::string(6, '\0') + std::string("\x00\x00\xff\x00\xff\x00", 6));
}

}  // namespace
}  // namespace vx::cli
