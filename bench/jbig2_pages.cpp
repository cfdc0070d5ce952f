// Our JBIG2 coder on real pages, in process: for every binary PBM given (1 = black), the bytes
// and CPU time of our Group 4 coding, our JBIG2 generic-region coding and our JBIG2 coding with
// symbols (the smaller of symbols and the generic region, as documents get it). Each page is
// coded `rounds` times, alternating the coders; times are medians of process CPU time.
//
//     jbig2_pages [-r ROUNDS] PAGE.pbm...

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/jbig2/jbig2_encoder.h"
#include "io/stream.h"

namespace {

// A page as PBM P4 stores it: rows packed eight pixels a byte, most significant bit first, each
// row padded to whole bytes, 1 bits black.
struct Page {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a row, 1 = black
};

// Reads the whole file, checks the P4 magic, parses width and height, then takes exactly the
// raster's bytes; trailing bytes are ignored. A width of 2481, for example, gives 311 bytes a row.
std::optional<Page> ReadPbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    if (f.size() < 3 || f[0] != 'P' || f[1] != '4') {
        return std::nullopt;
    }
    size_t at = 2;
    // Skips whitespace and '#' comments up to their newline, then reads decimal digits; with no
    // digits it yields 0, which the positivity check below rejects.
    auto number = [&] {
        while (at < f.size() && (std::isspace(f[at]) || f[at] == '#')) {
            if (f[at] == '#') {
                while (at < f.size() && f[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        int v = 0;
        while (at < f.size() && std::isdigit(f[at])) {
            v = v * 10 + (f[at++] - '0');
        }
        return v;
    };
    Page p;
    p.width = number();
    p.height = number();
    // Passes over the single whitespace byte that separates the height from the raster.
    ++at;
    const size_t bytes = static_cast<size_t>((p.width + 7) / 8) * static_cast<size_t>(p.height);
    // The size test comes first so that the unsigned subtraction after it cannot wrap.
    if (p.width <= 0 || p.height <= 0 || f.size() < at || f.size() - at < bytes) {
        return std::nullopt;
    }
    p.rows.assign(f.begin() + static_cast<ptrdiff_t>(at),
                  f.begin() + static_cast<ptrdiff_t>(at + bytes));
    return p;
}

// std::clock counts CPU time of the whole process, not wall time, so waiting on I/O is not
// measured.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

size_t CodeG4(const Page& p) {
    vx::TMemoryStream out;
    vx::CcittEncoderState state;
    // The encoder takes pixels whose bit differs from WhiteBit as black, so 0 here makes the PBM's
    // 1 bits black.
    state.WhiteBit = 0;  // PBM rows: 1 = black
    uint8_t failed = 0;
    const size_t row_bytes = static_cast<size_t>((p.width + 7) / 8);
    for (int y = 0; y < p.height; ++y) {
        vx::EncodeG4Row({p.rows.data() + row_bytes * static_cast<size_t>(y), row_bytes}, p.width,
                        out, 1, failed, state);
    }
    // An empty row closes the Group 4 stream with two EOLs and byte padding, so the size counted
    // includes that trailer.
    vx::EncodeG4Row({}, 0, out, 1, failed, state);
    return static_cast<size_t>(out.Size());
}

size_t CodeJbig2(const Page& p, bool symbols) {
    vx::Jbig2PageEncoder encoder(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height),
                                 {}, symbols);
    const size_t row_bytes = static_cast<size_t>((p.width + 7) / 8);
    for (int y = 0; y < p.height; ++y) {
        encoder.AddRow({p.rows.data() + row_bytes * static_cast<size_t>(y), row_bytes});
    }
    return encoder.Finish().size();
}

// Takes its argument by value so sorting leaves the caller's vector alone; an even count gives the
// upper middle, e.g. index 2 of four values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        // A trailing -r with no value is kept as a file name; a value that is not a number parses
        // as 0 and is raised to 1.
        if (std::string(argv[i]) == "-r" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    constexpr int kCoders = 3;
    const char* names[kCoders] = {"G4", "JBIG2 generic", "JBIG2 symbols"};
    size_t bytes[kCoders] = {};
    double seconds[kCoders] = {};
    int pages = 0;
    for (const std::string& file : files) {
        const auto page = ReadPbm(file);
        if (!page) {
            // One unreadable file ends the whole run with status 1, and nothing is printed for
            // pages already coded.
            std::fprintf(stderr, "jbig2_pages: %s is not a binary PBM\n", file.c_str());
            return 1;
        }
        ++pages;
        std::vector<double> times[kCoders];
        for (int r = 0; r < rounds; ++r) {
            for (int c = 0; c < kCoders; ++c) {
                const double start = CpuSeconds();
                const size_t n = c == 0 ? CodeG4(*page) : CodeJbig2(*page, c == 2);
                times[c].push_back(CpuSeconds() - start);
                // Every round codes the same page, so its size is taken from the first round only.
                if (r == 0) {
                    bytes[c] += n;
                }
            }
        }
        for (int c = 0; c < kCoders; ++c) {
            // Per-page medians are summed here and divided by the page count when printed, giving
            // mean CPU milliseconds a page.
            seconds[c] += Median(times[c]);
        }
    }
    if (pages == 0) {
        std::fprintf(stderr, "usage: jbig2_pages [-r ROUNDS] PAGE.pbm...\n");
        return 2;
    }
    std::printf("%d pages, %d rounds\n%-16s %12s %10s %14s\n", pages, rounds, "coder", "bytes",
                "x G4", "CPU ms/page");
    for (int c = 0; c < kCoders; ++c) {
        // The ratio column is bytes relative to G4: 50000 bytes against a G4 total of 100000
        // prints 0.500x.
        std::printf("%-16s %12zu %9.3fx %14.2f\n", names[c], bytes[c],
                    static_cast<double>(bytes[c]) / static_cast<double>(bytes[0]),
                    seconds[c] * 1000 / pages);
    }
    return 0;
}
