// Codec throughput on a real page: a 300-dpi A4 page of text (bilevel and RGB) rendered with
// Ghostscript from a manual that a Debian package ships. Set VX_BENCH_PBM / VX_BENCH_PPM to use
// other pages (binary PBM / PPM). bench/codecs_vs_libtiff.sh runs this next to libtiff's own
// Group 4 encoder on the same page.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "codecs/ccitt/ccitt.h"
#include "codecs/encoders/encoders.h"
#include "codecs/lzw/lzw.h"
#include "io/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One page held as height rows of stride bytes each; Row(y) does no range check, so y must lie in
// [0, height).
struct Page {
    int width = 0;
    int height = 0;
    int channels = 0;
    size_t stride = 0;  // bilevel rows padded to 32-bit words, as the image container keeps them
    Bytes data;
    const uint8_t* Row(int y) const { return data.data() + stride * static_cast<size_t>(y); }
};

// Reads the whole file and accepts only binary bilevel (P4) or RGB (P6) data, giving nullopt for
// any other magic or a raster shorter than the header promises; an unreadable path yields an empty
// buffer and so fails the magic check.
std::optional<Page> ReadPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < 3 || f[0] != 'P' || (f[1] != '4' && f[1] != '6')) {
        return std::nullopt;
    }
    size_t at = 2;
    // Skips whitespace and '#' comments up to the end of their line, then reads decimal digits; it
    // returns 0 when no digits follow.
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
    // For P6 the maxval is read only to move past it.
    const bool bilevel = f[1] == '4';
    if (!bilevel) {
        number();  // maxval
    }
    // Steps over the single whitespace byte that ends the header, so that at points at the first
    // raster byte.
    ++at;
    p.channels = bilevel ? 1 : 3;
    // For a 2480-pixel-wide bilevel page the packed row is (2480+7)/8 = 310 bytes and the stride
    // is (2480+31)/32*4 = 312, so each row gets two zero padding bytes; RGB rows have no padding.
    const size_t row =
        bilevel ? static_cast<size_t>((p.width + 7) / 8) : static_cast<size_t>(p.width) * 3;
    p.stride = bilevel ? static_cast<size_t>((p.width + 31) / 32 * 4) : row;
    // Checks the packed size, not the padded one, because the file stores rows without padding.
    if (at + row * p.height > f.size()) {
        return std::nullopt;
    }
    // Zero-filling first leaves the padding bytes of every bilevel row at zero after the copy.
    p.data.assign(p.stride * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        std::copy_n(f.begin() + static_cast<ptrdiff_t>(at + row * y), row,
                    p.data.begin() + static_cast<ptrdiff_t>(p.stride * y));
    }
    return p;
}

// Renders page 20 of the valgrind manual (or a page of text set by Ghostscript) at 300 dpi.
std::optional<Page> RenderPage(const char* device, const char* env) {
    // A page given through the environment is read as it is and never rendered, so Ghostscript is
    // not needed then.
    if (const char* given = std::getenv(env)) {
        return ReadPnm(given);
    }
    const std::string dir = std::filesystem::temp_directory_path().string() + "/vx-codecs-bench";
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/page." + device;
    const std::string gs = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device +
                           " -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA -dPDFFitPage -o " + out + " ";
    const std::string manual = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
    // Starts nonzero so that the text fallback below runs when the manual file is absent as well
    // as when gzip or Ghostscript fails.
    int status = 1;
    if (std::filesystem::exists(manual)) {
        status = std::system(("gzip -dc " + manual + " > " + dir + "/manual.pdf && " + gs +
                              "-dFirstPage=20 -dLastPage=20 " + dir + "/manual.pdf")
                                 .c_str());
    }
    if (status != 0) {
        std::ofstream ps(dir + "/text.ps");
        ps << "%!PS\n/Times-Roman findfont 10 scalefont setfont\n";
        for (int line = 0; line < 70; ++line) {
            ps << "50 " << 800 - line * 11 << " moveto (Line " << line
               << ": The quick brown fox jumps over the lazy dog; 0123456789.) show\n";
        }
        ps << "showpage\n";
        ps.close();
        status = std::system((gs + dir + "/text.ps").c_str());
    }
    // A nonzero status from either render leaves the page empty, and the callers then exit.
    return status == 0 ? ReadPnm(out) : std::nullopt;
}

const Page& BilevelPage() {
    // The static lambda renders and parses once on first use; every benchmark calls this before
    // its timed loop, so rendering never lands in a measurement.
    static const Page page = [] {
        auto p = RenderPage("pbmraw", "VX_BENCH_PBM");
        if (!p) {
            std::fprintf(stderr, "no bilevel page (is Ghostscript installed?)\n");
            std::exit(1);
        }
        return *p;
    }();
    return page;
}

const Page& RgbPage() {
    static const Page page = [] {
        auto p = RenderPage("ppmraw", "VX_BENCH_PPM");
        if (!p) {
            std::fprintf(stderr, "no RGB page (is Ghostscript installed?)\n");
            std::exit(1);
        }
        return *p;
    }();
    return page;
}

// Reuses its buffer so that only coding is measured.
class SinkStream final : public vx::TStream {
public:
    // Reading yields nothing, and Seek ignores its arguments and reports the current end.
    size_t Read(std::span<uint8_t>) override { return 0; }
    size_t Write(std::span<const uint8_t> b) override {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return b.size();
    }
    int64_t Seek(int64_t, vx::SeekOrigin) override { return static_cast<int64_t>(bytes_.size()); }
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    // Clearing keeps the vector's capacity, so repeated encodes into the same sink stop
    // reallocating once it has grown.
    void Clear() { bytes_.clear(); }
    const Bytes& Bytes_() const { return bytes_; }

private:
    Bytes bytes_;
};

// Encodes every row with one state that carries the reference row between calls, then makes one
// more call with an empty row and zero width on that state, the same closing step the LZW
// benchmarks take; it returns a copy of the sink bytes, so that copy is timed with each encode.
Bytes EncodeFax(const Page& page, bool g4, SinkStream& out) {
    vx::CcittEncoderState state;
    uint8_t abort = 0;
    out.Clear();
    for (int y = 0; y < page.height; ++y) {
        // The span covers the padded stride while width says how many bits are pixels.
        std::span<const uint8_t> row(page.Row(y), page.stride);
        g4 ? vx::EncodeG4Row(row, page.width, out, 1, abort, state)
           : vx::EncodeG3Row2D(row, page.width, out, 1, abort, state);
    }
    g4 ? vx::EncodeG4Row({}, 0, out, 1, abort, state)
       : vx::EncodeG3Row2D({}, 0, out, 1, abort, state);
    return out.Bytes_();
}

void FaxEncode(benchmark::State& st, bool g4) {
    const Page& page = BilevelPage();
    SinkStream out;
    size_t coded = 0;
    for (auto _ : st) {
        coded = EncodeFax(page, g4, out).size();
        benchmark::DoNotOptimize(coded);
    }
    // Throughput counts packed bytes without padding, 310 per row for a 2480-pixel width.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * page.height *
                         ((page.width + 7) / 8));
    st.counters["coded_bytes"] = static_cast<double>(coded);
}

void FaxDecode(benchmark::State& st, bool g4) {
    const Page& page = BilevelPage();
    SinkStream out;
    // The page is encoded once outside the timed loop, and each pass decodes the same bytes.
    const Bytes coded = EncodeFax(page, g4, out);
    const size_t row_bytes = static_cast<size_t>((page.width + 7) / 8);
    Bytes row(row_bytes);
    Bytes ref(row_bytes);
    for (auto _ : st) {
        // Resetting the reference row to all set bits before each pass gives every pass the same
        // starting reference for the first row.
        std::fill(ref.begin(), ref.end(), 0xFF);
        int64_t bit = 0;
        for (int y = 0; y < page.height; ++y) {
            // Each call takes the bit offset where the previous row stopped and returns the offset
            // for the next, so rows must be decoded in order; the last argument is true only for
            // the G3 case.
            bit = vx::DecodeFaxRow2D(row, coded, page.width, ref, bit, 1, !g4);
        }
        benchmark::DoNotOptimize(bit);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * page.height *
                         static_cast<int64_t>(row_bytes));
}

void BM_G4Encode(benchmark::State& st) { FaxEncode(st, true); }
void BM_G3Encode2D(benchmark::State& st) { FaxEncode(st, false); }
void BM_G4Decode(benchmark::State& st) { FaxDecode(st, true); }
void BM_G3Decode2D(benchmark::State& st) { FaxDecode(st, false); }

void BM_TiffLzwEncodeRgbPage(benchmark::State& st) {
    const Page& page = RgbPage();
    SinkStream out;
    for (auto _ : st) {
        out.Clear();
        // A fresh null state for each pass is handed to every row call and to the closing empty
        // call.
        std::unique_ptr<vx::TiffLzwEncoderState> state;
        for (int y = 0; y < page.height; ++y) {
            vx::TiffLzwEncode({page.Row(y), page.stride}, out, state);
        }
        vx::TiffLzwEncode({}, out, state);
        benchmark::DoNotOptimize(out.Size());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(page.data.size()));
    st.counters["coded_bytes"] = static_cast<double>(out.Size());
}

void BM_TiffLzwDecodeRgbPage(benchmark::State& st) {
    const Page& page = RgbPage();
    SinkStream out;
    // The coded page is built once here, outside timing, in the same way the encode benchmark
    // builds it.
    std::unique_ptr<vx::TiffLzwEncoderState> enc;
    for (int y = 0; y < page.height; ++y) {
        vx::TiffLzwEncode({page.Row(y), page.stride}, out, enc);
    }
    vx::TiffLzwEncode({}, out, enc);
    const Bytes coded = out.Bytes_();
    for (auto _ : st) {
        std::unique_ptr<vx::TiffLzwDecoderState> state;
        const uint8_t* row = nullptr;
        for (int y = 0; y < page.height; ++y) {
            // Each call takes the whole coded buffer and the row length and returns a pointer to
            // one row; only the last pointer is kept to stop the loop being optimised away.
            row = vx::TiffLzwDecode(coded, page.stride, state);
        }
        benchmark::DoNotOptimize(row);
        // The closing call with empty input and zero length ends each pass on its state, outside
        // the row loop.
        vx::TiffLzwDecode({}, 0, state);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(page.data.size()));
}

void BM_RunLengthEncode(benchmark::State& st, const Page& (*source)()) {
    const Page& page = source();
    // The buffer is sized once from the encoder's bound for the whole page, padding included, and
    // reused by every pass.
    Bytes out(vx::RunLengthEncodeBound(page.data.size()));
    size_t n = 0;
    for (auto _ : st) {
        n = vx::RunLengthEncode(page.data, out);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(page.data.size()));
    st.counters["coded_bytes"] = static_cast<double>(n);
}

void BM_Ascii85Encode(benchmark::State& st, const Page& (*source)()) {
    const Page& page = source();
    Bytes out(vx::Ascii85EncodeBound(page.data.size()));
    size_t n = 0;
    for (auto _ : st) {
        // The count argument is reset to zero on every pass so each encode starts alike.
        int32_t count = 0;
        n = vx::Ascii85Encode(page.data, out, count);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(page.data.size()));
}

// Every benchmark reports in milliseconds, since one pass covers a whole page.
BENCHMARK(BM_G4Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G3Encode2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G3Decode2D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwEncodeRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwDecodeRgbPage)->Unit(benchmark::kMillisecond);
// BENCHMARK_CAPTURE runs the same function on both pages, adding bilevel_page or rgb_page to its
// name.
BENCHMARK_CAPTURE(BM_RunLengthEncode, bilevel_page, &BilevelPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RunLengthEncode, rgb_page, &RgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ascii85Encode, bilevel_page, &BilevelPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ascii85Encode, rgb_page, &RgbPage)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
