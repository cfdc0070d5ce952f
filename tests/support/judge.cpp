/*
 * Support code for the judge tests. It runs shell tools and reads back their exit codes or output,
 * owns a temporary folder, and builds deterministic bilevel and RGB test pictures. It also writes
 * and parses minimal single-strip TIFFs and reads binary PNM files. The render helpers run
 * Ghostscript, pdftoppm or mutool into a TempDir and read the results back with ReadPnm, so that
 * folder must outlive the calls. DifferingSamples and Psnr then score the decoded samples against
 * the expected bytes.
 */
#include "tests/support/judge.h"

#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace vx::test {

// Returns a constant broken-down time, so anything stamped with it is the same on every run. The
// weekday is set directly, not computed from the other fields.
std::tm FixedLocalTime() {
    std::tm t{};
    t.tm_year = 2005 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 12;
    t.tm_wday = 0;
    t.tm_hour = 14;
    t.tm_min = 30;
    t.tm_sec = 5;
    return t;
}

bool HaveTool(const std::string& tool) {
    // The shell's `command -v` succeeds only when the name resolves to something runnable, and all
    // of its output is discarded.
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int Run(const std::string& command) {
    // The subshell lets the redirection silence every part of a compound command. The result is
    // the exit code, or -1 when the shell did not exit normally.
    const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Output is appended to, not cleared, and stderr is not captured. The result is -1 when popen
// fails or the command did not exit normally.
int RunCapture(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/vx-judge-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place inside the string's buffer, so afterwards
    // pattern holds the created folder's path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty result, because the failed stream yields no
    // bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bilevel::Bilevel(int w, int h)
    : width(w), height(h), stride(static_cast<size_t>((w + 31) / 32 * 4)), bits(stride * h) {}

// Drops the row padding, copying only RowBytes() per row, so the result is the densely packed
// layout used as a TIFF strip.
Bytes Bilevel::Packed() const {
    Bytes out;
    out.reserve(RowBytes() * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        out.insert(out.end(), Row(y), Row(y) + RowBytes());
    }
    return out;
}

Bilevel SyntheticPicture(int width, int height) {
    Bilevel p(width, height);
    // The fixed seed makes the noise band identical on every run. Rows cycle through six 16-row
    // bands, so y = 40 falls in band 2.
    std::mt19937 rng(42);
    for (int y = 0; y < height; ++y) {
        const int band = (y / 16) % 6;
        for (int x = 0; x < width; ++x) {
            bool black = false;
            switch (band) {
                case 0:
                    black = ((x / 3) % 5 == 0) && (y % 16 < 11);
                    break;  // glyph stems
                case 1:
                    black = (x + y) % 2 == 0;
                    break;  // checkerboard
                case 2:
                    // Band 2 draws 5-pixel borders plus a run starting after x = 70 whose length
                    // grows with y % 200.
                    black = x < 5 || x >= width - 5 || (x > 70 && x < 70 + y % 200);
                    break;
                case 3:
                    black = (rng() % 7) == 0;
                    break;  // noise
                case 4:
                    black = false;
                    break;  // white rows
                default:
                    black = ((x * x + y * 3) % 37) < 12;
                    break;
            }
            if (black) {
                p.SetBlack(x, y);
            }
        }
    }
    return p;
}

Rgb SyntheticRgb(int width, int height) {
    Rgb p{width, height, Bytes(static_cast<size_t>(width) * height * 3)};
    std::mt19937 rng(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 3];
            if (y < height / 3) {  // smooth gradients
                // max(1, ...) avoids dividing by zero for a size of 1 and makes the last column or
                // row reach 255.
                px[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
                px[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
                px[2] = static_cast<uint8_t>((x + y) & 0xFF);
            } else if (y < 2 * height / 3) {  // flat blocks
                // The uint8_t cast wraps larger products: x = 200 gives 5 * 60 = 300, stored as
                // 44.
                px[0] = static_cast<uint8_t>((x / 40) * 60);
                px[1] = static_cast<uint8_t>((y / 30) * 50);
                px[2] = 200;
            } else {  // noise
                px[0] = static_cast<uint8_t>(rng());
                px[1] = static_cast<uint8_t>(rng());
                px[2] = static_cast<uint8_t>(rng());
            }
        }
    }
    return p;
}

namespace {

void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v));
    Put16(b, static_cast<uint16_t>(v >> 16));
}

// A little-endian TIFF: header, the strip at offset 8, then one IFD of LONG/SHORT entries.
Bytes OneStripTiff(int width, int height, uint16_t bits, uint16_t photometric, uint16_t compression,
                   uint32_t t4_options, uint16_t fill_order, const Bytes& strip) {
    Bytes b = {'I', 'I', 42, 0};
    // The IFD must start on an even offset, so an odd strip gets a pad byte: a 5-byte strip puts
    // the IFD at 14.
    const uint32_t ifd = static_cast<uint32_t>(8 + strip.size() + (strip.size() & 1));
    Put32(b, ifd);
    b.insert(b.end(), strip.begin(), strip.end());
    if (strip.size() & 1) {
        b.push_back(0);
    }
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t value;
    };
    // These are the tags ParseTiff reads as width, height, bits, compression, photometric and fill
    // order. The strip offset is fixed at 8, just after the header. Rows per strip equal to the
    // height make the single strip hold the whole picture.
    std::vector<Entry> entries = {
        {256, 4, static_cast<uint32_t>(width)},
        {257, 4, static_cast<uint32_t>(height)},
        {258, 3, bits},
        {259, 3, compression},
        {262, 3, photometric},
        {266, 3, fill_order},
        {273, 4, 8},
        {277, 3, 1},
        {278, 4, static_cast<uint32_t>(height)},
        {279, 4, static_cast<uint32_t>(strip.size())},
    };
    // The t4_options tag is written only for compression 3.
    if (compression == 3) {
        entries.push_back({292, 4, t4_options});
    }
    Put16(b, static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        // Every entry has count 1. A SHORT value fills the first two bytes of the 4-byte value
        // field, and the rest is zero.
        Put32(b, 1);
        if (e.type == 3) {
            Put16(b, static_cast<uint16_t>(e.value));
            Put16(b, 0);
        } else {
            Put32(b, e.value);
        }
    }
    // A zero next-IFD offset ends the chain after one directory.
    Put32(b, 0);
    return b;
}

}  // namespace

Bytes UncompressedBilevelTiff(const Bilevel& picture) {
    // Writes the packed rows uncompressed at 1 bit with photometric 0, in which 0 is white and a
    // set bit is black.
    return OneStripTiff(picture.width, picture.height, 1, 0, 1, 0, 1, picture.Packed());
}

Bytes CodedBilevelTiff(int width, int height, uint16_t compression, uint32_t t4_options,
                       uint16_t fill_order, const Bytes& strip) {
    return OneStripTiff(width, height, 1, 0, compression, t4_options, fill_order, strip);
}

Bytes GreyTiff(int width, int height, uint16_t compression, const Bytes& strip) {
    // Grey strips are written at 8 bits with photometric 1, in which 0 is black.
    return OneStripTiff(width, height, 8, 1, compression, 0, 1, strip);
}

// Reads only the first IFD. It returns nullopt for a file under 8 bytes, an unknown byte-order
// mark, or a strip reaching past the end.
std::optional<TiffInfo> ParseTiff(const Bytes& f) {
    if (f.size() < 8 || (f[0] != 'I' && f[0] != 'M')) {
        return std::nullopt;
    }
    const bool le = f[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        // Reads past the end yield 0 instead of failing, so a truncated IFD gives zero-valued
        // fields.
        if (at + 2 > f.size()) {
            return 0;
        }
        return le ? f[at] | (f[at + 1] << 8) : (f[at] << 8) | f[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return le ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
    };
    TiffInfo info;
    const size_t ifd = u32(4);
    const uint32_t count = u16(ifd);
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e);
        const uint32_t type = u16(e + 2);
        const uint32_t n = u32(e + 4);
        const size_t width = type == 3 ? 2 : 4;
        // Values totalling four bytes or fewer sit inline at e+8, otherwise the field holds their
        // offset: two SHORTs are inline, two LONGs are not.
        const size_t data = n * width <= 4 ? e + 8 : u32(e + 8);
        std::vector<uint32_t> values;
        // The 100000 cap bounds the loop when a corrupt count is read.
        for (uint32_t k = 0; k < n && k < 100000; ++k) {
            values.push_back(type == 3 ? u16(data + k * 2) : u32(data + k * 4));
        }
        // Scalar tags keep their first value, while strip offsets and byte counts keep every
        // value.
        const uint32_t v = values.empty() ? 0 : values[0];
        switch (tag) {
            case 256:
                info.width = v;
                break;
            case 257:
                info.height = v;
                break;
            case 258:
                info.bits_per_sample = v;
                break;
            case 259:
                info.compression = v;
                break;
            case 262:
                info.photometric = v;
                break;
            case 266:
                info.fill_order = v;
                break;
            case 273:
                offsets = values;
                break;
            case 277:
                info.samples_per_pixel = v;
                break;
            case 278:
                info.rows_per_strip = v;
                break;
            case 279:
                sizes = values;
                break;
            case 292:
                info.t4_options = v;
                break;
            case 293:
                info.t6_options = v;
                break;
            case 317:
                info.predictor = v;
                break;
            default:
                break;
        }
    }
    // A missing or oversized rows-per-strip value is treated as the whole image height.
    if (info.rows_per_strip == 0 || info.rows_per_strip > info.height) {
        info.rows_per_strip = info.height;
    }
    // Offsets are paired with byte counts up to the shorter list, and each strip's bytes are
    // copied out.
    for (size_t i = 0; i < offsets.size() && i < sizes.size(); ++i) {
        if (offsets[i] + static_cast<uint64_t>(sizes[i]) > f.size()) {
            return std::nullopt;
        }
        info.strips.emplace_back(f.begin() + offsets[i], f.begin() + offsets[i] + sizes[i]);
    }
    return info;
}

// Accepts the binary kinds P4, P5 and P6 with maxval 1 or 255 and skips '#' comments. P4 is
// expanded to one byte per pixel so it matches P5 samples.
std::optional<Pnm> ReadPnm(const std::string& path) {
    const Bytes f = ReadFile(path);
    size_t at = 0;
    auto skip_space = [&] {
        while (at < f.size()) {
            if (f[at] == '#') {
                while (at < f.size() && f[at] != '\n') {
                    ++at;
                }
            } else if (std::isspace(f[at])) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skip_space();
        // A header field with no digits reads as 0.
        int v = 0;
        while (at < f.size() && std::isdigit(f[at])) {
            v = v * 10 + (f[at++] - '0');
        }
        return v;
    };
    if (f.size() < 3 || f[0] != 'P') {
        return std::nullopt;
    }
    const char kind = static_cast<char>(f[1]);
    at = 2;
    Pnm p;
    p.width = number();
    p.height = number();
    const int maxval = kind == '4' ? 1 : number();
    // Exactly one byte is skipped here. A skip_space call could swallow raster bytes whose values
    // happen to be whitespace characters.
    ++at;  // the single whitespace before the raster
    if (maxval != 1 && maxval != 255) {
        return std::nullopt;
    }
    const size_t w = static_cast<size_t>(p.width);
    const size_t h = static_cast<size_t>(p.height);
    if (kind == '4') {
        p.channels = 1;
        // P4 rows are padded to whole bytes: width 10 uses 2 bytes per row.
        const size_t row = (w + 7) / 8;
        if (at + row * h > f.size()) {
            return std::nullopt;
        }
        p.samples.resize(w * h);
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                // In P4 a set bit is black, with the leftmost pixel in the top bit. Black becomes
                // 0 and white 255.
                const bool black = (f[at + y * row + x / 8] >> (7 - x % 8)) & 1;
                p.samples[y * w + x] = black ? 0 : 255;
            }
        }
        return p;
    }
    p.channels = kind == '5' ? 1 : kind == '6' ? 3 : 0;
    if (p.channels == 0 || at + w * h * static_cast<size_t>(p.channels) > f.size()) {
        return std::nullopt;
    }
    p.samples.assign(f.begin() + static_cast<ptrdiff_t>(at),
                     f.begin() + static_cast<ptrdiff_t>(at + w * h * p.channels));
    return p;
}

// Produces a 300 dpi text page. It first tries the listed installed PDFs, then a generated
// PostScript page, and returns nullopt without Ghostscript or when no render succeeds. Samples of
// 0 become black pixels.
std::optional<Bilevel> RealTextPage(const TempDir& dir) {
    if (!HaveTool("gs")) {
        return std::nullopt;
    }
    const std::string pbm = dir.Path("page.pbm");
    const std::string gs =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sPAPERSIZE=a4 -dFIXEDMEDIA "
        "-dPDFFitPage ";
    struct Source {
        const char* file;
        bool gzipped;
        int page;
    };
    const Source sources[] = {
        {"/usr/share/doc/valgrind/valgrind_manual.pdf.gz", true, 20},
        {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", false, 7},
    };
    // A page counts only when Ghostscript wrote a readable bitmap of it.
    auto render = [&](const std::string& arguments) -> std::optional<Pnm> {
        // Removing the old output first keeps a failed run from leaving an earlier page behind to
        // be read.
        std::filesystem::remove(pbm);
        if (Run(gs + "-o " + pbm + " " + arguments) != 0) {
            return std::nullopt;
        }
        auto pnm = ReadPnm(pbm);
        // Only a grey or bilevel render at least 1000 pixels wide is accepted.
        if (!pnm || pnm->channels != 1 || pnm->width < 1000) {
            return std::nullopt;
        }
        return pnm;
    };
    std::optional<Pnm> pnm;
    for (const Source& s : sources) {
        // Sources after the first successful render are skipped.
        if (pnm || !std::filesystem::exists(s.file)) {
            continue;
        }
        std::string input = s.file;
        if (s.gzipped) {
            input = dir.Path("manual.pdf");
            if (Run(std::string("gzip -dc ") + s.file + " > " + input) != 0) {
                continue;
            }
        }
        const std::string page = std::to_string(s.page);
        pnm = render("-dFirstPage=" + page + " -dLastPage=" + page + " " + input);
    }
    if (!pnm) {
        // No manual installed: set a page of text ourselves.
        std::string ps = "%!PS\n/Times-Roman findfont 10 scalefont setfont\n";
        // Seventy lines, 11 points apart, run from y = 800 down to y = 41.
        for (int line = 0; line < 70; ++line) {
            ps += "50 " + std::to_string(800 - line * 11) + " moveto (Line " +
                  std::to_string(line) +
                  ": The quick brown fox jumps over the lazy dog; 0123456789 fax codec page.) "
                  "show\n";
        }
        ps += "showpage\n";
        WriteFile(dir.Path("text.ps"), Bytes(ps.begin(), ps.end()));
        pnm = render(dir.Path("text.ps"));
    }
    if (!pnm) {
        return std::nullopt;
    }
    Bilevel page(pnm->width, pnm->height);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (pnm->samples[static_cast<size_t>(y) * page.width + x] == 0) {
                page.SetBlack(x, y);
            }
        }
    }
    return page;
}

bool AnyPdfRenderer() { return HaveTool("pdftoppm") || HaveTool("mutool") || HaveTool("gs"); }

// Returns one entry per installed renderer, in a fixed order. An entry's image is nullopt when
// that renderer fails or its output cannot be read, so callers can compare renderers side by side.
// File names carry the renderer and page, so outputs never overwrite each other.
std::vector<RenderedPage> RenderPdfPage(const TempDir& dir, const std::string& pdf, int page,
                                        bool colour) {
    const std::string n = std::to_string(page);
    const std::string ext = colour ? ".ppm" : ".pgm";
    std::vector<RenderedPage> pages;
    if (HaveTool("pdftoppm")) {
        const std::string stem = dir.Path("poppler-" + n);
        const std::string command = "pdftoppm -r 71.999 -f " + n + " -l " + n + " -singlefile " +
                                    (colour ? "" : "-gray ") + pdf + " " + stem;
        pages.push_back({"pdftoppm", Run(command) == 0 ? ReadPnm(stem + ext) : std::nullopt});
    }
    if (HaveTool("mutool")) {
        const std::string out = dir.Path("mupdf-" + n + ext);
        const std::string command = "mutool draw -q -r 72 -c " +
                                    std::string(colour ? "rgb" : "gray") + " -o " + out + " " +
                                    pdf + " " + n;
        pages.push_back({"mutool", Run(command) == 0 ? ReadPnm(out) : std::nullopt});
    }
    if (HaveTool("gs")) {
        const std::string out = dir.Path("gs-" + n + ext);
        const std::string command =
            "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dFirstPage=" + n + " -dLastPage=" + n +
            " -sDEVICE=" + (colour ? "ppmraw" : "pgmraw") + " -o " + out + " " + pdf;
        pages.push_back({"gs", Run(command) == 0 ? ReadPnm(out) : std::nullopt});
    }
    return pages;
}

// Ghostscript expands %d into page numbers from 1, and pages are collected until the first missing
// file. An unreadable page fails the whole call.
std::optional<std::vector<Pnm>> RenderPsPages(const TempDir& dir, const std::string& ps, int width,
                                              int height, bool colour) {
    const std::string ext = colour ? ".ppm" : ".pgm";
    const std::string pattern = dir.Path("ps-page-%d" + ext);
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -dFIXEDMEDIA" + std::string(" -dDEVICEWIDTHPOINTS=") +
        std::to_string(width) + " -dDEVICEHEIGHTPOINTS=" + std::to_string(height) +
        " -sDEVICE=" + (colour ? "ppmraw" : "pgmraw") + " -o " + pattern + " " + ps;
    if (Run(command) != 0) {
        return std::nullopt;
    }
    std::vector<Pnm> pages;
    for (int page = 1;; ++page) {
        const std::string file = dir.Path("ps-page-" + std::to_string(page) + ext);
        if (!std::filesystem::exists(file)) {
            break;
        }
        auto pnm = ReadPnm(file);
        if (!pnm) {
            return std::nullopt;
        }
        pages.push_back(std::move(*pnm));
    }
    return pages;
}

size_t DifferingSamples(const Pnm& have, const Bytes& want) {
    if (have.samples.size() != want.size()) {
        // When the sizes differ, the larger size is returned, as if every sample differed.
        return want.size() > have.samples.size() ? want.size() : have.samples.size();
    }
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        differ += have.samples[i] != want[i] ? 1 : 0;
    }
    return differ;
}

// Computes PSNR in dB for 8-bit samples as 10 * log10(255^2 / MSE); every sample off by 1 gives
// MSE 1 and about 48.13 dB. Mismatched or empty inputs give 0. Identical inputs give 1000 instead
// of dividing by zero.
double Psnr(const Bytes& have, const Bytes& want) {
    if (have.size() != want.size() || want.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = static_cast<double>(have[i]) - static_cast<double>(want[i]);
        sum += d * d;
    }
    if (sum == 0.0) {
        return 1000.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(want.size())));
}

bool ReadPngRgba(const std::filesystem::path& path, RgbaPicture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return false;
    }
    // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on it.
    // libpng then converts any source format to RGBA.
    png.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(png.width);
    picture.height = static_cast<int>(png.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(png));
    const bool ok = png_image_finish_read(&png, nullptr, picture.rgba.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Reads tab-separated manifest rows whose first field equals folder and which have at least 12
// fields. The thirteenth field is optional and becomes empty when absent. atoi turns a non-numeric
// field 10 into 0. A missing manifest gives no entries.
std::vector<CorpusEntry> CorpusEntries(const std::filesystem::path& corpus,
                                       const std::string& folder) {
    std::vector<CorpusEntry> entries;
    std::ifstream manifest(corpus / "manifest.tsv");
    std::string line;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() > 11 && fields[0] == folder) {
            entries.push_back({fields[1], fields[5], fields[11],
                               fields.size() > 12 ? fields[12] : "",
                               std::atoi(fields[10].c_str())});
        }
    }
    return entries;
}

}  // namespace vx::test
