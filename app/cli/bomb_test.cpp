// Generated hostile files of at most 1 MiB, converted by the command line: none may take more
// than 10 s of CPU or 1 GB of memory. Each run's figures are printed for the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg_codec.h"
#include "io/limits.h"
#include "io/stream.h"
#include "tests/support/judge.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
using vx::test::TempDir;
using vx::test::WriteFile;

void Segment(Bytes& out, uint8_t code, const Bytes& payload) {
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, code, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
}

// A grey baseline JPEG of w x h whose Huffman tables give a DC difference of 0 and the end of
// block one bit each: every block is two 0 bits, so `data_bytes` zero bytes code
// data_bytes * 4 blocks. With all the blocks present this is the densest honest JPEG there is.
Bytes DenseGreyJpeg(int w, int h, int64_t data_bytes) {
    Bytes out = {0xFF, 0xD8};
    Bytes quant = {0};
    quant.resize(65, 1);
    Segment(out, 0xDB, quant);
    Segment(out, 0xC0,
            {8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
             static_cast<uint8_t>(w), 1, 1, 0x11, 0});
    for (const uint8_t table : {0x00, 0x10}) {
        Bytes huffman = {table, 1};
        huffman.resize(17, 0);
        huffman.push_back(0);
        Segment(out, 0xC4, huffman);
    }
    Segment(out, 0xDA, {1, 1, 0, 0, 63, 0});
    out.resize(out.size() + static_cast<size_t>(data_bytes), 0);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Bytes SmallJpeg(int w, int h, bool progressive, bool flat = false) {
    vx::TVxBitmap picture(w, h, vx::pf24RGB);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < picture.RowLen(); ++x) {
            picture.Scanline(y)[x] = flat ? 90 : static_cast<uint8_t>(x * 7 + y * 3);
        }
    }
    vx::TIOParams params;
    params.JpegProgressive = progressive;
    bool aborted = false;
    vx::ProgressRec progress(aborted);
    vx::TMemoryStream out;
    vx::WriteJpegStream(out, picture, params, progress);
    return out.Bytes();
}

// Sets the size in the frame header (SOF0 or SOF2) of a JPEG.
Bytes Claiming(Bytes file, int w, int h) {
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<uint8_t>(h >> 8);
            file[i + 6] = static_cast<uint8_t>(h);
            file[i + 7] = static_cast<uint8_t>(w >> 8);
            file[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    }
    return file;
}

// A flat 2048 x 2048 progressive picture whose third scan (a first AC scan, a few bytes with the
// tables before it, yet a walk over 65,536 blocks) is repeated until the file reaches about
// `size` bytes.
Bytes ManyScans(size_t size) {
    const Bytes file = SmallJpeg(2048, 2048, true, true);
    std::vector<size_t> ends;  // where each scan's data ends
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xD9) {
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        const bool scan = file[at + 1] == 0xDA;
        at += 2 + length;
        if (scan) {
            while (at + 1 < file.size() &&
                   !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0)) {
                ++at;
            }
            ends.push_back(at);
        }
    }
    EXPECT_GE(ends.size(), 3u);
    const Bytes repeated(file.begin() + static_cast<ptrdiff_t>(ends[1]),
                         file.begin() + static_cast<ptrdiff_t>(ends[2]));
    Bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(ends[2]));
    while (out.size() + repeated.size() + file.size() < size) {
        out.insert(out.end(), repeated.begin(), repeated.end());
    }
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(ends[2]), file.end());
    return out;
}

struct Usage {
    int status = -1;
    double cpu_seconds = 0;
    double max_rss_mb = 0;
};

Usage Convert(const std::string& input, const std::string& output, const std::string& tmp) {
    std::vector<std::string> args = {VX_CLI_PATH, "convert", "-q", "--compression",
                                     "jpeg",      input,     "-o", output};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"TMPDIR=" + tmp};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with("TMPDIR=")) {
            env_text.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    Usage usage;
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, VX_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) {
        return usage;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage r{};
    if (wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status)) {
        return usage;
    }
    usage.status = WEXITSTATUS(status);
    usage.cpu_seconds = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                        static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    usage.max_rss_mb = static_cast<double>(r.ru_maxrss) / 1024.0;
    return usage;
}

TEST(GeneratedBombs, NoFileOfOneMebibyteTakesTenSecondsOrOneGigabyte) {
    const TempDir dir;
    const std::string tmp = dir.Path("tmp");
    std::filesystem::create_directory(tmp);
    struct Case {
        const char* what;
        Bytes file;
        int status;  // 0: read in full; 1: refused with a warning, so no page and no document
    };
    const int64_t one_mib = int64_t{1} << 20;
    const int64_t dense_data = one_mib - 200;  // headers and all within 1 MiB
    // 16384 columns: 2048 blocks a row, 512 data bytes a row of blocks.
    const int dense_rows = static_cast<int>(dense_data / 512) * 8;
    const std::vector<Case> cases = {
        {"dense grey JPEG, every block present (the most pixels 1 MiB can honestly hold)",
         DenseGreyJpeg(16384, dense_rows, dense_rows / 8 * 512), 0},
        {"grey JPEG claiming 65,500 x 65,500 with 1 MiB of data",
         DenseGreyJpeg(65500, 65500, dense_data), 1},
        {"baseline JPEG claiming 65,500 x 65,500 with no data", DenseGreyJpeg(65500, 65500, 0), 1},
        {"progressive JPEG claiming 65,500 x 65,500",
         Claiming(SmallJpeg(16, 16, true), 65500, 65500), 1},
        {"progressive JPEG with thousands of repeated scans", ManyScans(one_mib - 1000), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(static_cast<int64_t>(c.file.size()), one_mib);
        const std::string input = dir.Path("bomb.jpg");
        WriteFile(input, c.file);
        const Usage u = Convert(input, dir.Path("out.pdf"), tmp);
        std::printf("%-80s %8zu bytes: exit %d, %.2f s CPU, %.0f MB peak\n", c.what, c.file.size(),
                    u.status, u.cpu_seconds, u.max_rss_mb);
        EXPECT_EQ(u.status, c.status);
        EXPECT_LT(u.cpu_seconds, 10.0);
        EXPECT_LT(u.max_rss_mb, 1000.0);
    }
}

}  // namespace
