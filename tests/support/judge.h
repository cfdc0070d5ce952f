#pragma once

// Helpers for tests that check our codecs and PDF output against independent programs
// (libtiff's tools, qpdf, poppler, MuPDF, Ghostscript): temporary folders, running tools, tiny
// TIFF and PNM files, and a real page rendered at 300 dpi.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

using Bytes = std::vector<uint8_t>;

// A fixed local time for document dates: Sun Jun 12 14:30:05 2005.
std::tm FixedLocalTime();

// True when `tool` is on the PATH.
bool HaveTool(const std::string& tool);
// Runs a shell command with its output discarded unless it fails; returns the exit status.
int Run(const std::string& command);
// Runs a shell command and collects what it writes on stdout; returns the exit status.
int RunCapture(const std::string& command, std::string& output);

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Dir() const { return path_; }

private:
    std::string path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);

// A bilevel picture: rows packed 8 pixels to a byte, first pixel in the most significant bit,
// 1 = black, each row padded to whole 32-bit words.
struct Bilevel {
    int width = 0;
    int height = 0;
    size_t stride = 0;
    Bytes bits;
    Bilevel() = default;
    Bilevel(int w, int h);
    uint8_t* Row(int y) { return bits.data() + stride * static_cast<size_t>(y); }
    const uint8_t* Row(int y) const { return bits.data() + stride * static_cast<size_t>(y); }
    size_t RowBytes() const { return static_cast<size_t>((width + 7) / 8); }
    bool Black(int x, int y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void SetBlack(int x, int y) { Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    // The rows without padding, top first.
    Bytes Packed() const;
};

// A synthetic picture with text-like strokes, long runs, checkerboard and edge columns.
Bilevel SyntheticPicture(int width, int height);

// A 300-dpi A4 page of text rendered with Ghostscript from a manual that a Debian package ships
// (or, without one, from a PostScript page of text); nullopt when Ghostscript is missing.
std::optional<Bilevel> RealTextPage(const TempDir& dir);

// An 8-bit RGB picture (3 bytes per pixel, red first).
struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels;
};
Rgb SyntheticRgb(int width, int height);

// Writes an uncompressed single-strip bilevel TIFF with PhotometricInterpretation 0 (so 1 bits
// are black).
Bytes UncompressedBilevelTiff(const Bilevel& picture);

// Writes a bilevel TIFF whose single strip holds already-coded data.
Bytes CodedBilevelTiff(int width, int height, uint16_t compression, uint32_t t4_options,
                       uint16_t fill_order, const Bytes& strip);

// Writes an 8-bit greyscale TIFF (BlackIsZero) whose single strip holds `strip` as coded by
// `compression`.
Bytes GreyTiff(int width, int height, uint16_t compression, const Bytes& strip);

// The few TIFF facts the tests need (first IFD only).
struct TiffInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compression = 1;
    uint32_t photometric = 0;
    uint32_t fill_order = 1;
    uint32_t t4_options = 0;
    uint32_t t6_options = 0;
    uint32_t rows_per_strip = 0;
    uint32_t bits_per_sample = 1;
    uint32_t samples_per_pixel = 1;
    uint32_t predictor = 1;
    std::vector<Bytes> strips;
};
std::optional<TiffInfo> ParseTiff(const Bytes& file);

// A binary PNM (P4, P5 or P6) as 8-bit samples: P4 gives 0 for black and 255 for white.
struct Pnm {
    int width = 0;
    int height = 0;
    int channels = 0;
    Bytes samples;
};
std::optional<Pnm> ReadPnm(const std::string& path);

// One page as one renderer drew it; `image` is empty when the renderer failed or wrote no PNM.
struct RenderedPage {
    std::string tool;
    std::optional<Pnm> image;
};

// True when at least one of the PDF renderers (pdftoppm, mutool, gs) is installed.
bool AnyPdfRenderer();

// Renders page `page` (counting from 1) of a PDF file with every installed renderer at 72 dpi,
// one point per device pixel, as 8-bit grey or RGB. poppler is run at 71.999 dpi: its
// rasteriser rounds an image's right and bottom edges up by one device pixel (floor + 1), which
// at exactly 72 dpi would stretch the image by one pixel.
std::vector<RenderedPage> RenderPdfPage(const TempDir& dir, const std::string& pdf, int page,
                                        bool colour);

// Renders every page of a PostScript file with Ghostscript on a fixed page of width x height
// points at 72 dpi as 8-bit grey or RGB; nullopt when Ghostscript fails. Pages in order.
std::optional<std::vector<Pnm>> RenderPsPages(const TempDir& dir, const std::string& ps, int width,
                                              int height, bool colour);

// Samples that differ between two images of the same geometry (all of them when it differs).
size_t DifferingSamples(const Pnm& have, const Bytes& want);

// Peak signal-to-noise ratio in dB of two equally long sample buffers (1000 when equal).
double Psnr(const Bytes& have, const Bytes& want);

// A PNG file as 8-bit RGBA rows, top row first (reference decodes of the corpus).
struct RgbaPicture {
    int width = 0;
    int height = 0;
    Bytes rgba;
};
bool ReadPngRgba(const std::filesystem::path& path, RgbaPicture& picture);

// One row of the shared corpus's manifest.
struct CorpusEntry {
    std::string file;       // relative to the corpus
    std::string expected;   // ok, bad, questionable or unlabelled
    std::string reference;  // reference decode relative to the corpus; empty when there is none
    std::string reference_source;  // the decoder that made the reference
    int frames = 0;                // frames or pages, where the manifest counts them
};
// The manifest rows of one format folder ("tiff", "wmf", ...) that reach the reference column;
// none when the corpus is absent.
std::vector<CorpusEntry> CorpusEntries(const std::filesystem::path& corpus,
                                       const std::string& folder);

}  // namespace vx::test
