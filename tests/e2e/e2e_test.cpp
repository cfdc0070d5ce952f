// End to end: corpus files through `vellumex-cli convert` with its default options, the PDF
// checked by qpdf and drawn by five renderers (poppler, MuPDF, Ghostscript, pdf.js, PDFium), the
// PostScript drawn by Ghostscript, and every file's first page compared with the file's
// reference picture where the writer placed it. Also a handful of files through every
// compression. Each renderer runs once per document, at a low resolution.
//
// A renderer that is not installed is skipped with a message; a missing corpus skips all.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/batch_run.h"
#include "app/batch/page_loop.h"
#include "codecs/jbig2/jbig2_encoder.h"
#include "frontend/image_io.h"
#include "image/vx_bitmap.h"
#include "tests/e2e/page_judge.h"
#include "tests/support/judge.h"

namespace vx::e2e {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
    const char* env = std::getenv("VX_CORPUS_DIR");
    return env != nullptr ? env : VX_CORPUS_DIR;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A file left out of the comparison, with the reason.
struct Excluded {
    const char* path;
    const char* reason;
};

struct FolderRow {
    const char* folder;
    bool lossy;  // compared with the JPEG tolerance
    std::initializer_list<Excluded> excluded = {};
};

// Files left out, each for a reason of its own: data the reader refuses (no page is made for it),
// or a reference shown wrong that no independent decoder draws right (kRedrawn lists those that
// one does).
const FolderRow kFolders[] = {
    {"bmp", false},
    {"jpeg", true},
    {"pcx", false},
    {"dcx", false},
    {"pnm", false},
    {"wbmp", false},
    {"tiff", false},
    {"png", false},
    {"ico", false},
    {"cur", false},
    {"jp2", false},
    {"gif", false},
    {"tga", false},
    // The page scales a metafile's picture into its placement rectangle, so the resolution the
    // reference was drawn at does not matter here; the pages are compared with Inkscape's
    // drawings (see kDrawnByInkscape).
    {"wmf",
     true,
     {{"wmf/poi-slideshow/64716_image1.wmf",
       "a formula set in text (h = 1/2 g t squared) in Times New Roman: the reference sets it "
       "in a sans-serif face at 47 x 32 where the file's extent gives 61 x 41; Inkscape ignores "
       "the character spacing and stacks the letters on each other; LibreOffice sets the face "
       "and spacing as the page does but places the text higher, cutting the ascenders at the "
       "picture's top (a mean difference of 7 at 47 x 32)"}}},
    {"emf", true},
    {"avi", true},
};

// Faults of one renderer, each shown on a minimal document: the page is reported, not failed.
struct RendererFault {
    Renderer renderer;
    const char* path;
    const char* reason;
};
// pdf.js draws RGB pictures (and grey ones, which it turns into RGB first) in bands of 16 rows (the
// last band holds the rows left); converting a band whose pixel count is not a multiple of 4, it
// takes the band's last pixels from the start of the picture instead of the band (the tail loop of
// convertRGBToRGBA ignores srcPos). Shown on a 33 x 33 RGB picture: its last pixel is drawn in the
// colour of the first row's last pixel.
constexpr const char* kPdfjsBandTail =
    "pdf.js draws the last pixels of a band whose pixel count is not a multiple of 4 from the "
    "start of the picture";
const RendererFault kRendererFaults[] = {
    {Renderer::kPdfjs, "png/pngsuite/s33i3p04.png", kPdfjsBandTail},
    {Renderer::kPdfjs, "png/pngsuite/s33n3p04.png", kPdfjsBandTail},
    {Renderer::kPdfjs, "png/pngsuite/s37i3p04.png", kPdfjsBandTail},
    {Renderer::kPdfjs, "png/pngsuite/s37n3p04.png", kPdfjsBandTail},
    // 127 x 126 grey: the last band's 14 rows hold 1778 pixels; its last pixel drawn 57 for 189.
    {Renderer::kPdfjs, "jp2/openjpeg-conformance/p0_02.j2k", kPdfjsBandTail},
};

const RendererFault* KnownFault(Renderer renderer, const std::string& file) {
    for (const RendererFault& fault : kRendererFaults) {
        if (fault.renderer == renderer && file == fault.path) {
            return &fault;
        }
    }
    return nullptr;
}

// How a page is judged when the corpus's reference for its file is shown to be wrong: against the
// drawing of an independent decoder, made at test time, or by the reference's colours alone.
enum class Redraw {
    kNone,
    kInkscape,     // Inkscape draws the metafile at the reference's size
    kImageMagick,  // ImageMagick's first frame, laid on the logical screen (-coalesce)
    kNetpbm,       // the PAM format's own tools, at 8 bits (pamdepth, pamtopng)
    kFfmpeg,       // ffmpeg's decoders
    kOpenJpeg,     // OpenJPEG, components upsampled to the image's grid, opacity left out
    kTiff2rgba,    // libtiff's own RGBA decoding (tiff2rgba), made a PNG by ImageMagick
    kSameAs,       // the reference of another corpus file holding the same picture
    kOpaque,       // the reference's colours: the file says its fourth component is not alpha
};

// The command-line tool each redrawing needs.
const char* RedrawTool(Redraw by) {
    switch (by) {
        case Redraw::kInkscape:
            return "inkscape";
        case Redraw::kImageMagick:
            return "convert-im6.q16";
        case Redraw::kNetpbm:
            return "pamtopng";
        case Redraw::kFfmpeg:
            return "ffmpeg";
        case Redraw::kOpenJpeg:
            return "opj_decompress";
        case Redraw::kTiff2rgba:
            return "tiff2rgba";
        case Redraw::kSameAs:
            break;
        case Redraw::kNone:
        case Redraw::kOpaque:
            break;
    }
    return nullptr;
}

// Folders whose corpus references are drawn by other rules than the files': ImageMagick's WMF
// references sit about 2% off (clock.wmf and test.wmf: our pages lie within a mean of 0.4 of
// Inkscape's drawings, 11 to 15 from the references), and Pillow's fits the whole drawing of
// drawing.wmf where the file's window cuts it (points up to 1587 in a window of 1369). An
// independent player, Inkscape, draws these references instead, at the corpus reference's size.
const char* const kDrawnByInkscape[] = {"wmf"};

struct RedrawnFile {
    const char* path;
    Redraw by;
    const char* reason;             // what is wrong with the corpus's reference
    const char* same_as = nullptr;  // kSameAs: the corpus file whose reference is taken
};
constexpr const char* kFrameOfSuite =
    "the suite's reference shows a later frame (or all frames combined); ImageMagick draws frame "
    "0 on its screen";
constexpr const char* kScreenUndrawn =
    "Pillow shows the screen that no frame draws opaque in colour 0; ImageMagick, like the page, "
    "leaves it transparent";
constexpr const char* kUndefinedFourth =
    "a fourth component without a channel definition is not alpha; the reference takes it as "
    "alpha";
constexpr const char* kUndefinedTgaAlpha =
    "alpha bytes all 0 and the extension area marks alpha undefined; the reference shows the "
    "picture transparent";
const RedrawnFile kRedrawn[] = {
    {"gif/pygif/high-color.gif", Redraw::kImageMagick, kFrameOfSuite},
    {"gif/pygif/images-combine.gif", Redraw::kImageMagick, kFrameOfSuite},
    {"gif/pygif/images-overlap.gif", Redraw::kImageMagick, kFrameOfSuite},
    {"gif/pygif/dispose-restore-previous.gif", Redraw::kImageMagick,
     "the suite's reference shows frame 1 (its numbering skips the full-screen frame 0)"},
    {"gif/oiio-gif/gif_animation.gif", Redraw::kImageMagick, kScreenUndrawn},
    {"gif/oiio-gif/gif_test_disposal_method.gif", Redraw::kImageMagick, kScreenUndrawn},
    {"pcx/pillow/p_4_planes.pcx", Redraw::kImageMagick,
     "Pillow steps through bit planes by ceil(width / 8) bytes, not the header's bytes per plane "
     "line"},
    {"pcx/twelvemonkeys-pcx-pcx/rose.pcx", Redraw::kImageMagick,
     "Pillow steps through bit planes by ceil(width / 8) bytes, not the header's bytes per plane "
     "line"},
    {"pnm/commonsimaging-pbm-2/5x5-grayscale-alpha.pam", Redraw::kNetpbm,
     "ImageMagick reads GRAYSCALE_ALPHA's alpha as opacity (opaque pixels drawn transparent)"},
    {"jp2/openjpeg-conformance/p0_02.j2k", Redraw::kFfmpeg,
     "the reference (ImageMagick's) is half the component's width; ffmpeg gives the component "
     "whole, at its resolution, which the page's comparison scales up"},
    {"jp2/openjpeg-nonregression/issue411-ycc420.jp2", Redraw::kImageMagick,
     "odd-sized 4:2:0 chroma misplaced in the reference"},
    {"jp2/pillow/00r1_graya_la.jp2", Redraw::kOpenJpeg,
     "grey subsampled 129 times across a 32-pixel grid: the reference is at the component's "
     "resolution, one pixel wide; its opacity, which the reader leaves out of JPEG 2000 "
     "pictures, is left out of OpenJPEG's drawing"},
    {"jp2/openjpeg-conformance/p0_13.j2k", Redraw::kOpaque, kUndefinedFourth},
    {"jp2/openjpeg-nonregression/orb-blue10-lin-jp2.jp2", Redraw::kOpaque, kUndefinedFourth},
    {"jp2/pillow/rgb_trns_ycbc.jp2", Redraw::kOpaque, kUndefinedFourth},
    {"tga/imagers-tga-testsuite/utc32.tga", Redraw::kOpaque, kUndefinedTgaAlpha},
    {"tga/oiio-targa/CTC32.TGA", Redraw::kOpaque, kUndefinedTgaAlpha},
    {"tiff/libtiff/minisblack-2c-8b-alpha.tiff", Redraw::kTiff2rgba,
     "ImageMagick's reference drops the associated alpha; libtiff keeps it"},
    {"tiff/libtiffpic-depth/flower-rgb-contig-24.tif", Redraw::kSameAs,
     "ImageMagick's reference misreads 24-bit samples; the 12-bit file of the same flower has the "
     "same picture at 8 bits",
     "tiff/libtiffpic-depth/flower-rgb-contig-12.tif"},
    {"tiff/libgd-tiff-tiff-conformance-valid/extra_bits_gray_8b.tiff", Redraw::kOpaque,
     "ExtraSamples 0 is unspecified data, not alpha; the reference takes it as alpha"},
};

// Pixels that are not square: the reference shows them at their displayed shape, resampled by a
// filter of its own, so only the overall picture can agree (as in the readers' test).
const char* const kResampledReferences[] = {"bmp/bmpsuite-g/pal8nonsquare.bmp"};

// One input of a document: the corpus file, its reference, and the pages it should make.
struct Input {
    std::string file;  // relative to the corpus
    std::string reference;
    int pages = 1;
    bool lossy = false;
    bool resampled = false;  // the reference resampled to square pixels
    bool cmyk = false;       // a CMYK JPEG file, which the page holds as it is
    Redraw redraw = Redraw::kNone;
};

// The number of components of a JPEG file's frame; 0 when it is not a JPEG file.
int JpegComponents(const test::Bytes& f) {
    size_t at = 2;
    while (f.size() >= 4 && at + 10 <= f.size() && f[0] == 0xFF && f[1] == 0xD8 && f[at] == 0xFF) {
        const int marker = f[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return f[at + 9];
        }
        if (marker == 0xDA) {
            break;
        }
        at += 2 + ((static_cast<size_t>(f[at + 2]) << 8) | f[at + 3]);
    }
    return 0;
}

std::vector<Input> FolderInputs(const FolderRow& row) {
    std::vector<Input> inputs;
    const bool inkscape =
        std::any_of(std::begin(kDrawnByInkscape), std::end(kDrawnByInkscape),
                    [&](const char* folder) { return std::string(row.folder) == folder; });
    for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), row.folder)) {
        if ((entry.expected != "ok" && entry.expected != "unlabelled") || entry.reference.empty()) {
            continue;
        }
        const bool excluded = std::any_of(row.excluded.begin(), row.excluded.end(),
                                          [&](const Excluded& e) { return entry.file == e.path; });
        // VX_E2E_ALL=1 judges the left-out files too, to see what each exclusion hides.
        if (!excluded || std::getenv("VX_E2E_ALL") != nullptr) {
            const bool resampled =
                std::any_of(std::begin(kResampledReferences), std::end(kResampledReferences),
                            [&](const char* file) { return entry.file == file; });
            const bool cmyk =
                JpegComponents(test::ReadFile((CorpusDir() / entry.file).string())) == 4;
            Redraw redraw = inkscape ? Redraw::kInkscape : Redraw::kNone;
            std::string reference = entry.reference;
            for (const RedrawnFile& r : kRedrawn) {
                if (entry.file == r.path) {
                    redraw = r.by;
                    reference =
                        r.same_as != nullptr ? "ref/" + std::string(r.same_as) + ".png" : reference;
                }
            }
            if (const char* tool = RedrawTool(redraw); tool != nullptr && !test::HaveTool(tool)) {
                // Continuous integration installs every judge; elsewhere the file is left out.
                if (std::getenv("CI") != nullptr) {
                    ADD_FAILURE() << tool << " is not installed to draw the reference of "
                                  << entry.file;
                } else {
                    std::printf("[ SKIPPED  ] %s: %s is not installed to draw its reference\n",
                                entry.file.c_str(), tool);
                }
                continue;
            }
            inputs.push_back({entry.file, reference, std::max(1, entry.frames), row.lossy,
                              resampled, cmyk, redraw});
        }
    }
    return inputs;
}

// The EXIF orientation (1 to 8) of a JPEG file; 1 when it has none.
int JpegOrientation(const test::Bytes& f) {
    size_t at = 2;
    while (f.size() >= 4 && at + 4 <= f.size() && f[0] == 0xFF && f[1] == 0xD8 && f[at] == 0xFF) {
        const int marker = f[at + 1];
        const size_t length = (static_cast<size_t>(f[at + 2]) << 8) | f[at + 3];
        if (marker == 0xDA || length < 2) {
            break;
        }
        const size_t body = at + 4;
        if (marker == 0xE1 && body + 14 <= f.size() &&
            std::string(f.begin() + body, f.begin() + body + 6) == std::string("Exif\0\0", 6)) {
            const size_t tiff = body + 6;
            const bool little = f[tiff] == 'I';
            const auto u16 = [&](size_t p) -> unsigned {
                if (p + 2 > f.size()) {
                    return 0;
                }
                return little ? f[p] | (f[p + 1] << 8) : (f[p] << 8) | f[p + 1];
            };
            const auto u32 = [&](size_t p) -> size_t {
                return little ? u16(p) | (size_t{u16(p + 2)} << 16)
                              : (size_t{u16(p)} << 16) | u16(p + 2);
            };
            const size_t ifd = tiff + u32(tiff + 4);
            const unsigned entries = u16(ifd);
            for (unsigned e = 0; e < entries; ++e) {
                const size_t entry = ifd + 2 + 12 * e;
                if (u16(entry) == 0x0112) {
                    const unsigned value = u16(entry + 8);
                    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
                }
            }
        }
        at += 2 + length;
    }
    return 1;
}

// The Orientation tag (1 to 8) of a classic TIFF file's first directory; 1 when it has none.
int TiffOrientation(const test::Bytes& f) {
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M'))) {
        return 1;
    }
    const bool little = f[0] == 'I';
    const auto u16 = [&](size_t p) -> unsigned {
        if (p + 2 > f.size()) {
            return 0;
        }
        return little ? f[p] | (f[p + 1] << 8) : (f[p] << 8) | f[p + 1];
    };
    const auto u32 = [&](size_t p) -> size_t {
        return little ? u16(p) | (size_t{u16(p + 2)} << 16) : (size_t{u16(p)} << 16) | u16(p + 2);
    };
    if (u16(2) != 42) {
        return 1;
    }
    const size_t ifd = u32(4);
    const unsigned entries = u16(ifd);
    for (unsigned e = 0; e < entries; ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) == 274 && entry + 12 <= f.size()) {
            // Some writers store it as a BYTE, which readers take as well.
            const unsigned value = u16(entry + 2) == 1 ? f[entry + 8] : u16(entry + 8);
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

// The picture turned as an EXIF orientation says (as the converter turns it by default).
test::RgbaPicture Oriented(const test::RgbaPicture& in, int orientation) {
    if (orientation <= 1 || orientation > 8) {
        return in;
    }
    const bool swap = orientation >= 5;
    test::RgbaPicture out;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.rgba.resize(in.rgba.size());
    const int w = in.width;
    const int h = in.height;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx = x;
            int ny = y;
            switch (orientation) {
                case 2:
                    nx = w - 1 - x;
                    break;
                case 3:
                    nx = w - 1 - x;
                    ny = h - 1 - y;
                    break;
                case 4:
                    ny = h - 1 - y;
                    break;
                case 5:
                    nx = y;
                    ny = x;
                    break;
                case 6:
                    nx = h - 1 - y;
                    ny = x;
                    break;
                case 7:
                    nx = h - 1 - y;
                    ny = w - 1 - x;
                    break;
                case 8:
                    nx = y;
                    ny = w - 1 - x;
                    break;
                default:
                    break;
            }
            std::copy_n(&in.rgba[(static_cast<size_t>(y) * w + x) * 4], 4,
                        &out.rgba[(static_cast<size_t>(ny) * out.width + nx) * 4]);
        }
    }
    return out;
}

// The picture `input`'s page is judged by: the corpus's reference, or drawn again as `redraw`
// says. False when it cannot be read or drawn.
bool ReferencePicture(const test::TempDir& dir, const Input& input, test::RgbaPicture& picture) {
    if (!test::ReadPngRgba(CorpusDir() / input.reference, picture)) {
        return false;
    }
    const std::string file = Quote((CorpusDir() / input.file).string());
    const std::string drawn = dir.Path("redrawn.png");
    std::string command;
    switch (input.redraw) {
        case Redraw::kNone:
        case Redraw::kSameAs:
            return true;
        case Redraw::kOpaque:
            for (size_t at = 3; at < picture.rgba.size(); at += 4) {
                picture.rgba[at] = 255;
            }
            return true;
        case Redraw::kInkscape:
            command = "inkscape --export-type=png --export-filename=" + Quote(drawn) + " -w " +
                      std::to_string(picture.width) + " -h " + std::to_string(picture.height) +
                      " " + file;
            break;
        case Redraw::kImageMagick:
            command = "convert-im6.q16 " + file + " -coalesce -delete 1--1 PNG32:" + Quote(drawn);
            break;
        case Redraw::kNetpbm:
            command = "pamdepth 255 " + file + " | pamtopng >" + Quote(drawn);
            break;
        case Redraw::kFfmpeg:
            command = "ffmpeg -nostdin -v error -y -i " + file + " -frames:v 1 -pix_fmt rgba " +
                      Quote(drawn);
            break;
        case Redraw::kOpenJpeg:
            command = "opj_decompress -upsample -i " + file + " -o " + Quote(drawn);
            break;
        case Redraw::kTiff2rgba:
            command = "tiff2rgba -c none " + file + " " + Quote(dir.Path("rgba.tif")) +
                      " && convert-im6.q16 " + Quote(dir.Path("rgba.tif")) +
                      " PNG32:" + Quote(drawn);
            break;
    }
    std::string out;
    picture = {};
    if (test::RunCapture(command + " 2>&1", out) != 0 || !test::ReadPngRgba(drawn, picture)) {
        return false;
    }
    if (input.redraw == Redraw::kOpenJpeg) {
        for (size_t at = 3; at < picture.rgba.size(); at += 4) {
            picture.rgba[at] = 255;
        }
    }
    return true;
}

// Runs `vellumex-cli convert` over `inputs` into `output` with `options`; "" when it wrote the
// document, else its exit status and complaint. Warnings about single files do not count.
std::string Convert(const test::TempDir& dir, const std::vector<Input>& inputs,
                    const std::string& output, const std::string& options,
                    std::string* log = nullptr) {
    const std::string list = dir.Path("inputs.txt");
    std::string names;
    for (const Input& input : inputs) {
        names += (CorpusDir() / input.file).string() + '\n';
    }
    test::WriteFile(list, test::Bytes(names.begin(), names.end()));
    std::string messages;
    const int status =
        test::RunCapture(std::string(Quote(VX_CLI)) + " convert -q " + options + " --from-file " +
                             Quote(list) + " -o " + Quote(output) + " 2>&1",
                         messages);
    if (log != nullptr) {
        *log = messages;
    }
    if (fs::exists(output)) {
        return "";
    }
    return "exit status " + std::to_string(status) + ": " + messages.substr(0, 600);
}

int PdfPageCount(const std::string& pdf) {
    std::string out;
    if (test::RunCapture("qpdf --show-npages " + Quote(pdf) + " 2>/dev/null", out) != 0) {
        return -1;
    }
    return std::atoi(out.c_str());
}

int PsPageCount(const std::string& ps) {
    const test::Bytes bytes = test::ReadFile(ps);
    const std::string text(bytes.begin(), bytes.end());
    int count = 0;
    for (size_t at = 0; (at = text.find("%%Page: ", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

// The first page (from 0) of each input in a document of `pages` pages. When the document has
// the pages the manifest promises, they follow from the counts; otherwise each input is
// converted alone to learn its count, and the inputs whose count is wrong are reported.
std::vector<int> FirstPages(const test::TempDir& dir, std::vector<Input>& inputs, int pages,
                            const std::string& options, bool pdf, const std::string& log,
                            std::vector<std::string>& problems) {
    const auto promised = [&] {
        int sum = 0;
        for (const Input& input : inputs) {
            sum += input.pages;
        }
        return sum;
    };
    if (promised() != pages) {
        // First the files the converter said it made no page for.
        for (Input& input : inputs) {
            const std::string name = (CorpusDir() / input.file).string() + ": ";
            const size_t at = log.find(name);
            if (at == std::string::npos) {
                continue;
            }
            const std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find("no page for it") != std::string::npos) {
                problems.push_back(input.file + ": no page, the manifest counts " +
                                   std::to_string(input.pages) + " (" + line.substr(name.size()) +
                                   ")");
                input.pages = 0;
            }
        }
    }
    if (promised() != pages) {
        for (Input& input : inputs) {
            if (input.pages == 0) {
                continue;
            }
            const std::string alone = dir.Path(pdf ? "alone.pdf" : "alone.ps");
            fs::remove(alone);
            const std::string error = Convert(dir, {input}, alone, options);
            const int count = error.empty() ? (pdf ? PdfPageCount(alone) : PsPageCount(alone)) : 0;
            const std::string folder = fs::path(input.file).begin()->string();
            if (count > input.pages && (folder == "ico" || folder == "cur")) {
                // The manifest counts one frame per icon file; every image of it is a page.
                std::printf("note: %s makes %d pages, one per image it holds\n", input.file.c_str(),
                            count);
                input.pages = count;
            } else if (count != input.pages) {
                problems.push_back(input.file + ": " + std::to_string(count) +
                                   " pages, the manifest counts " + std::to_string(input.pages) +
                                   (error.empty() ? "" : " (" + error + ")"));
                input.pages = count;
            }
        }
    }
    std::vector<int> first;
    int at = 0;
    for (const Input& input : inputs) {
        first.push_back(input.pages > 0 ? at : -1);
        at += input.pages;
    }
    return first;
}

// A resolution at which the smallest picture of the document still covers 24 device pixels
// across its narrow side: 36 dpi unless a picture is thin, at most 75.
double ChooseDpi(const std::vector<PagePicture>& pictures) {
    double dpi = 36;
    for (const PagePicture& p : pictures) {
        const double side = std::min(p.width, p.height);
        if (side > 0) {
            dpi = std::max(dpi, std::min(75.0, 24.0 * 72.0 / side));
        }
    }
    return dpi;
}

// What one renderer made of one document.
struct Findings {
    double dpi = 0;
    double seconds = 0;  // drawing the document
    int compared = 0;
    int passed = 0;
    std::vector<std::string> failures;
};

// Draws `document` with each renderer, then judges the first page of every input against its
// reference (read once for all renderers) and reports per renderer.
void JudgeDocument(const test::TempDir& dir, const std::vector<Renderer>& renderers,
                   const std::string& document, const std::vector<PagePicture>& pictures,
                   const std::vector<Input>& inputs, const std::vector<int>& first_pages,
                   const std::string& label) {
    if (pictures.empty()) {
        return;  // nothing to draw: the page counts say what is missing
    }
    const double dpi = ChooseDpi(pictures);
    std::vector<Findings> findings(renderers.size());
    std::vector<std::vector<test::Pnm>> drawn(renderers.size());
    // The renderers draw at once (each is one process, mostly on one core).
    std::vector<std::string> errors(renderers.size());
    std::vector<std::future<void>> running;
    for (size_t r = 0; r < renderers.size(); ++r) {
        running.push_back(std::async(std::launch::async, [&, r] {
            const auto start = std::chrono::steady_clock::now();
            drawn[r] = RenderAll(dir, renderers[r], document, dpi, errors[r]);
            findings[r].seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }));
    }
    for (std::future<void>& done : running) {
        done.get();
    }
    for (size_t r = 0; r < renderers.size(); ++r) {
        const std::string& error = errors[r];
        findings[r].dpi = dpi;
        if (!error.empty()) {
            findings[r].failures.push_back(label + ": the renderer failed: " + error);
        }
        if (drawn[r].size() != pictures.size()) {
            findings[r].failures.push_back(label + ": the renderer drew " +
                                           std::to_string(drawn[r].size()) + " pages of " +
                                           std::to_string(pictures.size()));
        }
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int page = first_pages[i];
        if (page < 0) {
            continue;  // no page: reported with the page counts
        }
        const std::string what = inputs[i].file + " (page " + std::to_string(page + 1) + ")";
        test::RgbaPicture picture;
        const bool readable = ReferencePicture(dir, inputs[i], picture);
        // The references show JPEG and TIFF files as stored; the converter turns them by their
        // EXIF or TIFF orientation.
        const test::Bytes bytes = test::ReadFile((CorpusDir() / inputs[i].file).string());
        const int orientation = std::max(JpegOrientation(bytes), TiffOrientation(bytes));
        const SummedAreas reference(Oriented(picture, orientation));
        picture = {};
        for (size_t r = 0; r < renderers.size(); ++r) {
            ++findings[r].compared;
            if (!readable) {
                findings[r].failures.push_back(what + ": cannot read the reference");
                continue;
            }
            if (static_cast<size_t>(page) >= drawn[r].size() ||
                static_cast<size_t>(page) >= pictures.size()) {
                findings[r].failures.push_back(what + ": not drawn");
                continue;
            }
            const PageVerdict verdict = JudgePage(drawn[r][page], dpi, pictures[page], reference,
                                                  inputs[i].resampled ? ResampledTolerance()
                                                  : inputs[i].cmyk    ? CmykTolerance()
                                                  : inputs[i].lossy   ? LossyTolerance()
                                                                      : LosslessTolerance());
            if (verdict.ok) {
                ++findings[r].passed;
            } else if (const RendererFault* fault = KnownFault(renderers[r], inputs[i].file)) {
                std::printf("known fault of %s: %s: %s (%s)\n", RendererName(renderers[r]),
                            what.c_str(), fault->reason, verdict.what.c_str());
            } else {
                findings[r].failures.push_back(what + ": " + verdict.what);
            }
            if (std::getenv("VX_E2E_VERBOSE") != nullptr) {
                std::printf("%-9s %-11s %-80s %s\n", label.c_str(), RendererName(renderers[r]),
                            what.c_str(), verdict.what.c_str());
            }
        }
    }
    for (size_t r = 0; r < renderers.size(); ++r) {
        std::printf("%s, %s: %d of %d pages match their references (drawn at %.0f dpi in %.1f s)\n",
                    label.c_str(), RendererName(renderers[r]), findings[r].passed,
                    findings[r].compared, findings[r].dpi, findings[r].seconds);
        for (const std::string& failure : findings[r].failures) {
            ADD_FAILURE() << RendererName(renderers[r]) << ": " << failure;
        }
    }
}

const Renderer kPdfRenderers[] = {Renderer::kPoppler, Renderer::kMupdf, Renderer::kGhostscript,
                                  Renderer::kPdfjs, Renderer::kPdfium};

// ---- The corpus, one document per folder ----

// Missing renderers are skipped with a message; the test is skipped when none is installed.
std::vector<Renderer> InstalledRenderers(std::initializer_list<Renderer> wanted) {
    std::vector<Renderer> installed;
    for (const Renderer renderer : wanted) {
        if (const std::string missing = RendererMissing(renderer); !missing.empty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", RendererName(renderer), missing.c_str());
        } else {
            installed.push_back(renderer);
        }
    }
    return installed;
}

class Corpus : public ::testing::TestWithParam<const FolderRow*> {};

TEST_P(Corpus, PdfPagesMatchTheReferences) {
    const FolderRow& row = *GetParam();
    if (!fs::is_directory(CorpusDir() / row.folder)) {
        GTEST_SKIP() << "corpus not present";
    }
    if (!test::HaveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    const std::vector<Renderer> renderers =
        InstalledRenderers({Renderer::kPoppler, Renderer::kMupdf, Renderer::kGhostscript,
                            Renderer::kPdfjs, Renderer::kPdfium});
    if (renderers.empty()) {
        GTEST_SKIP() << "no PDF renderer is installed";
    }
    std::vector<Input> inputs = FolderInputs(row);
    if (inputs.empty()) {
        GTEST_SKIP() << "no valid file with a reference in " << row.folder;
    }
    test::TempDir dir;
    const std::string pdf = dir.Path(std::string(row.folder) + ".pdf");
    std::string log;
    ASSERT_EQ(Convert(dir, inputs, pdf, "", &log), "") << "vellumex-cli convert failed";
    std::string check;
    EXPECT_EQ(test::RunCapture("qpdf --check " + Quote(pdf) + " 2>&1", check), 0)
        << "qpdf --check: " << check;
    const int pages = PdfPageCount(pdf);
    std::vector<std::string> problems;
    const std::vector<int> first = FirstPages(dir, inputs, pages, "", true, log, problems);
    for (const std::string& problem : problems) {
        ADD_FAILURE() << "page count: " << problem;
    }
    const std::optional<std::vector<PagePicture>> pictures = PdfPictures(dir, pdf);
    ASSERT_TRUE(pictures.has_value()) << "qpdf cannot rewrite the document";
    ASSERT_EQ(static_cast<int>(pictures->size()), pages);
    JudgeDocument(dir, renderers, pdf, *pictures, inputs, first, row.folder);
}

TEST_P(Corpus, PostScriptPagesMatchTheReferences) {
    const FolderRow& row = *GetParam();
    if (!fs::is_directory(CorpusDir() / row.folder)) {
        GTEST_SKIP() << "corpus not present";
    }
    if (InstalledRenderers({Renderer::kGhostscript}).empty()) {
        GTEST_SKIP() << "ghostscript is not installed";
    }
    std::vector<Input> inputs = FolderInputs(row);
    if (inputs.empty()) {
        GTEST_SKIP() << "no valid file with a reference in " << row.folder;
    }
    test::TempDir dir;
    const std::string ps = dir.Path(std::string(row.folder) + ".ps");
    std::string log;
    ASSERT_EQ(Convert(dir, inputs, ps, "", &log), "") << "vellumex-cli convert failed";
    const std::vector<PagePicture> pictures = PsPictures(ps);
    std::vector<std::string> problems;
    const std::vector<int> first =
        FirstPages(dir, inputs, static_cast<int>(pictures.size()), "", false, log, problems);
    for (const std::string& problem : problems) {
        ADD_FAILURE() << "page count: " << problem;
    }
    const std::string label = std::string(row.folder) + " (PostScript)";
    JudgeDocument(dir, {Renderer::kGhostscript}, ps, pictures, inputs, first, label);
}

std::vector<const FolderRow*> AllFolders() {
    std::vector<const FolderRow*> rows;
    for (const FolderRow& row : kFolders) {
        rows.push_back(&row);
    }
    return rows;
}

// CTest names each case by its printed parameter (Folders/Corpus.PdfPagesMatchTheReferences/jpeg)
// when gtest numbers them, so the folder is printed and the default names kept.
void PrintTo(const FolderRow* row, std::ostream* out) { *out << row->folder; }

INSTANTIATE_TEST_SUITE_P(Folders, Corpus, ::testing::ValuesIn(AllFolders()));

// ---- A handful of files through every compression ----

// A bilevel fax TIFF, a colour photograph, a grey PNG, a palette BMP and a PNG with alpha.
const char* const kCompressionFiles[] = {
    "tiff/libtiffpic/fax2d.tif", "jpeg/libjpegturbo/testorig.jpg", "png/pngsuite/basn0g08.png",
    "bmp/bmpsuite-g/pal8.bmp",   "png/pngsuite/basn6a08.png",
};

struct CompressionCase {
    const char* options;
    bool pdf;
};

const CompressionCase kCompressions[] = {
    {"--compression auto", true},  {"--compression rle", true},    {"--compression g3", true},
    {"--compression g4", true},    {"--compression jpeg", true},   {"--compression flate", true},
    {"--compression lzw", true},   {"--compression none", true},   {"--passthrough", true},
    {"--compression jbig2", true}, {"--compression jbig2", false}, {"--compression auto", false},
    {"--compression rle", false},  {"--compression g3", false},    {"--compression g4", false},
    {"--compression jpeg", false}, {"--passthrough", false},
};
// PDF/A documents, whose LZW pages are Flate-coded.
const CompressionCase kPdfaCompressions[] = {{"--pdfa", true}, {"--pdfa --compression lzw", true}};

// The inputs of the table that the manifest lists as valid with a reference.
std::vector<Input> CompressionInputs(bool jpeg) {
    std::vector<Input> inputs;
    for (const char* file : kCompressionFiles) {
        const std::string folder = fs::path(file).begin()->string();
        for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), folder)) {
            if (entry.file == file && !entry.reference.empty()) {
                inputs.push_back({entry.file, entry.reference, std::max(1, entry.frames),
                                  jpeg || folder == "jpeg"});
            }
        }
    }
    return inputs;
}

class Compressions : public ::testing::TestWithParam<Renderer> {};

TEST_P(Compressions, EveryCompressionDrawsThePictures) {
    const Renderer renderer = GetParam();
    if (!fs::is_directory(CorpusDir())) {
        GTEST_SKIP() << "corpus not present";
    }
    if (const std::string missing = RendererMissing(renderer); !missing.empty()) {
        GTEST_SKIP() << RendererName(renderer) << " skipped: " << missing;
    }
    if (!test::HaveTool("qpdf")) {
        GTEST_SKIP() << "qpdf is not installed";
    }
    std::vector<CompressionCase> cases(std::begin(kCompressions), std::end(kCompressions));
    cases.insert(cases.end(), std::begin(kPdfaCompressions), std::end(kPdfaCompressions));
    for (const CompressionCase& c : cases) {
        if (!c.pdf && renderer != Renderer::kGhostscript) {
            continue;
        }
        const std::string label = std::string(c.pdf ? "PDF " : "PostScript ") + c.options;
        SCOPED_TRACE(label);
        std::vector<Input> inputs =
            CompressionInputs(std::string(c.options).find("jpeg") != std::string::npos);
        ASSERT_EQ(inputs.size(), std::size(kCompressionFiles));
        test::TempDir dir;
        const std::string document = dir.Path(c.pdf ? "table.pdf" : "table.ps");
        std::string log;
        const std::string error = Convert(dir, inputs, document, c.options, &log);
        EXPECT_EQ(error, "") << "vellumex-cli convert failed";
        if (!error.empty()) {
            continue;
        }
        std::vector<PagePicture> pictures;
        if (c.pdf) {
            std::string check;
            EXPECT_EQ(test::RunCapture("qpdf --check " + Quote(document) + " 2>&1", check), 0)
                << "qpdf --check: " << check;
            pictures = PdfPictures(dir, document).value_or(std::vector<PagePicture>{});
        } else {
            pictures = PsPictures(document);
        }
        std::vector<std::string> problems;
        const std::vector<int> first = FirstPages(dir, inputs, static_cast<int>(pictures.size()),
                                                  c.options, c.pdf, log, problems);
        for (const std::string& problem : problems) {
            ADD_FAILURE() << "page count: " << problem;
        }
        JudgeDocument(dir, {renderer}, document, pictures, inputs, first, label);
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Compressions, ::testing::ValuesIn(kPdfRenderers));

// ---- JBIG2: lossless against the source, and drawn as the G4 document is ----

// Every corpus file whose first page the page loop would write as a bilevel page, with that
// page as the loop prepares it.
struct BilevelCorpusPage {
    std::string file;
    std::unique_ptr<TVxBitmap> image;
};

std::vector<BilevelCorpusPage> BilevelCorpusPages() {
    std::vector<BilevelCorpusPage> pages;
    for (const FolderRow& row : kFolders) {
        for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), row.folder)) {
            auto image = std::make_unique<TVxBitmap>();
            TImageIO io(image.get());
            const batch::FileLoad load =
                batch::LoadListedFile(io, (CorpusDir() / entry.file).string());
            if (load.picture && !load.aborted && io.PreparePageImage() &&
                image->PixelFormat() == pf1g) {
                pages.push_back({entry.file, std::move(image)});
            }
        }
    }
    return pages;
}

TEST(Jbig2, Jbig2decDecodesEveryBilevelCorpusPageBack) {
    if (!fs::is_directory(CorpusDir())) {
        GTEST_SKIP() << "corpus not present";
    }
    if (!test::HaveTool("jbig2dec")) {
        GTEST_SKIP() << "jbig2dec is not installed";
    }
    const std::vector<BilevelCorpusPage> pages = BilevelCorpusPages();
    ASSERT_FALSE(pages.empty()) << "no bilevel page in the corpus";
    test::TempDir dir;
    for (const BilevelCorpusPage& page : pages) {
        TVxBitmap& image = *page.image;
        const auto w = static_cast<uint32_t>(image.Width());
        const auto h = static_cast<uint32_t>(image.Height());
        const size_t row_bytes = (w + 7) / 8;
        Jbig2PageEncoder encoder(w, h);
        std::vector<uint8_t> black(row_bytes);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = image.Scanline(static_cast<int>(y));
            for (size_t i = 0; i < row_bytes; ++i) {
                black[i] = static_cast<uint8_t>(~row[i]);
            }
            encoder.AddRow(black);
        }
        test::Bytes file = Jbig2FileHeader();
        const test::Bytes segments = encoder.Finish();
        const test::Bytes trailer = Jbig2FileTrailer(2);
        file.insert(file.end(), segments.begin(), segments.end());
        file.insert(file.end(), trailer.begin(), trailer.end());
        test::WriteFile(dir.Path("page.jb2"), file);
        fs::remove(dir.Path("page.pbm"));
        ASSERT_EQ(
            test::Run("jbig2dec -q -t pbm -o " + dir.Path("page.pbm") + " " + dir.Path("page.jb2")),
            0)
            << page.file;
        const auto decoded = test::ReadPnm(dir.Path("page.pbm"));
        ASSERT_TRUE(decoded.has_value()) << page.file;
        ASSERT_EQ(decoded->width, image.Width()) << page.file;
        ASSERT_EQ(decoded->height, image.Height()) << page.file;
        size_t differing = 0;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = image.Scanline(static_cast<int>(y));
            for (uint32_t x = 0; x < w; ++x) {
                const bool white = ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0;
                differing +=
                    (decoded->samples[static_cast<size_t>(y) * w + x] != 0) != white ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0u) << page.file << ": pixels jbig2dec decodes differently";
    }
}

class Jbig2Renders : public ::testing::TestWithParam<Renderer> {};

// The same bilevel pages as a G4 and a JBIG2 document, drawn at 150 dpi: every page the same,
// pixel for pixel. A6 pages keep the drawn pages of both documents small enough to hold at once.
// About 55 pages twice per renderer take 5 to 30 s: the comparison needs a real resolution.
TEST_P(Jbig2Renders, BilevelPagesDrawAsTheirG4Pages) {
    const Renderer renderer = GetParam();
    if (!fs::is_directory(CorpusDir())) {
        GTEST_SKIP() << "corpus not present";
    }
    if (const std::string missing = RendererMissing(renderer); !missing.empty()) {
        GTEST_SKIP() << RendererName(renderer) << " skipped: " << missing;
    }
    std::vector<Input> inputs;
    for (const BilevelCorpusPage& page : BilevelCorpusPages()) {
        inputs.push_back({page.file, "", 1});
    }
    ASSERT_FALSE(inputs.empty()) << "no bilevel page in the corpus";
    test::TempDir dir;
    // The corpus faxes code smaller without symbols; a 300-dpi page of text codes with them.
    if (const auto text = test::RealTextPage(dir)) {
        const std::string header =
            "P4\n" + std::to_string(text->width) + " " + std::to_string(text->height) + "\n";
        test::Bytes pbm(header.begin(), header.end());
        const test::Bytes rows = text->Packed();
        pbm.insert(pbm.end(), rows.begin(), rows.end());
        test::WriteFile(dir.Path("text.pbm"), pbm);
        inputs.push_back(
            {dir.Path("text.pbm"), "", 1});  // absolute: the corpus folder is not prefixed
    }
    std::vector<std::vector<test::Pnm>> drawn;
    for (const char* compression : {"g4", "jbig2"}) {
        const std::string document = dir.Path(std::string(compression) + ".pdf");
        ASSERT_EQ(Convert(dir, inputs, document,
                          std::string("--pages first --page-size A6 --compression ") + compression),
                  "")
            << compression;
        std::string error;
        drawn.push_back(RenderAll(dir, renderer, document, 150, error));
        EXPECT_EQ(error, "") << compression;
    }
    ASSERT_EQ(drawn[0].size(), inputs.size());
    ASSERT_EQ(drawn[1].size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(drawn[1][i].width, drawn[0][i].width) << inputs[i].file;
        EXPECT_EQ(drawn[1][i].height, drawn[0][i].height) << inputs[i].file;
        EXPECT_TRUE(drawn[1][i].samples == drawn[0][i].samples)
            << inputs[i].file << ": the JBIG2 page draws differently from the G4 page";
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, Jbig2Renders, ::testing::ValuesIn(kPdfRenderers));

// ---- The wizard's pages: its batch run gives the command line's pages ----

// What the wizard's progress dialog is told, which the document does not depend on.
class QuietProgress final : public batch::BatchProgress {
public:
    void Start(int) override {}
    void Step() override {}
};

// The document the wizard makes of `files` with its defaults (A4, the first compression entry,
// "自动"), through the calls its conversion makes.
void WizardDocument(const std::vector<Input>& inputs, const std::string& output) {
    std::vector<std::string> files;
    for (const Input& input : inputs) {
        files.push_back((CorpusDir() / input.file).string());
    }
    TVxBitmap image;
    TImageIO io(&image);
    QuietProgress progress;
    batch::OpenOutputDocument(io, batch::kFormatPdf, batch::kPageSizeA4, output);
    batch::RunPages(io, batch::WizardPageOptions(batch::kFormatPdf, batch::kPageSizeA4, 0), files,
                    &progress);
    batch::CloseOutputDocument(io, batch::kFormatPdf);
}

// `pdfimages -list` without its two header lines: per image its page, size, colour space,
// depth, coding, object and size in the file.
std::string ImageList(const std::string& pdf) {
    std::string out;
    if (test::RunCapture("pdfimages -list " + Quote(pdf) + " 2>&1", out) != 0) {
        return "pdfimages failed: " + out;
    }
    size_t at = 0;
    for (int line = 0; line < 2 && at != std::string::npos; ++line) {
        at = out.find('\n', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? "" : out.substr(at);
}

// Whole folders (tiff and gif with multi-page files, ico with several images per file) through
// both, compared image by image and drawn page by page by poppler at 36 dpi.
TEST(WizardPages, SameAsTheCommandLine) {
    if (!fs::is_directory(CorpusDir())) {
        GTEST_SKIP() << "corpus not present";
    }
    if (!test::HaveTool("pdfimages") || !test::HaveTool("pdftoppm") || !test::HaveTool("qpdf")) {
        GTEST_SKIP() << "needs pdfimages, pdftoppm and qpdf";
    }
    for (const char* folder : {"tiff", "jpeg", "gif", "ico"}) {
        SCOPED_TRACE(folder);
        const FolderRow* row = nullptr;
        for (const FolderRow& r : kFolders) {
            row = std::string(r.folder) == folder ? &r : row;
        }
        ASSERT_NE(row, nullptr);
        const std::vector<Input> inputs = FolderInputs(*row);
        ASSERT_FALSE(inputs.empty());
        test::TempDir dir;
        const std::string cli = dir.Path("cli.pdf");
        const std::string wizard = dir.Path("wizard.pdf");
        ASSERT_EQ(Convert(dir, inputs, cli, ""), "") << "vellumex-cli convert failed";
        WizardDocument(inputs, wizard);
        ASSERT_TRUE(fs::exists(wizard)) << "the wizard's run wrote no document";
        const int pages = PdfPageCount(cli);
        EXPECT_GT(pages, static_cast<int>(inputs.size()) / 2);
        EXPECT_EQ(PdfPageCount(wizard), pages);
        const std::string images = ImageList(cli);
        EXPECT_FALSE(images.empty());
        EXPECT_EQ(ImageList(wizard), images);
        EXPECT_EQ(PdfPictures(dir, wizard), PdfPictures(dir, cli)) << "pictures placed apart";
        std::string error;
        const std::vector<test::Pnm> want = RenderAll(dir, Renderer::kPoppler, cli, 36, error);
        ASSERT_EQ(static_cast<int>(want.size()), pages) << error;
        const std::vector<test::Pnm> have = RenderAll(dir, Renderer::kPoppler, wizard, 36, error);
        ASSERT_EQ(have.size(), want.size()) << error;
        int differing = 0;
        for (size_t page = 0; page < want.size(); ++page) {
            if (have[page].width != want[page].width || have[page].height != want[page].height ||
                have[page].samples != want[page].samples) {
                if (differing++ < 5) {
                    ADD_FAILURE() << "page " << page + 1 << " is drawn differently";
                }
            }
        }
        std::printf("%s: the wizard's %d pages are the command line's (%d drawn apart)\n", folder,
                    pages, differing);
    }
}

// ---- The judge itself: a right page passes, broken ones fail ----

// One colour picture of 32 x 32 pixels drawn by the first installed renderer, then broken in
// each way the judge must see.
TEST(Judge, FailsBrokenPages) {
    const fs::path file = CorpusDir() / "png/pngsuite/basn2c08.png";
    if (!fs::exists(file)) {
        GTEST_SKIP() << "corpus not present";
    }
    if (!test::HaveTool("qpdf") || !RendererMissing(Renderer::kPoppler).empty()) {
        GTEST_SKIP() << "needs qpdf and pdftoppm";
    }
    std::vector<Input> inputs;
    for (const test::CorpusEntry& entry : test::CorpusEntries(CorpusDir(), "png")) {
        if (entry.file == "png/pngsuite/basn2c08.png") {
            inputs.push_back({entry.file, entry.reference, 1, false});
        }
    }
    ASSERT_EQ(inputs.size(), 1u);
    test::TempDir dir;
    const std::string pdf = dir.Path("one.pdf");
    ASSERT_EQ(Convert(dir, inputs, pdf, ""), "");
    const std::vector<PagePicture> pictures = PdfPictures(dir, pdf).value();
    ASSERT_EQ(pictures.size(), 1u);
    const double dpi = ChooseDpi(pictures);
    std::string error;
    const std::vector<test::Pnm> pages = RenderAll(dir, Renderer::kPoppler, pdf, dpi, error);
    ASSERT_EQ(pages.size(), 1u) << error;
    test::RgbaPicture picture;
    ASSERT_TRUE(test::ReadPngRgba(CorpusDir() / inputs[0].reference, picture));
    const SummedAreas reference(picture);
    const test::Pnm& right = pages[0];
    const auto judge = [&](const test::Pnm& page) {
        return JudgePage(page, dpi, pictures[0], reference, LosslessTolerance());
    };
    const PageVerdict intact = judge(right);
    EXPECT_TRUE(intact.ok) << intact.what;

    const double s = dpi / 72.0;
    const int left = static_cast<int>(pictures[0].x * s);
    const int top = static_cast<int>(pictures[0].y * s);
    const int width = static_cast<int>(pictures[0].width * s);
    const int height = static_cast<int>(pictures[0].height * s);
    const auto at = [](test::Pnm& page, int x, int y) {
        return &page.samples[(static_cast<size_t>(y) * page.width + x) * 3];
    };
    std::map<std::string, test::Pnm> broken;
    {
        test::Pnm page = right;  // one source row (the 12th of 32) drawn in its inverse
        for (int y = top + height * 11 / 32; y < top + height * 12 / 32; ++y) {
            for (int x = left; x < left + width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    at(page, x, y)[c] = static_cast<uint8_t>(255 - at(page, x, y)[c]);
                }
            }
        }
        broken["a wrong row"] = page;
    }
    {
        test::Pnm page = right;
        std::fill(page.samples.begin(), page.samples.end(), 255);
        broken["a blank page"] = page;
    }
    {
        test::Pnm page = right;
        for (int y = top; y < top + height; ++y) {
            std::fill(at(page, left, y), at(page, left + width, y), 0);
        }
        broken["a black picture"] = page;
    }
    {
        test::Pnm page = right;  // the picture 3 pixels further right and down
        std::fill(page.samples.begin(), page.samples.end(), 255);
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                std::copy_n(at(const_cast<test::Pnm&>(right), x, y), 3, at(page, x + 3, y + 3));
            }
        }
        broken["a shifted picture"] = page;
    }
    {
        test::Pnm page = right;  // the picture stretched to 120% of its height
        std::fill(page.samples.begin(), page.samples.end(), 255);
        for (int y = top; y < std::min(page.height, top + height * 6 / 5); ++y) {
            for (int x = left; x < left + width; ++x) {
                std::copy_n(at(const_cast<test::Pnm&>(right), x, top + (y - top) * 5 / 6), 3,
                            at(page, x, y));
            }
        }
        broken["a stretched picture"] = page;
    }
    {
        test::Pnm page = right;
        for (size_t i = 0; i < page.samples.size(); i += 3) {
            std::swap(page.samples[i], page.samples[i + 2]);
        }
        broken["red and blue swapped"] = page;
    }
    for (const auto& [what, page] : broken) {
        const PageVerdict verdict = judge(page);
        EXPECT_FALSE(verdict.ok) << what << " passed: " << verdict.what;
        std::printf("%-22s %s\n", what.c_str(), verdict.what.c_str());
    }

    // A page the renderer did not draw.
    std::vector<Input> two = {inputs[0], inputs[0]};
    test::TempDir other;
    const std::string doubled = other.Path("two.pdf");
    ASSERT_EQ(Convert(other, two, doubled, ""), "");
    std::vector<std::string> problems;
    two[1].pages = 2;  // the manifest promising a page the document lacks
    FirstPages(other, two, PdfPageCount(doubled), "", true, "", problems);
    EXPECT_EQ(problems.size(), 1u) << "a missing page was not reported";
}

}  // namespace
}  // namespace vx::e2e
